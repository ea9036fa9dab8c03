// Checks the progress a run reported: the totals first with nothing done, then
// one report per file, bytes never going back, ending at the totals.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace vedo::test {

/// `Report` has files, bytes, files_total and bytes_total.
template <typename Report>
void expect_one_report_per_file(const std::vector<Report>& seen, std::uint64_t files,
                                std::uint64_t bytes) {
  ASSERT_EQ(seen.size(), files + 1);
  for (std::size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(seen[i].files, i);
    EXPECT_EQ(seen[i].files_total, files);
    EXPECT_EQ(seen[i].bytes_total, bytes);
    if (i > 0) {
      EXPECT_GE(seen[i].bytes, seen[i - 1].bytes);
    }
  }
  EXPECT_EQ(seen.front().bytes, 0u);
  EXPECT_EQ(seen.back().bytes, bytes);
}

}  // namespace vedo::test
