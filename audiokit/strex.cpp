/*
 * Helpers for zero-terminated wide text: copying, ASCII case-insensitive comparison, number
 * reading and UTF-8 conversion. The int reader clamps what the long reader returns, and both
 * comparisons share one loop.
 */
#include "strex.h"

#include <climits>

#include "Basekit/mem.h"
#include "Basekit/text.h"
#include "Basekit/trace.h"

BKCHAR* StrExDup(const BKCHAR* text) {
  if (text == nullptr) {
    TRACE_POSITION();
    return nullptr;
  }
  // The count includes the terminator, so the loop below copies it too.
  size_t n = StrExLen(text) + 1;
  auto* copy = static_cast<BKCHAR*>(MEM_ALLOC(static_cast<long>(n * sizeof(BKCHAR))));
  if (copy == nullptr) {
    TRACE_POSITION();
    return nullptr;
  }
  for (size_t i = 0; i < n; ++i) copy[i] = text[i];
  return copy;
}

size_t StrExLen(const BKCHAR* text) { return basekit::WideLen(text); }

static BKCHAR Lower(BKCHAR c) { return (c >= u'A' && c <= u'Z') ? static_cast<BKCHAR>(c - u'A' + u'a') : c; }

int StrExNICmp(const BKCHAR* a, const BKCHAR* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    BKCHAR x = Lower(a[i]), y = Lower(b[i]);
    if (x != y) return x < y ? -1 : 1;
    // Both texts end here, which is why StrExICmp can pass SIZE_MAX as the limit.
    if (x == 0) return 0;
  }
  return 0;
}

int StrExICmp(const BKCHAR* a, const BKCHAR* b) { return StrExNICmp(a, b, SIZE_MAX); }

long StrExToLong(const BKCHAR* text) {
  if (text == nullptr) return 0;
  while (*text == u' ' || (*text >= u'\t' && *text <= u'\r')) ++text;
  bool negative = false;
  if (*text == u'-' || *text == u'+') negative = *text++ == u'-';
  long value = 0;
  // Reading stops at the first non-digit: "80x" gives 80 and "x" gives 0.
  for (; *text >= u'0' && *text <= u'9'; ++text) {
    int digit = *text - u'0';
    // LONG_MAX ends in 7, so when value is LONG_MAX / 10 a digit 7 still fits and an 8 saturates.
    value = value > (LONG_MAX - digit) / 10 ? LONG_MAX : value * 10 + digit;  // saturate, never overflow
  }
  return static_cast<long>(negative ? -value : value);
}

int StrExToInt(const BKCHAR* text) {
  long value = StrExToLong(text);
  return static_cast<int>(value < INT_MIN ? INT_MIN : value > INT_MAX ? INT_MAX : value);
}

void StrExCopy(BKCHAR* dest, const BKCHAR* src, size_t capacity) {
  if (capacity == 0) return;
  size_t i = 0;
  // Leaves room for the terminator: capacity 4 keeps 3 characters.
  for (; i + 1 < capacity && src[i] != 0; ++i) dest[i] = src[i];
  dest[i] = 0;
}

std::u16string StrExFromUtf8(const char* text) { return basekit::FromUtf8(text != nullptr ? text : ""); }

std::string StrExToUtf8(const BKCHAR* text) { return basekit::ToUtf8(text); }
