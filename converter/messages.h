// The converter's messages, in Shift-JIS, each with its readable form.
//
// The literals are the bytes written; messages_test.cpp converts the readable
// forms below with iconv and compares, so the two cannot drift apart.
#pragma once

namespace zeph::rosterin::msg {

// banner: empty line, title, rule of 55 hyphens
// "\nZEPH Utility  ROSTERIN ver0.01\n-------------------------------------------------------\n"
inline constexpr char kBanner[] =
    "\nZEPH Utility  ROSTERIN ver0.01\n-------------------------------------------------------\n";

// "ZEPH.BIN が異常です\nZEPHS で ZEPH.BIN を作ってください\n"
inline constexpr char kBadConfig[] =
    "ZEPH.BIN \x82\xAA\x88\xD9\x8F\xED\x82\xC5\x82\xB7\nZEPHS \x82\xC5 ZEPH.BIN "
    "\x82\xF0\x8D\xEC\x82\xC1\x82\xC4\x82\xAD\x82\xBE\x82\xB3\x82\xA2\n";

// usage text
// "usage: ROSTERIN [-option] textfile\n         option  -c  over write id.dat\n                 -?
// this message\n"
inline constexpr char kUsage[] =
    "usage: ROSTERIN [-option] textfile\n         option  -c  over write id.dat\n                 "
    "-?  this message\n";

// "ZEPH 用の ID.DAT が既に存在しています。\n"
inline constexpr char kDatabaseExists[] =
    "ZEPH \x97p\x82\xCC ID.DAT "
    "\x82\xAA\x8A\xF9\x82\xC9\x91\xB6\x8D\xDD\x82\xB5\x82\xC4\x82\xA2\x82\xDC\x82\xB7\x81"
    "B\n";

// "%s 読み込みエラー\n"
inline constexpr char kReadErrorFormat[] =
    "%s \x93\xC7\x82\xDD\x8D\x9E\x82\xDD\x83G\x83\x89\x81[\n";

// "ID.DAT 書き込みエラー\n"
inline constexpr char kWriteError[] = "ID.DAT \x8F\x91\x82\xAB\x8D\x9E\x82\xDD\x83G\x83\x89\x81[\n";

// "\nComplete\n"
inline constexpr char kComplete[] = "\nComplete\n";

// the cause after a failure message, on standard error: host path and reason
// "rosterin: %s\n"
inline constexpr char kCauseFormat[] = "rosterin: %s\n";

// the reasons of the cause line that the run words itself, for the causes the
// library names in words of its own
// "deleted or replaced while the run wrote to it"
inline constexpr char kCauseDeleted[] = "deleted or replaced while the run wrote to it";
// "is the list being read"
inline constexpr char kCauseIsInput[] = "is the list being read";
// "link planted by another user"
inline constexpr char kCausePlantedLink[] = "link planted by another user";
// "file planted by another user"
inline constexpr char kCausePlantedFile[] = "file planted by another user";

// after the failure of a run whose first record could not be stored, when
// the old ID.DAT could not take its place again either: the cause, naming
// the name beside ID.DAT that the old file stays under
// "rosterin: the old ID.DAT could not be put back: %s\n"
inline constexpr char kNotPutBackFormat[] = "rosterin: the old ID.DAT could not be put back: %s\n";

// the last line of a run whose standard output could not take every byte, on
// standard error: the reason and the members the run stored all the same
// "rosterin: standard output: %s (%ld members stored)\n"
inline constexpr char kOutputErrorFormat[] = "rosterin: standard output: %s (%ld members stored)\n";

// after the failure of a run that stored members, on standard error, behind
// the cause: the members stored, the list and the line that began the first
// member not stored (where a second run of the list has to begin)
// "rosterin: %ld members stored; the first not stored begins at %s line %ld\n"
inline constexpr char kStoppedAtFormat[] =
    "rosterin: %ld members stored; the first not stored begins at %s line %ld\n";

// progress line: member count, handle padded to 18 bytes
// "#%04ld %-18s\n"
inline constexpr char kProgressFormat[] = "#%04ld %-18s\n";

// input error report: file name, line number, message
// "%s %d: %s\n"
inline constexpr char kInputErrorFormat[] = "%s %d: %s\n";

// a file-name argument longer than 79 bytes
// "ファイル名が長すぎます\n"
inline constexpr char kFileNameTooLong[] =
    "\x83t\x83@\x83"
    "C\x83\x8B\x96\xBC\x82\xAA\x92\xB7\x82\xB7\x82\xAC\x82\xDC\x82\xB7\n";

// a home directory too long for the 80-byte path buffers
// "ホームディレクトリのパスが長すぎます\n"
inline constexpr char kHomeDirTooLong[] =
    "\x83z\x81[\x83\x80\x83"
    "f\x83"
    "B\x83\x8C\x83N\x83g\x83\x8A\x82\xCC\x83p\x83X\x82\xAA\x92\xB7\x82\xB7\x82\xAC\x82\xDC\x82\xB7"
    "\n";

// the running executable's path cannot be found
// "実行ファイルの場所が分かりません\n"
inline constexpr char kNoExecutablePath[] =
    "\x8E\xC0\x8Ds\x83t\x83@\x83"
    "C\x83\x8B\x82\xCC\x8F\xEA\x8F\x8A\x82\xAA\x95\xAA\x82\xA9\x82\xE8\x82\xDC\x82\xB9\x82\xF1\n";

// ZEPH_HOME set to something that is not an existing directory
// "ZEPH_HOME のディレクトリがありません\n"
inline constexpr char kHomeDirMissing[] =
    "ZEPH_HOME \x82\xCC\x83"
    "f\x83"
    "B\x83\x8C\x83N\x83g\x83\x8A\x82\xAA\x82\xA0\x82\xE8\x82\xDC\x82\xB9\x82\xF1\n";

// "データの開始が'#'で無い"
inline constexpr char kBadBlockStart[] =
    "\x83"
    "f\x81[\x83^\x82\xCC\x8AJ\x8En\x82\xAA'#'\x82\xC5\x96\xB3\x82\xA2";

// "ハンドルが無い"
inline constexpr char kNoHandle[] = "\x83n\x83\x93\x83h\x83\x8B\x82\xAA\x96\xB3\x82\xA2";

// "氏名(漢字)が無い"
inline constexpr char kNoNameKanji[] = "\x8E\x81\x96\xBC(\x8A\xBF\x8E\x9A)\x82\xAA\x96\xB3\x82\xA2";

// "氏名(ｶﾀｶﾅ)が無い"
inline constexpr char kNoNameKana[] = "\x8E\x81\x96\xBC(\xB6\xC0\xB6\xC5)\x82\xAA\x96\xB3\x82\xA2";

// "住所が無い"
inline constexpr char kNoAddress[] = "\x8FZ\x8F\x8A\x82\xAA\x96\xB3\x82\xA2";

// "電話番号が無い"
inline constexpr char kNoPhone[] =
    "\x93"
    "d\x98"
    "b\x94\xD4\x8D\x86\x82\xAA\x96\xB3\x82\xA2";

// "誕生日が無い"
inline constexpr char kNoBirthday[] =
    "\x92"
    "a\x90\xB6\x93\xFA\x82\xAA\x96\xB3\x82\xA2";

// "パスワードが無い"
inline constexpr char kNoPassword[] = "\x83p\x83X\x83\x8F\x81[\x83h\x82\xAA\x96\xB3\x82\xA2";

// The dry run (-n). Warnings and the summary go to standard output.

// -c in a dry run while ID.DAT exists in the current directory
// "ID.DAT は -c で削除されます(ドライランのため削除しません)\n"
inline constexpr char kDryRunWouldDelete[] =
    "ID.DAT \x82\xCD -c \x82\xC5\x8D\xED\x8F\x9C\x82\xB3\x82\xEA\x82\xDC\x82\xB7(\x83h\x83\x89\x83"
    "C\x83\x89\x83\x93\x82\xCC\x82\xBD\x82\xDF\x8D\xED\x8F\x9C\x82\xB5\x82\xDC\x82\xB9\x82\xF1)\n";

// the home's ID.DAT already holds records, behind which a run appends:
// the records there, the number of the first record a run would append
// "ID.DAT には既に %ld 件のレコードがあります(登録はレコード %ld から追加されます)\n"
inline constexpr char kDryRunRecordsThereFormat[] =
    "ID.DAT \x82\xC9\x82\xCD\x8A\xF9\x82\xC9 %ld "
    "\x8C\x8F\x82\xCC\x83\x8C\x83R\x81[\x83h\x82\xAA\x82\xA0\x82\xE8\x82\xDC\x82\xB7(\x93o\x98^"
    "\x82\xCD"
    "\x83\x8C\x83R\x81[\x83h %ld "
    "\x82\xA9\x82\xE7\x92\xC7\x89\xC1\x82\xB3\x82\xEA\x82\xDC\x82\xB7)\n";

// the home's ID.DAT ends in part of a record, which a run overwrites: the
// bytes of that part
// "警告 ID.DAT の最後のレコードが途中までです (%ld バイト)\n"
inline constexpr char kDryRunPartialRecordFormat[] =
    "\x8Cx\x8D\x90 ID.DAT "
    "\x82\xCC\x8D\xC5\x8C\xE3\x82\xCC\x83\x8C\x83R\x81["
    "\x83h\x82\xAA\x93r\x92\x86\x82\xDC\x82\xC5\x82\xC5\x82\xB7 (%ld \x83o\x83"
    "C\x83g)\n";

// the first or the last record of the home's ID.DAT does not carry its own
// number: the file is no member database of this build's format
// "警告 ID.DAT はこの形式のメンバーデータベースではありません\n"
inline constexpr char kDryRunNotAMemberDatabase[] =
    "\x8Cx\x8D\x90 ID.DAT "
    "\x82\xCD\x82\xB1\x82\xCC\x8C`\x8E\xAE\x82\xCC\x83\x81\x83\x93\x83o\x81[\x83"
    "f\x81[\x83^\x83x\x81[\x83X\x82\xC5\x82\xCD\x82\xA0\x82\xE8\x82\xDC\x82\xB9\x82\xF1\n";

// the records of the home's ID.DAT were not compared with the list's
// handles: another program holds the file's exclusive lock
// "ID.DAT は他のプログラムがロックしているため、レコードと比べていません\n"
inline constexpr char kDryRunRecordsLocked[] =
    "ID.DAT \x82\xCD\x91\xBC\x82\xCC\x83v\x83\x8D\x83O\x83\x89\x83\x80\x82\xAA\x83\x8D\x83"
    "b\x83N\x82\xB5\x82\xC4\x82\xA2\x82\xE9\x82\xBD\x82\xDF\x81"
    "A\x83\x8C\x83R\x81[\x83h\x82\xC6\x94\xE4\x82\xD7\x82\xC4\x82\xA2\x82\xDC\x82\xB9\x82\xF1\n";

// the same when memory ran out
// "メモリが足りないため、ID.DAT のレコードと比べていません\n"
inline constexpr char kDryRunRecordsNoMemory[] =
    "\x83\x81\x83\x82\x83\x8A\x82\xAA\x91\xAB\x82\xE8\x82\xC8\x82\xA2\x82\xBD\x82\xDF\x81"
    "AID.DAT "
    "\x82\xCC\x83\x8C\x83R\x81["
    "\x83h\x82\xC6\x94\xE4\x82\xD7\x82\xC4\x82\xA2\x82\xDC\x82\xB9\x82\xF1\n";

// the same when the file could not be read (its cause follows on standard
// error)
// "ID.DAT を読めないため、レコードと比べていません\n"
inline constexpr char kDryRunRecordsUnread[] =
    "ID.DAT \x82\xF0\x93\xC7\x82\xDF\x82\xC8\x82\xA2\x82\xBD\x82\xDF\x81"
    "A\x83\x8C\x83R\x81[\x83h\x82\xC6\x94\xE4\x82\xD7\x82\xC4\x82\xA2\x82\xDC\x82\xB9\x82\xF1\n";

// a line longer than 255 bytes: file, line number
// "%s %d: 警告 行が255バイトを超えています\n"
inline constexpr char kDryRunLineCutFormat[] =
    "%s %d: \x8Cx\x8D\x90 \x8Ds\x82\xAA"
    "255\x83o\x83"
    "C\x83g\x82\xF0\x92\xB4\x82\xA6\x82\xC4\x82\xA2\x82\xDC\x82\xB7\n";

// a field wider than its width: file, line number, field name, width
// "%s %d: 警告 %sが%dバイトを超えています\n"
inline constexpr char kDryRunFieldCutFormat[] =
    "%s %d: \x8Cx\x8D\x90 %s\x82\xAA%d\x83o\x83"
    "C\x83g\x82\xF0\x92\xB4\x82\xA6\x82\xC4\x82\xA2\x82\xDC\x82\xB7\n";

// the cut to the width splits a double-byte character: file, line number,
// field name, width
// "%s %d: 警告 %sの%dバイト目で2バイト文字が切れます\n"
inline constexpr char kDryRunCharSplitFormat[] =
    "%s %d: \x8Cx\x8D\x90 %s\x82\xCC%d\x83o\x83"
    "C\x83g\x96\xDA\x82\xC5"
    "2\x83o\x83"
    "C\x83g\x95\xB6\x8E\x9A\x82\xAA\x90\xD8\x82\xEA\x82\xDC\x82\xB7\n";

// a zero byte in a field line, which ends the field's text there: file,
// line number, field name
// "%s %d: 警告 %sにNULバイトがあります(後ろは登録されません)\n"
inline constexpr char kDryRunZeroByteFormat[] =
    "%s %d: \x8Cx\x8D\x90 %s\x82\xC9NUL\x83o\x83"
    "C\x83g\x82\xAA\x82\xA0\x82\xE8\x82\xDC\x82\xB7(\x8C\xE3\x82\xEB\x82\xCD\x93o\x98^\x82\xB3"
    "\x82\xEA\x82\xDC\x82\xB9\x82\xF1)\n";

// a handle or password that is empty or only blanks as a run stores it:
// file, line number, field name
// "%s %d: 警告 %sが空か空白だけです\n"
inline constexpr char kDryRunBlankFieldFormat[] =
    "%s %d: \x8Cx\x8D\x90 "
    "%s\x82\xAA\x8B\xF3\x82\xA9\x8B\xF3\x94\x92\x82\xBE\x82\xAF\x82\xC5\x82\xB7\n";

// a field line that begins with '#', as the next block's start does when a
// line is missing: file, line number, field name
// "%s %d: 警告 %sが'#'で始まっています(前の行が欠けていませんか)\n"
inline constexpr char kDryRunHashFieldFormat[] =
    "%s %d: \x8Cx\x8D\x90 "
    "%s\x82\xAA'#'\x82\xC5\x8En\x82\xDC\x82\xC1\x82\xC4\x82\xA2\x82\xDC\x82\xB7("
    "\x91O\x82\xCC\x8Ds\x82\xAA\x8C\x87\x82\xAF\x82\xC4\x82\xA2\x82\xDC\x82\xB9\x82\xF1\x82\xA9)\n";

// a handle stored before in this list: file, line number, field name, the
// line of its first appearance
// "%s %d: 警告 %sが%d行目と同じです\n"
inline constexpr char kDryRunDuplicateHandleFormat[] =
    "%s %d: \x8Cx\x8D\x90 %s\x82\xAA%d\x8Ds\x96\xDA\x82\xC6\x93\xAF\x82\xB6\x82\xC5\x82\xB7\n";

// a handle that a record of the home's ID.DAT already has (a member stored
// before, by an earlier run of the list, say): file, line number, field
// name, the first such record
// "%s %d: 警告 %sが ID.DAT のレコード %ld と同じです\n"
inline constexpr char kDryRunHandleThereFormat[] =
    "%s %d: \x8Cx\x8D\x90 %s\x82\xAA ID.DAT \x82\xCC\x83\x8C\x83R\x81[\x83h %ld "
    "\x82\xC6\x93\xAF\x82\xB6\x82\xC5\x82\xB7\n";

// the input ended at a Ctrl-Z with bytes behind it: file, the line number
// the end is reported at, the bytes not read
// "%s %d: 警告 Ctrl-Z で入力が終わります(後ろの %lld バイトは読まれません)\n"
inline constexpr char kDryRunCtrlZFormat[] =
    "%s %d: \x8Cx\x8D\x90 Ctrl-Z "
    "\x82\xC5\x93\xFC\x97\xCD\x82\xAA\x8FI\x82\xED\x82\xE8\x82\xDC\x82\xB7("
    "\x8C\xE3\x82\xEB\x82\xCC %lld \x83o\x83"
    "C\x83g\x82\xCD\x93\xC7\x82\xDC\x82\xEA\x82\xDC\x82\xB9\x82\xF1)\n";

// the same when the bytes behind it could not be counted: file, line number
// "%s %d: 警告 Ctrl-Z で入力が終わります(後ろは読まれません)\n"
inline constexpr char kDryRunCtrlZUncountedFormat[] =
    "%s %d: \x8Cx\x8D\x90 Ctrl-Z "
    "\x82\xC5\x93\xFC\x97\xCD\x82\xAA\x8FI\x82\xED\x82\xE8\x82\xDC\x82\xB7("
    "\x8C\xE3\x82\xEB\x82\xCD\x93\xC7\x82\xDC\x82\xEA\x82\xDC\x82\xB9\x82\xF1)\n";

// CRs end the list's lines and no LF does (an old Mac's or a transfer's line
// ends): file, line number; the recipe converts them to LF
// "%s %d: 警告 行末が CR だけです。tr '\r' '\n' で変換してください\n"
inline constexpr char kDryRunCrOnlyFormat[] =
    "%s %d: \x8Cx\x8D\x90 \x8Ds\x96\x96\x82\xAA CR \x82\xBE\x82\xAF\x82\xC5\x82\xB7\x81"
    "Btr '\\r' '\\n' \x82\xC5\x95\xCF\x8A\xB7\x82\xB5\x82\xC4\x82\xAD\x82\xBE\x82\xB3\x82\xA2\n";

// a CR that no LF follows, which a run drops: file, the line of the first
// "%s %d: 警告 行の途中に CR があります\n"
inline constexpr char kDryRunLoneCrFormat[] =
    "%s %d: \x8Cx\x8D\x90 \x8Ds\x82\xCC\x93r\x92\x86\x82\xC9 CR "
    "\x82\xAA\x82\xA0\x82\xE8\x82\xDC\x82\xB7\n";

// the list begins with a UTF-8 byte-order mark: file, line number
// "%s %d: 警告 UTF-8 のバイト順マークがあります。BOM を除いて iconv -f UTF-8 -t CP932
// で変換してください\n"
inline constexpr char kDryRunByteOrderMarkFormat[] =
    "%s %d: \x8Cx\x8D\x90 UTF-8 \x82\xCC\x83o\x83"
    "C\x83g\x8F\x87\x83}\x81[\x83N\x82\xAA\x82\xA0\x82\xE8\x82\xDC\x82\xB7\x81"
    "BBOM \x82\xF0\x8F\x9C\x82\xA2\x82\xC4 iconv -f UTF-8 -t CP932 "
    "\x82\xC5\x95\xCF\x8A\xB7\x82\xB5\x82\xC4\x82\xAD\x82\xBE\x82\xB3\x82\xA2\n";

// the list reads as UTF-8: file, the line of its first three-byte sequence
// "%s %d: 警告 UTF-8 のリストです。iconv -f UTF-8 -t CP932 で変換してください\n"
inline constexpr char kDryRunUtf8Format[] =
    "%s %d: \x8Cx\x8D\x90 UTF-8 \x82\xCC\x83\x8A\x83X\x83g\x82\xC5\x82\xB7\x81"
    "Biconv -f UTF-8 -t CP932 "
    "\x82\xC5\x95\xCF\x8A\xB7\x82\xB5\x82\xC4\x82\xAD\x82\xBE\x82\xB3\x82\xA2\n";

// the last line: members a run would store, good blocks, errors, warnings
// "ドライラン: 登録 %ld 件  正常ブロック %ld  エラー %ld  警告 %ld\n"
inline constexpr char kDryRunSummaryFormat[] =
    "\x83h\x83\x89\x83"
    "C\x83\x89\x83\x93: \x93o\x98^ %ld \x8C\x8F  \x90\xB3\x8F\xED\x83u\x83\x8D\x83"
    "b\x83N %ld  \x83G\x83\x89\x81[ %ld  \x8Cx\x8D\x90 %ld\n";

// behind the summary, when the list's handles were compared with the records
// of the home's ID.DAT: the list's members whose handle is there already
// "リストのメンバーのうち %ld 件のハンドルが ID.DAT に既にあります\n"
inline constexpr char kDryRunMembersThereFormat[] =
    "\x83\x8A\x83X\x83g\x82\xCC\x83\x81\x83\x93\x83o\x81[\x82\xCC\x82\xA4\x82\xBF %ld "
    "\x8C\x8F\x82\xCC\x83n\x83\x93\x83h\x83\x8B\x82\xAA ID.DAT "
    "\x82\xC9\x8A\xF9\x82\xC9\x82\xA0\x82\xE8\x82\xDC\x82\xB7\n";

// Field names in the warnings.
// "ハンドル"
inline constexpr char kFieldHandle[] = "\x83n\x83\x93\x83h\x83\x8B";
// "氏名(漢字)"
inline constexpr char kFieldNameKanji[] = "\x8E\x81\x96\xBC(\x8A\xBF\x8E\x9A)";
// "氏名(ｶﾀｶﾅ)"
inline constexpr char kFieldNameKana[] = "\x8E\x81\x96\xBC(\xB6\xC0\xB6\xC5)";
// "住所"
inline constexpr char kFieldAddress[] = "\x8FZ\x8F\x8A";
// "電話番号"
inline constexpr char kFieldPhone[] =
    "\x93"
    "d\x98"
    "b\x94\xD4\x8D\x86";
// "誕生日"
inline constexpr char kFieldBirthday[] =
    "\x92"
    "a\x90\xB6\x93\xFA";
// "パスワード"
inline constexpr char kFieldPassword[] = "\x83p\x83X\x83\x8F\x81[\x83h";

}  // namespace zeph::rosterin::msg
