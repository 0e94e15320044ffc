// A small model of how a run and a dry run read a member list, written from
// the list's rules alone: CR dropped (and each that no LF follows counted),
// LF ends a line, Ctrl-Z ends the input,
// empty lines skipped, lines cut to 255 bytes, blocks of eight lines, and the
// cut of each field to its width. It also knows where a read error must
// stop a reader: every byte of the file is fetched by one read call, and so
// is the attempt that finds the end, so a failing call that would fetch byte
// f stops the reader exactly when it needs byte f or a later one.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "converter/messages.h"

namespace zeph::fuzz {

inline constexpr std::size_t kListLineLimit = 255;
inline constexpr std::size_t kNoFault = std::numeric_limits<std::size_t>::max();

struct ListLine {
  std::string bytes;    // the whole line, CRs dropped, not yet cut
  std::int32_t number;  // counting empty lines, from 1
  std::size_t need;     // the file offset of the last byte the reader fetches for it
  std::string delivered() const { return bytes.substr(0, kListLineLimit); }
};

struct ListModel {
  std::vector<ListLine> lines;  // the non-empty ones
  std::int32_t physical_lines = 0;
  std::size_t end_need = 0;     // the offset fetched by the attempt that finds the end
  std::size_t past_ctrl_z = 0;  // the bytes behind the Ctrl-Z that ends the input
  std::int64_t line_feeds = 0;  // before the end
  std::int64_t lone_crs = 0;    // CRs that no LF follows
  std::int64_t first_lone_cr_line = 0;
};

// The bytes of [from, to) with every CR dropped. Found with memchr, so that
// the model does not cost a traced comparison per byte.
inline void append_without_cr(std::string& out, const char* from, const char* to) {
  while (from < to) {
    const void* cr = std::memchr(from, '\r', static_cast<std::size_t>(to - from));
    const char* stop = cr == nullptr ? to : static_cast<const char*>(cr);
    out.append(from, stop);
    from = stop == to ? to : stop + 1;
  }
}

// Counts the CRs of a line's bytes [from, to) that no LF follows: every one
// but a last one right before the line's LF (`line_feed`; without it the
// line ends at the end of the input).
inline void count_lone_crs(ListModel& model, const char* from, const char* to, bool line_feed) {
  while (from < to) {
    const void* cr = std::memchr(from, '\r', static_cast<std::size_t>(to - from));
    if (cr == nullptr) return;
    from = static_cast<const char*>(cr) + 1;
    if ((from < to || !line_feed) && model.lone_crs++ == 0) {
      model.first_lone_cr_line = model.line_feeds + 1;
    }
  }
}

// `text_mode` false: every byte is line data (a binary stream).
inline ListModel model_list(std::string_view file, bool text_mode = true) {
  ListModel model;
  const char* const begin = file.data();
  const char* end = begin + file.size();
  if (text_mode) {
    const void* ctrl_z = std::memchr(begin, '\x1a', file.size());
    if (ctrl_z != nullptr) {
      end = static_cast<const char*>(ctrl_z);
      model.past_ctrl_z = file.size() - static_cast<std::size_t>(end - begin) - 1;
    }
  }
  const char* at = begin;
  std::string line;
  while (at < end) {
    const void* lf = std::memchr(at, '\n', static_cast<std::size_t>(end - at));
    const char* stop = lf == nullptr ? end : static_cast<const char*>(lf);
    line.clear();
    if (text_mode) {
      append_without_cr(line, at, stop);
      count_lone_crs(model, at, stop, lf != nullptr);
      if (lf != nullptr) ++model.line_feeds;
    } else {
      line.assign(at, stop);
    }
    // A last line without LF ends where the reader meets the end.
    if (lf != nullptr || !line.empty()) ++model.physical_lines;
    if (!line.empty()) {
      model.lines.push_back({line, model.physical_lines, static_cast<std::size_t>(stop - begin)});
    }
    at = lf == nullptr ? end : stop + 1;
  }
  model.end_need = static_cast<std::size_t>(end - begin);
  return model;
}

// Hands out the model's lines as a reader would, with a read error at `fault`
// (a file offset; kNoFault for none).
class ListCursor {
 public:
  enum class Got { line, end, read_error };
  ListCursor(const ListModel& model, std::size_t fault) : model_(model), fault_(fault) {}

  Got next(const ListLine** line) {
    if (failed_) return Got::read_error;
    if (next_ < model_.lines.size()) {
      if (model_.lines[next_].need >= fault_) return fail();
      *line = &model_.lines[next_++];
      return Got::line;
    }
    if (model_.end_need >= fault_) return fail();
    return Got::end;
  }
  // What a report after the end cites.
  std::int32_t end_line_number() const { return model_.physical_lines + 1; }

 private:
  Got fail() {
    failed_ = true;
    return Got::read_error;
  }
  const ListModel& model_;
  std::size_t fault_;
  std::size_t next_ = 0;
  bool failed_ = false;
};

// Lines 2 to 8 of a block, as the list's format defines them.
struct BlockField {
  const char* name;
  std::size_t width;
  const char* missing;
};
inline constexpr BlockField kBlockFields[] = {
    {rosterin::msg::kFieldHandle, 18, rosterin::msg::kNoHandle},
    {rosterin::msg::kFieldNameKanji, 18, rosterin::msg::kNoNameKanji},
    {rosterin::msg::kFieldNameKana, 18, rosterin::msg::kNoNameKana},
    {rosterin::msg::kFieldAddress, 64, rosterin::msg::kNoAddress},
    {rosterin::msg::kFieldPhone, 18, rosterin::msg::kNoPhone},
    {rosterin::msg::kFieldBirthday, 10, rosterin::msg::kNoBirthday},
    {rosterin::msg::kFieldPassword, 18, rosterin::msg::kNoPassword},
};

template <class... Args>
std::string format(const char* format, Args... args) {
  char text[512];
  const int n = std::snprintf(text, sizeof text, format, args...);
  return std::string(text, static_cast<std::size_t>(n < 0 ? 0 : n));
}

inline bool sjis_lead(unsigned char b) {
  return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}
inline bool sjis_trail(unsigned char b) {
  return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC);
}

// The text a field is made from: the delivered line up to its first zero byte.
inline std::string field_text(const ListLine& line) {
  const std::string d = line.delivered();
  return d.substr(0, std::strlen(d.c_str()));
}

// True when the field's cut after `width` bytes falls inside a double-byte
// character, the characters counted from the start of the text.
inline bool cut_splits(const std::string& text, std::size_t width) {
  std::size_t i = 0;
  while (i < width) {
    const bool pair = sjis_lead(static_cast<unsigned char>(text[i])) && i + 1 < text.size() &&
                      sjis_trail(static_cast<unsigned char>(text[i + 1]));
    i += pair ? 2 : 1;
  }
  return i > width;
}

// Whether a text of a handle or password holds nothing but spaces, tabs and
// full-width spaces (the empty text too).
inline bool only_blanks(const std::string& text) {
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == ' ' || text[i] == '\t') {
      ++i;
    } else if (text.compare(i, 2, "\x81\x40") == 0) {
      i += 2;
    } else {
      return false;
    }
  }
  return true;
}

// Whether the lines a reader delivered are UTF-8: every byte above 0x7F in
// a sequence that decodes to a code point of its own length (no overlong
// form, no surrogate, nothing above U+10FFFF), one at least of three bytes.
// A sequence that a line's cut interrupts counts as whole when some ending
// of it would be (its missing bytes taken as 0xBF).
class Utf8Model {
 public:
  void take(const ListLine& line) {
    const std::string bytes = line.delivered();
    const bool cut = line.bytes.size() > kListLineLimit;
    std::size_t i = 0;
    while (well_formed_ && i < bytes.size()) {
      const auto lead = static_cast<unsigned char>(bytes[i]);
      const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
      if (length == 1) {
        ++i;
        continue;
      }
      const std::size_t present = std::min(length, bytes.size() - i);
      if ((present < length && !cut) || (lead & 0xC0) != 0xC0 || lead > 0xF7) {
        well_formed_ = false;
        return;
      }
      std::uint32_t code = lead & (0xFFu >> (length + 1));
      for (std::size_t k = 1; k < length; ++k) {
        const auto c = k < present ? static_cast<unsigned char>(bytes[i + k]) : 0xBF;
        if ((c & 0xC0) != 0x80) well_formed_ = false;
        code = (code << 6) | (c & 0x3Fu);
      }
      static constexpr std::uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
      if (code < kLeast[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        well_formed_ = false;
      }
      if (well_formed_ && length == 3 && present == 3 && first_three_byte_line == 0) {
        first_three_byte_line = line.number;
      }
      i += present;
    }
  }
  bool utf8() const { return well_formed_ && first_three_byte_line != 0; }
  std::int32_t first_three_byte_line = 0;

 private:
  bool well_formed_ = true;
};

// The progress line of member `count` with the handle's first 18 bytes.
inline std::string progress_line(std::int32_t count, const ListLine& handle) {
  return format("#%04ld %-18s\n", static_cast<long>(count),
                field_text(handle).substr(0, 18).c_str());
}

// What convert_members must do: the members it appends, how it ends, and
// its standard output and standard error (input error reports only).
struct RunModel {
  enum class End { complete, input_error, read_error, write_error } end = End::complete;
  std::int32_t stored = 0;
  std::int32_t report_line = 0;  // line_count at an input error
  std::string out;
  std::string err;
};

// With `failing_record` (1-based; 0 for none), the store of that member
// fails.
inline RunModel model_run(const ListModel& model, std::size_t fault, const char* path,
                          std::int32_t failing_record = 0) {
  RunModel run;
  ListCursor cursor(model, fault);
  const ListLine* line = nullptr;
  auto stop = [&](RunModel::End end, std::int32_t number, const char* message) {
    run.end = end;
    if (end == RunModel::End::read_error) {
      run.out += format(rosterin::msg::kReadErrorFormat, path);
    } else {
      run.report_line = number;
      run.err += format(rosterin::msg::kInputErrorFormat, path, number, message);
    }
  };
  for (;;) {
    ListCursor::Got got = cursor.next(&line);
    if (got == ListCursor::Got::end) return run;
    if (got == ListCursor::Got::read_error) {
      stop(RunModel::End::read_error, 0, nullptr);
      return run;
    }
    if (line->bytes[0] != '#') {
      stop(RunModel::End::input_error, line->number, rosterin::msg::kBadBlockStart);
      return run;
    }
    for (const BlockField& field : kBlockFields) {
      got = cursor.next(&line);
      if (got == ListCursor::Got::read_error) {
        stop(RunModel::End::read_error, 0, nullptr);
        return run;
      }
      if (got == ListCursor::Got::end) {
        stop(RunModel::End::input_error, cursor.end_line_number(), field.missing);
        return run;
      }
      if (&field == &kBlockFields[0]) run.out += progress_line(run.stored, *line);
    }
    if (run.stored + 1 == failing_record) {
      run.end = RunModel::End::write_error;
      run.out += rosterin::msg::kWriteError;
      return run;
    }
    ++run.stored;
  }
}

// What the dry run must report: its tally, and the same two streams, with a
// warning for every cut a run would make.
struct DryRunModel {
  std::int32_t would_store = 0;
  std::int32_t good_blocks = 0;
  std::int32_t errors = 0;
  std::int32_t warnings = 0;
  std::int32_t there = 0;  // members whose handle the home's record 0 holds
  std::string out;
  std::string err;
};

// `stored`, when given, is the handle of record 0, the only record of the
// home's ID.DAT: each member whose handle a run would store as it is warned
// of once the list is read.
inline DryRunModel model_dry_run(const ListModel& model, std::size_t fault, const char* path,
                                 const std::string* stored = nullptr) {
  DryRunModel dry;
  ListCursor cursor(model, fault);
  const ListLine* line = nullptr;
  // The next line; at a read error the report is made.
  auto warn = [&](const std::string& text) {
    dry.out += text;
    ++dry.warnings;
  };
  bool read_failed = false;
  bool utf8_warned = false;
  Utf8Model utf8;
  std::map<std::string, std::int32_t> handles;  // the first line of each
  std::vector<std::int32_t> there;              // the handle lines of members stored before
  auto next_got = [&]() {
    const ListCursor::Got got = cursor.next(&line);
    if (got == ListCursor::Got::read_error) {
      dry.out += format(rosterin::msg::kReadErrorFormat, path);
      ++dry.errors;
      read_failed = true;
    }
    if (got == ListCursor::Got::line) {
      if (line->number == 1 && line->bytes.starts_with("\xEF\xBB\xBF")) {
        warn(format(rosterin::msg::kDryRunByteOrderMarkFormat, path, 1));
        utf8_warned = true;
      }
      utf8.take(*line);
    }
    return got;
  };
  auto next = [&]() { return next_got() == ListCursor::Got::line; };
  auto block = [&]() {
    for (const BlockField& field : kBlockFields) {
      const ListCursor::Got got = next_got();
      if (got == ListCursor::Got::end) {
        dry.err +=
            format(rosterin::msg::kInputErrorFormat, path, cursor.end_line_number(), field.missing);
        ++dry.errors;
      }
      if (got != ListCursor::Got::line) return false;
      if (line->bytes.size() > kListLineLimit) {
        warn(format(rosterin::msg::kDryRunLineCutFormat, path, line->number));
      }
      const std::string text = field_text(*line);
      if (line->delivered().size() > text.size()) {
        warn(format(rosterin::msg::kDryRunZeroByteFormat, path, line->number, field.name));
      }
      if (text.size() > field.width) {
        const int width = static_cast<int>(field.width);
        warn(format(cut_splits(text, field.width) ? rosterin::msg::kDryRunCharSplitFormat
                                                  : rosterin::msg::kDryRunFieldCutFormat,
                    path, line->number, field.name, width));
      }
      if (line->bytes[0] == '#') {
        warn(format(rosterin::msg::kDryRunHashFieldFormat, path, line->number, field.name));
      }
      const bool handle = &field == &kBlockFields[0];
      const bool password = &field == &std::end(kBlockFields)[-1];
      if ((handle || password) && only_blanks(text.substr(0, field.width))) {
        warn(format(rosterin::msg::kDryRunBlankFieldFormat, path, line->number, field.name));
      }
      if (handle) {
        const auto [first, fresh] = handles.emplace(text.substr(0, field.width), line->number);
        if (!fresh) {
          warn(format(rosterin::msg::kDryRunDuplicateHandleFormat, path, line->number, field.name,
                      static_cast<int>(first->second)));
        }
        const std::string kept = text.substr(0, field.width);
        if (stored != nullptr && !stored->empty() && kept.substr(0, kept.find('\0')) == *stored) {
          there.push_back(line->number);
        }
        dry.out += progress_line(dry.good_blocks, *line);
      }
    }
    return true;
  };
  bool have_line = next();
  while (have_line) {
    if (line->bytes[0] != '#') {
      dry.err += format(rosterin::msg::kInputErrorFormat, path, line->number,
                        rosterin::msg::kBadBlockStart);
      ++dry.errors;
      do {
        have_line = next();
      } while (have_line && line->bytes[0] != '#');
      continue;
    }
    if (!block()) break;
    ++dry.good_blocks;
    if (dry.errors == 0) ++dry.would_store;
    have_line = next();
  }
  for (const std::int32_t at : there) {
    warn(format(rosterin::msg::kDryRunHandleThereFormat, path, at, kBlockFields[0].name, 0L));
  }
  dry.there = static_cast<std::int32_t>(there.size());
  // What the whole list shows at its end: the bytes behind a Ctrl-Z, which
  // are read on and counted, a CR that no LF follows, and a list in UTF-8.
  if (!read_failed) {
    if (model.past_ctrl_z > 0) {
      warn(format(rosterin::msg::kDryRunCtrlZFormat, path, cursor.end_line_number(),
                  static_cast<long long>(model.past_ctrl_z)));
    }
    if (model.lone_crs > 0) {
      warn(format(model.line_feeds == 0 ? rosterin::msg::kDryRunCrOnlyFormat
                                        : rosterin::msg::kDryRunLoneCrFormat,
                  path, static_cast<int>(model.first_lone_cr_line)));
    }
    if (!utf8_warned && utf8.utf8()) {
      warn(format(rosterin::msg::kDryRunUtf8Format, path, utf8.first_three_byte_line));
    }
  }
  return dry;
}

}  // namespace zeph::fuzz
