// Tables and sizes as vyr prints them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vedo::cli {

/// "512 B", "3.4 KB", "120.5 MB".
std::string size_text(std::uint64_t bytes);

/// Prints `rows` (the first is the header) in columns two spaces apart, each
/// as wide as its widest cell on a terminal.
void print_table(const std::vector<std::vector<std::string>>& rows);

}  // namespace vedo::cli
