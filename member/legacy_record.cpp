/*
 * Moves a member record of the older layout into the current one, field by field. Whatever else
 * `dest` holds stays as it was, so the caller must have given it sound contents first.
 */
#include "zeph/member/legacy_record.h"

#include <iterator>

#include "zeph/text/copy_fixed.h"

namespace zeph {

void convert_legacy_record(MemberRecord& dest, const LegacyMemberRecord& source) {
  copy_fixed(dest.handle, source.handle);
  copy_fixed(dest.password, source.password);
  copy_fixed(dest.name_kana, source.name_kana);
  copy_fixed(dest.name_kanji, source.name_kanji);
  copy_fixed(dest.address, source.address);
  copy_fixed(dest.phone, source.phone);
  copy_fixed(dest.extra_text_b, source.extra_text);
  copy_fixed(dest.birthday, source.birthday);
  dest.registered_at = source.registered_at;
  for (std::size_t i = 0; i < std::size(dest.word_table); ++i) {
    dest.word_table[i] = source.word_table[i];
  }
}

}  // namespace zeph
