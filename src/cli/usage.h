// vyr's own words where CLI11 would speak English: the help pages, the usage
// lines and the argument errors.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

namespace vedo::cli {

/// Gives `app` the Chinese help page and help flag, and names it "vyr". Call it
/// before the subcommands are added: they take both over from it.
void use_chinese_help(CLI::App& app);

/// The subcommand that was being read when parsing stopped (the deepest one
/// selected), or `app` itself.
const CLI::App& parsing_app(const CLI::App& app);

/// "vyr backup": `app`'s name after those of its parents.
std::string command_name(const CLI::App& app);

/// "用法: vyr backup [选项] <版本>" for `app`, with the names of its parents.
std::string usage_line(const CLI::App& app);

/// What went wrong, in Chinese, for an argument error that CLI11 raised while
/// `failing` was being read; the English of CLI11's own text never shows.
std::string parse_error_reason(const CLI::App& failing, const CLI::ParseError& error);

/// The columns `text` (UTF-8) takes in a terminal: a wide (CJK) character two.
std::size_t text_width(std::string_view text);

/// A value check with a Chinese message: whole numbers from `low` to `high`.
CLI::Validator whole_number_range(unsigned low, unsigned high);

}  // namespace vedo::cli
