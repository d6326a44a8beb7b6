/*
 * Formats 16-bit text into a caller's buffer with a small set of printf conversions. WideFormatV
 * walks the format, turns integers into characters with Digits and pads them with PutField, while
 * every character goes through one Sink that drops what does not fit. The result is cut rather
 * than overrun, and the returned length counts the units stored, not those the full text would
 * need.
 */
#include <stdio.h>

#include "internal.h"

namespace basekit {

namespace {

struct Sink {
  BKCHAR* out;
  size_t capacity;
  size_t len = 0;
  void put(BKCHAR c) {
    // One unit stays free for the terminating zero: a capacity of 4 stores at most 3 characters.
    if (len + 1 < capacity) out[len++] = c;
  }
};

void PutField(Sink& sink, const BKCHAR* body, size_t bodyLen, const char* sign, unsigned width, bool left, bool zero) {
  size_t signLen = sign ? 1 : 0;
  // The sign counts toward the width, and the comparison comes first because the unsigned
  // subtraction would wrap. For -42 with "%06d" the pad is 6 - 2 - 1 = 3, which gives "-00042".
  size_t pad = width > bodyLen + signLen ? width - bodyLen - signLen : 0;
  if (!left && !zero)
    for (size_t i = 0; i < pad; ++i) sink.put(u' ');
  if (sign) sink.put(BKCHAR(*sign));
  if (!left && zero)
    for (size_t i = 0; i < pad; ++i) sink.put(u'0');
  for (size_t i = 0; i < bodyLen; ++i) sink.put(body[i]);
  if (left)
    for (size_t i = 0; i < pad; ++i) sink.put(u' ');
}

// Collects the digits lowest first and then reverses them into buf, without a terminator. The loop
// body runs once even for 0, so zero gives "0".
size_t Digits(unsigned long long v, unsigned radix, bool upper, BKCHAR* buf) {
  const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  BKCHAR tmp[32];
  size_t n = 0;
  do {
    tmp[n++] = BKCHAR(set[v % radix]);
    v /= radix;
  } while (v);
  for (size_t i = 0; i < n; ++i) buf[i] = tmp[n - 1 - i];
  return n;
}

}  // namespace

size_t WideFormatV(BKCHAR* out, size_t capacity, const BKCHAR* format, va_list args) {
  if (!out || capacity == 0) return 0;
  Sink sink{out, capacity};
  if (!format) format = u"";
  for (const BKCHAR* p = format; *p; ++p) {
    if (*p != u'%') {
      sink.put(*p);
      continue;
    }
    const BKCHAR* start = p++;
    bool left = false, zero = false;
    for (;; ++p) {
      if (*p == u'-')
        left = true;
      else if (*p == u'0')
        zero = true;
      else
        break;
    }
    unsigned width = 0;
    while (*p >= u'0' && *p <= u'9') width = width * 10 + unsigned(*p++ - u'0');
    if (width > 1024) width = 1024;
    bool isLong = false;
    if (*p == u'l') isLong = true, ++p;
    BKCHAR buf[32];
    switch (*p) {
      case u'%':
        sink.put(u'%');
        break;
      case u's': {
        const BKCHAR* s = va_arg(args, const BKCHAR*);
        if (!s) s = u"(null)";
        PutField(sink, s, WideLen(s), nullptr, width, left, false);
        break;
      }
      case u'c': {
        BKCHAR c = BKCHAR(va_arg(args, int));
        PutField(sink, &c, 1, nullptr, width, left, false);
        break;
      }
      case u'd':
      case u'i': {
        long long v = isLong ? va_arg(args, long) : va_arg(args, int);
        // Negating in unsigned arithmetic gives the right magnitude for the smallest value too,
        // where a signed negation would overflow.
        unsigned long long mag = v < 0 ? 0ULL - (unsigned long long)v : (unsigned long long)v;
        size_t n = Digits(mag, 10, false, buf);
        PutField(sink, buf, n, v < 0 ? "-" : nullptr, width, left, zero);
        break;
      }
      case u'u':
      case u'x':
      case u'X': {
        unsigned long long v = isLong ? va_arg(args, unsigned long) : va_arg(args, unsigned);
        size_t n = Digits(v, *p == u'u' ? 10 : 16, *p == u'X', buf);
        PutField(sink, buf, n, nullptr, width, left, zero);
        break;
      }
      default:
        // Not a conversion we know: show it as written, and stop at the end of the format.
        for (const BKCHAR* q = start; q <= p && *q; ++q) sink.put(*q);
        // Steps back so that the loop's own ++p lands on the terminator again and not beyond it.
        if (!*p) --p;
        break;
    }
  }
  out[sink.len] = 0;
  return sink.len;
}

size_t WideFormat(BKCHAR* out, size_t capacity, const BKCHAR* format, ...) {
  va_list args;
  va_start(args, format);
  size_t n = WideFormatV(out, capacity, format, args);
  va_end(args);
  return n;
}

}  // namespace basekit

// Only the address matters: it is a non-null value that TraceInit accepts as a module.
static char g_module;
extern "C" void* BasekitModuleHandle(void) { return &g_module; }
