/*
 * Decodes and encodes UTF-8 by hand, and builds validation, repair, UTF-16 and path conversion and
 * caseless matching on that. One decoder serves all the UTF-8 readers: it moves the caller's index
 * forward and reports through a flag whether the bytes were well formed, so each caller decides
 * whether to stop or to carry on with U+FFFD. The functions named ascii_ work on single bytes
 * instead and leave everything outside A to Z alone.
 */
#include "core/text.h"

#include <type_traits>

namespace vedo {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at `i`; on an ill-formed sequence returns U+FFFD and
// advances over the maximal subpart, as the Unicode standard recommends.
char32_t decode_one(std::string_view s, std::size_t& i, bool& ok) {
  // `i` must be inside `s`. Every path below moves it by at least one byte, which is what ends the
  // callers' loops.
  const auto b0 = static_cast<unsigned char>(s[i]);
  ok = true;
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int need = 0;
  char32_t cp = 0;
  // The range allowed for the second byte. Narrowing it rejects overlong forms (after E0 and F0),
  // surrogates (after ED) and values above U+10FFFF (after F4).
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    // Continuation bytes, C0, C1 and F5 to FF can't start a character, so each is replaced on its
    // own.
    ++i;
    ok = false;
    return kReplacement;
  }
  ++i;
  for (int k = 0; k < need; ++k) {
    if (i >= s.size()) {
      ok = false;
      return kReplacement;
    }
    const auto b = static_cast<unsigned char>(s[i]);
    // The byte that doesn't fit is not consumed, as it may start the next character: E5 followed
    // by "a" gives U+FFFD and then "a".
    if (b < lo || b > hi) {
      ok = false;
      return kReplacement;
    }
    lo = 0x80;
    hi = 0xBF;
    // E5 BC A0 builds up as 0x5, 0x17C, 0x5F20.
    cp = (cp << 6) | (b & 0x3F);
    ++i;
  }
  return cp;
}

// Doesn't check `cp`: callers must pass no surrogate and nothing above U+10FFFF. U+FFFD comes out
// as EF BF BD.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  bool ok = true;
  while (i < bytes.size()) {
    decode_one(bytes, i, ok);
    // The flag decides, not the returned value, because a U+FFFD properly written in the text is
    // valid.
    if (!ok) return false;
  }
  return true;
}

std::string sanitize_utf8(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  std::size_t i = 0;
  bool ok = true;
  while (i < bytes.size()) append_utf8(out, decode_one(bytes, i, ok));
  return out;
}

std::u16string utf8_to_utf16(std::string_view text) {
  std::u16string out;
  // Enough for any input: no sequence yields more UTF-16 units than it has bytes, and four bytes
  // yield two.
  out.reserve(text.size());
  std::size_t i = 0;
  bool ok = true;
  while (i < text.size()) {
    char32_t cp = decode_one(text, i, ok);
    if (cp >= 0x10000) {
      // U+1F600 leaves 0xF600, whose upper bits give D83D and whose lower ten give DE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

std::string utf16_to_utf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size() * 3 / 2);
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t cp = text[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      // The low half was used up with the high one; without this step it would be read again as
      // unpaired.
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = kReplacement;
    }
    append_utf8(out, cp);
  }
  return out;
}

std::string path_to_utf8(const std::filesystem::path& path) {
  // This is no template, so both branches must compile on every platform even though only one
  // runs.
  if constexpr (std::is_same_v<std::filesystem::path::value_type, wchar_t>) {
    const auto& w = path.native();
    return utf16_to_utf8(
        std::u16string_view(reinterpret_cast<const char16_t*>(w.data()), w.size()));
  } else {
    return sanitize_utf8(path.string());
  }
}

bool path_is_unicode(const std::filesystem::path& path) {
  if constexpr (std::is_same_v<std::filesystem::path::value_type, wchar_t>) {
    const auto& w = path.native();
    const std::u16string_view u(reinterpret_cast<const char16_t*>(w.data()), w.size());
    // An unpaired surrogate comes back as U+FFFD and so differs from the original, while a real
    // U+FFFD in the name survives the round trip.
    return utf8_to_utf16(utf16_to_utf8(u)) == u;
  } else {
    return is_valid_utf8(path.string());
  }
}

std::filesystem::path utf8_to_path(std::string_view text) {
  if constexpr (std::is_same_v<std::filesystem::path::value_type, wchar_t>) {
    const std::u16string u = utf8_to_utf16(text);
    return std::filesystem::path(std::wstring(u.begin(), u.end()));
  } else {
    // The bytes pass unchanged here; ill-formed ones are not replaced as they are in the branch
    // above.
    return std::filesystem::path(std::string(text));
  }
}

std::string failure_text(std::string_view step, std::string_view reason) {
  std::string out;
  out.reserve(step.size() + 1 + reason.size());
  out.append(step);
  out += ' ';
  out.append(reason);
  return out;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool ascii_equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

bool ascii_ends_with_ignoring_case(std::string_view text, std::string_view suffix) {
  // The length is compared first, since the subtraction would wrap around for a suffix longer than
  // the text.
  return text.size() >= suffix.size() &&
         ascii_equals_ignoring_case(text.substr(text.size() - suffix.size()), suffix);
}

// The result can differ in length from `text`, so positions don't carry over: the Kelvin sign
// shrinks from three bytes to one, and U+0130 grows from two to three.
std::string to_lower_for_match(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  bool ok = true;
  while (i < text.size()) {
    const std::size_t start = i;
    const char32_t cp = decode_one(text, i, ok);
    if (cp >= 'A' && cp <= 'Z') {
      out.push_back(static_cast<char>(cp - 'A' + 'a'));
    } else if (cp == 0x212A) {  // KELVIN SIGN lower-cases to ASCII k
      out.push_back('k');
    } else if (cp == 0x0130) {  // LATIN CAPITAL I WITH DOT ABOVE: i + combining dot
      out += "i\xCC\x87";
    } else if (ok) {
      out.append(text.substr(start, i - start));
    } else {
      append_utf8(out, kReplacement);
    }
  }
  return out;
}

}  // namespace vedo
