/*
 * Puts Chinese in place of CLI11's English on the help pages and in argument errors. Help goes
 * through one shared formatter, which lays out options and subcommands as rows with a name column
 * and a description column. Errors are sorted by exception type and then by their English text,
 * from which an option's name can be cut out and looked up on the failing command. Text that fits
 * no known form falls back to a general message.
 */
#include "cli/usage.h"

#include <optional>
#include <string_view>
#include <vector>

#include "cli/messages.h"

namespace vedo::cli {
namespace {

// The terminal column where descriptions start, counted from the left edge with the two-space
// indent included.
constexpr std::size_t kColumn = 30;

// A flag takes no value of its own.
bool is_flag(const CLI::Option& opt) { return opt.get_expected_max() == 0; }

// The columns `text` takes in a terminal: a wide (CJK) character takes two.
std::size_t display_width(std::string_view text) {
  // Width is added at a character's first byte; continuation bytes (0x80 to 0xBF) match no branch.
  // "é" (C3 A9) gives 1 and "中" (E4 B8 AD) gives 2.
  std::size_t width = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      ++width;
    } else if (byte >= 0xE0) {
      // Three- and four-byte forms: CJK, full-width punctuation.
      width += 2;
    } else if (byte >= 0xC0) {
      ++width;
    }
  }
  return width;
}

// One help row: the name column, padded by what it shows rather than by its
// bytes, so that Chinese names keep the descriptions in line.
std::string row(const std::string& name, const std::string& description) {
  std::string line = "  " + name;
  const std::size_t used = 2 + display_width(name);
  if (!description.empty()) {
    // At least one space must separate the columns: with 29 columns used, one space is added; with
    // 30, the description moves to a line of its own.
    if (used + 1 > kColumn) {
      line += "\n" + std::string(kColumn, ' ');
    } else {
      line += std::string(kColumn - used, ' ');
    }
    for (char c : description) {
      line += c;
      // Later lines of a description are indented to the same column as its first.
      if (c == '\n') line += std::string(kColumn, ' ');
    }
  }
  return line + "\n";
}

// A required positional reads "<版本>", an optional one "[<版本>]".
std::string positional_text(const CLI::Option& opt) {
  const std::string name = "<" + opt.get_name(true, false) + ">";
  return opt.get_required() ? name : "[" + name + "]";
}

class ChineseFormatter : public CLI::Formatter {
 public:
  ChineseFormatter() {
    // Labels are matched by exact spelling, so both forms of "options" are listed.
    label("Usage", std::string(kUsageLabel));
    label("OPTIONS", std::string(kOptionsLabel));
    label("Options", std::string(kOptionsLabel));
    label("Positionals", std::string(kArgumentsLabel));
    label("SUBCOMMAND", "<" + std::string(kSubcommandsLabel) + ">");
    label("SUBCOMMANDS", "<" + std::string(kSubcommandsLabel) + ">");
  }

  // Subcommands take their help flag (and its group, "Options") over before
  // they take the option defaults, so the group titles are translated here.
  std::string make_group(std::string group, bool is_positional,
                         std::vector<const CLI::Option*> opts) const override {
    // A title without a label comes back unchanged, so a group that already has a Chinese title
    // passes through.
    return CLI::Formatter::make_group(get_label(group), is_positional, std::move(opts));
  }

  std::string make_option(const CLI::Option* opt, bool is_positional) const override {
    return row(make_option_name(opt, is_positional) + make_option_opts(opt), make_option_desc(opt));
  }

  std::string make_option_name(const CLI::Option* opt, bool is_positional) const override {
    return is_positional ? positional_text(*opt) : opt->get_name(false, true);
  }

  // CLI11's English type names (TEXT, UINT) are left out: a value-taking option
  // shows its own placeholder, a required one says so.
  std::string make_option_opts(const CLI::Option* opt) const override {
    // A positional's brackets already show whether it is required, so nothing is added.
    if (opt->get_positional()) return {};
    std::string text;
    if (!opt->get_option_text().empty()) {
      text = " " + opt->get_option_text();
    } else if (!is_flag(*opt)) {
      text = " " + std::string(kValuePlaceholder);
    }
    if (opt->get_required()) text += std::string(kRequiredMark);
    return text;
  }

  std::string make_option_usage(const CLI::Option* opt) const override {
    return positional_text(*opt);
  }

  std::string make_subcommand(const CLI::App* sub) const override {
    return row(sub->get_name(), sub->get_description());
  }
};

const std::shared_ptr<ChineseFormatter>& formatter() {
  // Built on first use and shared, so that help pages and the usage lines under errors come out of
  // the same formatter.
  static const auto instance = std::make_shared<ChineseFormatter>();
  return instance;
}

}  // namespace

std::string command_name(const CLI::App& app) {
  std::string name = app.get_name();
  for (const CLI::App* up = app.get_parent(); up != nullptr; up = up->get_parent()) {
    // Parents are put in front one by one: "backup" becomes "vyr backup".
    name = up->get_name() + " " + name;
  }
  return name;
}

namespace {

// The part of CLI11's text after its first ": " (the names it lists), or empty.
std::string after_colon(std::string_view text) {
  const auto at = text.find(": ");
  return at == std::string_view::npos ? std::string() : std::string(text.substr(at + 2));
}

// The option name CLI11 put before its first ": ", when it is one of `app`'s.
const CLI::Option* named_option(const CLI::App& app, std::string_view text,
                                std::string_view separator) {
  const auto at = text.find(separator);
  // Null also stands for text without the separator; callers then turn to another message.
  if (at == std::string_view::npos) return nullptr;
  return app.get_option_no_throw(std::string(text.substr(0, at)));
}

std::string shown_name(const CLI::Option& opt) {
  return opt.get_positional() ? "<" + opt.get_name(true, false) + ">" : opt.get_name(false, true);
}

std::string with_description(const CLI::Option& opt) {
  const std::string& description = opt.get_description();
  return shown_name(opt) + (description.empty() ? "" : "（" + description + "）");
}

std::string subcommand_names(const CLI::App& app) {
  std::string names;
  // With an empty filter, get_subcommands lists the subcommands defined; without an argument it
  // lists those chosen on the command line.
  for (const CLI::App* sub : app.get_subcommands({})) {
    names += (names.empty() ? "" : "、") + sub->get_name();
  }
  return names;
}

// A word where a subcommand belongs is a mistyped subcommand.
std::optional<std::string> unknown_subcommand(const CLI::App& failing,
                                              const std::vector<std::string>& words) {
  // Applies just where subcommands are on offer and none has been chosen yet.
  if (failing.get_subcommands({}).empty() || !failing.get_subcommands().empty()) return {};
  if (words.empty() || words.front().starts_with('-')) return {};
  return std::string(kUnknownSubcommand) + " " + words.front() + "（" + std::string(kAvailable) +
         subcommand_names(failing) + "）";
}

std::string required_reason(const CLI::App& failing, std::string_view text) {
  // CLI11 raises the same exception for a missing option and a missing subcommand. "A subcommand
  // is required" yields the name "A subcommand", which is no option, so control goes on to the
  // subcommand check.
  if (const CLI::Option* opt = named_option(failing, text, " is required")) {
    return std::string(opt->get_positional() ? kMissingArgument : kMissingOption) + " " +
           with_description(*opt);
  }
  if (failing.get_require_subcommand_min() > 0 && failing.get_subcommands().empty()) {
    // CLI11 checks requirements before leftover words, so a mistyped subcommand arrives here as a
    // missing one; the unread words tell the two apart.
    const std::vector<std::string> words = failing.remaining();
    if (auto unknown = unknown_subcommand(failing, words)) return *unknown;
    if (!words.empty()) {
      std::string listed;
      for (const auto& word : words) listed += (listed.empty() ? "" : " ") + word;
      return std::string(kUnexpectedArguments) + " " + listed;
    }
    return std::string(kNeedSubcommand) + subcommand_names(failing);
  }
  return std::string(kBadArguments);
}

std::string extras_reason(const CLI::App& failing, std::string_view text) {
  const std::string extras = after_colon(text);
  if (extras.empty()) return std::string(kBadArguments);
  // Only the first word can be the mistyped subcommand: "foo bar" is tested as "foo". Without a
  // space, find gives npos and the whole text is taken.
  if (auto unknown = unknown_subcommand(failing, {extras.substr(0, extras.find(' '))})) {
    return *unknown;
  }
  return std::string(kUnexpectedArguments) + " " + extras;
}

}  // namespace

void use_chinese_help(CLI::App& app) {
  app.name("vyr");
  app.formatter(formatter());
  app.set_help_flag("-h,--help", std::string(kHelpFlagText));
  // Subcommands inherit this group, which becomes the title they are listed under.
  app.group(std::string(kSubcommandsLabel));
}

const CLI::App& parsing_app(const CLI::App& app) {
  const CLI::App* at = &app;
  // Goes down one chosen subcommand at a time until a level has none.
  for (auto selected = at->get_subcommands(); !selected.empty(); selected = at->get_subcommands()) {
    at = selected.front();
  }
  return *at;
}

std::string usage_line(const CLI::App& app) {
  // The full name is passed in because a subcommand knows only its own. The line breaks CLI11 adds
  // are cut off, as the caller supplies its own.
  std::string line = formatter()->make_usage(&app, command_name(app));
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return line;
}

std::string parse_error_reason(const CLI::App& failing, const CLI::ParseError& error) {
  // A view into the exception's own text, valid as long as `error` is.
  const std::string_view text = error.what();
  if (dynamic_cast<const CLI::RequiredError*>(&error)) return required_reason(failing, text);
  if (dynamic_cast<const CLI::ExtrasError*>(&error)) return extras_reason(failing, text);
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&error)) {
    if (const CLI::Option* opt = named_option(failing, text, ": ")) {
      // The same exception covers a flag that was given a value and an option that lacks one.
      if (is_flag(*opt)) return std::string(kFlagTakesNoValue) + " " + shown_name(*opt);
      return std::string(kMissingValue) + " " + with_description(*opt);
    }
    return std::string(kBadArguments);
  }
  if (dynamic_cast<const CLI::ConversionError*>(&error)) {
    // "Could not convert: NAME = VALUE" or "NAME: too many inputs for a flag".
    constexpr std::string_view kConvert = "Could not convert: ";
    if (text.starts_with(kConvert)) {
      const std::string rest(text.substr(kConvert.size()));
      // "Could not convert: --n = abc" leaves "--n = abc"; the text before the first " = " is
      // looked up, and the value "abc" starts three characters after it.
      const auto eq = rest.find(" = ");
      if (eq != std::string::npos) {
        if (const CLI::Option* opt = failing.get_option_no_throw(rest.substr(0, eq))) {
          return std::string(kBadValue) + " " + shown_name(*opt) + " = " + rest.substr(eq + 3);
        }
      }
    } else if (const CLI::Option* opt = named_option(failing, text, ": ")) {
      if (is_flag(*opt)) return std::string(kFlagTakesNoValue) + " " + shown_name(*opt);
      return std::string(kBadValue) + " " + shown_name(*opt);
    }
    return std::string(kBadArguments);
  }
  if (dynamic_cast<const CLI::ExcludesError*>(&error)) {
    // "A excludes B": two options that can't be given together.
    constexpr std::string_view kExcludes = " excludes ";
    if (const auto at = text.find(kExcludes); at != std::string_view::npos) {
      // Both names are shown as CLI11 wrote them, without a lookup: "--only excludes --no-plugins"
      // gives "--only 与 --no-plugins".
      return std::string(kOptionsExclude) + " " + std::string(text.substr(0, at)) + " 与 " +
             std::string(text.substr(at + kExcludes.size()));
    }
    return std::string(kBadArguments);
  }
  if (dynamic_cast<const CLI::ValidationError*>(&error)) {
    // "NAME: reason", the reason from one of our own checks.
    if (const CLI::Option* opt = named_option(failing, text, ": ")) {
      return std::string(kBadValue) + " " + shown_name(*opt) + "（" + after_colon(text) + "）";
    }
    return std::string(kBadArguments);
  }
  return std::string(kBadArguments);
}

// Makes the help page's measure available to other files, so tables and help align by the same
// rule.
std::size_t text_width(std::string_view text) { return display_width(text); }

CLI::Validator whole_number_range(unsigned low, unsigned high) {
  const std::string range = std::to_string(low) + " 到 " + std::to_string(high);
  return CLI::Validator(
      [low, high, range](std::string& value) -> std::string {
        unsigned long long n = 0;
        // Nineteen digits are at most 9999999999999999999, which fits in 64 unsigned bits, so
        // stoull can't throw. Signs, spaces and empty text are refused; leading zeros pass. An
        // empty return means the value is accepted.
        bool digits = !value.empty() && value.size() <= 19;
        for (char c : value) {
          if (c < '0' || c > '9') digits = false;
        }
        if (digits) n = std::stoull(value);
        if (!digits || n < low || n > high) return std::string(kWholeNumberFrom) + range;
        return {};
      },
      "");
}

}  // namespace vedo::cli
