/*
 * Words byte counts as short sizes and prints rows as aligned columns, measuring all cells before
 * the first line goes out.
 */
#include "cli/table.h"

#include <algorithm>
#include <cstdio>

#include "cli/subcommands.h"
#include "cli/usage.h"

namespace vedo::cli {

std::string size_text(std::uint64_t bytes) {
  char text[32];
  if (bytes < 1024) {
    std::snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(bytes));
  } else if (bytes < 1024 * 1024) {
    std::snprintf(text, sizeof text, "%.1f KB", static_cast<double>(bytes) / 1024.0);
  } else {
    // The largest unit, so 3 GB reads "3072.0 MB".
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / (1024.0 * 1024.0));
  }
  return text;
}

void print_table(const std::vector<std::vector<std::string>>& rows) {
  std::vector<std::size_t> widths;
  for (const auto& row : rows) {
    // Rows may differ in length: a longer one adds columns, a shorter one drops none.
    widths.resize(std::max(widths.size(), row.size()), 0);
    for (std::size_t i = 0; i < row.size(); ++i) {
      widths[i] = std::max(widths[i], text_width(row[i]));
    }
  }
  for (const auto& row : rows) {
    std::string line;
    for (std::size_t i = 0; i < row.size(); ++i) {
      line += row[i];
      // A 3-column cell in a 5-column width gets 4 spaces; the last cell gets none.
      if (i + 1 < row.size()) line += std::string(widths[i] - text_width(row[i]) + 2, ' ');
    }
    out(line + "\n");
  }
}

}  // namespace vedo::cli
