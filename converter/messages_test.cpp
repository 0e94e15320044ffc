/*
 * Checks that the Shift_JIS message constants hold the text their readers expect. A table pairs
 * each listed constant with the same text as a UTF-8 literal; one test runs the literal through
 * iconv and compares the result byte for byte with the constant. A second test measures the
 * banner's hyphen rule without using the table. Nothing is printed or formatted here, so printf
 * conversions such as %ld are compared as plain characters. The tests share only constant data and
 * can run in any order.
 */
#include "converter/messages.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/iconv.h"

namespace zeph::rosterin {
namespace {

// Entries are filled by position, and sjis and utf8 have the same type, so swapping the two
// compiles without complaint. The order matters as soon as a text leaves ASCII, because only utf8
// is converted. The members are bare pointers to text that must outlive the table, as string
// literals and the msg constants do.
struct ReadableMessage {
  const char* name;
  const char* sjis;
  const char* utf8;
};

// A message reworded in the constants must be reworded here too, down to spaces, newlines and the
// width and type of each conversion: the callers in rosterin.cpp cast counts to long to suit %ld.
// The literals must reach the compiled program as UTF-8, since the conversion reads them as such.
// Byte lengths differ between the columns: 氏名(ｶﾀｶﾅ) takes 20 bytes in UTF-8 but 10 in Shift_JIS,
// where half-width katakana take one byte each.
inline constexpr ReadableMessage kReadableMessages[] = {
    {"kBanner", msg::kBanner,
     "\nZEPH Utility  ROSTERIN ver0.01\n-------------------------------------------------------\n"},
    {"kBadConfig", msg::kBadConfig, "ZEPH.BIN が異常です\nZEPHS で ZEPH.BIN を作ってください\n"},
    {"kUsage", msg::kUsage,
     "usage: ROSTERIN [-option] textfile\n         option  -c  over write id.dat\n                 "
     "-?  this message\n"},
    {"kDatabaseExists", msg::kDatabaseExists, "ZEPH 用の ID.DAT が既に存在しています。\n"},
    {"kReadErrorFormat", msg::kReadErrorFormat, "%s 読み込みエラー\n"},
    {"kWriteError", msg::kWriteError, "ID.DAT 書き込みエラー\n"},
    {"kComplete", msg::kComplete, "\nComplete\n"},
    {"kCauseFormat", msg::kCauseFormat, "rosterin: %s\n"},
    {"kCauseDeleted", msg::kCauseDeleted, "deleted or replaced while the run wrote to it"},
    {"kCauseIsInput", msg::kCauseIsInput, "is the list being read"},
    {"kCausePlantedLink", msg::kCausePlantedLink, "link planted by another user"},
    {"kCausePlantedFile", msg::kCausePlantedFile, "file planted by another user"},
    {"kOutputErrorFormat", msg::kOutputErrorFormat,
     "rosterin: standard output: %s (%ld members stored)\n"},
    {"kStoppedAtFormat", msg::kStoppedAtFormat,
     "rosterin: %ld members stored; the first not stored begins at %s line %ld\n"},
    {"kProgressFormat", msg::kProgressFormat, "#%04ld %-18s\n"},
    {"kInputErrorFormat", msg::kInputErrorFormat, "%s %d: %s\n"},
    {"kFileNameTooLong", msg::kFileNameTooLong, "ファイル名が長すぎます\n"},
    {"kHomeDirTooLong", msg::kHomeDirTooLong, "ホームディレクトリのパスが長すぎます\n"},
    {"kNoExecutablePath", msg::kNoExecutablePath, "実行ファイルの場所が分かりません\n"},
    {"kHomeDirMissing", msg::kHomeDirMissing, "ZEPH_HOME のディレクトリがありません\n"},
    {"kBadBlockStart", msg::kBadBlockStart, "データの開始が'#'で無い"},
    {"kNoHandle", msg::kNoHandle, "ハンドルが無い"},
    {"kNoNameKanji", msg::kNoNameKanji, "氏名(漢字)が無い"},
    {"kNoNameKana", msg::kNoNameKana, "氏名(ｶﾀｶﾅ)が無い"},
    {"kNoAddress", msg::kNoAddress, "住所が無い"},
    {"kNoPhone", msg::kNoPhone, "電話番号が無い"},
    {"kNoBirthday", msg::kNoBirthday, "誕生日が無い"},
    {"kNoPassword", msg::kNoPassword, "パスワードが無い"},
    {"kDryRunWouldDelete", msg::kDryRunWouldDelete,
     "ID.DAT は -c で削除されます(ドライランのため削除しません)\n"},
    {"kDryRunRecordsThereFormat", msg::kDryRunRecordsThereFormat,
     "ID.DAT には既に %ld 件のレコードがあります(登録はレコード %ld から追加されます)\n"},
    {"kDryRunPartialRecordFormat", msg::kDryRunPartialRecordFormat,
     "警告 ID.DAT の最後のレコードが途中までです (%ld バイト)\n"},
    {"kDryRunNotAMemberDatabase", msg::kDryRunNotAMemberDatabase,
     "警告 ID.DAT はこの形式のメンバーデータベースではありません\n"},
    {"kDryRunRecordsLocked", msg::kDryRunRecordsLocked,
     "ID.DAT は他のプログラムがロックしているため、レコードと比べていません\n"},
    {"kDryRunRecordsNoMemory", msg::kDryRunRecordsNoMemory,
     "メモリが足りないため、ID.DAT のレコードと比べていません\n"},
    {"kDryRunRecordsUnread", msg::kDryRunRecordsUnread,
     "ID.DAT を読めないため、レコードと比べていません\n"},
    {"kDryRunLineCutFormat", msg::kDryRunLineCutFormat,
     "%s %d: 警告 行が255バイトを超えています\n"},
    {"kDryRunFieldCutFormat", msg::kDryRunFieldCutFormat,
     "%s %d: 警告 %sが%dバイトを超えています\n"},
    {"kDryRunCharSplitFormat", msg::kDryRunCharSplitFormat,
     "%s %d: 警告 %sの%dバイト目で2バイト文字が切れます\n"},
    {"kDryRunZeroByteFormat", msg::kDryRunZeroByteFormat,
     "%s %d: 警告 %sにNULバイトがあります(後ろは登録されません)\n"},
    {"kDryRunBlankFieldFormat", msg::kDryRunBlankFieldFormat, "%s %d: 警告 %sが空か空白だけです\n"},
    {"kDryRunHashFieldFormat", msg::kDryRunHashFieldFormat,
     "%s %d: 警告 %sが'#'で始まっています(前の行が欠けていませんか)\n"},
    {"kDryRunDuplicateHandleFormat", msg::kDryRunDuplicateHandleFormat,
     "%s %d: 警告 %sが%d行目と同じです\n"},
    {"kDryRunHandleThereFormat", msg::kDryRunHandleThereFormat,
     "%s %d: 警告 %sが ID.DAT のレコード %ld と同じです\n"},
    {"kDryRunCtrlZFormat", msg::kDryRunCtrlZFormat,
     "%s %d: 警告 Ctrl-Z で入力が終わります(後ろの %lld バイトは読まれません)\n"},
    {"kDryRunCtrlZUncountedFormat", msg::kDryRunCtrlZUncountedFormat,
     "%s %d: 警告 Ctrl-Z で入力が終わります(後ろは読まれません)\n"},
    {"kDryRunCrOnlyFormat", msg::kDryRunCrOnlyFormat,
     "%s %d: 警告 行末が CR だけです。tr '\\r' '\\n' で変換してください\n"},
    {"kDryRunLoneCrFormat", msg::kDryRunLoneCrFormat, "%s %d: 警告 行の途中に CR があります\n"},
    {"kDryRunByteOrderMarkFormat", msg::kDryRunByteOrderMarkFormat,
     "%s %d: 警告 UTF-8 のバイト順マークがあります。BOM を除いて iconv -f UTF-8 -t CP932 "
     "で変換してください\n"},
    {"kDryRunUtf8Format", msg::kDryRunUtf8Format,
     "%s %d: 警告 UTF-8 のリストです。iconv -f UTF-8 -t CP932 で変換してください\n"},
    {"kDryRunSummaryFormat", msg::kDryRunSummaryFormat,
     "ドライラン: 登録 %ld 件  正常ブロック %ld  エラー %ld  警告 %ld\n"},
    {"kDryRunMembersThereFormat", msg::kDryRunMembersThereFormat,
     "リストのメンバーのうち %ld 件のハンドルが ID.DAT に既にあります\n"},
    {"kFieldHandle", msg::kFieldHandle, "ハンドル"},
    {"kFieldNameKanji", msg::kFieldNameKanji, "氏名(漢字)"},
    {"kFieldNameKana", msg::kFieldNameKana, "氏名(ｶﾀｶﾅ)"},
    {"kFieldAddress", msg::kFieldAddress, "住所"},
    {"kFieldPhone", msg::kFieldPhone, "電話番号"},
    {"kFieldBirthday", msg::kFieldBirthday, "誕生日"},
    {"kFieldPassword", msg::kFieldPassword, "パスワード"},
};

// A failed conversion yields a marker text that equals no listed message, so the comparison fails
// and shows the marker instead of passing or throwing.
std::string to_shift_jis(const std::string& utf8) {
  return zeph::testing::convert_encoding(utf8, "UTF-8", "SHIFT_JIS").value_or("(iconv failed)");
}

TEST(Messages, ShiftJisBytesMatchTheReadableForms) {
  for (const auto& m : kReadableMessages) {
    // EXPECT_EQ lets the loop go on after a mismatch, so one run reports all differing entries,
    // each by its name. Both sides end at their first NUL byte.
    EXPECT_EQ(std::string(m.sjis), to_shift_jis(m.utf8)) << m.name;
  }
}

TEST(Messages, BannerRuleIsFiftyFiveHyphens) {
  const std::string banner = msg::kBanner;
  // The newlines on both sides make the rule a whole line of exactly 55 hyphens; a line of 54 or
  // 56 does not match.
  EXPECT_NE(banner.find("\n" + std::string(55, '-') + "\n"), std::string::npos);
  // A run longer than 55 would contain 56 in a row, so this rules one out anywhere else in the
  // banner as well.
  EXPECT_EQ(banner.find(std::string(56, '-')), std::string::npos);
}

}  // namespace
}  // namespace zeph::rosterin
