#include "environment/extension_source.h"

#include <array>
#include <cctype>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "core/text.h"
#include "platform/text_codec.h"

namespace vedo::env {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kRegistrationClass = "SketchupExtension";
constexpr std::array<std::string_view, 4> kFields = {"version", "creator", "description",
                                                     "copyright"};

// How many leading bytes of `bytes` are well-formed UTF-8, sequence by
// sequence (is_valid_utf8 stays the one definition of well-formed).
std::size_t utf8_prefix_length(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    const std::size_t n = c < 0x80 ? 1 : c < 0xC2 ? 0 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : c < 0xF5 ? 4 : 0;
    if (n == 0 || n > bytes.size() - i || !is_valid_utf8(bytes.substr(i, n))) break;
    i += n;
  }
  return i;
}

// ---- tokens ----------------------------------------------------------------

enum class Kind { ident, string, number, punct, newline, other };

struct Token {
  Kind kind;
  /// The token as written (a view of the source), except for strings.
  std::string_view text;
  /// For strings: the value, escapes applied.
  std::string value;
  /// For strings: `value` is the literal's whole value (no interpolation,
  /// no percent or heredoc form, closed before the end of the file).
  bool literal = false;
};

bool ident_start(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80;
}
bool ident_char(unsigned char c) { return ident_start(c) || (c >= '0' && c <= '9'); }
bool digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool operator_char(char c) { return std::string_view("=!<>~+-*/%&|^").find(c) != std::string_view::npos; }

void append_code_point(std::string& out, std::uint32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Splits Ruby text into the few kinds of token the registration is read
// from. Comments, regular expressions, percent literals and heredocs are
// recognised only so that the quotes inside them are not taken for strings.
class Lexer {
 public:
  explicit Lexer(std::string_view s) : s_(s) {}

  std::vector<Token> run() {
    at_line_start_ = true;
    tokens_.reserve(s_.size() / 4);
    while (i_ < s_.size()) {
      if (at_line_start_ && line_start()) continue;
      at_line_start_ = false;
      const char c = s_[i_];
      if (c == '\n') {
        newline();
      } else if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
        ++i_;
      } else if (c == '\\' && i_ + 1 < s_.size() && s_[i_ + 1] == '\n') {
        i_ += 2;  // a continued line
      } else if (c == '#') {
        while (i_ < s_.size() && s_[i_] != '\n') ++i_;
      } else if (c == '"' || c == '`') {
        ++i_;
        push_string(double_quoted(c), c == '"');
      } else if (c == '\'') {
        ++i_;
        push_string(single_quoted(), true);
      } else if (c == '%' && !after_value() && percent_literal()) {
      } else if (c == '/' && !after_value()) {
        skip_delimited('/', '/');
        push(Kind::other, "/regexp/");
      } else if (c == '<' && s_.substr(i_).starts_with("<<") && !after_value() && heredoc()) {
      } else if (c == '?' && !after_value() && i_ + 1 < s_.size() && s_[i_ + 1] != ' ') {
        i_ += (s_[i_ + 1] == '\\' && i_ + 2 < s_.size()) ? 3 : 2;  // a character literal
        push(Kind::other, "?c");
      } else if (c == ':' && i_ + 1 < s_.size() && s_[i_ + 1] == ':') {
        i_ += 2;
        push(Kind::punct, "::");
      } else if (c == ':' && i_ + 1 < s_.size() && (s_[i_ + 1] == '"' || s_[i_ + 1] == '\'')) {
        const char q = s_[i_ + 1];
        i_ += 2;
        if (q == '"') double_quoted('"'); else single_quoted();
        push(Kind::other, ":sym");
      } else if (ident_start(static_cast<unsigned char>(c)) || c == '@' || c == '$') {
        identifier();
      } else if (digit(static_cast<unsigned char>(c))) {
        number();
      } else if (operator_char(c)) {
        const std::size_t start = i_;
        while (i_ < s_.size() && operator_char(s_[i_])) ++i_;
        push(Kind::punct, s_.substr(start, i_ - start));
      } else {
        push(Kind::punct, s_.substr(i_++, 1));
      }
    }
    return std::move(tokens_);
  }

 private:
  // Block comments and the end marker, which Ruby knows only at a line's start.
  bool line_start() {
    const std::string_view rest = s_.substr(i_);
    if (rest.starts_with("=begin") && (rest.size() == 6 || std::isspace(static_cast<unsigned char>(rest[6])))) {
      while (i_ < s_.size()) {
        const std::size_t eol = s_.find('\n', i_);
        const std::string_view line = s_.substr(i_, eol == std::string_view::npos ? eol : eol - i_);
        i_ = eol == std::string_view::npos ? s_.size() : eol + 1;
        if (line.starts_with("=end")) break;
      }
      return true;
    }
    if (rest.starts_with("__END__") && (rest.size() == 7 || rest[7] == '\n' || rest[7] == '\r')) {
      i_ = s_.size();
      return true;
    }
    return false;
  }

  void newline() {
    ++i_;
    at_line_start_ = true;
    // Heredoc bodies start on the line after the one that opened them.
    for (const auto& [terminator, indented] : heredocs_) {
      while (i_ < s_.size()) {
        const std::size_t eol = s_.find('\n', i_);
        std::string_view line = s_.substr(i_, eol == std::string_view::npos ? eol : eol - i_);
        i_ = eol == std::string_view::npos ? s_.size() : eol + 1;
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (indented) {
          while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        }
        if (line == terminator) break;
      }
    }
    heredocs_.clear();
    if (tokens_.empty() || tokens_.back().kind != Kind::newline) push(Kind::newline, "\n");
  }

  void push(Kind kind, std::string_view text) { tokens_.push_back({kind, text, {}, false}); }
  void push_string(std::pair<std::string, bool> value, bool may_be_literal) {
    tokens_.push_back({Kind::string, {}, std::move(value.first), may_be_literal && value.second});
  }

  // Whether the token before ends an operand: then "/", "%", "?" and "<<" are
  // operators rather than the start of a literal.
  bool after_value() const {
    if (tokens_.empty()) return false;
    const Token& t = tokens_.back();
    switch (t.kind) {
      case Kind::string:
      case Kind::number:
        return true;
      case Kind::ident: {
        static constexpr std::array<std::string_view, 12> kKeywords = {
            "if", "unless", "while", "until", "and", "or", "not", "return", "when", "puts", "then", "do"};
        for (const auto k : kKeywords) {
          if (t.text == k) return false;
        }
        return true;
      }
      case Kind::punct:
        return t.text == ")" || t.text == "]" || t.text == "}";
      default:
        return false;
    }
  }

  void identifier() {
    const std::size_t start = i_;
    while (i_ < s_.size() && (s_[i_] == '@' || s_[i_] == '$')) ++i_;
    while (i_ < s_.size() && ident_char(static_cast<unsigned char>(s_[i_]))) ++i_;
    // "defined?", "save!" (but not "x!=" or "a?b:c" written without spaces)
    if (i_ + 1 < s_.size() && (s_[i_] == '?' || s_[i_] == '!') && s_[i_ + 1] != '=' &&
        !ident_char(static_cast<unsigned char>(s_[i_ + 1]))) {
      ++i_;
    }
    if (i_ == start) ++i_;  // a lone sigil
    push(Kind::ident, s_.substr(start, i_ - start));
  }

  void number() {
    const std::size_t start = i_;
    while (i_ < s_.size()) {
      const auto c = static_cast<unsigned char>(s_[i_]);
      if (ident_char(c) || (c == '.' && i_ + 1 < s_.size() && digit(static_cast<unsigned char>(s_[i_ + 1])))) {
        ++i_;
      } else {
        break;
      }
    }
    push(Kind::number, s_.substr(start, i_ - start));
  }

  // The value of a double-quoted string whose opening quote is behind; false
  // with it when it interpolates or never closes.
  std::pair<std::string, bool> double_quoted(char quote) {
    std::string out;
    bool literal = true;
    while (true) {
      if (i_ >= s_.size()) return {out, false};
      const char c = s_[i_++];
      if (c == quote) return {out, literal};
      if (c == '#' && i_ < s_.size() && (s_[i_] == '{' || s_[i_] == '@' || s_[i_] == '$')) {
        literal = false;
        if (s_[i_] == '{') skip_interpolation();
        continue;
      }
      if (c != '\\') {
        out += c;
        continue;
      }
      if (i_ >= s_.size()) return {out, false};
      escape(out);
    }
  }

  void escape(std::string& out) {
    const char e = s_[i_++];
    switch (e) {
      case 'n': out += '\n'; return;
      case 't': out += '\t'; return;
      case 'r': out += '\r'; return;
      case 's': out += ' '; return;
      case 'e': out += '\x1B'; return;
      case 'a': out += '\a'; return;
      case 'b': out += '\b'; return;
      case 'f': out += '\f'; return;
      case 'v': out += '\v'; return;
      case '\n': return;  // a line continued inside the string
      case 'x': {
        int value = 0, n = 0;
        while (n < 2 && i_ < s_.size() && hex_value(s_[i_]) >= 0) value = value * 16 + hex_value(s_[i_++]), ++n;
        out += static_cast<char>(value);
        return;
      }
      case 'u': {
        if (i_ < s_.size() && s_[i_] == '{') {
          ++i_;
          while (i_ < s_.size() && s_[i_] != '}') {
            if (s_[i_] == ' ') { ++i_; continue; }
            std::uint32_t cp = 0;
            int n = 0;
            while (i_ < s_.size() && hex_value(s_[i_]) >= 0 && n < 6) cp = cp * 16 + hex_value(s_[i_++]), ++n;
            if (n == 0) break;
            append_code_point(out, cp);
          }
          if (i_ < s_.size() && s_[i_] == '}') ++i_;
          return;
        }
        std::uint32_t cp = 0;
        for (int n = 0; n < 4 && i_ < s_.size() && hex_value(s_[i_]) >= 0; ++n) cp = cp * 16 + hex_value(s_[i_++]);
        append_code_point(out, cp);
        return;
      }
      default:
        if (e >= '0' && e <= '7') {
          int value = e - '0';
          for (int n = 1; n < 3 && i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '7'; ++n) value = value * 8 + (s_[i_++] - '0');
          out += static_cast<char>(value & 0xFF);
          return;
        }
        out += e;  // \" \\ \# and any other character stand for themselves
    }
  }

  void skip_interpolation() {
    ++i_;  // the "{"
    int depth = 1;
    while (i_ < s_.size() && depth > 0) {
      const char c = s_[i_++];
      if (c == '{') ++depth;
      if (c == '}') --depth;
      if (c == '\\' && i_ < s_.size()) ++i_;
    }
  }

  std::pair<std::string, bool> single_quoted() {
    std::string out;
    while (true) {
      if (i_ >= s_.size()) return {out, false};
      const char c = s_[i_++];
      if (c == '\'') return {out, true};
      if (c == '\\' && i_ < s_.size() && (s_[i_] == '\\' || s_[i_] == '\'')) {
        out += s_[i_++];
        continue;
      }
      out += c;
    }
  }

  // Skips from the opening delimiter at i_ to its match; brackets nest.
  void skip_delimited(char open, char close) {
    ++i_;
    int depth = 1;
    while (i_ < s_.size()) {
      const char c = s_[i_++];
      if (c == '\\' && i_ < s_.size()) {
        ++i_;
      } else if (c == close && --depth == 0) {
        return;
      } else if (c == open && open != close) {
        ++depth;
      }
    }
  }

  // %q(...), %Q[...], %w{...}, %(...) and the like: values that are never
  // taken, read over whole.
  bool percent_literal() {
    std::size_t j = i_ + 1;
    if (j < s_.size() && std::string_view("qQwWiIrsx").find(s_[j]) != std::string_view::npos) ++j;
    if (j >= s_.size()) return false;
    const char open = s_[j];
    static constexpr std::string_view kOpen = "([{<", kClose = ")]}>";
    const auto bracket = kOpen.find(open);
    const bool punctuation = std::ispunct(static_cast<unsigned char>(open)) != 0;
    if (bracket == std::string_view::npos && !punctuation) return false;
    i_ = j;
    skip_delimited(open, bracket == std::string_view::npos ? open : kClose[bracket]);
    push_string({{}, false}, false);
    return true;
  }

  bool heredoc() {
    std::size_t j = i_ + 2;
    bool indented = false;
    if (j < s_.size() && (s_[j] == '~' || s_[j] == '-')) indented = true, ++j;
    std::string terminator;
    if (j < s_.size() && (s_[j] == '\'' || s_[j] == '"' || s_[j] == '`')) {
      const std::size_t end = s_.find(s_[j], j + 1);
      if (end == std::string_view::npos || s_.find('\n', j) < end) return false;
      terminator = s_.substr(j + 1, end - j - 1);
      j = end + 1;
    } else {
      const std::size_t start = j;
      while (j < s_.size() && ident_char(static_cast<unsigned char>(s_[j]))) ++j;
      terminator = s_.substr(start, j - start);
    }
    if (terminator.empty()) return false;
    i_ = j;
    heredocs_.emplace_back(std::move(terminator), indented);
    push_string({{}, false}, false);
    return true;
  }

  std::string_view s_;
  std::size_t i_ = 0;
  bool at_line_start_ = true;
  std::vector<Token> tokens_;
  std::vector<std::pair<std::string, bool>> heredocs_;
};

// ---- reading the tokens ----------------------------------------------------

bool is_punct(const std::vector<Token>& t, std::size_t i, std::string_view text) {
  return i < t.size() && t[i].kind == Kind::punct && t[i].text == text;
}
bool is_ident(const std::vector<Token>& t, std::size_t i, std::string_view text) {
  return i < t.size() && t[i].kind == Kind::ident && t[i].text == text;
}

// Whether a statement or an argument ends at token i: nothing follows the
// value that could change it.
bool ends_value(const std::vector<Token>& t, std::size_t i, bool in_arguments) {
  if (i >= t.size() || t[i].kind == Kind::newline || is_punct(t, i, ";") || is_ident(t, i, "end") ||
      is_punct(t, i, "}")) {
    return true;
  }
  return in_arguments && (is_punct(t, i, ",") || is_punct(t, i, ")"));
}

// The string literal at token i when it is the whole value there (".freeze"
// may follow); nothing for any other expression.
std::optional<std::string> literal_at(const std::vector<Token>& t, std::size_t i, bool in_arguments,
                                      std::size_t* next = nullptr) {
  if (i >= t.size() || t[i].kind != Kind::string || !t[i].literal) return std::nullopt;
  std::size_t j = i + 1;
  if (is_punct(t, j, ".") && is_ident(t, j + 1, "freeze")) j += 2;
  if (!ends_value(t, j, in_arguments)) return std::nullopt;
  if (next != nullptr) *next = j;
  return t[i].value;
}

// From token i, the index just past one argument: at the "," or ")" that
// ends it at the outermost level, or at the line's end.
std::size_t skip_argument(const std::vector<Token>& t, std::size_t i) {
  int depth = 0;
  for (; i < t.size(); ++i) {
    if (t[i].kind == Kind::newline && depth == 0) return i;
    if (t[i].kind != Kind::punct) continue;
    const std::string_view p = t[i].text;
    if (depth == 0 && (p == "," || p == ")")) return i;
    if (p == "(" || p == "[" || p == "{") ++depth;
    if ((p == ")" || p == "]" || p == "}") && depth > 0) --depth;
  }
  return i;
}

std::string clean_text(std::string_view raw) {
  std::string text = sanitize_utf8(raw);
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if ((u < 0x20 && c != '\t' && c != '\n') || u == 0x7F) continue;
    out += c;
  }
  return out;
}

}  // namespace

std::string decode_ruby_source(std::string_view bytes) {
  if (bytes.starts_with(kByteOrderMark)) return sanitize_utf8(bytes.substr(kByteOrderMark.size()));
  if (is_valid_utf8(bytes)) return std::string(bytes);
  platform::DecodedText gb = platform::gb18030_to_utf8(bytes);
  if (gb.consumed == bytes.size()) return std::move(gb.utf8);
  const std::size_t utf8 = utf8_prefix_length(bytes);
  if (utf8 >= gb.consumed) return std::string(bytes.substr(0, utf8));
  return std::move(gb.utf8);
}

ExtensionSource read_extension_source(std::string_view source) {
  ExtensionSource out;
  // Most root files are plain scripts: without the class's name there is
  // nothing to read, and the tokens need not be made.
  if (source.find(kRegistrationClass) == std::string_view::npos) return out;
  const std::vector<Token> t = Lexer(source).run();
  std::string holder;  // the variable or constant the new object is assigned to
  // Each field's last assignment per receiver name; nullopt when it was no literal.
  std::map<std::pair<std::string, std::string_view>, std::optional<std::string>> fields;

  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i].kind != Kind::ident) continue;
    const bool method_call = i > 0 && is_punct(t, i - 1, ".");
    if (!out.registers && !method_call && t[i].text == kRegistrationClass && is_punct(t, i + 1, ".") &&
        is_ident(t, i + 2, "new")) {
      out.registers = true;
      std::size_t k = i;
      if (k > 0 && is_punct(t, k - 1, "::")) --k;
      if (k >= 2 && is_punct(t, k - 1, "=") && t[k - 2].kind == Kind::ident) holder = t[k - 2].text;
      std::size_t j = i + 3;
      if (is_punct(t, j, "(")) {
        ++j;
        while (j < t.size() && t[j].kind == Kind::newline) ++j;
      }
      out.name = literal_at(t, j, true);
      j = skip_argument(t, j);
      if (is_punct(t, j, ",")) {
        ++j;
        while (j < t.size() && t[j].kind == Kind::newline) ++j;
        out.loader = literal_at(t, j, true);
      }
      continue;
    }
    // RECEIVER.field = value, the receiver not itself a method's result.
    if (method_call || !is_punct(t, i + 1, ".") || !is_punct(t, i + 3, "=") ||
        i + 2 >= t.size() || t[i + 2].kind != Kind::ident) {
      continue;
    }
    for (const auto field : kFields) {
      if (t[i + 2].text == field) fields[{std::string(t[i].text), field}] = literal_at(t, i + 4, false);
    }
  }

  if (!holder.empty()) {
    std::array<std::optional<std::string>*, 4> slots = {&out.version, &out.creator, &out.description,
                                                         &out.copyright};
    for (std::size_t f = 0; f < kFields.size(); ++f) {
      const auto found = fields.find({holder, kFields[f]});
      if (found != fields.end() && found->second) *slots[f] = clean_text(*found->second);
    }
  }
  if (out.name) out.name = clean_text(*out.name);
  if (out.loader) out.loader = clean_text(*out.loader);
  return out;
}

}  // namespace vedo::env
