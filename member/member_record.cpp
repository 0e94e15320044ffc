#include "zeph/member/member_record.h"

#include <algorithm>
#include <new>

#include "zeph/config/system_config.h"
#include "zeph/member/member_file.h"
#include "zeph/platform/clock.h"
#include "zeph/text/copy_fixed.h"

namespace zeph {

void clear_stats(StatsBlock& block) {
  for (auto& counter : block.counters) counter.set(0);
}

// `attached` and `member_id` are zero from their initialisers; attaching comes
// before the reset so that a Member built after configure is attached at once.
Member::Member() {
  attach(*this);
  reset(*this, nullptr);
}

Member::~Member() {
  detach(*this);
}

std::unique_ptr<Member> Member::create() {
  return std::unique_ptr<Member>(new (std::nothrow) Member());
}

static_assert(sizeof(SystemConfig::default_access_sets) == 4 * kAccessSetBytes);

void reset(Member& member, const SystemConfig* config) {
  MemberRecord& record = member.record;
  record = MemberRecord{};
  record.record_no.set(-2);
  copy_fixed(member.member_id, "--------");
  copy_fixed(record.handle, "");
  record.level.set(1);
  // Three separate readings of the clock, in field order.
  record.registered_at.set(platform::current_time());
  record.last_access_at.set(platform::current_time());
  record.aux_stamp.set(platform::current_time());
  if (config == nullptr) return;
  for (std::size_t set = 0; set < 4; ++set) {
    std::copy_n(config->default_access_sets[set], kAccessSetBytes, record.access_sets[set]);
  }
  record.member_settings = config->image.member_defaults;
}

}  // namespace zeph
