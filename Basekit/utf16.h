// UTF-16 text and the byte strings of Linux names, both ways, for every library of the kit.
#pragma once

#include <string>

namespace basekit {

// A byte that is not part of valid UTF-8 travels as the lone surrogate U+DC00 + byte, so
// any file name goes through the 16-bit text and back unchanged; any other lone surrogate
// becomes U+FFFD.
std::string ToUtf8(const char16_t *text);
std::u16string FromUtf8(const std::string &text);

}  // namespace basekit
