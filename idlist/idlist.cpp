#include "idlist/idlist.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "zeph/format_constants.h"
#include "zeph/member/member_file.h"
#include "zeph/member/member_reader.h"
#include "zeph/member/scramble.h"
#include "zeph/platform/clock.h"
#include "zeph/platform/failure.h"
#include "zeph/platform/path.h"
#include "zeph/platform/text_encoding.h"
#include "zeph/text/bounded_length.h"
#include "zeph/util/output_check.h"
#include "zeph/util/sjis.h"
#include "zeph/util/time_format.h"

namespace zeph::idlist {
namespace {

using platform::ShownEncoding;

constexpr char kUsage[] =
    "usage: idlist [-u | -s] [--csv | --check] [--records A[-B]] [--handle TEXT]\n"
    "              [--fields all] [--config FILE] [file]\n"
    "  -u               UTF-8 output\n"
    "  -s               Shift-JIS output (default: UTF-8 when the locale says so)\n"
    "  --csv            CSV (RFC 4180) with a header row\n"
    "  --check          check the file's integrity only\n"
    "  --records A[-B]  only record A, or records A to B\n"
    "  --handle TEXT    only the records whose handle is TEXT\n"
    "  --fields all     also the address, telephone and birthday\n"
    "  --config FILE    the ZEPH.BIN whose ID texts make the member IDs\n"
    "  --help           this text\n"
    "  --version        the version\n"
    "file defaults to ID.DAT in the home directory\n";

constexpr std::int32_t kLastRecord = std::numeric_limits<std::int32_t>::max();

// "idlist: PATH: reason" on `err`, as the library noted the failure: the C
// library's text in the C locale, or the suite's own words for a logical
// cause. Every failure message of the program is made here.
int report_failure(std::FILE* err, const platform::Failure& failure) {
  std::fprintf(err, "idlist: %s\n", platform::describe_failure(failure).c_str());
  return kExitFailure;
}

enum class Mode { table, csv, check };

struct Options {
  Mode mode = Mode::table;
  ShownEncoding encoding = ShownEncoding::shift_jis;
  bool encoding_given = false;
  bool all_fields = false;
  std::int32_t first = 0;
  std::int32_t last = kLastRecord;
  const char* handle = nullptr;  // as given, in the output's encoding
  const char* config = nullptr;  // a host path
  const char* file = nullptr;    // a host path

  bool selects_some() const { return first != 0 || last != kLastRecord || handle != nullptr; }
};

enum class Parsed { run, help, version, usage_error };

// A record number: decimal digits only, within 0 to 2147483647.
std::optional<std::int32_t> record_number(std::string_view text) {
  if (text.empty() || text.size() > 10) return std::nullopt;
  std::int64_t n = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  if (n > kLastRecord) return std::nullopt;
  return static_cast<std::int32_t>(n);
}

// "A" or "A-B" with A <= B.
bool parse_records(std::string_view text, Options& options) {
  const std::size_t dash = text.find('-');
  const auto first = record_number(text.substr(0, dash));
  const auto last = dash == std::string_view::npos ? first : record_number(text.substr(dash + 1));
  if (!first || !last || *first > *last) return false;
  options.first = *first;
  options.last = *last;
  return true;
}

class ArgumentParser {
 public:
  ArgumentParser(int argc, const char* const* argv, std::FILE* err)
      : argc_(argc), argv_(argv), err_(err) {}

  Parsed parse(Options& options) {
    bool csv = false, check = false, options_ended = false;
    for (i_ = 1; i_ < argc_; ++i_) {
      const char* arg = argv_[i_];
      if (options_ended || arg[0] != '-' || arg[1] == '\0') {
        if (options.file != nullptr) return usage_error("only one file can be listed");
        options.file = arg;
        continue;
      }
      const char* value = nullptr;
      if (std::strcmp(arg, "--") == 0) {
        options_ended = true;
      } else if (std::strcmp(arg, "-u") == 0 || std::strcmp(arg, "-s") == 0) {
        options.encoding = arg[1] == 'u' ? ShownEncoding::utf8 : ShownEncoding::shift_jis;
        options.encoding_given = true;
      } else if (std::strcmp(arg, "--csv") == 0) {
        csv = true;
      } else if (std::strcmp(arg, "--check") == 0) {
        check = true;
      } else if (std::strcmp(arg, "--help") == 0) {
        return Parsed::help;
      } else if (std::strcmp(arg, "--version") == 0) {
        return Parsed::version;
      } else if (takes_value(arg, "--records", &value)) {
        if (value == nullptr || !parse_records(value, options))
          return usage_error("--records takes a record number A or a range A-B with A <= B");
      } else if (takes_value(arg, "--handle", &value)) {
        if (value == nullptr) return usage_error("--handle takes a handle");
        options.handle = value;
      } else if (takes_value(arg, "--fields", &value)) {
        if (value == nullptr || std::strcmp(value, "all") != 0)
          return usage_error("--fields takes the value all");
        options.all_fields = true;
      } else if (takes_value(arg, "--config", &value)) {
        if (value == nullptr) return usage_error("--config takes the path of a ZEPH.BIN");
        options.config = value;
      } else {
        std::fprintf(err_, "idlist: unknown option %s\n", arg);
        return Parsed::usage_error;
      }
    }
    options.mode = check ? Mode::check : csv ? Mode::csv : Mode::table;
    return Parsed::run;
  }

 private:
  // True when `arg` is the option `name`, given as "NAME VALUE" or
  // "NAME=VALUE"; `*value` is then the value, or null when none follows.
  bool takes_value(const char* arg, const char* name, const char** value) {
    const std::size_t length = std::strlen(name);
    if (std::strncmp(arg, name, length) != 0) return false;
    if (arg[length] == '=') {
      *value = arg + length + 1;
      return true;
    }
    if (arg[length] != '\0') return false;
    *value = i_ + 1 < argc_ ? argv_[++i_] : nullptr;
    return true;
  }

  Parsed usage_error(const char* what) {
    std::fprintf(err_, "idlist: %s\n", what);
    return Parsed::usage_error;
  }

  int argc_;
  const char* const* argv_;
  std::FILE* err_;
  int i_ = 1;
};

int hex_value(char c) {
  return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
}

// The handle as the user typed it, in the stored Shift-JIS bytes: "\xHH"
// stands for the byte HH, as a listing shows a byte that cannot be shown;
// the rest is text in the output's encoding.
std::optional<std::string> handle_bytes(std::string_view typed, ShownEncoding encoding) {
  std::string bytes, text;
  const auto take_text = [&] {
    if (text.empty()) return true;
    auto converted = encoding == ShownEncoding::utf8 ? platform::utf8_to_shift_jis(text) : text;
    if (!converted) return false;
    bytes += *converted;
    text.clear();
    return true;
  };
  for (std::size_t i = 0; i < typed.size(); ++i) {
    const auto hex = [&](std::size_t at) {
      const char c = at < typed.size() ? typed[at] : '\0';
      return std::isxdigit(static_cast<unsigned char>(c)) != 0;
    };
    if (typed[i] == '\\' && i + 1 < typed.size() && typed[i + 1] == 'x' && hex(i + 2) &&
        hex(i + 3)) {
      if (!take_text()) return std::nullopt;
      bytes.push_back(static_cast<char>(hex_value(typed[i + 2]) * 16 + hex_value(typed[i + 3])));
      i += 3;
    } else {
      text.push_back(typed[i]);
    }
  }
  if (!take_text()) return std::nullopt;
  return bytes;
}

// A record field's text: up to its first zero byte, never past its width.
template <std::size_t N>
std::string_view field_text(const char (&field)[N]) {
  return field_view(field, field_width(field));
}

// A configuration's ID text: up to its first zero byte, within its bytes.
template <std::size_t N>
std::string config_text(const char (&field)[N]) {
  return std::string(field_view(field, N));
}

// The columns of a listing, in their order; the last three only with
// --fields all.
enum ColumnId : std::size_t {
  kRecordColumn,
  kIdColumn,
  kHandleColumn,
  kNameColumn,
  kKanaColumn,
  kLevelColumn,
  kRegisteredColumn,
  kLastAccessColumn,
  kPhoneColumn,
  kBirthdayColumn,
  kAddressColumn,
  kAllColumns
};
constexpr std::size_t kBasicColumns = kPhoneColumn;
using Row = std::array<std::string, kAllColumns>;

struct Column {
  const char* title;
  const char* csv_name;
  bool right_aligned;
};
constexpr Column kColumnsOf[kAllColumns] = {
    {"No.", "record", true},
    {"ID", "member_id", false},
    {"Handle", "handle", false},
    {"Name", "name_kanji", false},
    {"Kana", "name_kana", false},
    {"Level", "level", true},
    {"Registered", "registered_at", false},
    {"Last access", "last_access_at", false},
    {"Telephone", "phone", false},
    {"Birthday", "birthday", false},
    {"Address", "address", false},
};

// "UTC+09:00", or with daylight saving "UTC-05:00/-04:00".
std::string zone_label(const platform::TimeZone& zone) {
  const auto offset = [](std::int32_t east_seconds) {
    const std::int32_t minutes = (east_seconds < 0 ? -east_seconds : east_seconds) / 60;
    char text[16];
    std::snprintf(text, sizeof text, "%c%02ld:%02ld", east_seconds < 0 ? '-' : '+',
                  static_cast<long>(minutes / 60), static_cast<long>(minutes % 60));
    return std::string(text);
  };
  std::string label = "UTC" + offset(-zone.west_seconds);
  if (zone.has_dst) label += "/" + offset(-zone.west_seconds + 3600);
  return label;
}

// What every row of one run shares.
struct RowContext {
  Mode mode;
  ShownEncoding encoding;
  bool have_ids;
  platform::TimeZone zone;
};

// A moment in local time: "2001/02/03 04:05:06" for the table, ISO 8601
// with the offset in force then for CSV; "-" for none.
std::string time_text(TimeStamp stamp, const RowContext& context) {
  if (stamp == 0) return "-";
  if (context.mode != Mode::csv) {
    TimeText t(stamp);
    return format_long_date_time(t);
  }
  const platform::LocalTime local = platform::to_local_time(stamp, context.zone);
  const std::int32_t east = -context.zone.west_seconds + (local.dst != 0 ? 3600 : 0);
  const std::int32_t minutes = (east < 0 ? -east : east) / 60;
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02ld:%02ld", local.year + 1900,
                local.month + 1, local.day, local.hour, local.minute, local.second,
                east < 0 ? '-' : '+', static_cast<long>(minutes / 60),
                static_cast<long>(minutes % 60));
  return text;
}

// The shown texts of one record.
Row row_of(const MemberRecord& r, std::int32_t n, const RowContext& context) {
  char id[9] = "-";
  if (context.have_ids) make_member_id(id, n);
  const auto shown = [&](std::string_view text) {
    return platform::shown_text(text, context.encoding);
  };
  return {std::to_string(n),
          shown(field_text(id)),
          shown(field_text(r.handle)),
          shown(field_text(r.name_kanji)),
          shown(field_text(r.name_kana)),
          std::to_string(r.level.get()),
          time_text(r.registered_at.get(), context),
          time_text(r.last_access_at.get(), context),
          shown(field_text(r.phone)),
          shown(field_text(r.birthday)),
          shown(field_text(r.address))};
}

struct Problem {
  std::int32_t record;
  std::string text;
};

struct Problems {
  std::vector<Problem> list;

  void add(std::int32_t n, const char* format, auto... values) {
    char text[200];
    const int head = std::snprintf(text, sizeof text, "record %ld: ", static_cast<long>(n));
    const std::size_t room = sizeof text - static_cast<std::size_t>(head);
    // A text without values is copied, not read as a format.
    if constexpr (sizeof...(values) == 0) {
      std::snprintf(text + head, room, "%s", format);
    } else {
      std::snprintf(text + head, room, format, values...);
    }
    list.push_back({n, text});
  }
};

template <std::size_t N>
void check_terminated(Problems& problems, std::int32_t n, const char* name,
                      const char (&field)[N]) {
  if (bounded_length(field, N) == N) {
    problems.add(n, "%s has no zero byte within its %zu bytes", name, N);
  }
}

// A password field ends in a zero byte behind its 18 scrambled bytes; the
// scrambled bytes themselves may be anything.
void check_password_end(Problems& problems, std::int32_t n, const char* name,
                        const std::uint8_t (&field)[kPasswordFieldBytes]) {
  if (field[kPasswordFieldBytes - 1] != 0) problems.add(n, "%s has no terminating zero byte", name);
}

// The problems of a whole slot n, already unmasked.
void check_record(Problems& problems, const MemberRecord& r, std::int32_t n) {
  if (r.record_no.get() != n)
    problems.add(n, "record_no is %ld", static_cast<long>(r.record_no.get()));
  if (r.encoded > 1) problems.add(n, "encoded byte is %u", static_cast<unsigned>(r.encoded));
  check_terminated(problems, n, "handle", r.handle);
  check_password_end(problems, n, "password", r.password);
  check_terminated(problems, n, "extra_text_a", r.extra_text_a);
  check_terminated(problems, n, "name_kana", r.name_kana);
  check_terminated(problems, n, "name_kanji", r.name_kanji);
  check_terminated(problems, n, "address", r.address);
  check_terminated(problems, n, "phone", r.phone);
  check_terminated(problems, n, "extra_text_b", r.extra_text_b);
  check_terminated(problems, n, "birthday", r.birthday);
  check_password_end(problems, n, "second_password", r.second_password);
}

// Handles seen, as a hash and a record number each (16 bytes a record);
// records whose hashes agree are read again and compared byte for byte.
class DuplicateHandles {
 public:
  void add(std::int32_t n, std::string_view handle) {
    if (handle.empty()) return;
    std::uint64_t hash = 14695981039346656037u;  // FNV-1a
    for (const char c : handle) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211u;
    seen_.push_back({hash, n});
  }

  // Adds a problem for each selected record whose handle another record has
  // too, naming the first such other record. False on a read error, whose
  // cause `error` then holds (EIO for a slot that is no longer whole).
  bool report(MemberFileReader& reader, const Options& options, Problems& problems,
              platform::Failure& error) {
    std::sort(seen_.begin(), seen_.end());
    for (std::size_t i = 0; i < seen_.size();) {
      std::size_t end = i + 1;
      while (end < seen_.size() && seen_[end].hash == seen_[i].hash) ++end;
      if (end - i > 1 && !report_group(reader, options, i, end, problems, error)) return false;
      i = end;
    }
    return true;
  }

 private:
  struct Seen {
    std::uint64_t hash;
    std::int32_t record;
    auto operator<=>(const Seen&) const = default;
  };

  bool report_group(MemberFileReader& reader, const Options& options, std::size_t begin,
                    std::size_t end, Problems& problems, platform::Failure& error) {
    std::vector<std::pair<std::string, std::int32_t>> handles;  // by handle, then record
    for (std::size_t i = begin; i < end; ++i) {
      MemberRecord r;
      if (reader.read_slot(seen_[i].record, r) != SlotRead::whole) {
        error = platform::last_failure();
        if (!error)
          error = platform::Failure{platform::Cause::system, EIO, "", platform::Step::read};
        return false;
      }
      if (r.encoded != 0) mask_record(r);
      handles.emplace_back(std::string(field_text(r.handle)), seen_[i].record);
    }
    std::sort(handles.begin(), handles.end());
    for (std::size_t group = 0; group < handles.size();) {
      std::size_t end = group + 1;
      while (end < handles.size() && handles[end].first == handles[group].first) ++end;
      for (std::size_t i = group; end - group > 1 && i < end; ++i) {
        const std::int32_t n = handles[i].second;
        const std::int32_t other = handles[i == group ? group + 1 : group].second;
        if (n >= options.first && n <= options.last) {
          problems.add(n, "handle is also the handle of record %ld", static_cast<long>(other));
        }
      }
      group = end;
    }
    return true;
  }

  std::vector<Seen> seen_;
};

// Writes rows in the chosen form. CSV goes out row by row; for the table
// every row is measured in a first pass and written in a second, so only
// the column widths are held.
class Printer {
 public:
  Printer(const Options& options, std::FILE* out)
      : options_(options),
        out_(out),
        columns_(options.all_fields ? kAllColumns : kBasicColumns),
        time_zone_(zone_label(platform::current_time_zone())) {}

  Row titles() const {
    Row titles;
    for (std::size_t i = 0; i < columns_; ++i) {
      titles[i] = options_.mode == Mode::csv ? kColumnsOf[i].csv_name : kColumnsOf[i].title;
    }
    if (options_.mode == Mode::table) {
      titles[kRegisteredColumn] += " (" + time_zone_ + ")";
      titles[kLastAccessColumn] += " (" + time_zone_ + ")";
    }
    return titles;
  }

  void measure(const Row& cells) {
    for (std::size_t i = 0; i < columns_; ++i) widths_[i] = std::max(widths_[i], width(cells[i]));
  }

  void write(const Row& cells) {
    if (options_.mode == Mode::csv) {
      write_csv(cells);
    } else {
      write_table_line(cells);
    }
  }

 private:
  std::size_t width(const std::string& cell) const {
    return options_.encoding == ShownEncoding::utf8 ? utf8_width(cell) : shift_jis_width(cell);
  }

  void write_table_line(const Row& cells) {
    std::string line;
    for (std::size_t i = 0; i < columns_; ++i) {
      if (i > 0) line += "  ";
      // A record changed between the passes may be wider than measured.
      const std::size_t cell_width = width(cells[i]);
      const std::string padding(widths_[i] > cell_width ? widths_[i] - cell_width : 0, ' ');
      if (kColumnsOf[i].right_aligned) line += padding;
      line += cells[i];
      if (!kColumnsOf[i].right_aligned && i + 1 < columns_) line += padding;
    }
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), out_);
  }

  void write_csv(const Row& cells) {
    std::string line;
    for (std::size_t i = 0; i < columns_; ++i) {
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
  std::size_t columns_;
  std::string time_zone_;
  std::array<std::size_t, kAllColumns> widths_{};
};

// `status`, unless `out` could not take every byte: that is a failure of
// its own, with the reason of the failed flush (errno is cleared before it,
// so that no earlier failure of another kind is taken for it).
int with_output_checked(int status, std::FILE* out, std::FILE* err) {
  errno = 0;
  return zeph::with_output_checked(status, out, [err] {
    // A write that failed before the flush leaves no errno of its own.
    const int error = errno != 0 ? errno : EIO;
    return report_failure(err, platform::Failure{platform::Cause::system, error, "standard output",
                                                 platform::Step::write});
  });
}

// Reads the 2048-byte image of the ZEPH.BIN at the host path `host`; false
// with `why` on failure.
bool read_config(const std::string& host, SystemConfigImage& image, platform::Failure& why) {
  platform::File file = platform::File::open_host_regular(host.c_str());
  if (file && file.read(&image, sizeof image) == sizeof image) return true;
  if (file && !file.read_error()) {
    file.note_cause(platform::Step::read, platform::Cause::short_file);
  }
  why = file.failure();
  return false;
}

bool missing(const platform::Failure& why) {
  return why.cause == platform::Cause::system && why.error == ENOENT;
}

// The home directory's failures, as messages; null when it can be used.
const char* home_failure(const SystemConfig& home) {
  if (!home.executable_found())
    return "the executable's own path cannot be found: no home directory";
  if (home.home_dir_missing()) return "ZEPH_HOME does not name an existing directory";
  if (!home.home_dir_complete()) return "the home directory's path is too long";
  return nullptr;
}

// The host path of `name` in the home directory; empty (with the message
// and its cause written) when the home cannot be used.
std::string path_in_home(const SystemConfig& home, const char* name, std::FILE* err) {
  if (const char* failure = home_failure(home)) {
    std::fprintf(err, "idlist: %s\n", failure);
    if (home.home_failure()) report_failure(err, home.home_failure());
    return {};
  }
  char dos_path[platform::kDosPathSize];
  if (home.path_in_home(dos_path, name) == nullptr) {
    std::fputs("idlist: the home directory's path is too long\n", err);
    report_failure(
        err, platform::Failure{platform::Cause::path_too_long, 0,
                               platform::host_path(home.home_dir.text()), platform::Step::open});
    return {};
  }
  return platform::host_path(dos_path);
}

// Gives the member database the ID texts of the first ZEPH.BIN found:
// --config, else the one beside the listed file, else the home's, and says
// which one on `err`. kExitClean also when none gives member IDs (they are
// then not shown); kExitFailure for a --config that cannot be read or a home
// that cannot be used.
int take_member_ids(const Options& options, const SystemConfig& home, const std::string& listed,
                    bool& have_ids, std::FILE* err) {
  have_ids = false;
  std::string path = options.config != nullptr ? options.config : "";
  const bool given = options.config != nullptr;
  SystemConfigImage image{};
  platform::Failure cause;
  bool read = false;
  if (given) {
    if (!read_config(path, image, cause)) return report_failure(err, cause);
    read = true;
  } else {
    const std::string directory = platform::host_directory_of(listed);
    path = directory.empty()  ? "ZEPH.BIN"
           : directory == "/" ? "/ZEPH.BIN"
                              : directory + "/ZEPH.BIN";
    read = read_config(path, image, cause);
    if (!read && missing(cause)) {
      path = path_in_home(home, "ZEPH.BIN", err);
      if (path.empty()) return kExitFailure;
      read = read_config(path, image, cause);
    }
  }
  if (!read) {
    if (missing(cause)) {
      std::fputs(
          "idlist: no ZEPH.BIN beside the file or in the home directory: "
          "member IDs are not shown\n",
          err);
    } else {
      report_failure(err, cause);
      std::fputs("idlist: member IDs are not shown\n", err);
    }
    return kExitClean;
  }
  configure("", config_text(image.id_prefix).c_str(), config_text(image.no_record_id).c_str(),
            config_text(image.record0_id).c_str());
  std::fprintf(err, "idlist: member IDs from %s\n", path.c_str());
  have_ids = true;
  return kExitClean;
}

std::string count_of(std::int32_t n, const char* thing) {
  return std::to_string(n) + " " + thing + (n == 1 ? "" : "s");
}

// One run over an open member file.
class Listing {
 public:
  Listing(const Options& options, const std::string& handle, const RowContext& context,
          MemberFileReader& reader, const std::string& name, std::FILE* out, std::FILE* err)
      : options_(options),
        handle_(handle),
        context_(context),
        reader_(reader),
        name_(name),
        out_(out),
        err_(err),
        printer_(options, out) {}

  int run() {
    if (options_.mode == Mode::csv) printer_.write(printer_.titles());
    if (options_.mode == Mode::table) printer_.measure(printer_.titles());
    if (!scan()) return read_failure();
    if (!other_constants_ && !duplicates_.report(reader_, options_, problems_, error_))
      return read_failure();
    if (options_.mode == Mode::table && !write_table()) return read_failure();
    report();
    return with_output_checked(problems_.list.empty() ? kExitClean : kExitProblems, out_, err_);
  }

 private:
  bool selected(const MemberRecord& r, std::int32_t n) const {
    return n >= options_.first && n <= options_.last &&
           (options_.handle == nullptr || field_text(r.handle) == handle_);
  }

  // Reads slot n, unmasked. False at the end, on a partial slot (which
  // `*partial` then counts) and on a read error (which `error_` keeps).
  bool read(std::int32_t n, MemberRecord& r, std::size_t* partial) {
    std::size_t bytes = 0;
    const SlotRead got = reader_.read_slot(n, r, &bytes);
    if (got == SlotRead::error) error_ = platform::last_failure();
    if (got == SlotRead::partial && partial != nullptr) *partial = bytes;
    if (got != SlotRead::whole) return false;
    if (r.encoded != 0) mask_record(r);
    return true;
  }

  // The first pass: every record read and checked, counted, and measured or
  // written as a CSV row when it is selected. False on a read error.
  bool scan() {
    std::size_t partial = 0;
    for (; records_ < kLastRecord; ++records_) {
      MemberRecord r;
      if (!read(records_, r, &partial)) break;
      if (records_ == 0) other_constants_ = r.scramble_word_copy.get() != ScrambleWord;
      const bool chosen = selected(r, records_);
      if (!other_constants_) {
        if (chosen) check_record(problems_, r, records_);
        duplicates_.add(records_, field_text(r.handle));
      }
      if (!chosen) continue;
      ++listed_;
      if (options_.mode == Mode::check) continue;
      const Row cells = row_of(r, records_, context_);
      if (options_.mode == Mode::csv) {
        printer_.write(cells);
      } else {
        printer_.measure(cells);
      }
    }
    if (error_) return false;
    if (other_constants_) {
      problems_.add(0,
                    "the ScrambleWord copy is not this build's: the file was made with other "
                    "format constants, and its records are not checked");
    }
    if (partial != 0) problems_.add(records_, "trailing partial record of %zu bytes", partial);
    return true;
  }

  // The second pass: the records of the first one, written as measured.
  bool write_table() {
    printer_.write(printer_.titles());
    for (std::int32_t n = options_.first; n < records_ && n <= options_.last; ++n) {
      MemberRecord r;
      if (!read(n, r, nullptr)) return !error_;
      if (selected(r, n)) printer_.write(row_of(r, n, context_));
    }
    return true;
  }

  void report() {
    std::stable_sort(problems_.list.begin(), problems_.list.end(),
                     [](const Problem& a, const Problem& b) { return a.record < b.record; });
    std::string count = count_of(records_, "record");
    if (options_.selects_some()) count = std::to_string(listed_) + " of " + count;
    if (options_.mode == Mode::table) std::fprintf(out_, "%s\n", count.c_str());
    std::FILE* report = options_.mode == Mode::csv ? err_ : out_;
    for (const auto& problem : problems_.list) std::fprintf(report, "%s\n", problem.text.c_str());
    if (options_.mode == Mode::check) {
      const auto problems = static_cast<std::int32_t>(problems_.list.size());
      std::fprintf(out_, "%s, %s\n", count.c_str(), count_of(problems, "problem").c_str());
    }
  }

  int read_failure() {
    std::fflush(out_);
    // A failure that named no file is the listed file's.
    if (error_.path.empty()) error_.path = name_;
    return report_failure(err_, error_);
  }

  const Options& options_;
  const std::string& handle_;
  const RowContext& context_;
  MemberFileReader& reader_;
  const std::string& name_;
  std::FILE* out_;
  std::FILE* err_;
  Printer printer_;
  Problems problems_;
  DuplicateHandles duplicates_;
  std::int32_t records_ = 0;
  std::int32_t listed_ = 0;
  bool other_constants_ = false;
  platform::Failure error_;  // of a read that failed
};

// Lists the member file at the host path `path`.
int list(const Options& options, const SystemConfig& home, const std::string& path, std::FILE* out,
         std::FILE* err) {
  std::string handle;
  if (options.handle != nullptr) {
    const auto bytes = handle_bytes(options.handle, options.encoding);
    if (!bytes) {
      std::fputs("idlist: the --handle text has no Shift-JIS form\n", err);
      return kExitFailure;
    }
    handle = *bytes;
  }
  platform::File file = platform::File::open_host_regular(path.c_str());
  if (!file) return report_failure(err, file.failure());
  MemberFileReader reader(std::move(file));
  RowContext context{options.mode, options.encoding, false, platform::current_time_zone()};
  if (options.mode != Mode::check) {
    const int status = take_member_ids(options, home, path, context.have_ids, err);
    if (status != kExitClean) return status;
  }
  return Listing(options, handle, context, reader, path, out, err).run();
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
  options.encoding = platform::environment_encoding();
  switch (ArgumentParser(argc, argv, err).parse(options)) {
    case Parsed::help:
      std::fputs(kUsage, out);
      return with_output_checked(kExitClean, out, err);
    case Parsed::version:
      std::fputs("idlist (ZEPH suite) " ZEPH_VERSION "\n", out);
      return with_output_checked(kExitClean, out, err);
    case Parsed::usage_error:
      std::fputs(kUsage, err);
      return kExitFailure;
    case Parsed::run:
      break;
  }
  if (options.file != nullptr) return list(options, home, options.file, out, err);
  const std::string path = path_in_home(home, "ID.DAT", err);
  return path.empty() ? kExitFailure : list(options, home, path, out, err);
}

}  // namespace zeph::idlist
