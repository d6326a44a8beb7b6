// 16-bit text and UTF-8, for both programs of the kit and their libraries.
#pragma once
#include <string>
#include <string_view>

namespace basekit {

// Length in 16-bit units up to the terminating zero; 0 for null.
size_t WideLen(const char16_t* text);

// What becomes of text that has no form on the other side.
enum class BadText {
  // A byte that is not part of valid UTF-8 travels as U+DC00 + byte and comes back as that
  // byte, so any file name survives the round trip.
  Escape,
  // U+FFFD, for text that people read.
  Replace,
};

std::string ToUtf8(std::u16string_view text, BadText bad = BadText::Escape);
std::string ToUtf8(const char16_t* text);  // null gives ""
std::u16string FromUtf8(std::string_view text, BadText bad = BadText::Escape);
// Well-formed UTF-8: no stray or missing continuation bytes, no overlong forms, no
// surrogates, nothing past U+10FFFF.
bool IsValidUtf8(std::string_view text);

}  // namespace basekit
