// idlist over an ID.DAT written by the library's own append_record.
#include "idlist/idlist.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "format_constants.h"
#include "member/member_file.h"
#include "member/scramble.h"
#include "testing/captured_stream.h"
#include "testing/iconv.h"
#include "testing/primed_fifo.h"
#include "testing/run_process.h"
#include "testing/scoped_env.h"
#include "testing/scoped_tz.h"
#include "testing/scratch_dir.h"
#include "text/copy_fixed.h"

namespace zeph::idlist {
namespace {

using zeph::testing::ScopedTz;
using zeph::testing::ScratchDir;
using zeph::testing::take_contents;

constexpr TimeStamp kRegistered = 981140706;   // 2001/02/03 04:05:06 JST
constexpr TimeStamp kLastAccess = 1000000000;  // 2001/09/09 10:46:40 JST
constexpr std::size_t kRecordSize = 2048;

struct Entry {
  const char* handle;
  const char* kanji;
  const char* kana;
  const char* password;
};
const Entry kEntries[] = {
    {"sysop", "\x8E\x52\x93\x63\x91\xBE\x98\x59", "\xD4\xCF\xC0\xDE\xC0\xDB\xB3", "Zero-Secret"},
    // A handle cut by the fixed-width copy right after a lead byte, and
    // kanji from the NEC row (circled one, Roman numeral two).
    {"ABCDEFGHIJKLMNOPQ\x8E\x52", "\x87\x40\x87\x55", "kana", "One-Secret"},
    // CSV specials and a control byte.
    {"a,\"b\"", "tab\there", "", "Two-Secret"},
};

std::string sjis_to_utf8(const std::string& sjis) {
  return zeph::testing::convert_encoding(sjis, "CP932", "UTF-8").value_or("(iconv failed)");
}

// RFC 4180 records of `text`, each a list of fields.
std::vector<std::vector<std::string>> parse_csv(const std::string& text) {
  std::vector<std::vector<std::string>> rows(1, std::vector<std::string>(1));
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    std::string& field = rows.back().back();
    if (quoted) {
      if (c != '"') {
        field += c;
      } else if (i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        ++i;
      } else {
        quoted = false;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      rows.back().emplace_back();
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      ++i;
      rows.emplace_back(1);
    } else {
      field += c;
    }
  }
  if (rows.back().size() == 1 && rows.back()[0].empty()) rows.pop_back();
  return rows;
}

struct Output {
  int status = -1;
  std::string out;
  std::string err;
};

class Idlist : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(home.path().empty());
    SystemConfig config(home.path().c_str());
    std::snprintf(config.image.id_prefix, sizeof config.image.id_prefix, "ZP");
    std::snprintf(config.image.record0_id, sizeof config.image.record0_id, "SYSOP");
    std::snprintf(config.image.record0_second_password, sizeof config.image.record0_second_password,
                  "Sysop-Second");
    ASSERT_EQ(config.save(), 0);
    configure(home.file("ID.DAT").c_str(), "ZP", "", "SYSOP");
    Member member;
    for (const Entry& e : kEntries) {
      reset(member, &config);
      copy_fixed(member.record.handle, e.handle);
      copy_fixed(member.record.name_kanji, e.kanji);
      copy_fixed(member.record.name_kana, e.kana);
      member.record.registered_at.set(kRegistered);
      member.record.last_access_at.set(0);
      member.record.level.set(3);
      set_password(member.record, e.password);
      ASSERT_EQ(append_record(member, &config), 0);
    }
    member.record.last_access_at.set(kLastAccess);
    member.record.level.set(5);
    ASSERT_EQ(write_record(member, 1), 0);
    original = home.read("ID.DAT");
  }

  Output idlist(std::vector<std::string> args, std::FILE* out = std::tmpfile()) {
    args.insert(args.begin(), "idlist");
    std::vector<const char*> argv;
    for (const auto& a : args) argv.push_back(a.c_str());
    SystemConfig config(home.path().c_str());
    std::FILE* err = std::tmpfile();
    Output o;
    o.status = run(static_cast<int>(argv.size()), argv.data(), config, out, err);
    o.out = take_contents(out);
    o.err = take_contents(err);
    return o;
  }
  Output listing(std::vector<std::string> options) {
    options.push_back(home.file("ID.DAT"));
    return idlist(options);
  }

  // Changes byte `offset` of the stored slot n, through the mask where it applies.
  void damage(std::size_t n, std::size_t offset, char plain) {
    std::string file = home.read("ID.DAT");
    const char mask = offset < 1024 ? static_cast<char>(format::kRecordMask) : 0;
    file[n * kRecordSize + offset] = static_cast<char>(plain ^ mask);
    home.write("ID.DAT", file);
  }

  ScopedTz tz{"JST-9"};
  ScratchDir home;
  std::string original;
};

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    lines.push_back(text.substr(at, end - at));
  }
  return lines;
}

TEST_F(Idlist, TableAlignsShiftJisTextByDisplayWidth) {
  const Output o = listing({});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, "");
  const auto lines = lines_of(o.out);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[4], "3 records");
  const std::string& header = lines[0];
  const std::size_t registered_column =
      shift_jis_width(header.substr(0, header.find("Registered")));
  const std::string expected_cells[][4] = {
      {"SYSOP", "sysop", kEntries[0].kanji, kEntries[0].kana},
      {"ZP000001", "ABCDEFGHIJKLMNOPQ\\x8E", kEntries[1].kanji, "kana"},
      {"ZP000002", "a,\"b\"", "tab\\x09here", ""},
  };
  const char* expected_level[] = {"7", "3", "5"};
  for (std::size_t n = 0; n < 3; ++n) {
    const std::string& line = lines[n + 1];
    for (const auto& cell : expected_cells[n])
      EXPECT_NE(line.find(cell), std::string::npos) << line;
    const std::size_t at = line.find("2001/02/03 04:05:06");
    ASSERT_NE(at, std::string::npos) << line;
    EXPECT_EQ(shift_jis_width(line.substr(0, at)), registered_column) << line;
    EXPECT_NE(line.find(std::string(expected_level[n]) + "  2001/02/03"), std::string::npos);
    EXPECT_NE(line.back(), ' ');
    const std::string last = n == 2 ? "2001/09/09 10:46:40" : "-";
    EXPECT_EQ(line.substr(line.size() - last.size()), last) << line;
    EXPECT_EQ(line.find(std::to_string(n)), line.find_first_not_of(' '));
  }
  EXPECT_EQ(home.read("ID.DAT"), original);
}

TEST_F(Idlist, CsvInShiftJisAndUtf8ParsesBackFieldByField) {
  const std::vector<std::string> expected[] = {
      {"record", "member_id", "handle", "name_kanji", "name_kana", "level", "registered_at",
       "last_access_at"},
      {"0", "SYSOP", "sysop", kEntries[0].kanji, kEntries[0].kana, "7", "2001/02/03 04:05:06", "-"},
      {"1", "ZP000001", "ABCDEFGHIJKLMNOPQ\\x8E", kEntries[1].kanji, "kana", "3",
       "2001/02/03 04:05:06", "-"},
      {"2", "ZP000002", "a,\"b\"", "tab\\x09here", "", "5", "2001/02/03 04:05:06",
       "2001/09/09 10:46:40"},
  };
  for (const bool utf8 : {false, true}) {
    const Output o =
        listing(utf8 ? std::vector<std::string>{"-u", "--csv"} : std::vector<std::string>{"--csv"});
    EXPECT_EQ(o.status, 0) << o.err;
    const auto rows = parse_csv(o.out);
    ASSERT_EQ(rows.size(), 4u) << o.out;
    for (std::size_t r = 0; r < 4; ++r) {
      ASSERT_EQ(rows[r].size(), 8u) << r;
      for (std::size_t f = 0; f < 8; ++f) {
        const std::string want = utf8 ? sjis_to_utf8(expected[r][f]) : expected[r][f];
        EXPECT_EQ(rows[r][f], want) << "utf8 " << utf8 << " row " << r << " field " << f;
      }
    }
  }
  EXPECT_EQ(sjis_to_utf8(kEntries[1].kanji), "\xE2\x91\xA0\xE2\x85\xA1");  // the CP932 rows
}

TEST_F(Idlist, Utf8TableConvertsAndStaysAligned) {
  const Output o = listing({"-u"});
  EXPECT_EQ(o.status, 0);
  const auto lines = lines_of(o.out);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_NE(lines[1].find(sjis_to_utf8(kEntries[0].kanji)), std::string::npos);
  EXPECT_NE(lines[2].find("\xE2\x91\xA0\xE2\x85\xA1"), std::string::npos);
  const std::size_t column = utf8_width(lines[0].substr(0, lines[0].find("Registered")));
  for (std::size_t n = 1; n < 4; ++n) {
    EXPECT_EQ(utf8_width(lines[n].substr(0, lines[n].find("2001/02/03"))), column) << lines[n];
  }
}

TEST_F(Idlist, CheckReportsEachKindOfDamageWithItsRecordNumber) {
  const Output clean = listing({"--check"});
  EXPECT_EQ(clean.status, 0);
  EXPECT_EQ(clean.out, "3 records, 0 problems\n");
  const struct {
    const char* name;
    std::function<void()> harm;
    std::string problem;
  } cases[] = {
      {"partial", [&] { home.write("ID.DAT", original + std::string(100, '\0')); },
       "record 3: trailing partial record of 100 bytes"},
      {"record_no", [&] { damage(1, 0, 5); }, "record 1: record_no is 5"},
      {"encoded", [&] { damage(2, 1078, 2); }, "record 2: encoded byte is 2"},
      {"unterminated",
       [&] {
         for (std::size_t i = 4; i < 23; ++i) damage(1, i, 'X');
       },
       "record 1: handle has no zero byte within its 19 bytes"},
      {"unterminated address",
       [&] {
         for (std::size_t i = 115; i < 180; ++i) damage(0, i, 'Y');
       },
       "record 0: address has no zero byte within its 65 bytes"},
  };
  for (const auto& c : cases) {
    home.write("ID.DAT", original);
    c.harm();
    const Output check = listing({"--check"});
    EXPECT_EQ(check.status, 1) << c.name;
    EXPECT_EQ(check.out, c.problem + "\n3 records, 1 problems\n") << c.name;
    const Output table = listing({});
    EXPECT_EQ(table.status, 1) << c.name;
    EXPECT_EQ(table.out.substr(table.out.size() - c.problem.size() - 1), c.problem + "\n")
        << c.name;
    const Output csv = listing({"--csv"});
    EXPECT_EQ(csv.status, 1) << c.name;
    EXPECT_EQ(csv.err, c.problem + "\n") << c.name;
  }
}

TEST_F(Idlist, NoPasswordOrScrambleWordInAnyOutput) {
  std::vector<std::string> secrets;
  for (const Entry& e : kEntries) secrets.push_back(e.password);
  secrets.push_back("Sysop-Second");
  // The stored, scrambled forms too.
  for (std::size_t n = 0; n < 3; ++n) {
    std::string slot = original.substr(n * kRecordSize, kRecordSize);
    for (std::size_t i = 0; i < 1024; ++i)
      slot[i] = static_cast<char>(slot[i] ^ format::kRecordMask);
    secrets.push_back(slot.substr(23, 18));
    if (n == 0) secrets.push_back(slot.substr(1053, 18));
  }
  char word[16];
  std::snprintf(word, sizeof word, "%u", static_cast<unsigned>(ScrambleWord));
  secrets.push_back(word);
  std::snprintf(word, sizeof word, "%04X", static_cast<unsigned>(ScrambleWord));
  secrets.push_back(word);
  const std::vector<std::string> modes[] = {{}, {"-u"}, {"--csv"}, {"-u", "--csv"}, {"--check"}};
  for (const auto& mode : modes) {
    const Output o = listing(mode);
    for (const auto& secret : secrets) {
      EXPECT_EQ(o.out.find(secret), std::string::npos) << "found " << secret;
      EXPECT_EQ(o.err.find(secret), std::string::npos) << "found " << secret;
    }
  }
}

TEST_F(Idlist, UsageErrorsAndUnopenableFilesExitTwo) {
  // The test holds both ends of the FIFO, so an open that waited for a
  // writer would go on at once and fail its row instead of hanging the test.
  const std::string fifo = home.file("ID.FIFO");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int fifo_reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  const int fifo_writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
  ASSERT_GE(fifo_reader, 0);
  ASSERT_GE(fifo_writer, 0);
  const struct {
    std::vector<std::string> args;
    int status;
    std::string err_start;
  } cases[] = {
      {{"--bogus"}, 2, "idlist: unknown option --bogus\nusage: idlist"},
      {{"a.dat", "b.dat"}, 2, "idlist: only one file can be listed\nusage: idlist"},
      {{"missing.dat"}, 2, "idlist: missing.dat: cannot be opened\n"},
      {{fifo}, 2, "idlist: " + fifo + ": cannot be opened\n"},
      {{"/dev/null"}, 2, "idlist: /dev/null: cannot be opened\n"},  // a device
      {{"--help"}, 0, ""},
  };
  for (const auto& c : cases) {
    const Output o = idlist(c.args);
    EXPECT_EQ(o.status, c.status) << c.args[0];
    EXPECT_EQ(o.err.substr(0, c.err_start.size()), c.err_start) << c.args[0];
  }
  EXPECT_EQ(idlist({"--help"}).out.substr(0, 13), "usage: idlist");
  EXPECT_FALSE(std::filesystem::exists("missing.dat"));
  EXPECT_EQ(idlist({home.path()}).status, 2);  // a directory is no member file
  ::close(fifo_writer);
  ::close(fifo_reader);
}

TEST_F(Idlist, OutputThatCannotBeWrittenExitsTwoInEveryMode) {
  const std::vector<std::string> modes[] = {{}, {"-u"}, {"--csv"}, {"--check"}, {"--help"}};
  for (auto args : modes) {
    std::FILE* full = std::fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    args.push_back(home.file("ID.DAT"));
    const Output o = idlist(args, full);
    EXPECT_EQ(o.status, 2) << args[0];
    EXPECT_TRUE(o.err.ends_with("idlist: standard output: cannot be written\n")) << o.err;
  }
}

TEST_F(Idlist, ExecutableListsTheIdDatOfItsHome) {
  const std::string exe = home.file("idlist");
  std::filesystem::copy_file(zeph::testing::built_program("idlist/idlist"), exe);
  ScratchDir elsewhere;
  const auto r = zeph::testing::run_process(exe, {"--check"}, elsewhere.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "3 records, 0 problems\n");
  EXPECT_FALSE(std::filesystem::exists(elsewhere.file("ID.DAT")));
  // Installed elsewhere, it finds the home through ZEPH_HOME.
  const std::string installed = elsewhere.file("idlist");
  std::filesystem::copy_file(exe, installed);
  zeph::testing::ProcessResult through_env, no_home;
  {
    const zeph::testing::ScopedEnv named("ZEPH_HOME", home.path().c_str());
    through_env = zeph::testing::run_process(installed, {"--check"}, elsewhere.path());
  }
  {
    const zeph::testing::ScopedEnv missing("ZEPH_HOME", home.file("no-such-dir").c_str());
    no_home = zeph::testing::run_process(installed, {}, elsewhere.path());
  }
  EXPECT_EQ(through_env.out, "3 records, 0 problems\n");
  EXPECT_EQ(no_home.status, 2);
  EXPECT_EQ(no_home.err, "idlist: ZEPH_HOME does not name an existing directory\n");
  std::filesystem::remove(home.file("ID.DAT"));
  const auto missing = zeph::testing::run_process(exe, {}, elsewhere.path());
  EXPECT_EQ(missing.status, 2);
  // The default file is named as the host names it, not in its DOS form.
  EXPECT_EQ(missing.err, "idlist: " + home.file("ID.DAT") + ": cannot be opened\n");
  EXPECT_FALSE(std::filesystem::exists(home.file("ID.DAT")));  // never created
}

TEST_F(Idlist, AZephBinThatIsNoRegularFileIsPassedOverWithoutBlocking) {
  const std::string exe = home.file("idlist");
  std::filesystem::copy_file(zeph::testing::built_program("idlist/idlist"), exe);
  const std::string image = home.read("ZEPH.BIN");
  std::filesystem::remove(home.file("ZEPH.BIN"));
  // The FIFO holds the home's own image and a writer: an idlist that opened
  // it would show the member IDs at once instead of waiting.
  const zeph::testing::PrimedFifo fifo(home.file("ZEPH.BIN"), image);
  ASSERT_TRUE(fifo.ok());
  const auto r = zeph::testing::run_process(exe, {}, home.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "idlist: no ZEPH.BIN in the home directory: member IDs are not shown\n");
  EXPECT_EQ(r.out.find("SYSOP"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("3 records"), std::string::npos) << r.out;
  EXPECT_TRUE(fifo.untouched());
}

}  // namespace
}  // namespace zeph::idlist
