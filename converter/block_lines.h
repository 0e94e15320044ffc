// Lines 2 to 8 of a member block, in their order: the one description that
// both the run and the dry run read a block by.
#pragma once

#include <cstddef>
#include <iterator>
#include <type_traits>
#include <utility>

#include "converter/messages.h"
#include "zeph/member/member_record.h"
#include "zeph/member/scramble.h"
#include "zeph/text/copy_fixed.h"

namespace zeph::rosterin {

struct BlockLine {
  const char* field;    // the field's name in the dry run's warnings
  std::size_t width;    // bytes of the line that the record keeps
  const char* missing;  // the input error when the input ends before the line
  bool needs_text;      // a member is unusable when it stores only blanks
  // Copies the line into its field; null for the password, which is
  // scrambled only once the record carries the key.
  void (*store)(MemberRecord& record, const char* line);
};

namespace block_detail {

template <auto Field>
using FieldType = std::remove_cvref_t<decltype(std::declval<MemberRecord&>().*Field)>;

template <auto Field>
void store(MemberRecord& record, const char* line) {
  copy_fixed(record.*Field, line);
}

// The line of the record's text field `Field`, its width taken from the field.
template <auto Field>
constexpr BlockLine field_line(const char* field, const char* missing, bool needs_text = false) {
  return {field, std::extent_v<FieldType<Field>> - 1, missing, needs_text, &store<Field>};
}

}  // namespace block_detail

inline constexpr BlockLine kBlockLines[] = {
    block_detail::field_line<&MemberRecord::handle>(msg::kFieldHandle, msg::kNoHandle, true),
    block_detail::field_line<&MemberRecord::name_kanji>(msg::kFieldNameKanji, msg::kNoNameKanji),
    block_detail::field_line<&MemberRecord::name_kana>(msg::kFieldNameKana, msg::kNoNameKana),
    block_detail::field_line<&MemberRecord::address>(msg::kFieldAddress, msg::kNoAddress),
    block_detail::field_line<&MemberRecord::phone>(msg::kFieldPhone, msg::kNoPhone),
    block_detail::field_line<&MemberRecord::birthday>(msg::kFieldBirthday, msg::kNoBirthday),
    {msg::kFieldPassword, kPasswordFieldBytes - 1, msg::kNoPassword, true, nullptr},
};

// The handle's line, after which a block's progress line is written.
inline constexpr const BlockLine& kHandleLine = kBlockLines[0];
// The run scrambles the password from the line buffer once every line is read.
static_assert(std::end(kBlockLines)[-1].store == nullptr, "the password is a block's last line");

}  // namespace zeph::rosterin
