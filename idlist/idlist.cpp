#include "idlist/idlist.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "idlist/check.h"
#include "idlist/failure_report.h"
#include "idlist/member_ids.h"
#include "idlist/options.h"
#include "idlist/printer.h"
#include "idlist/rows.h"
#include "zeph/member/member_file.h"
#include "zeph/member/member_reader.h"
#include "zeph/member/scramble.h"
#include "zeph/platform/clock.h"
#include "zeph/platform/failure.h"
#include "zeph/platform/text_encoding.h"

namespace zeph::idlist {
namespace {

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
    if (records_checked() && !duplicates_.report(reader_, options_, problems_, error_))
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
      if (records_ == 0) other_word_ = r.scramble_word_copy.get() != ScrambleWord;
      const bool chosen = selected(r, records_);
      if (!numbers_match_ && r.record_no.get() == records_) {
        // Until a record's number matches its slot the mask may be another
        // site's; the records before this one are checked now.
        numbers_match_ = true;
        if (!check_records_before(records_)) return false;
      }
      if (numbers_match_) check(r, records_, chosen);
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
    // The copy of the word lies outside the masked half, so it tells even
    // where the mask differs too.
    if (other_word_) {
      problems_.add(0,
                    "the ScrambleWord copy is not this build's: the file was made with other "
                    "format constants, and its records are not checked");
    } else if (records_ > 0 && !numbers_match_) {
      problems_.add(0,
                    "no record's record_no matches its slot after unmasking: the file was made "
                    "with other format constants (another record mask), and its records are not "
                    "checked");
    }
    if (partial != 0) problems_.add(records_, "trailing partial record of %zu bytes", partial);
    return true;
  }

  // Whether the records are this build's to check: their mask and their
  // ScrambleWord are.
  bool records_checked() const { return numbers_match_ && !other_word_; }

  void check(const MemberRecord& r, std::int32_t n, bool chosen) {
    if (other_word_) return;
    if (chosen) check_record(problems_, r, n);
    duplicates_.add(n, field_text(r.handle));
  }

  // Checks the records before slot `end`, read again; false on a read error.
  bool check_records_before(std::int32_t end) {
    for (std::int32_t n = 0; n < end; ++n) {
      MemberRecord r;
      if (!read(n, r, nullptr)) return !error_;
      check(r, n, selected(r, n));
    }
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
    if (!duplicates_.complete()) {
      std::fputs("idlist: not enough memory to compare the handles\n", err_);
    }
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
  bool other_word_ = false;     // record 0's ScrambleWord copy is not this build's
  bool numbers_match_ = false;  // a record's record_no has matched its slot
  platform::Failure error_;     // of a read that failed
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
  if (!file) return report_failure(err, platform::last_failure());
  MemberFileReader reader(std::move(file));
  RowContext context{options.mode, options.encoding, false, platform::current_time_zone()};
  if (options.mode != Mode::check) {
    const int status = take_member_ids(options, home, path, context.have_ids, err);
    if (status != kExitClean) return status;
  }
  return Listing(options, handle, context, reader, path, out, err).run();
}

}  // namespace

int run(int argc, const char* const* argv, SystemConfig& home, std::FILE* out, std::FILE* err) {
  Options options;
  options.encoding = platform::environment_encoding();
  switch (parse_arguments(argc, argv, options, err)) {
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
  const std::string path = path_in_home(home, kDatabaseName, err);
  return path.empty() ? kExitFailure : list(options, home, path, out, err);
}

}  // namespace zeph::idlist
