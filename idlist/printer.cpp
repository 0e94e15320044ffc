/*
 * Writes listing rows to a stdio stream, as padded table lines or as CSV. The header from titles()
 * is an ordinary row, to be measured and written like the others. A table needs its rows measured
 * before the first write, because the padding comes from the widths gathered then; CSV ignores
 * them. Widths count screen columns rather than bytes, by the rule of the output's encoding.
 */
#include "idlist/printer.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "idlist/idlist.h"
#include "zeph/platform/clock.h"
#include "zeph/util/sjis.h"

namespace zeph::idlist {
namespace {

using platform::ShownEncoding;

// A CSV field (RFC 4180): quoted, its quotes doubled, when it holds a comma,
// a quote or a line end.
std::string csv_field(const std::string& cell) {
  if (cell.find_first_of(",\"\r\n") == std::string::npos) return cell;
  std::string quoted = "\"";
  for (const char c : cell) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + '"';
}

}  // namespace

// The options are kept by reference, so they must outlive the printer. The column count and the
// zone label are fixed here.
Printer::Printer(const Options& options, std::FILE* out)
    : options_(options),
      out_(out),
      columns_(options.all_fields ? kAllColumns : kBasicColumns),
      time_zone_(zone_label(platform::current_time_zone())) {}

Row Printer::titles() const {
  Row titles;
  for (std::size_t i = 0; i < columns_; ++i) {
    titles[i] = options_.mode == Mode::csv ? kColumnsOf[i].csv_name : kColumnsOf[i].title;
  }
  // Table times carry no offset, so the titles name the zone; CSV times hold their own.
  if (options_.mode == Mode::table) {
    titles[kRegisteredColumn] += " (" + time_zone_ + ")";
    titles[kLastAccessColumn] += " (" + time_zone_ + ")";
  }
  return titles;
}

void Printer::measure(const Row& cells) {
  for (std::size_t i = 0; i < columns_; ++i) widths_[i] = std::max(widths_[i], width(cells[i]));
}

void Printer::write(const Row& cells) {
  if (options_.mode == Mode::csv) {
    write_csv(cells);
  } else {
    write_table_line(cells);
  }
}

std::size_t Printer::width(const std::string& cell) const {
  return options_.encoding == ShownEncoding::utf8 ? utf8_width(cell) : shift_jis_width(cell);
}

void Printer::write_table_line(const Row& cells) {
  std::string line;
  for (std::size_t i = 0; i < columns_; ++i) {
    if (i > 0) line += "  ";
    // A record changed between the passes may be wider than measured.
    const std::size_t cell_width = width(cells[i]);
    // Without the comparison the unsigned difference would wrap round to a huge padding. A cell of
    // 2 columns in a width of 5 gets 3 spaces.
    const std::string padding(widths_[i] > cell_width ? widths_[i] - cell_width : 0, ' ');
    if (kColumnsOf[i].right_aligned) line += padding;
    line += cells[i];
    // The last column is not padded, so a left-aligned one leaves no trailing spaces.
    if (!kColumnsOf[i].right_aligned && i + 1 < columns_) line += padding;
  }
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), out_);
}

void Printer::write_csv(const Row& cells) {
  std::string line;
  for (std::size_t i = 0; i < columns_; ++i) {
    if (i > 0) line += ',';
    line += csv_field(cells[i]);
  }
  line += "\r\n";
  std::fwrite(line.data(), 1, line.size(), out_);
}

std::size_t shift_jis_width(std::string_view text) {
  std::size_t width = 0;
  for (std::size_t i = 0; i < text.size(); ++i, ++width) {
    const auto b = static_cast<unsigned char>(text[i]);
    // A double-byte character takes two columns, one for each byte. A lead byte with nothing after
    // it counts as one.
    if (is_lead_byte(b) && i + 1 < text.size()) {
      ++i;
      ++width;
    }
  }
  return width;
}

std::size_t utf8_width(std::string_view text) {
  std::size_t width = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    // The length comes from the first byte alone. A character cut off at the end still ends the
    // loop, as i then passes the size.
    const std::size_t length = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    std::uint32_t code = b;
    if (length == 3 && i + 2 < text.size()) {
      code = (b & 0x0Fu) << 12 | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu) << 6 |
             (static_cast<unsigned char>(text[i + 2]) & 0x3Fu);
    }
    // The bytes EF BD B1 decode to U+FF71, a half-width katakana, and count one column; U+3042
    // counts two.
    const bool half_width_kana = code >= 0xFF61 && code <= 0xFF9F;
    // The overline U+203E and the yen sign U+00A5 (C2 A5) also take one column. Other characters
    // beyond ASCII count two.
    const bool narrow_sign = code == 0x203E || (length == 2 && b == 0xC2 && i + 1 < text.size() &&
                                                static_cast<unsigned char>(text[i + 1]) == 0xA5);
    width += length == 1 || half_width_kana || narrow_sign ? 1 : 2;
    i += length;
  }
  return width;
}

}  // namespace zeph::idlist
