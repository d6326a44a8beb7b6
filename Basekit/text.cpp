#include <stdio.h>

#include "internal.h"

namespace basekit {

size_t WideLen(const BKCHAR *text) {
  size_t n = 0;
  if (text)
    while (text[n]) ++n;
  return n;
}

// Linux names are bytes, and not every byte string is UTF-8. A byte that is not part of
// valid UTF-8 travels as the lone surrogate U+DC00 + byte and becomes that byte again on
// the way out, so any file name goes through the 16-bit text and back unchanged.
std::string ToUtf8(const BKCHAR *text) {
  std::string out;
  if (!text) return out;
  for (size_t i = 0; text[i]; ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xDC80 && c <= 0xDCFF) {
      out += char(c - 0xDC00);  // an escaped byte
      continue;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;  // any other lone surrogate has no UTF-8 form
    }
    if (c < 0x80) {
      out += char(c);
    } else if (c < 0x800) {
      out += char(0xC0 | (c >> 6));
      out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += char(0xE0 | (c >> 12));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    } else {
      out += char(0xF0 | (c >> 18));
      out += char(0x80 | ((c >> 12) & 0x3F));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::u16string FromUtf8(const std::string &text) {
  std::u16string out;
  const auto *s = reinterpret_cast<const unsigned char *>(text.data());
  size_t n = text.size();
  for (size_t i = 0; i < n;) {
    unsigned char b = s[i];
    char32_t c = 0, least = 0;
    size_t len = 0;
    if (b < 0x80) {
      c = b, len = 1;
    } else if ((b & 0xE0) == 0xC0) {
      c = b & 0x1F, len = 2, least = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
      c = b & 0x0F, len = 3, least = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
      c = b & 0x07, len = 4, least = 0x10000;
    }
    bool ok = len > 0 && i + len <= n;
    for (size_t k = 1; ok && k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) ok = false;
      c = (c << 6) | (s[i + k] & 0x3F);
    }
    // Overlong forms, surrogates and values beyond Unicode are not UTF-8 either.
    if (ok && (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))) ok = false;
    if (!ok) {
      out += char16_t(0xDC00 + b);
      ++i;
      continue;
    }
    if (c >= 0x10000) {
      c -= 0x10000;
      out += char16_t(0xD800 + (c >> 10));
      out += char16_t(0xDC00 + (c & 0x3FF));
    } else {
      out += char16_t(c);
    }
    i += len;
  }
  return out;
}

namespace {

struct Sink {
  BKCHAR *out;
  size_t capacity;
  size_t len = 0;
  void put(BKCHAR c) {
    if (len + 1 < capacity) out[len++] = c;
  }
};

void PutField(Sink &sink, const BKCHAR *body, size_t bodyLen, const char *sign, unsigned width, bool left,
              bool zero) {
  size_t signLen = sign ? 1 : 0;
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

size_t Digits(unsigned long long v, unsigned radix, bool upper, BKCHAR *buf) {
  const char *set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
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

size_t WideFormatV(BKCHAR *out, size_t capacity, const BKCHAR *format, va_list args) {
  if (!out || capacity == 0) return 0;
  Sink sink{out, capacity};
  if (!format) format = u"";
  for (const BKCHAR *p = format; *p; ++p) {
    if (*p != u'%') {
      sink.put(*p);
      continue;
    }
    const BKCHAR *start = p++;
    bool left = false, zero = false;
    for (;; ++p) {
      if (*p == u'-') left = true;
      else if (*p == u'0') zero = true;
      else break;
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
        const BKCHAR *s = va_arg(args, const BKCHAR *);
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
        for (const BKCHAR *q = start; q <= p && *q; ++q) sink.put(*q);
        if (!*p) --p;
        break;
    }
  }
  out[sink.len] = 0;
  return sink.len;
}

size_t WideFormat(BKCHAR *out, size_t capacity, const BKCHAR *format, ...) {
  va_list args;
  va_start(args, format);
  size_t n = WideFormatV(out, capacity, format, args);
  va_end(args);
  return n;
}

}  // namespace basekit

static char g_module;
extern "C" void *BasekitModuleHandle(void) { return &g_module; }
