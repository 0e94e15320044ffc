// Micro-benchmarks of the converter's work for one member, piece by piece:
// reading the eight lines of a block, the fixed-width copies, scrambling the
// password, masking, resetting the record, all of it together, and one
// append through the member file against a bare write + fsync, on tmpfs.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "bench/member_list.h"
#include "converter/member_source.h"
#include "testing/scratch_dir.h"
#include "zeph/config/system_config.h"
#include "zeph/member/member_file.h"
#include "zeph/member/member_record.h"
#include "zeph/member/scramble.h"
#include "zeph/platform/file.h"
#include "zeph/text/copy_fixed.h"
#include "zeph/util/time_text.h"

namespace {

using zeph::Member;
using zeph::MemberRecord;
using zeph::SystemConfig;
using zeph::bench::MemberBlock;

constexpr std::int32_t kListMembers = 10000;
constexpr std::int16_t kLineSize = 256;
// Appends per timing run of the append benchmarks: bounds the scratch file
// on tmpfs to 40 MiB.
constexpr benchmark::IterationCount kAppends = 20000;

// Removes a scratch file; one that is already gone is fine.
void remove_quietly(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
}

// A scratch directory on tmpfs, holding the member list, that lives as long
// as the process.
class TmpfsScratch {
 public:
  TmpfsScratch() : dir_(zeph::testing::memory_scratch_root()) {
    list_ = dir_.file("members.txt");
    if (dir_.path().empty() || !zeph::bench::write_member_list(list_, kListMembers)) {
      std::fprintf(stderr, "micro_bench: cannot write %s\n", list_.c_str());
      std::exit(1);
    }
  }
  const std::string& path() const { return dir_.path(); }
  const std::string& member_list() const { return list_; }

 private:
  zeph::testing::ScratchDir dir_;
  std::string list_;
};

TmpfsScratch& scratch() {
  static TmpfsScratch dir;
  return dir;
}

// A configuration as the converter has it after loading ZEPH.BIN.
const SystemConfig& config() {
  static SystemConfig c(scratch().path().c_str());
  static const bool filled = [] {
    std::snprintf(c.image.id_prefix, sizeof c.image.id_prefix, "ZP");
    std::snprintf(c.image.record0_id, sizeof c.image.record0_id, "SYSOP");
    std::snprintf(c.image.record0_second_password, sizeof c.image.record0_second_password,
                  "sysop-key");
    return true;
  }();
  static_cast<void>(filled);
  return c;
}

// The lines of a handful of different members, cycled through.
const std::array<MemberBlock, 16>& blocks() {
  static const std::array<MemberBlock, 16> b = [] {
    std::array<MemberBlock, 16> made;
    for (std::size_t i = 0; i < made.size(); ++i) {
      made[i] = zeph::bench::make_member_block(static_cast<std::int32_t>(i));
    }
    return made;
  }();
  return b;
}

void copy_fields(MemberRecord& r, const MemberBlock& b) {
  zeph::copy_fixed(r.handle, b.handle.c_str());
  zeph::copy_fixed(r.name_kanji, b.name_kanji.c_str());
  zeph::copy_fixed(r.name_kana, b.name_kana.c_str());
  zeph::copy_fixed(r.address, b.address.c_str());
  zeph::copy_fixed(r.phone, b.phone.c_str());
  zeph::copy_fixed(r.birthday, b.birthday.c_str());
}

// Eight non-empty lines (one member) from the list, in text mode; starts
// over at the end of the list.
void BM_ReadMemberLines(benchmark::State& state) {
  zeph::platform::File input = zeph::platform::File::open(scratch().member_list().c_str(), "r");
  if (!input) {
    state.SkipWithError("cannot open the member list");
    return;
  }
  char line[kLineSize];
  zeph::rosterin::RunState run(stdout, stderr);
  for (auto _ : state) {
    for (int i = 0; i < 8; ++i) {
      if (zeph::rosterin::read_nonblank_line(line, kLineSize, input, run) == nullptr) {
        if (!input.seek(0, zeph::platform::SeekFrom::start)) {
          state.SkipWithError("cannot start the member list over");
          return;
        }
        run.line_count = 0;
        zeph::rosterin::read_nonblank_line(line, kLineSize, input, run);
      }
      benchmark::DoNotOptimize(line);
    }
  }
  // Bytes of the file per block, empty line and line ends included.
  std::error_code ec;
  const auto file_bytes = std::filesystem::file_size(scratch().member_list(), ec);
  state.SetItemsProcessed(state.iterations());
  if (!ec) {
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(file_bytes) /
                            kListMembers);
  }
}
BENCHMARK(BM_ReadMemberLines);

// The six copy_fixed calls of one member (handle to birthday).
void BM_CopyFixedFields(benchmark::State& state) {
  MemberRecord r{};
  std::size_t i = 0;
  for (auto _ : state) {
    copy_fields(r, blocks()[i++ % blocks().size()]);
    benchmark::DoNotOptimize(&r);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CopyFixedFields);

void BM_SetPassword(benchmark::State& state) {
  MemberRecord r{};
  r.registered_at.set(zeph::start_time.stamp);
  std::size_t i = 0;
  for (auto _ : state) {
    zeph::set_password(r, blocks()[i++ % blocks().size()].password.c_str());
    benchmark::DoNotOptimize(&r);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SetPassword);

void BM_MaskRecord(benchmark::State& state) {
  MemberRecord r{};
  for (auto _ : state) {
    zeph::mask_record(r);
    benchmark::DoNotOptimize(&r);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * 1024);
}
BENCHMARK(BM_MaskRecord);

// reset with the configuration, as the converter does once per run for the
// blank record of every member (the Member is detached: the database is not
// configured before this runs).
void BM_Reset(benchmark::State& state) {
  Member member;
  for (auto _ : state) {
    zeph::reset(member, &config());
    benchmark::DoNotOptimize(&member.record);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Reset);

// Everything the converter computes for one member without touching a file:
// the blank record (reset once, access sets full), the copies, the progress
// line, stamps, scrambling and the masked copy that write_record makes.
void BM_MemberCpuTotal(benchmark::State& state) {
  Member member;
  zeph::reset(member, &config());
  std::memset(member.record.access_sets, 0xFF, sizeof member.record.access_sets);
  const MemberRecord blank = member.record;
  MemberRecord stored{};
  char progress[64];
  std::size_t i = 0;
  for (auto _ : state) {
    const MemberBlock& b = blocks()[i++ % blocks().size()];
    MemberRecord& r = member.record;
    r = blank;
    copy_fields(r, b);
    std::snprintf(progress, sizeof progress, "#%04ld %-18s\n", static_cast<long>(i), r.handle);
    r.registered_at.set(zeph::start_time.stamp);
    r.aux_stamp.set(zeph::start_time.stamp);
    r.last_access_at.set(0);
    r.level.set(3);
    zeph::set_password(r, b.password.c_str());
    stored = r;
    zeph::mask_record(stored);
    benchmark::DoNotOptimize(progress);
    benchmark::DoNotOptimize(&stored);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MemberCpuTotal);

// One append_record on tmpfs: positioning at the end, the masked write and
// the commit through the platform stream.
void BM_AppendRecordTmpfs(benchmark::State& state) {
  const std::string path = scratch().path() + "/ID.DAT";
  remove_quietly(path);
  const SystemConfig& c = config();
  zeph::configure(path.c_str(), c.image.id_prefix, c.image.no_record_id, c.image.record0_id);
  {
    Member member;
    zeph::reset(member, &c);
    for (auto _ : state) {
      if (zeph::append_record(member, &c) != 0) {
        state.SkipWithError("append_record failed");
        break;
      }
    }
  }  // the Member detaches: the stream closes before the file goes
  remove_quietly(path);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AppendRecordTmpfs)->Iterations(kAppends);

// The floor of the above: one 2048-byte write and one fsync on tmpfs.
void BM_WriteFsyncTmpfs(benchmark::State& state) {
  const std::string path = scratch().path() + "/BASE.DAT";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    state.SkipWithError("cannot create the baseline file");
    return;
  }
  std::array<unsigned char, 2048> record{};
  for (auto _ : state) {
    if (::write(fd, record.data(), record.size()) != static_cast<ssize_t>(record.size()) ||
        ::fsync(fd) != 0) {
      state.SkipWithError("write or fsync failed");
      break;
    }
  }
  ::close(fd);
  remove_quietly(path);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WriteFsyncTmpfs)->Iterations(kAppends);

}  // namespace

BENCHMARK_MAIN();
