// The listing's output: the table, measured in a first pass and written in
// a second, or CSV row by row.
#pragma once

#include <array>
#include <cstddef>
#include <cstdio>
#include <string>

#include "idlist/options.h"
#include "idlist/rows.h"

namespace zeph::idlist {

// Writes rows in the chosen form. CSV goes out row by row; for the table
// every row is measured in a first pass and written in a second, so only
// the column widths are held.
class Printer {
 public:
  Printer(const Options& options, std::FILE* out);

  // The header row, in the chosen form.
  Row titles() const;
  // Widens the table's columns to hold `cells`.
  void measure(const Row& cells);
  void write(const Row& cells);

 private:
  std::size_t width(const std::string& cell) const;
  void write_table_line(const Row& cells);
  void write_csv(const Row& cells);

  const Options& options_;
  std::FILE* out_;
  std::size_t columns_;
  std::string time_zone_;
  std::array<std::size_t, kAllColumns> widths_{};
};

}  // namespace zeph::idlist
