// idlist over an ID.DAT written by the library's own append_record.
#include "idlist/idlist.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/fault.h"
#include "testing/captured_stream.h"
#include "testing/iconv.h"
#include "testing/primed_fifo.h"
#include "testing/record_image.h"
#include "testing/run_process.h"
#include "testing/scoped_env.h"
#include "testing/scoped_tz.h"
#include "testing/scratch_dir.h"
#include "zeph/member/member_file.h"
#include "zeph/member/scramble.h"
#include "zeph/text/copy_fixed.h"

namespace zeph::idlist {
namespace {

using zeph::testing::kMaskedBytes;
using zeph::testing::ScopedTz;
using zeph::testing::ScratchDir;
using zeph::testing::stored_byte;
using zeph::testing::unmasked;
namespace stored = zeph::testing::stored;
using zeph::testing::take_contents;

// One instant lies in February and the other in September, so under a zone with daylight saving
// they get different offsets. In UTC the first is 2001/02/02 19:05:06; the comments give the
// Japanese time that the fixture's time zone produces. CsvTimesCarryTheOffsetInForceThen reads the
// same two values in another zone.
constexpr TimeStamp kRegistered = 981140706;   // 2001/02/03 04:05:06 JST
constexpr TimeStamp kLastAccess = 1000000000;  // 2001/09/09 10:46:40 JST
constexpr std::size_t kRecordSize = zeph::testing::kStoredRecordSize;
// Sizes kEntries and the loops over the records. The expectations also hold figures that follow
// from it as plain numbers: "4 records", six table lines (titles, four rows, count) and five CSV
// rows (titles and four records). A new entry means changing those too.
constexpr std::size_t kRecords = 4;

// The source text of one record. The texts are Shift-JIS bytes ended by a zero byte, and the
// struct only points at string literals.
struct Entry {
  const char* handle;
  const char* kanji;
  const char* kana;
  const char* password;
};
// The index is the slot a record gets, and the tests pick entries by it. In entry 1 the 17 letters
// and one double-byte character make 19 bytes, while the 19-byte handle field keeps one for its
// zero. So 18 bytes are stored, the last being the lone lead byte 8E, which the listings show as
// \x8E.
const Entry kEntries[kRecords] = {
    {"sysop", "\x8E\x52\x93\x63\x91\xBE\x98\x59", "\xD4\xCF\xC0\xDE\xC0\xDB\xB3", "Zero-Secret"},
    // A handle cut by the fixed-width copy right after a lead byte, and
    // kanji from the NEC row (circled one, Roman numeral two).
    {"ABCDEFGHIJKLMNOPQ\x8E\x52", "\x87\x40\x87\x55", "kana", "One-Secret"},
    // CSV specials and a control byte.
    {"a,\"b\"", "tab\there", "", "Two-Secret"},
    // A handle in hiragana, with the fields --fields all adds.
    {"\x82\xCD\x82\xC8\x82\xB1", "\x97\xE9\x96\xD8\x89\xD4\x8E\x71", "\xBD\xBD\xDE\xB7\xCA\xC5\xBA",
     "Three-Secret"},
};
const char kAddress[] = "\x93\x8C\x8B\x9E\x93\x73 1-2";  // 東京都 1-2
const char kPhone[] = "03-1234-5678";
const char kBirthday[] = "2000/01/02";

std::string sjis_to_utf8(const std::string& sjis) {
  // The conversion is from CP932 because entry 1 uses characters of the NEC row, which plain
  // Shift-JIS leaves unassigned. A failed conversion gives a marker text, so the comparison that
  // uses it fails and shows why, instead of throwing.
  return zeph::testing::convert_encoding(sjis, "CP932", "UTF-8").value_or("(iconv failed)");
}

// RFC 4180 records of `text`, each a list of fields.
std::vector<std::vector<std::string>> parse_csv(const std::string& text) {
  // Starting with one row that holds one empty field means rows.back().back() exists at every
  // step, also for an empty text.
  std::vector<std::vector<std::string>> rows(1, std::vector<std::string>(1));
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    std::string& field = rows.back().back();
    if (quoted) {
      // Between quotes, commas and line ends are plain text and only a quote needs a decision:
      // doubled it stands for one quote, alone it closes the quoted part. The input "a,""b""" with
      // its outer quotes thus gives a,"b" as a single field.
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
      // A comma outside quotes opens the next field at once, so a comma at the end of a record
      // yields a last, empty field. That is how an empty name or telephone number stays countable.
      rows.back().emplace_back();
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      ++i;
      // Only CR and LF together end a record; the 1 gives the new row its first empty field. A
      // bare LF would be added to the field as text, so a listing that ended its rows that way
      // would fail the row counts.
      rows.emplace_back(1);
    } else {
      field += c;
    }
  }
  // The CR LF after the last record has already opened one more row with a single empty field,
  // which is dropped here. An empty text leaves no rows for the same reason.
  if (rows.back().size() == 1 && rows.back()[0].empty()) rows.pop_back();
  return rows;
}

// What one run left behind. The initial status of -1 is none of the three exit codes, so an Output
// that was not filled in cannot pass for a result.
struct Output {
  int status = -1;
  std::string out;
  std::string err;
};

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  // Only text up to a newline counts as a line, and a remainder without one is dropped. The tests
  // that count lines therefore also notice when the last line is not ended.
  for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    lines.push_back(text.substr(at, end - at));
  }
  return lines;
}

// Writes a ZEPH.BIN with the ID texts `prefix` and `record0` into `dir`.
void write_config(const std::string& dir, const char* prefix, const char* record0) {
  // The texts go into fixed-size fields of the image, where snprintf cuts a long one and still
  // ends it with a zero byte. The second password is the same in every image written here, because
  // NoPasswordOrScrambleWordInAnyOutput searches for it.
  SystemConfig config(dir.c_str());
  std::snprintf(config.image.id_prefix, sizeof config.image.id_prefix, "%s", prefix);
  std::snprintf(config.image.record0_id, sizeof config.image.record0_id, "%s", record0);
  std::snprintf(config.image.record0_second_password, sizeof config.image.record0_second_password,
                "Sysop-Second");
  // A fatal assertion leaves only this helper, not the test that called it. The test runs on with
  // its failure recorded.
  ASSERT_EQ(config.save(), 0);
}

// Gives each test a scratch home with a ZEPH.BIN and a four-record ID.DAT, whose bytes are kept in
// `original`. A test harms the file through damage() or home.write(), runs the program in this
// process through idlist() or listing(), and compares status and both streams. Writing `original`
// back undoes earlier harm, which otherwise adds up within a test.
class Idlist : public ::testing::Test {
 protected:
  // The order matters: the ZEPH.BIN is saved before it is loaded, and configure() names the ID.DAT
  // before append_record, which is given no path, writes to it. Assertions stop the setup at the
  // first step that fails.
  void SetUp() override {
    ASSERT_FALSE(home.path().empty());
    write_config(home.path(), "ZP", "SYSOP");
    SystemConfig config(home.path().c_str());
    ASSERT_EQ(config.load(), 0);
    configure(home.file("ID.DAT").c_str(), "ZP", "", "SYSOP");
    Member member;
    for (std::size_t n = 0; n < kRecords; ++n) {
      const Entry& e = kEntries[n];
      // One Member serves for the whole loop, so it is reset before the fields of the next record
      // are filled in.
      reset(member, &config);
      copy_fixed(member.record.handle, e.handle);
      copy_fixed(member.record.name_kanji, e.kanji);
      copy_fixed(member.record.name_kana, e.kana);
      if (n == 3) {
        copy_fixed(member.record.address, kAddress);
        copy_fixed(member.record.phone, kPhone);
        copy_fixed(member.record.birthday, kBirthday);
      }
      member.record.registered_at.set(kRegistered);
      // Only record 2 gets a last access. The zero in the others is what the listings must show as
      // "-" and not as a date in 1970.
      member.record.last_access_at.set(n == 2 ? kLastAccess : 0);
      // Record 0 is given level 3 like records 1 and 3, yet the listings are expected to show 7
      // for it, so the expected levels cannot be read off this line alone.
      member.record.level.set(n == 2 ? 5 : 3);
      set_password(member.record, e.password);
      // Records are appended in the order of kEntries, which puts entry n in slot n. The tests
      // rely on that when they compute offsets as n times the record size.
      ASSERT_EQ(append_record(member, &config), 0);
    }
    original = home.read("ID.DAT");
  }

  // The default stream is made anew at each call, since default arguments are evaluated per call.
  // An empty home_dir stands for the fixture's own home. A test passes its own `out` to make
  // writing fail, or another home to leave the member IDs without a source.
  Output idlist(std::vector<std::string> args, std::FILE* out = std::tmpfile(),
                const std::string& home_dir = "") {
    args.insert(args.begin(), "idlist");
    std::vector<const char*> argv;
    // The pointers refer to the strings in `args`, which must not change from here until run() has
    // returned. No null pointer follows the last one, so the callee has to go by the count.
    for (const auto& a : args) argv.push_back(a.c_str());
    SystemConfig config(home_dir.empty() ? home.path().c_str() : home_dir.c_str());
    std::FILE* err = std::tmpfile();
    Output o;
    o.status = run(static_cast<int>(argv.size()), argv.data(), config, out, err);
    o.out = take_contents(out);
    o.err = take_contents(err);
    return o;
  }
  Output listing(std::vector<std::string> options) {
    // The listed file is the fixture's and goes last. `options` is a copy, so the caller's list
    // can be used again for the next mode.
    options.push_back(home.file("ID.DAT"));
    return idlist(options);
  }
  // The record numbers a CSV listing with `options` gives, in order.
  std::vector<std::string> csv_records(std::vector<std::string> options) {
    options.push_back("--csv");
    std::vector<std::string> records;
    const Output o = listing(options);
    EXPECT_EQ(o.status, 0) << o.err;
    // Taking row[0] needs no check, because parse_csv gives every row at least one field.
    for (const auto& row : parse_csv(o.out)) records.push_back(row[0]);
    // A listing that selects nothing still has its titles and yields an empty list. Output without
    // even titles gets a marker instead, so the two cases cannot be confused in a comparison.
    if (records.empty()) return {"(no header)"};
    records.erase(records.begin());
    return records;
  }

  // Changes byte `offset` of the stored slot n, through the mask where it applies.
  void damage(std::size_t n, std::size_t offset, char plain) {
    // The current file is read, not `original`, so several calls add up to one damaged file. The
    // new byte is given as it reads after unmasking, and stored_byte turns it into what the file
    // holds at that offset. The slot must exist, as the index is not checked.
    std::string file = home.read("ID.DAT");
    file[n * kRecordSize + offset] = stored_byte(offset, plain);
    home.write("ID.DAT", file);
  }

  // The line that a table or CSV listing puts on standard error when its member IDs come from the
  // fixture's home. A --check run shows no IDs and is expected to print no such line.
  std::string ids_note() const { return "idlist: member IDs from " + home.file("ZEPH.BIN") + "\n"; }

  // In this notation the sign is reversed: JST-9 is nine hours ahead of UTC. The expected dates in
  // the tests depend on it.
  ScopedTz tz{"JST-9"};
  // The output's encoding does not depend on the developer's locale.
  zeph::testing::ScopedEnv lc_all{"LC_ALL", "C"};
  ScratchDir home;
  std::string original;
};

TEST_F(Idlist, TableAlignsShiftJisTextByDisplayWidth) {
  const Output o = listing({});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, ids_note());
  const auto lines = lines_of(o.out);
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[5], "4 records");
  const std::string& header = lines[0];
  EXPECT_NE(header.find("Registered (UTC+09:00)  Last access (UTC+09:00)"), std::string::npos);
  // The width of the titles before "Registered" gives the column where the dates must begin. Each
  // row's text before its date is measured in the same way, so a cell padded wrongly in any
  // earlier column moves the date and is noticed.
  const std::size_t registered_column =
      shift_jis_width(header.substr(0, header.find("Registered")));
  const std::string expected_cells[][4] = {
      {"SYSOP", "sysop", kEntries[0].kanji, kEntries[0].kana},
      {"ZP000001", "ABCDEFGHIJKLMNOPQ\\x8E", kEntries[1].kanji, "kana"},
      {"ZP000002", "a,\"b\"", "tab\\x09here", ""},
      {"ZP000003", kEntries[3].handle, kEntries[3].kanji, kEntries[3].kana},
  };
  const char* expected_level[] = {"7", "3", "5", "3"};
  for (std::size_t n = 0; n < kRecords; ++n) {
    const std::string& line = lines[n + 1];
    for (const auto& cell : expected_cells[n])
      EXPECT_NE(line.find(cell), std::string::npos) << line;
    const std::size_t at = line.find("2001/02/03 04:05:06");
    ASSERT_NE(at, std::string::npos) << line;
    EXPECT_EQ(shift_jis_width(line.substr(0, at)), registered_column) << line;
    // Exactly two spaces between level and date show that the level is set against the right edge
    // of its column.
    EXPECT_NE(line.find(std::string(expected_level[n]) + "  2001/02/03"), std::string::npos);
    EXPECT_NE(line.back(), ' ');
    const std::string last = n == 2 ? "2001/09/09 10:46:40" : "-";
    // The row must end with the last access itself. For records 0, 1 and 3 that is a single "-",
    // with no padding after it.
    EXPECT_EQ(line.substr(line.size() - last.size()), last) << line;
    // The first place where the record number occurs must also be the first character that is no
    // blank, so the number leads the row. Searching for the digit alone would also be satisfied by
    // the 1 in ZP000001.
    EXPECT_EQ(line.find(std::to_string(n)), line.find_first_not_of(' '));
    EXPECT_EQ(line.find(kPhone), std::string::npos);  // only with --fields all
  }
  // Records are unmasked in memory while they are listed. The stored bytes must be the same
  // afterwards.
  EXPECT_EQ(home.read("ID.DAT"), original);
}

TEST_F(Idlist, CsvInShiftJisAndUtf8ParsesBackFieldByField) {
  // Written once, in Shift-JIS; the UTF-8 pass converts each cell. This works for the escapes too:
  // \x8E here is four ASCII characters, which are the same in both encodings.
  const std::vector<std::string> expected[] = {
      {"record", "member_id", "handle", "name_kanji", "name_kana", "level", "registered_at",
       "last_access_at"},
      {"0", "SYSOP", "sysop", kEntries[0].kanji, kEntries[0].kana, "7", "2001-02-03T04:05:06+09:00",
       "-"},
      {"1", "ZP000001", "ABCDEFGHIJKLMNOPQ\\x8E", kEntries[1].kanji, "kana", "3",
       "2001-02-03T04:05:06+09:00", "-"},
      {"2", "ZP000002", "a,\"b\"", "tab\\x09here", "", "5", "2001-02-03T04:05:06+09:00",
       "2001-09-09T10:46:40+09:00"},
      {"3", "ZP000003", kEntries[3].handle, kEntries[3].kanji, kEntries[3].kana, "3",
       "2001-02-03T04:05:06+09:00", "-"},
  };
  for (const bool utf8 : {false, true}) {
    const Output o =
        listing(utf8 ? std::vector<std::string>{"-u", "--csv"} : std::vector<std::string>{"--csv"});
    EXPECT_EQ(o.status, 0) << o.err;
    const auto rows = parse_csv(o.out);
    ASSERT_EQ(rows.size(), 5u) << o.out;
    for (std::size_t r = 0; r < 5; ++r) {
      ASSERT_EQ(rows[r].size(), 8u) << r;
      for (std::size_t f = 0; f < 8; ++f) {
        const std::string want = utf8 ? sjis_to_utf8(expected[r][f]) : expected[r][f];
        EXPECT_EQ(rows[r][f], want) << "utf8 " << utf8 << " row " << r << " field " << f;
      }
    }
  }
  // Checks the test's own conversion against fixed bytes, since the loop above compares with its
  // results. E2 91 A0 is U+2460, the circled one, and E2 85 A1 is U+2161, the Roman numeral two.
  EXPECT_EQ(sjis_to_utf8(kEntries[1].kanji), "\xE2\x91\xA0\xE2\x85\xA1");  // the CP932 rows
}

TEST_F(Idlist, CsvTimesCarryTheOffsetInForceThen) {
  // Replaces the fixture's zone until the end of the test. The first instant, 19:05:06 UTC on
  // February 2, becomes 14:05:06 at five hours behind. The second, 01:46:40 UTC on September 9,
  // becomes 21:46:40 of the day before at four hours behind.
  const ScopedTz eastern("EST5EDT");
  const auto rows = parse_csv(listing({"--csv"}).out);
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[1][6], "2001-02-02T14:05:06-05:00");  // winter
  EXPECT_EQ(rows[3][7], "2001-09-08T21:46:40-04:00");  // daylight saving
  // One column holds times of both offsets, so its title has to name the two.
  EXPECT_NE(listing({}).out.find("Registered (UTC-05:00/-04:00)"), std::string::npos);
}

TEST_F(Idlist, Utf8TableConvertsAndStaysAligned) {
  const Output o = listing({"-u"});
  EXPECT_EQ(o.status, 0);
  const auto lines = lines_of(o.out);
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_NE(lines[1].find(sjis_to_utf8(kEntries[0].kanji)), std::string::npos);
  EXPECT_NE(lines[2].find("\xE2\x91\xA0\xE2\x85\xA1"), std::string::npos);
  // Bytes and columns part ways in UTF-8: a kanji here has three bytes and two columns, a
  // half-width katakana three bytes and one column. Comparing byte positions would fail on a table
  // that is correctly aligned.
  const std::size_t column = utf8_width(lines[0].substr(0, lines[0].find("Registered")));
  for (std::size_t n = 1; n <= kRecords; ++n) {
    EXPECT_EQ(utf8_width(lines[n].substr(0, lines[n].find("2001/02/03"))), column) << lines[n];
  }
}

TEST_F(Idlist, OutputEncodingFollowsTheLocaleUnlessForced) {
  const std::string utf8_name = sjis_to_utf8(kEntries[0].kanji);
  const struct {
    const char* lc_all;
    const char* lc_ctype;
    const char* lang;
    const char* option;
    bool utf8;
  } cases[] = {
      {nullptr, nullptr, nullptr, nullptr, false},
      {nullptr, nullptr, "ja_JP.UTF-8", nullptr, true},
      {nullptr, nullptr, "C.utf8", nullptr, true},
      {nullptr, nullptr, "ja_JP.SJIS", nullptr, false},
      {nullptr, "en_US.UTF-8", "ja_JP.SJIS", nullptr, true},  // LC_CTYPE before LANG
      {nullptr, "C", "ja_JP.UTF-8", nullptr, false},
      {"C", "en_US.UTF-8", "ja_JP.UTF-8", nullptr, false},  // LC_ALL first
      {"ja_JP.UTF-8", "C", "C", nullptr, true},
      {"", "", "ja_JP.UTF-8", nullptr, true},  // empty ones do not count
      {nullptr, nullptr, "ja_JP.UTF-8", "-s", false},
      {nullptr, nullptr, "C", "-u", true},
  };
  for (const auto& c : cases) {
    // These override the fixture's LC_ALL for one round. A null value has to leave the variable
    // unset, or the fixture's C would decide the rows that are about LC_CTYPE and LANG.
    const zeph::testing::ScopedEnv all("LC_ALL", c.lc_all), ctype("LC_CTYPE", c.lc_ctype),
        lang("LANG", c.lang);
    const Output o = c.option ? listing({c.option}) : listing({});
    const std::string name = c.utf8 ? utf8_name : kEntries[0].kanji;
    EXPECT_NE(o.out.find(name), std::string::npos)
        << (c.lc_all ? c.lc_all : "-") << " " << (c.lc_ctype ? c.lc_ctype : "-") << " "
        << (c.lang ? c.lang : "-") << " " << (c.option ? c.option : "");
  }
}

// Every byte the table or CSV escapes comes back from the shown text, in
// either encoding: the listing is lossless.
TEST_F(Idlist, EscapesGiveBackTheStoredBytes) {
  // 18 bytes: an unassigned pair, a control byte, a backslash before a
  // would-be escape, an IBM character whose round trip gives other bytes, a
  // kana, bytes that begin nothing, a lead byte cut from its trail byte.
  const std::string handle("Q\x85\x81\x01x\\x41\xED\x40\x82\xA0\x80\xB1\xFD~\x8E");
  // Eighteen bytes fill the field up to its closing zero, which keeps the lead byte 8E at the end
  // without a trail byte. The count also guards the literal, where a hexadecimal escape takes in
  // any hexadecimal digit that follows it.
  ASSERT_EQ(handle.size(), 18u);
  std::string file = original;
  // The loop covers the whole field and not just the new handle, so nothing of the old one remains
  // and the last byte is zero.
  for (std::size_t i = 0; i < stored::kHandle.size; ++i) {
    const char plain = i < handle.size() ? handle[i] : '\0';
    const std::size_t offset = stored::kHandle.offset + i;
    file[kRecordSize + offset] = stored_byte(offset, plain);
  }
  home.write("ID.DAT", file);
  const struct {
    const char* option;
    std::string shown;
  } cases[] = {
      {"-s", "Q\x85\x81\\x01x\\x5Cx41\xED\x40\x82\xA0\\x80\xB1\\xFD~\\x8E"},
      {"-u", "Q\\x85\\x81\\x01x\\x5Cx41\\xED\\x40\xE3\x81\x82\\x80\xEF\xBD\xB1\\xFD~\\x8E"},
  };
  for (const auto& c : cases) {
    const auto rows = parse_csv(listing({c.option, "--csv"}).out);
    ASSERT_EQ(rows.size(), 5u);
    // Row 0 holds the titles, so row 2 is record 1, the one changed above. Field 2 is its handle.
    const std::string& shown = rows[2][2];
    EXPECT_EQ(shown, c.shown) << c.option;
    // Back: each "\xHH" is its byte, the text between converts back.
    std::string bytes, text;
    // Converts the text gathered since the last escape in one piece, because the bytes of one
    // UTF-8 character mean nothing singly. With -s the text is already in the stored encoding and
    // is taken as it is.
    const auto take_text = [&] {
      bytes += std::string(c.option) == "-u"
                   ? zeph::testing::convert_encoding(text, "UTF-8", "CP932").value_or("?")
                   : text;
      text.clear();
    };
    for (std::size_t i = 0; i < shown.size(); ++i) {
      // A backslash in the shown text begins an escape, since a stored one is itself shown as
      // \x5C. With -s this holds because the handle's trail bytes are 81, 40 and A0; Shift-JIS
      // also allows 5C there. An escape has four characters: two digits are read at i + 2, and i
      // moves by three here and one in the loop.
      if (shown[i] == '\\') {
        take_text();
        bytes.push_back(static_cast<char>(std::stoi(shown.substr(i + 2, 2), nullptr, 16)));
        i += 3;
      } else {
        text.push_back(shown[i]);
      }
    }
    // Takes in whatever follows the last escape, which no backslash would otherwise trigger.
    take_text();
    EXPECT_EQ(bytes, handle) << c.option;
  }
}

TEST_F(Idlist, RecordsHandleAndFieldsSelectWhatIsListed) {
  const std::string hanako_utf8 = sjis_to_utf8(kEntries[3].handle);
  // Selecting nothing is no failure: record 4 of a file with records 0 to 3, or an unknown handle,
  // gives an empty list with status 0. A range may also reach past the end, as 3-99 does, and
  // gives the records that exist.
  const struct {
    std::vector<std::string> options;
    std::vector<std::string> records;
  } cases[] = {
      {{}, {"0", "1", "2", "3"}},
      {{"--records", "2"}, {"2"}},
      {{"--records", "1-2"}, {"1", "2"}},
      {{"--records=1-3"}, {"1", "2", "3"}},
      {{"--records", "3-99"}, {"3"}},
      {{"--records", "4"}, {}},
      {{"--handle", "sysop"}, {"0"}},
      {{"--handle", "sys"}, {}},  // exactly, not a prefix
      {{"--handle", "SYSOP"}, {}},
      {{"-s", "--handle", kEntries[3].handle}, {"3"}},
      {{"-u", "--handle", hanako_utf8}, {"3"}},
      {{"--handle", "ABCDEFGHIJKLMNOPQ\\x8E"}, {"1"}},  // as the listing shows it
      {{"--handle", "a,\"b\"", "--records", "0-1"}, {}},
      {{"--handle", "a,\"b\"", "--records", "0-2"}, {"2"}},
  };
  for (const auto& c : cases) {
    std::string args;
    for (const auto& o : c.options) args += o + " ";
    EXPECT_EQ(csv_records(c.options), c.records) << args;
  }
  // The table selects as the CSV does.
  for (const auto& [options, row] :
       {std::pair<std::vector<std::string>, std::string>{{"--records", "2"}, "  2  ZP000002"},
        {{"--handle", "sysop"}, "  0  SYSOP"}}) {
    const auto lines = lines_of(listing(options).out);
    // One matching record leaves three lines: titles, row and count. The count names both the
    // selected and the total records because a selection was given.
    ASSERT_EQ(lines.size(), 3u) << options[1];
    EXPECT_TRUE(lines[1].starts_with(row)) << lines[1];
    EXPECT_EQ(lines[2], "1 of 4 records");
  }
  EXPECT_EQ(listing({"--check", "--records", "1-3"}).out, "3 of 4 records, 0 problems\n");
  EXPECT_EQ(listing({"--check", "--handle", "nobody"}).out, "0 of 4 records, 0 problems\n");
  // An empty --handle selects the records whose handle is empty.
  EXPECT_EQ(csv_records({"--handle", ""}), std::vector<std::string>{});
  // One zero byte at the start is enough to empty the handle, as its text ends at the first zero.
  // The old bytes behind it stay in the file and must not count.
  damage(2, stored::kHandle.offset, '\0');
  EXPECT_EQ(csv_records({"--handle", ""}), std::vector<std::string>{"2"});
  EXPECT_EQ(csv_records({"--handle="}), std::vector<std::string>{"2"});
  // Options given twice alike are no conflict.
  EXPECT_EQ(csv_records({"-s", "-s", "--csv", "--records", "0"}), std::vector<std::string>{"0"});
}

TEST_F(Idlist, FieldsAllAddsAddressTelephoneAndBirthday) {
  const auto rows = parse_csv(listing({"--csv", "--fields", "all"}).out);
  ASSERT_EQ(rows.size(), 5u);
  ASSERT_EQ(rows[0].size(), 11u);
  EXPECT_EQ(std::vector<std::string>(rows[0].begin() + 8, rows[0].end()),
            (std::vector<std::string>{"phone", "birthday", "address"}));
  EXPECT_EQ(std::vector<std::string>(rows[4].begin() + 8, rows[4].end()),
            (std::vector<std::string>{kPhone, kBirthday, kAddress}));
  // A missing telephone number is an empty field, unlike a missing date, which is shown as "-".
  EXPECT_EQ(rows[1][8], "");
  const auto lines = lines_of(listing({"-u", "--fields", "all"}).out);
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_NE(lines[0].find("Telephone"), std::string::npos);
  // The address is the last column, after telephone and birthday, and the row ends with it without
  // padding.
  EXPECT_TRUE(
      lines[4].ends_with(std::string(kPhone) + "  " + kBirthday + "  " + sjis_to_utf8(kAddress)))
      << lines[4];
}

TEST_F(Idlist, CheckReportsEachKindOfDamageWithItsRecordNumber) {
  const Output clean = listing({"--check"});
  EXPECT_EQ(clean.status, 0);
  EXPECT_EQ(clean.out, "4 records, 0 problems\n");
  EXPECT_EQ(clean.err, "");  // no member IDs to find
  // Fills the field to its end with zeros, so a short handle leaves nothing of a longer one
  // behind. A handle as long as the field would leave no zero at all.
  const auto set_handle = [&](std::size_t n, const char* handle) {
    for (std::size_t i = 0; i < stored::kHandle.size; ++i) {
      damage(n, stored::kHandle.offset + i, i < std::strlen(handle) ? handle[i] : 0);
    }
  };
  // Each harm works on a fresh copy of the file and names the lines expected, in order of record.
  // The partial case adds 100 bytes after slot 3: they are reported as record 4 but not counted as
  // one. In "three alike" each record names the first other one, so record 1 names 2 while records
  // 2 and 3 name 1.
  const struct {
    const char* name;
    std::function<void()> harm;
    std::vector<std::string> problems;
  } cases[] = {
      {"partial",
       [&] { home.write("ID.DAT", original + std::string(100, '\0')); },
       {"record 4: trailing partial record of 100 bytes"}},
      {"record_no", [&] { damage(1, stored::kRecordNo.offset, 5); }, {"record 1: record_no is 5"}},
      {"encoded", [&] { damage(2, stored::kEncoded.offset, 2); }, {"record 2: encoded byte is 2"}},
      {"unterminated",
       [&] {
         for (std::size_t i = 0; i < stored::kHandle.size; ++i) {
           damage(1, stored::kHandle.offset + i, 'X');
         }
       },
       {"record 1: handle has no zero byte within its 19 bytes"}},
      {"unterminated address",
       [&] {
         for (std::size_t i = 0; i < stored::kAddress.size; ++i) {
           damage(0, stored::kAddress.offset + i, 'Y');
         }
       },
       {"record 0: address has no zero byte within its 65 bytes"}},
      {"password end",
       [&] { damage(3, stored::kPassword.offset + 18, 'P'); },
       {"record 3: password has no terminating zero byte"}},
      {"second password end",
       [&] { damage(0, stored::kSecondPassword.offset + 18, 'P'); },
       {"record 0: second_password has no terminating zero byte"}},
      {"duplicate handle",
       [&] { set_handle(2, "sysop"); },
       {"record 0: handle is also the handle of record 2",
        "record 2: handle is also the handle of record 0"}},
      {"three alike",
       [&] {
         set_handle(1, "\x82\xCD\x82\xC8\x82\xB1");
         set_handle(2, "\x82\xCD\x82\xC8\x82\xB1");
       },
       {"record 1: handle is also the handle of record 2",
        "record 2: handle is also the handle of record 1",
        "record 3: handle is also the handle of record 1"}},
  };
  for (const auto& c : cases) {
    home.write("ID.DAT", original);
    c.harm();
    std::string lines;
    for (const auto& p : c.problems) lines += p + "\n";
    const std::size_t count = c.problems.size();
    // The same problems must appear in three places: before the count with --check, after the
    // count in a table, and on standard error with --csv, where the rows on standard output have
    // to stay readable as CSV.
    const Output check = listing({"--check"});
    EXPECT_EQ(check.status, 1) << c.name;
    EXPECT_EQ(check.out, lines + "4 records, " + std::to_string(count) +
                             (count == 1 ? " problem\n" : " problems\n"))
        << c.name;
    const Output table = listing({});
    EXPECT_EQ(table.status, 1) << c.name;
    EXPECT_TRUE(table.out.ends_with("4 records\n" + lines)) << c.name << table.out;
    const Output csv = listing({"--csv"});
    EXPECT_EQ(csv.status, 1) << c.name;
    EXPECT_EQ(csv.err, ids_note() + lines) << c.name;
  }
  // A selection reports the problems of its own records only.
  home.write("ID.DAT", original);
  set_handle(2, "sysop");
  // Record 0 is not selected, yet it is named: handles are compared over the whole file, and the
  // selection only decides whose problems are reported.
  EXPECT_EQ(listing({"--check", "--records", "2"}).out,
            "record 2: handle is also the handle of record 0\n1 of 4 records, 1 problem\n");
  // The file still holds the duplicate pair, but neither of its records is selected, so the run
  // ends with status 0.
  EXPECT_EQ(listing({"--check", "--records", "3"}).status, 0);
}

// A file from a site whose build has other format constants: other mask,
// other ScrambleWord. It is named once instead of a problem per field.
TEST_F(Idlist, FileMadeWithOtherConstantsIsReportedOnce) {
  std::string file = original;
  // Unmasking with this build's mask and masking with another one is one XOR.
  for (std::size_t n = 0; n < kRecords; ++n) {
    // A stored byte is the plain byte XOR the mask byte, so one more XOR gives what a mask
    // differing by 5A in each byte would have stored. Bytes outside the masked part are left
    // alone, which is why the word copy needs its own change below.
    for (std::size_t i = 0; i < kMaskedBytes; ++i) file[n * kRecordSize + i] ^= 0x5A;
  }
  // An XOR with a value other than zero differs from ScrambleWord whatever that is. The copy is
  // stored low byte first, and changing record 0's is enough because the listing looks at no
  // other.
  const std::uint16_t other_word = static_cast<std::uint16_t>(ScrambleWord ^ 0x1111);
  const std::size_t word_at = stored::kScrambleWordCopy.offset;
  file[word_at] = static_cast<char>(other_word & 0xFF);
  file[word_at + 1] = static_cast<char>(other_word >> 8);
  home.write("ID.DAT", file);
  const std::string problem =
      "record 0: the ScrambleWord copy is not this build's: the file was made with other format "
      "constants, and its records are not checked\n";
  const Output check = listing({"--check"});
  EXPECT_EQ(check.status, 1);
  EXPECT_EQ(check.out, problem + "4 records, 1 problem\n");
  const Output table = listing({});
  EXPECT_EQ(table.status, 1);
  EXPECT_TRUE(table.out.ends_with("4 records\n" + problem)) << table.out;
  // With this build's word, the other mask is what tells: no record's
  // number matches its slot. Named once, and the records are not checked.
  file[word_at] = static_cast<char>(ScrambleWord & 0xFF);
  file[word_at + 1] = static_cast<char>(ScrambleWord >> 8);
  home.write("ID.DAT", file);
  const std::string other_mask =
      "record 0: no record's record_no matches its slot after unmasking: the file was made with "
      "other format constants (another record mask), and its records are not checked\n";
  const Output masked = listing({"--check"});
  EXPECT_EQ(masked.status, 1);
  EXPECT_EQ(masked.out, other_mask + "4 records, 1 problem\n");
  // One record whose number matches is enough: the file is this build's,
  // and the damaged records before it are checked as any others.
  home.write("ID.DAT", original);
  // Slot 2 is the first whose number matches. Records 0 and 1 are then read again and checked,
  // which gives their two problems in order.
  damage(0, stored::kRecordNo.offset, 9);
  damage(1, stored::kRecordNo.offset, 9);
  const Output damaged = listing({"--check"});
  EXPECT_EQ(damaged.status, 1);
  EXPECT_EQ(damaged.out,
            "record 0: record_no is 9\nrecord 1: record_no is 9\n4 records, 2 problems\n");
}

TEST_F(Idlist, NoPasswordOrScrambleWordInAnyOutput) {
  // Collects what must not be shown: the passwords as entered, their scrambled forms as they lie
  // in the unmasked slots, and ScrambleWord in decimal and hexadecimal. Both streams of each mode
  // are searched for every one of them.
  std::vector<std::string> secrets;
  for (const Entry& e : kEntries) secrets.push_back(e.password);
  secrets.push_back("Sysop-Second");
  // The stored, scrambled forms too.
  for (std::size_t n = 0; n < kRecords; ++n) {
    const std::string slot = unmasked(original.substr(n * kRecordSize, kRecordSize));
    secrets.push_back(slot.substr(stored::kPassword.offset, 18));
    if (n == 0) secrets.push_back(slot.substr(stored::kSecondPassword.offset, 18));
  }
  char word[16];
  std::snprintf(word, sizeof word, "%u", static_cast<unsigned>(ScrambleWord));
  secrets.push_back(word);
  std::snprintf(word, sizeof word, "%04X", static_cast<unsigned>(ScrambleWord));
  secrets.push_back(word);
  const std::vector<std::string> modes[] = {{},
                                            {"-u"},
                                            {"--csv"},
                                            {"-u", "--csv"},
                                            {"--check"},
                                            {"--fields", "all"},
                                            {"--fields", "all", "--csv"}};
  for (const auto& mode : modes) {
    const Output o = listing(mode);
    for (const auto& secret : secrets) {
      EXPECT_EQ(o.out.find(secret), std::string::npos) << "found " << secret;
      EXPECT_EQ(o.err.find(secret), std::string::npos) << "found " << secret;
    }
  }
}

TEST_F(Idlist, MemberIdsComeFromTheConfigGivenBesideOrInTheHome) {
  // `site` has its own ZEPH.BIN beside the file, `bare` has one only in a subdirectory, and
  // `empty_home` has none. The cases differ in the prefix of the IDs, SI, OT or ZP, which tells
  // the source that was used: the --config file first, then the one beside the listed file, then
  // the home's.
  ScratchDir site, bare, empty_home;
  std::filesystem::copy_file(home.file("ID.DAT"), site.file("ID.DAT"));
  std::filesystem::copy_file(home.file("ID.DAT"), bare.file("ID.DAT"));
  write_config(site.path(), "SI", "SITE0");
  std::filesystem::create_directory(bare.file("other"));  // not beside the file
  write_config(bare.file("other"), "OT", "OTHER0");
  bare.write("short.bin", std::string(2047, '\0'));
  const struct {
    std::vector<std::string> args;
    std::string home_dir;
    int status;
    std::string id1;  // the member ID of record 1, "" when nothing is listed
    std::string err;
  } cases[] = {
      {{site.file("ID.DAT")},
       "",
       0,
       "SI000001",
       "idlist: member IDs from " + site.file("ZEPH.BIN") + "\n"},
      {{"--config", bare.file("other/ZEPH.BIN"), site.file("ID.DAT")},
       "",
       0,
       "OT000001",
       "idlist: member IDs from " + bare.file("other/ZEPH.BIN") + "\n"},
      {{bare.file("ID.DAT")},
       "",
       0,
       "ZP000001",
       "idlist: member IDs from " + home.file("ZEPH.BIN") + "\n"},
      {{bare.file("ID.DAT")},
       empty_home.path(),
       0,
       "-",
       "idlist: no ZEPH.BIN beside the file or in the home directory: member IDs are not shown\n"},
      {{"--config", bare.file("none.bin"), site.file("ID.DAT")},
       "",
       2,
       "",
       "idlist: " + bare.file("none.bin") + ": No such file or directory\n"},
      {{"--config", bare.file("short.bin"), site.file("ID.DAT")},
       "",
       2,
       "",
       "idlist: " + bare.file("short.bin") + ": shorter than its fixed size\n"},
      {{"--config", bare.path(), site.file("ID.DAT")},
       "",
       2,
       "",
       "idlist: " + bare.path() + ": Is a directory\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "--csv");
    const Output o = idlist(args, std::tmpfile(), c.home_dir);
    EXPECT_EQ(o.status, c.status) << c.err;
    EXPECT_EQ(o.err, c.err);
    const auto rows = parse_csv(o.out);
    // Runs that end with status 2 while looking for the IDs list no record, so at most the titles
    // may have been written.
    if (c.id1.empty()) {
      EXPECT_TRUE(rows.size() <= 1) << o.out;  // at most the header
    } else {
      ASSERT_EQ(rows.size(), 5u) << c.err;
      EXPECT_EQ(rows[2][1], c.id1) << c.err;
    }
  }
  // A ZEPH.BIN beside the file that cannot be read is not passed over for
  // the home's: its IDs would be another site's.
  site.write("ZEPH.BIN", "short");
  const Output broken = idlist({"--csv", site.file("ID.DAT")});
  // A ZEPH.BIN that was merely found and cannot be read costs the member IDs but not the listing.
  // One named with --config, as in the cases above, ends the run with status 2.
  EXPECT_EQ(broken.status, 0);
  EXPECT_EQ(broken.err, "idlist: " + site.file("ZEPH.BIN") +
                            ": shorter than its fixed size\n"
                            "idlist: member IDs are not shown\n");
  const auto rows = parse_csv(broken.out);
  ASSERT_GE(rows.size(), 3u);
  ASSERT_GE(rows[2].size(), 2u);
  EXPECT_EQ(rows[2][1], "-");
}

TEST_F(Idlist, FailuresNameTheFileAndTheReason) {
  // The test holds both ends of the FIFO, so an open that waited for a
  // writer would go on at once and fail its row instead of hanging the test.
  const std::string fifo = home.file("ID.FIFO");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The reading end has to be opened first: opening a FIFO for writing without blocking fails as
  // long as nobody has it open for reading.
  const int fifo_reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  const int fifo_writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
  ASSERT_GE(fifo_reader, 0);
  ASSERT_GE(fifo_writer, 0);
  const std::string missing = home.file("missing.dat");
  // Only the beginning of standard error is compared, so the usage text need not be repeated.
  // Where err_start is empty, as for --help, the status alone is judged. The record number
  // 2147483648 is one more than a 32-bit signed integer holds.
  const struct {
    std::vector<std::string> args;
    int status;
    std::string err_start;
  } cases[] = {
      {{"--bogus"}, 2, "idlist: unknown option --bogus\nusage: idlist"},
      {{"a.dat", "b.dat"}, 2, "idlist: only one file can be listed\nusage: idlist"},
      {{"--records", "3-2"}, 2, "idlist: --records takes a record number A or a range"},
      {{"--records", "-2"}, 2, "idlist: --records takes"},
      {{"--records", "2147483648"}, 2, "idlist: --records takes"},
      {{"--records"}, 2, "idlist: --records takes"},
      {{"--fields", "some"}, 2, "idlist: --fields takes the value all\nusage: idlist"},
      {{"--handle"}, 2, "idlist: --handle takes a handle\nusage: idlist"},
      {{"-u", "-s"}, 2, "idlist: -u and -s cannot be given together\nusage: idlist"},
      {{"-s", "--csv", "-u"}, 2, "idlist: -u and -s cannot be given together\nusage: idlist"},
      {{"--csv", "--check"}, 2, "idlist: --csv and --check cannot be given together\nusage:"},
      {{"--check", "-u", "--csv"}, 2, "idlist: --csv and --check cannot be given together\n"},
      {{"-u", "--handle", "\xFF", home.file("ID.DAT")},
       2,
       "idlist: the --handle text has no Shift-JIS form\n"},
      {{missing}, 2, "idlist: " + missing + ": No such file or directory\n"},
      {{home.path()}, 2, "idlist: " + home.path() + ": Is a directory\n"},
      {{fifo}, 2, "idlist: " + fifo + ": not a regular file\n"},
      {{"/dev/null"}, 2, "idlist: /dev/null: not a regular file\n"},
      {{""}, 2, "idlist: No such file or directory\n"},      // no path to name
      {{"-"}, 2, "idlist: -: No such file or directory\n"},  // a file name, not an option
      {{"--help"}, 0, ""},
      {{"--version"}, 0, ""},
  };
  for (const auto& c : cases) {
    const Output o = idlist(c.args);
    EXPECT_EQ(o.status, c.status) << c.args[0];
    EXPECT_EQ(o.err.substr(0, c.err_start.size()), c.err_start) << c.args[0] << "\n" << o.err;
  }
  EXPECT_EQ(idlist({"--help"}).out.substr(0, 13), "usage: idlist");
  EXPECT_EQ(idlist({"--version"}).out, "idlist (ZEPH suite) " ZEPH_VERSION "\n");
  EXPECT_FALSE(std::filesystem::exists(missing));
  ::close(fifo_writer);
  ::close(fifo_reader);
  // A read error, not an end of the file.
  platform::fail_nth(platform::FileOp::read, 2, EIO);
  const Output read_error = listing({"--check"});
  platform::clear_faults();
  EXPECT_EQ(read_error.status, 2);
  EXPECT_EQ(read_error.err, "idlist: " + home.file("ID.DAT") + ": Input/output error\n");
  EXPECT_EQ(read_error.out, "");
}

TEST_F(Idlist, AReadErrorOnAnyRecordExitsTwoInEveryMode) {
  // A second "sysop" makes the duplicate check read records again.
  {
    Member member;
    reset(member, nullptr);
    copy_fixed(member.record.handle, "sysop");
    ASSERT_EQ(append_record(member, nullptr), 0);
  }
  const std::string error = "idlist: " + home.file("ID.DAT") + ": Input/output error\n";
  const std::vector<std::string> modes[] = {{}, {"--csv"}, {"--check"}};
  for (const auto& mode : modes) {
    SCOPED_TRACE(mode.empty() ? "table" : mode[0]);
    // A first run without faults counts the reads, and the loop then repeats the run once for each
    // of them with that read failing. The counter has to be reset for every mode, as the modes
    // read different amounts.
    platform::reset_call_counts();
    ASSERT_EQ(listing(mode).status, 1);  // the duplicate handle
    const long reads = platform::call_count(platform::FileOp::read);
    // Every read of the run, each in a run of its own; the reads of ZEPH.BIN
    // come first, and only cost the member IDs.
    long record_reads = 0;
    for (long nth = 1; nth <= reads; ++nth) {
      SCOPED_TRACE(nth);
      platform::fail_nth(platform::FileOp::read, static_cast<int>(nth), EIO);
      const Output o = listing(mode);
      platform::clear_faults();
      if (o.err.find("member IDs are not shown") != std::string::npos) {
        // The ZEPH.BIN must be read before the first record. The check of record_reads shows that
        // no failing record read has come before this one.
        EXPECT_EQ(record_reads, 0) << "ZEPH.BIN is read after a record";
        continue;
      }
      ++record_reads;
      EXPECT_EQ(o.status, 2);
      EXPECT_TRUE(o.err.ends_with(error)) << o.err;
      // The count line is written after the last read, so a failed run must not contain it, even
      // where a table or CSV listing had already written rows.
      EXPECT_EQ(o.out.find(" records"), std::string::npos) << o.out;
    }
    // Each of the five slots and the end, at least once.
    EXPECT_GE(record_reads, 6);
  }
}

TEST_F(Idlist, OutputThatCannotBeWrittenExitsTwoInEveryMode) {
  const std::vector<std::string> modes[] = {{}, {"-u"}, {"--csv"}, {"--check"}, {"--help"}};
  for (auto args : modes) {
    // Writes to this device fail for lack of space. The output is buffered, so the failure may
    // show only at the final flush, which is why the exit status has to wait for it.
    std::FILE* full = std::fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    args.push_back(home.file("ID.DAT"));
    const Output o = idlist(args, full);
    EXPECT_EQ(o.status, 2) << args[0];
    EXPECT_TRUE(o.err.ends_with("idlist: standard output: No space left on device\n")) << o.err;
  }
  // A stream that refused every write but has nothing left to flush: the
  // flush succeeds and leaves no errno, and the failure must still read as
  // one.
  std::FILE* read_only = std::fopen("/dev/null", "r");
  ASSERT_NE(read_only, nullptr);
  const Output o = idlist({home.file("ID.DAT")}, read_only);
  EXPECT_EQ(o.status, 2);
  EXPECT_TRUE(o.err.ends_with("idlist: standard output: Input/output error\n")) << o.err;
}

// File arguments are host paths as written: no drive is dropped and no
// backslash turns into a directory separator.
TEST_F(Idlist, FileNamesAreHostPathsAsWritten) {
  ScratchDir dir;
  std::filesystem::create_directory(dir.file("a"));
  // The decoys bear the names that would be opened if c: were dropped or the backslash became a
  // separator. They hold one record instead of four, so opening one shows in the count.
  for (const char* decoy : {"x.dat", "a/b.dat"}) dir.write(decoy, original.substr(0, kRecordSize));
  for (const char* name : {"c:x.dat", "a\\b.dat"}) {
    dir.write(name, original);
    // Run as a process of its own, because the names are relative and need `dir` as the working
    // directory.
    const auto r = zeph::testing::run_process(zeph::testing::built_program("idlist/idlist"),
                                              {"--check", name}, dir.path());
    EXPECT_EQ(r.status, 0) << name << r.err;
    EXPECT_EQ(r.out, "4 records, 0 problems\n") << name;
  }
}

TEST_F(Idlist, ExecutableListsTheIdDatOfItsHome) {
  // The home of a copy of the program is the directory it lies in. Starting it from `elsewhere`
  // shows that the working directory is not used for finding, or creating, an ID.DAT.
  const std::string exe = home.file("idlist");
  std::filesystem::copy_file(zeph::testing::built_program("idlist/idlist"), exe);
  ScratchDir elsewhere;
  const auto r = zeph::testing::run_process(exe, {"--check"}, elsewhere.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "4 records, 0 problems\n");
  EXPECT_FALSE(std::filesystem::exists(elsewhere.file("ID.DAT")));
  // Installed elsewhere, it finds the home through ZEPH_HOME.
  const std::string installed = elsewhere.file("idlist");
  std::filesystem::copy_file(exe, installed);
  std::filesystem::copy_file(home.file("ID.DAT"), elsewhere.file("copy.dat"));
  const std::string no_home_message =
      "idlist: ZEPH_HOME does not name an existing directory\nidlist: " + home.file("no-such-dir") +
      ": No such file or directory\n";
  // The results are declared outside the blocks, so ZEPH_HOME is back to its former value before
  // anything is compared.
  zeph::testing::ProcessResult through_env, no_home, no_home_for_ids, no_home_unused;
  {
    const zeph::testing::ScopedEnv named("ZEPH_HOME", home.path().c_str());
    through_env = zeph::testing::run_process(installed, {"--check"}, elsewhere.path());
  }
  {
    const zeph::testing::ScopedEnv missing("ZEPH_HOME", home.file("no-such-dir").c_str());
    no_home = zeph::testing::run_process(installed, {}, elsewhere.path());
    // The member IDs of a file with no ZEPH.BIN beside it come from the home.
    no_home_for_ids = zeph::testing::run_process(installed, {"copy.dat"}, elsewhere.path());
    // A named file with --check needs neither a default ID.DAT nor member IDs, so a ZEPH_HOME that
    // leads nowhere is not even mentioned.
    no_home_unused =
        zeph::testing::run_process(installed, {"--check", "copy.dat"}, elsewhere.path());
  }
  EXPECT_EQ(through_env.out, "4 records, 0 problems\n");
  EXPECT_EQ(no_home.status, 2);
  EXPECT_EQ(no_home.err, no_home_message);
  // A backup with no ZEPH.BIN beside it is listed all the same, its member
  // IDs left out.
  EXPECT_EQ(no_home_for_ids.status, 0);
  EXPECT_EQ(no_home_for_ids.err, no_home_message + "idlist: member IDs are not shown\n");
  const auto rows = lines_of(no_home_for_ids.out);
  ASSERT_EQ(rows.size(), 6u) << no_home_for_ids.out;
  EXPECT_TRUE(rows[2].starts_with("  1  -  ")) << rows[2];
  EXPECT_EQ(rows[5], "4 records");
  EXPECT_EQ(no_home_unused.status, 0) << no_home_unused.err;
  // Comes last, since the runs above still need the file.
  std::filesystem::remove(home.file("ID.DAT"));
  const auto missing = zeph::testing::run_process(exe, {}, elsewhere.path());
  EXPECT_EQ(missing.status, 2);
  // The default file is named as the host names it, not in its DOS form.
  EXPECT_EQ(missing.err, "idlist: " + home.file("ID.DAT") + ": No such file or directory\n");
  EXPECT_FALSE(std::filesystem::exists(home.file("ID.DAT")));  // never created
}

TEST_F(Idlist, AZephBinThatIsNoRegularFileIsPassedOverWithoutBlocking) {
  const std::string exe = home.file("idlist");
  std::filesystem::copy_file(zeph::testing::built_program("idlist/idlist"), exe);
  // The image has to be read before the file is removed; it is then what the FIFO of the same name
  // holds.
  const std::string image = home.read("ZEPH.BIN");
  std::filesystem::remove(home.file("ZEPH.BIN"));
  // The FIFO holds the home's own image and a writer: an idlist that opened
  // it would show the member IDs at once instead of waiting.
  const zeph::testing::PrimedFifo fifo(home.file("ZEPH.BIN"), image);
  ASSERT_TRUE(fifo.ok());
  const auto r = zeph::testing::run_process(exe, {}, home.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "idlist: " + home.file("ZEPH.BIN") +
                       ": not a regular file\nidlist: member IDs are not shown\n");
  EXPECT_EQ(r.out.find("SYSOP"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("4 records"), std::string::npos) << r.out;
  EXPECT_TRUE(fifo.untouched());
}

// Handles compare as the suite compares them, up to their first zero byte;
// a selection reports the problems of its own records only.
TEST_F(Idlist, DuplicateHandlesAndSelectionsReportWhatTheyMust) {
  // Takes a std::string because the cases put zero bytes inside a handle. A plain character
  // pointer would end at the first one and lose the x and y that follow.
  const auto set_handle = [&](std::size_t n, const std::string& handle) {
    for (std::size_t i = 0; i < stored::kHandle.size; ++i) {
      damage(n, stored::kHandle.offset + i, i < handle.size() ? handle[i] : '\0');
    }
  };
  using namespace std::string_literals;
  const struct {
    const char* name;
    std::function<void()> harm;
    std::vector<std::string> options;
    std::string out;
  } cases[] = {
      {"handles equal up to their zero byte",
       [&] {
         // The two fields differ in their fourth byte, but both handles read "ab", so they are
         // duplicates. In the next case both read as empty, and empty handles are not reported.
         set_handle(1, "ab\0x"s);
         set_handle(2, "ab\0y"s);
       },
       {},
       "record 1: handle is also the handle of record 2\n"
       "record 2: handle is also the handle of record 1\n4 records, 2 problems\n"},
      {"two empty handles",
       [&] {
         set_handle(1, "");
         set_handle(2, "\0x"s);
       },
       {},
       "4 records, 0 problems\n"},
      {"a duplicate past the range",
       [&] { set_handle(3, "sysop"); },
       {"--records", "0-2"},
       "record 0: handle is also the handle of record 3\n3 of 4 records, 1 problem\n"},
      {"damage in a record not selected",
       [&] { damage(3, stored::kRecordNo.offset, 9); },
       {"--records", "0-2"},
       "3 of 4 records, 0 problems\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    home.write("ID.DAT", original);
    c.harm();
    std::vector<std::string> options = c.options;
    options.push_back("--check");
    const Output o = listing(options);
    EXPECT_EQ(o.out, c.out);
    // The expected status is derived from the expected text: 0 if it says " 0 problems", otherwise
    // 1. The leading blank keeps a count such as 10 from matching.
    EXPECT_EQ(o.status, c.out.find(" 0 problems") == std::string::npos ? 1 : 0);
  }
}

// A failed open or read keeps the errno it failed with, whichever file it
// was.
TEST_F(Idlist, AFaultedOpenOrReadSaysItsOwnCause) {
  const std::string error = ": Input/output error\n";
  const struct {
    const char* name;
    platform::FileOp op;
    // Counts from the start of the run. ID.DAT is opened first and the ZEPH.BIN second, while the
    // first read with --config is of the ZEPH.BIN, before any record. A change in that order would
    // make the fault hit another file.
    int nth;
    std::vector<std::string> options;
    int status;
    std::string err;
  } cases[] = {
      {"the listed file's open",
       platform::FileOp::open,
       1,
       {},
       2,
       "idlist: " + home.file("ID.DAT") + error},
      {"the open of the ZEPH.BIN beside it",
       platform::FileOp::open,
       2,
       {},
       0,
       "idlist: " + home.file("ZEPH.BIN") + error + "idlist: member IDs are not shown\n"},
      {"the read of the ZEPH.BIN given",
       platform::FileOp::read,
       1,
       {"--config", home.file("ZEPH.BIN")},
       2,
       "idlist: " + home.file("ZEPH.BIN") + error},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> options = c.options;
    // The faults aimed at ZEPH.BIN need a mode that shows member IDs; --check would not open it.
    options.push_back("--csv");
    platform::fail_nth(c.op, c.nth, EIO);
    const Output o = listing(options);
    platform::clear_faults();
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(o.err, c.err);
  }
}

// A file made with other constants is named once, also with one record;
// an empty one is no such file. With another ScrambleWord no record is
// checked, even where the mask is this build's.
TEST_F(Idlist, OtherConstantsAreToldAlsoAtTheEdges) {
  home.write("ID.DAT", "");
  // With no record read there is nothing to judge the constants by, so an empty file counts as
  // sound.
  EXPECT_EQ(listing({"--check"}).out, "0 records, 0 problems\n");
  std::string one = original.substr(0, kRecordSize);
  for (std::size_t i = 0; i < kMaskedBytes; ++i) one[i] ^= 0x5A;
  home.write("ID.DAT", one);
  const Output masked = listing({"--check"});
  EXPECT_EQ(masked.status, 1);
  EXPECT_EQ(masked.out,
            "record 0: no record's record_no matches its slot after unmasking: the file was made "
            "with other format constants (another record mask), and its records are not "
            "checked\n1 record, 1 problem\n");
  home.write("ID.DAT", original);
  const std::uint16_t other_word = static_cast<std::uint16_t>(ScrambleWord ^ 0x1111);
  // Only the word copies change and the mask stays this build's, so record 0's number matches its
  // slot. The wrong number in record 1 and the duplicate handle in record 2 must still go
  // unreported, which leaves one problem.
  for (std::size_t n = 0; n < kRecords; ++n) {
    damage(n, stored::kScrambleWordCopy.offset, static_cast<char>(other_word & 0xFF));
    damage(n, stored::kScrambleWordCopy.offset + 1, static_cast<char>(other_word >> 8));
  }
  damage(1, stored::kRecordNo.offset, 5);
  // Six steps over five letters: the last one writes the literal's closing zero, which ends the
  // handle.
  for (std::size_t i = 0; i < 6; ++i) damage(2, stored::kHandle.offset + i, "sysop"[i]);
  const Output word = listing({"--check"});
  EXPECT_EQ(word.status, 1);
  EXPECT_EQ(word.out,
            "record 0: the ScrambleWord copy is not this build's: the file was made with other "
            "format constants, and its records are not checked\n4 records, 1 problem\n");
}

TEST_F(Idlist, AReadErrorWhileCheckingEarlierRecordsStopsTheListing) {
  // Record 0 does not carry its number, so the records before record 1 are
  // read again when its number matches; a CSV listing has written record
  // 0's row by then, and no other.
  damage(0, stored::kRecordNo.offset, 7);
  platform::reset_call_counts();
  ASSERT_EQ(listing({"--check"}).status, 1);
  const long check_reads = platform::call_count(platform::FileOp::read);
  platform::reset_call_counts();
  ASSERT_EQ(listing({"--csv"}).status, 1);
  // Both runs read ID.DAT alike, and only the CSV run reads the ZEPH.BIN as well, so the
  // difference is the number of reads to skip before the first slot.
  const long config_reads = platform::call_count(platform::FileOp::read) - check_reads;
  // Slot 0, slot 1, then slot 0 again.
  platform::fail_nth(platform::FileOp::read, static_cast<int>(config_reads + 3), EIO);
  const Output o = listing({"--csv"});
  platform::clear_faults();
  EXPECT_EQ(o.status, 2);
  EXPECT_TRUE(o.err.ends_with("idlist: " + home.file("ID.DAT") + ": Input/output error\n"))
      << o.err;
  const auto rows = parse_csv(o.out);
  // The titles and record 0 only. Record 1's row would be written after the earlier records have
  // been checked, and that check is what failed.
  ASSERT_EQ(rows.size(), 2u) << o.out;
  EXPECT_EQ(rows[1][0], "0");
}

// The function called at the chosen read takes no arguments, so the path reaches it through this
// variable, which must be set before the call is arranged.
std::string file_to_cut;
void cut_file() {
  std::filesystem::resize_file(file_to_cut, 0);
}

TEST_F(Idlist, ASlotCutBeforeTheDuplicateCheckReadsItIsAReadErrorOfTheFile) {
  for (std::size_t i = 0; i < 6; ++i) damage(2, stored::kHandle.offset + i, "sysop"[i]);
  platform::reset_call_counts();
  ASSERT_EQ(listing({"--check"}).status, 1);
  // The last two reads are the duplicate check's, of records 0 and 2.
  const long reads = platform::call_count(platform::FileOp::read);
  file_to_cut = home.file("ID.DAT");
  // Of `reads` reads the last two have the numbers reads - 1 and reads, so the file is emptied
  // just as the first of them is due. The scan has seen four whole slots by then. This needs
  // --check: a table would read the records once more after the duplicate check.
  platform::call_at_nth(platform::FileOp::read, static_cast<int>(reads - 1), cut_file);
  const Output o = listing({"--check"});
  platform::clear_faults();
  EXPECT_EQ(o.status, 2);
  // The read itself does not fail but finds no whole slot. That is reported as EIO, under the name
  // of the listed file.
  EXPECT_EQ(o.err, "idlist: " + home.file("ID.DAT") + ": Input/output error\n");
  EXPECT_EQ(o.out, "");
}

}  // namespace
}  // namespace zeph::idlist
