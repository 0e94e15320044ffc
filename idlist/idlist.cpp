#include "idlist/idlist.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "member/member_file.h"
#include "member/member_reader.h"
#include "platform/path.h"
#include "platform/text_encoding.h"
#include "text/bounded_length.h"
#include "util/output_check.h"
#include "util/sjis.h"
#include "util/time_format.h"

namespace zeph::idlist {
namespace {

constexpr char kUsage[] =
    "usage: idlist [-u] [--csv] [--check] [file]\n"
    "  -u        UTF-8 instead of Shift-JIS\n"
    "  --csv     CSV (RFC 4180) with a header row\n"
    "  --check   check the file's integrity only\n"
    "  --help    this text\n"
    "file defaults to ID.DAT in the home directory\n";

enum class Mode { table, csv, check };

struct Options {
  Mode mode = Mode::table;
  bool utf8 = false;
  const char* file = nullptr;
};

enum class Parsed { run, help, usage_error };

Parsed parse_arguments(int argc, const char* const* argv, Options& options, std::FILE* err) {
  bool csv = false, check = false, options_ended = false;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (!options_ended && arg[0] == '-' && arg[1] != '\0') {
      if (std::strcmp(arg, "--") == 0) {
        options_ended = true;
      } else if (std::strcmp(arg, "-u") == 0) {
        options.utf8 = true;
      } else if (std::strcmp(arg, "--csv") == 0) {
        csv = true;
      } else if (std::strcmp(arg, "--check") == 0) {
        check = true;
      } else if (std::strcmp(arg, "--help") == 0) {
        return Parsed::help;
      } else {
        std::fprintf(err, "idlist: unknown option %s\n", arg);
        return Parsed::usage_error;
      }
    } else if (options.file != nullptr) {
      std::fputs("idlist: only one file can be listed\n", err);
      return Parsed::usage_error;
    } else {
      options.file = arg;
    }
  }
  options.mode = check ? Mode::check : csv ? Mode::csv : Mode::table;
  return Parsed::run;
}

// A record field's text: up to its first zero byte, never past its width.
template <std::size_t N>
std::string_view field_text(const char (&field)[N]) {
  return field_view(field, field_width(field));
}

// Shift-JIS fit for a terminal: whole double-byte characters and printable
// single bytes stay; a control byte, a lone lead byte or any other byte
// becomes "\xHH", so a record can neither drive the terminal nor swallow the
// character after it.
std::string printable_shift_jis(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (is_lead_byte(b) && i + 1 < text.size() &&
        is_trail_byte(static_cast<unsigned char>(text[i + 1]))) {
      out.append(text.substr(i, 2));
      ++i;
    } else if ((b >= 0x20 && b < 0x7F) || (b >= 0xA1 && b <= 0xDF)) {
      out.push_back(static_cast<char>(b));
    } else {
      platform::append_escaped_byte(out, b);
    }
  }
  return out;
}

// The columns of a listing, in their order.
constexpr std::size_t kColumns = 8;
using Row = std::array<std::string, kColumns>;

struct Column {
  const char* title;
  const char* csv_name;
  bool right_aligned;
};
constexpr Column kColumnsOf[kColumns] = {
    {"No.", "record", true},
    {"ID", "member_id", false},
    {"Handle", "handle", false},
    {"Name", "name_kanji", false},
    {"Kana", "name_kana", false},
    {"Level", "level", true},
    {"Registered", "registered_at", false},
    {"Last access", "last_access_at", false},
};

std::string time_text(TimeStamp stamp) {
  if (stamp == 0) return "-";
  TimeText t(stamp);
  return format_long_date_time(t);
}

// The listed texts of one record, in Shift-JIS.
Row row_of(const MemberRecord& r, std::int32_t n, bool have_ids) {
  char id[9] = "-";
  if (have_ids) make_member_id(id, n);
  return {std::to_string(n),
          printable_shift_jis(field_text(id)),
          printable_shift_jis(field_text(r.handle)),
          printable_shift_jis(field_text(r.name_kanji)),
          printable_shift_jis(field_text(r.name_kana)),
          std::to_string(r.level.get()),
          time_text(r.registered_at.get()),
          time_text(r.last_access_at.get())};
}

struct Problems {
  std::vector<std::string> lines;

  void add(std::int32_t n, const char* format, auto... values) {
    char text[160];
    const int head = std::snprintf(text, sizeof text, "record %ld: ", static_cast<long>(n));
    std::snprintf(text + head, sizeof text - static_cast<std::size_t>(head), format, values...);
    lines.emplace_back(text);
  }
};

template <std::size_t N>
void check_terminated(Problems& problems, std::int32_t n, const char* name,
                      const char (&field)[N]) {
  if (bounded_length(field, N) == N) {
    problems.add(n, "%s has no zero byte within its %zu bytes", name, N);
  }
}

// The problems of a whole slot n, already unmasked.
void check_record(Problems& problems, const MemberRecord& r, std::int32_t n) {
  if (r.record_no.get() != n)
    problems.add(n, "record_no is %ld", static_cast<long>(r.record_no.get()));
  if (r.encoded > 1) problems.add(n, "encoded byte is %u", static_cast<unsigned>(r.encoded));
  check_terminated(problems, n, "handle", r.handle);
  check_terminated(problems, n, "extra_text_a", r.extra_text_a);
  check_terminated(problems, n, "name_kana", r.name_kana);
  check_terminated(problems, n, "name_kanji", r.name_kanji);
  check_terminated(problems, n, "address", r.address);
  check_terminated(problems, n, "phone", r.phone);
  check_terminated(problems, n, "extra_text_b", r.extra_text_b);
  check_terminated(problems, n, "birthday", r.birthday);
}

// Writes rows in the chosen form; texts arrive in Shift-JIS. CSV goes out
// row by row; the table is held until every width is known.
class Printer {
 public:
  Printer(const Options& options, std::FILE* out) : options_(options), out_(out) {
    Row titles;
    for (std::size_t i = 0; i < kColumns; ++i) {
      titles[i] = options_.mode == Mode::csv ? kColumnsOf[i].csv_name : kColumnsOf[i].title;
    }
    add(titles);
  }

  void add(const Row& row) {
    if (options_.mode == Mode::check) return;
    Row cells;
    for (std::size_t i = 0; i < kColumns; ++i) {
      cells[i] = options_.utf8 ? platform::shift_jis_to_utf8(row[i]) : row[i];
    }
    if (options_.mode == Mode::csv) {
      write_csv(cells);
      return;
    }
    for (std::size_t i = 0; i < kColumns; ++i) widths_[i] = std::max(widths_[i], width(cells[i]));
    table_.push_back(std::move(cells));
  }

  // Writes the held table.
  void finish() {
    for (const Row& cells : table_) {
      std::string line;
      for (std::size_t i = 0; i < kColumns; ++i) {
        if (i > 0) line += "  ";
        const std::string padding(widths_[i] - width(cells[i]), ' ');
        if (kColumnsOf[i].right_aligned) line += padding;
        line += cells[i];
        if (!kColumnsOf[i].right_aligned && i + 1 < kColumns) line += padding;
      }
      line += '\n';
      std::fwrite(line.data(), 1, line.size(), out_);
    }
    table_.clear();
  }

 private:
  std::size_t width(const std::string& cell) const {
    return options_.utf8 ? utf8_width(cell) : shift_jis_width(cell);
  }

  void write_csv(const Row& cells) {
    std::string line;
    for (std::size_t i = 0; i < kColumns; ++i) {
      if (i > 0) line += ',';
      line += csv_field(cells[i]);
    }
    line += "\r\n";
    std::fwrite(line.data(), 1, line.size(), out_);
  }

  static std::string csv_field(const std::string& cell) {
    if (cell.find_first_of(",\"\r\n") == std::string::npos) return cell;
    std::string quoted = "\"";
    for (const char c : cell) {
      if (c == '"') quoted += '"';
      quoted += c;
    }
    return quoted + '"';
  }

  const Options& options_;
  std::FILE* out_;
  std::vector<Row> table_;
  std::array<std::size_t, kColumns> widths_{};
};

// Gives the member database the configuration's ID texts, so that member IDs
// come out as the suite's programs show them. False without a ZEPH.BIN.
bool take_member_ids(SystemConfig& home, const char* path) {
  if (home.load() != 0) return false;
  configure(path, home.image.id_prefix, home.image.no_record_id, home.image.record0_id);
  return true;
}

int report_unreadable(std::FILE* err, const char* path, const char* what) {
  std::fprintf(err, "idlist: %s: %s\n", path, what);
  return kExitFailure;
}

// Standard output that could not take every byte is a failure of its own.
auto output_failure(std::FILE* err) {
  return [err] { return report_unreadable(err, "standard output", "cannot be written"); };
}

// Lists the member file at the DOS path `path`; messages call it `name`.
int list(const Options& options, SystemConfig& home, const char* path, const char* name,
         std::FILE* out, std::FILE* err) {
  MemberFileReader reader(path);
  if (!reader.is_open()) return report_unreadable(err, name, "cannot be opened");
  const bool have_ids = take_member_ids(home, path);
  if (!have_ids && options.mode != Mode::check) {
    std::fputs("idlist: no ZEPH.BIN in the home directory: member IDs are not shown\n", err);
  }
  Printer printer(options, out);
  Problems problems;
  std::int32_t n = 0;
  for (; n < std::numeric_limits<std::int32_t>::max(); ++n) {
    MemberRecord r;
    std::size_t bytes = 0;
    const SlotRead got = reader.read_slot(n, r, &bytes);
    if (got == SlotRead::error) return report_unreadable(err, name, "read error");
    if (got == SlotRead::end) break;
    if (got == SlotRead::partial) {
      problems.add(n, "trailing partial record of %zu bytes", bytes);
      break;
    }
    if (r.encoded != 0) mask_record(r);
    check_record(problems, r, n);
    printer.add(row_of(r, n, have_ids));
  }
  printer.finish();
  std::FILE* report = options.mode == Mode::csv ? err : out;
  if (options.mode == Mode::table) std::fprintf(out, "%ld records\n", static_cast<long>(n));
  for (const auto& line : problems.lines) std::fprintf(report, "%s\n", line.c_str());
  if (options.mode == Mode::check) {
    std::fprintf(out, "%ld records, %zu problems\n", static_cast<long>(n), problems.lines.size());
  }
  return with_output_checked(problems.lines.empty() ? kExitClean : kExitProblems, out,
                             output_failure(err));
}

}  // namespace

std::size_t shift_jis_width(std::string_view text) {
  std::size_t width = 0;
  for (std::size_t i = 0; i < text.size(); ++i, ++width) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (is_lead_byte(b) && i + 1 < text.size()) {
      ++i;
      ++width;
    }
  }
  return width;
}

std::size_t utf8_width(std::string_view text) {
  std::size_t width = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    const std::size_t length = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    std::uint32_t code = b;
    if (length == 3 && i + 2 < text.size()) {
      code = (b & 0x0Fu) << 12 | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu) << 6 |
             (static_cast<unsigned char>(text[i + 2]) & 0x3Fu);
    }
    const bool half_width_kana = code >= 0xFF61 && code <= 0xFF9F;
    const bool narrow_sign = code == 0x203E || (length == 2 && b == 0xC2 && i + 1 < text.size() &&
                                                static_cast<unsigned char>(text[i + 1]) == 0xA5);
    width += length == 1 || half_width_kana || narrow_sign ? 1 : 2;
    i += length;
  }
  return width;
}

int run(int argc, const char* const* argv, SystemConfig& home, std::FILE* out, std::FILE* err) {
  Options options;
  switch (parse_arguments(argc, argv, options, err)) {
    case Parsed::help:
      std::fputs(kUsage, out);
      return with_output_checked(kExitClean, out, output_failure(err));
    case Parsed::usage_error:
      std::fputs(kUsage, err);
      return kExitFailure;
    case Parsed::run:
      break;
  }
  char default_path[platform::kDosPathSize];
  const char* path = options.file;
  std::string host_name;  // the default path as the host names it, for messages
  if (path == nullptr) {
    if (!home.executable_found()) {
      std::fputs("idlist: the executable's own path cannot be found: no home directory\n", err);
      return kExitFailure;
    }
    if (home.home_dir_missing()) {
      std::fputs("idlist: ZEPH_HOME does not name an existing directory\n", err);
      return kExitFailure;
    }
    if (!home.home_dir_complete() || home.path_in_home(default_path, "ID.DAT") == nullptr) {
      std::fputs("idlist: the home directory's path is too long\n", err);
      return kExitFailure;
    }
    path = default_path;
    host_name = platform::host_path(default_path);
  }
  return list(options, home, path, host_name.empty() ? path : host_name.c_str(), out, err);
}

}  // namespace zeph::idlist
