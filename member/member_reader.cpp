#include "zeph/member/member_reader.h"

#include <cerrno>
#include <utility>

#include "zeph/member/member_file.h"

namespace zeph {

MemberFileReader::MemberFileReader(const char* path)
    : MemberFileReader(platform::File::open_regular(path)) {}

MemberFileReader::MemberFileReader(platform::File file) : file_(std::move(file)) {
  // Slots move whole; the stream's own buffer would only read ahead, and a
  // read-ahead would hand out bytes that a writer has changed since. A file
  // that did not open keeps the open's failure.
  if (file_ && !file_.set_unbuffered()) (void)file_.close();
}

SlotRead MemberFileReader::read_slot(std::int32_t n, MemberRecord& image, std::size_t* bytes) {
  // One operation: the unlock after a failed read keeps the read's cause.
  const platform::FailureScope scope;
  if (n < 0) {
    platform::note_system_failure(platform::Step::seek, EINVAL, file_.path());
    return SlotRead::error;
  }
  if (!file_.lock_shared()) return SlotRead::error;
  std::size_t got = 0;
  const bool positioned =
      file_.seek(static_cast<std::int64_t>(n) * kRecordBytes, platform::SeekFrom::start);
  if (positioned) got = file_.read(&image, sizeof image);
  const bool unlocked = file_.unlock();
  if (bytes != nullptr) *bytes = got;
  // A failed read is no end of the file, however many bytes came first.
  if (!positioned || file_.read_error() || !unlocked) return SlotRead::error;
  if (got == sizeof image) return SlotRead::whole;
  return got == 0 ? SlotRead::end : SlotRead::partial;
}

}  // namespace zeph
