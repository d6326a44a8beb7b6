// 16-bit text and UTF-8, for the library's users as well as for itself.
#pragma once
#include <string>

#include "basekit.h"

namespace basekit {

// Length in 16-bit units up to the terminating zero; 0 for null.
size_t WideLen(const BKCHAR *text);
// A byte that is not part of valid UTF-8 travels as U+DC00 + byte and comes back as
// that byte, so any file name survives the round trip.
std::string ToUtf8(const BKCHAR *text);
std::u16string FromUtf8(const std::string &text);

}  // namespace basekit
