/*
 * Turns idlist's command line into an Options, and the typed handle into the bytes it is compared
 * as. parse_arguments hands argv to a one-use ArgumentParser, whose loop shares its index with
 * takes_value so that an option can use up the argument after it. Options are stored as they are
 * met, so a usage error can leave them partly filled, while the mode is set only after the loop.
 * handle_bytes is a separate step that needs the encoding the whole command line settled on.
 */
#include "idlist/options.h"

#include <cctype>
#include <cstring>

namespace zeph::idlist {

using platform::ShownEncoding;

const char kUsage[] =
    "usage: idlist [-u | -s] [--csv | --check] [--records A[-B]] [--handle TEXT]\n"
    "              [--fields all] [--config FILE] [file]\n"
    "  -u               UTF-8 output\n"
    "  -s               Shift-JIS output (default: UTF-8 when the locale says so)\n"
    "  --csv            CSV (RFC 4180) with a header row\n"
    "  --check          check the file's integrity only\n"
    "  --records A[-B]  only record A, or records A to B\n"
    "  --handle TEXT    only the records whose handle is TEXT ('' for an empty one)\n"
    "  --fields all     also the address, telephone and birthday\n"
    "  --config FILE    the ZEPH.BIN whose ID texts make the member IDs\n"
    "  --help           this text\n"
    "  --version        the version\n"
    "file defaults to ID.DAT in the home directory\n";

namespace {

// A record number: decimal digits only, within 0 to 2147483647.
std::optional<std::int32_t> record_number(std::string_view text) {
  // 2147483647 has ten digits, so longer text is refused before the loop, even with leading zeros.
  // Ten digits reach at most 9999999999, which the 64-bit sum holds until the range check below.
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
  // Without a dash, substr(0, npos) is the whole text, so "5" gives 5 to 5. "5-" and "-5" leave
  // one half empty and "1-2-3" leaves "2-3" as the second half; record_number refuses each of
  // these.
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
      // A lone "-" and an empty argument count as file names, as does everything after "--".
      if (options_ended || arg[0] != '-' || arg[1] == '\0') {
        if (options.file != nullptr) return usage_error("only one file can be listed");
        options.file = arg;
        continue;
      }
      const char* value = nullptr;
      if (std::strcmp(arg, "--") == 0) {
        options_ended = true;
      } else if (std::strcmp(arg, "-u") == 0 || std::strcmp(arg, "-s") == 0) {
        const ShownEncoding encoding =
            arg[1] == 'u' ? ShownEncoding::utf8 : ShownEncoding::shift_jis;
        // The encoding alone cannot show a clash, since it starts as Shift-JIS; encoding_given
        // tells a choice from the default. Repeating the same option is accepted.
        if (options.encoding_given && options.encoding != encoding)
          return usage_error("-u and -s cannot be given together");
        options.encoding = encoding;
        options.encoding_given = true;
      } else if (std::strcmp(arg, "--csv") == 0) {
        csv = true;
      } else if (std::strcmp(arg, "--check") == 0) {
        check = true;
      } else if (std::strcmp(arg, "--help") == 0) {
        // Returns at once: later arguments are not looked at, but an error in an earlier one has
        // already won.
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
    // Tested after the loop, so the clash is found in whichever order the two were given.
    if (csv && check) return usage_error("--csv and --check cannot be given together");
    options.mode = check ? Mode::check : csv ? Mode::csv : Mode::table;
    return Parsed::run;
  }

 private:
  // True when `arg` is the option `name`, given as "NAME VALUE" or
  // "NAME=VALUE"; `*value` is then the value, or null when none follows.
  bool takes_value(const char* arg, const char* name, const char** value) {
    const std::size_t length = std::strlen(name);
    if (std::strncmp(arg, name, length) != 0) return false;
    // "--handle=" gives an empty value, not a null one, so it selects the empty handle.
    if (arg[length] == '=') {
      *value = arg + length + 1;
      return true;
    }
    // A longer word such as "--recordsX" is not this option and falls through to the unknown ones.
    // Otherwise the next argument is the value even if it begins with a dash, and moving i_ keeps
    // the loop from reading it again.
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

// Takes hex digits only, which the caller has checked. Setting bit 0x20 folds upper case to lower:
// 'B' becomes 'b', giving 11.
int hex_value(char c) {
  return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
}

}  // namespace

Parsed parse_arguments(int argc, const char* const* argv, Options& options, std::FILE* err) {
  return ArgumentParser(argc, argv, err).parse(options);
}

std::optional<std::string> handle_bytes(std::string_view typed, ShownEncoding encoding) {
  std::string bytes, text;
  // Converts the text gathered so far and appends it to the bytes. Only the UTF-8 case can fail;
  // Shift-JIS text goes in unchanged.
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
    // The hex test reads past the end as a zero byte, so a cut-off escape such as "\x4" stays
    // ordinary text.
    if (typed[i] == '\\' && i + 1 < typed.size() && typed[i + 1] == 'x' && hex(i + 2) &&
        hex(i + 3)) {
      // The text before the escape must go out first, or the raw byte would land ahead of it. The
      // byte itself skips the conversion.
      if (!take_text()) return std::nullopt;
      bytes.push_back(static_cast<char>(hex_value(typed[i + 2]) * 16 + hex_value(typed[i + 3])));
      // Three here and one from the loop pass the four characters of the escape.
      i += 3;
    } else {
      text.push_back(typed[i]);
    }
  }
  if (!take_text()) return std::nullopt;
  return bytes;
}

}  // namespace zeph::idlist
