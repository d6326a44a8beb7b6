/*
 * Converts between UTF-16 and UTF-8 and checks UTF-8 for validity. FromUtf8 and IsValidUtf8 both
 * rest on DecodeOne, so they agree on which bytes are valid. With BadText::Escape, FromUtf8 turns
 * each undecodable byte into a lone low surrogate, and ToUtf8 turns that surrogate back into the
 * byte. Nothing is kept between calls.
 */
#include <cstdint>

#include "text.h"

namespace basekit {
namespace {

// The code point of the UTF-8 sequence at s[i] and its length, or 0 when the bytes there
// are not UTF-8 (overlong forms, surrogates and values beyond Unicode included).
size_t DecodeOne(std::string_view s, size_t i, char32_t& c) {
  const auto b = static_cast<unsigned char>(s[i]);
  // The smallest value that needs this many bytes. The bytes C0 80 decode to 0, which is below
  // 0x80, so the overlong form is refused.
  char32_t least = 0;
  size_t len = 0;
  if (b < 0x80) {
    c = b, len = 1;
  } else if ((b & 0xE0) == 0xC0) {
    c = b & 0x1Fu, len = 2, least = 0x80;
  } else if ((b & 0xF0) == 0xE0) {
    c = b & 0x0Fu, len = 3, least = 0x800;
  } else if ((b & 0xF8) == 0xF0) {
    c = b & 0x07u, len = 4, least = 0x10000;
  }
  // A stray continuation byte leaves len at 0. The size test keeps the loop below from reading
  // past the end of a cut sequence.
  if (len == 0 || i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    const auto d = static_cast<unsigned char>(s[i + k]);
    if ((d & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 through 0x82 to 0x20AC.
    c = (c << 6) | (d & 0x3Fu);
  }
  if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  return len;
}

}  // namespace

size_t WideLen(const char16_t* text) {
  size_t n = 0;
  if (text)
    while (text[n]) ++n;
  return n;
}

std::string ToUtf8(std::u16string_view text, BadText bad) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. Pairs are tested before escapes,
      // so the low half of a real pair is not taken for an escaped byte.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00u);
      ++i;
    } else if (bad == BadText::Escape && c >= 0xDC80 && c <= 0xDCFF) {
      // The range starts at U+DC80 because bytes below 0x80 are valid by themselves and are not
      // escaped by FromUtf8.
      out += static_cast<char>(c - 0xDC00);  // an escaped byte
      continue;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;  // any other lone surrogate has no UTF-8 form
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Stops at the first zero, whereas the view overload converts zeros inside the text as well.
std::string ToUtf8(const char16_t* text) { return text ? ToUtf8(std::u16string_view(text)) : std::string(); }

std::u16string FromUtf8(std::string_view text, BadText bad) {
  std::u16string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    char32_t c = 0;
    const size_t len = DecodeOne(text, i, c);
    if (len == 0) {
      const auto b = static_cast<unsigned char>(text[i]);
      out += bad == BadText::Escape ? static_cast<char16_t>(0xDC00 + b) : u'\uFFFD';
      // Skips one byte only, so decoding resumes at the very next one: a cut E2 82 becomes two
      // units, U+DCE2 and U+DC82.
      ++i;
      continue;
    }
    if (c >= 0x10000) {
      // Splits the 20 bits left after the subtraction into two halves of ten, the reverse of the
      // pair arithmetic in ToUtf8.
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
    i += len;
  }
  return out;
}

bool IsValidUtf8(std::string_view text) {
  char32_t c = 0;
  for (size_t i = 0, len; i < text.size(); i += len)
    if ((len = DecodeOne(text, i, c)) == 0) return false;
  return true;
}

}  // namespace basekit
