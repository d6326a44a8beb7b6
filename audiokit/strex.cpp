#include "strex.h"

#include <climits>

#include "Basekit/mem.h"
#include "Basekit/trace.h"

BKCHAR *StrExDup(const BKCHAR *text) {
  if (text == nullptr) {
    TRACE_POSITION();
    return nullptr;
  }
  size_t n = StrExLen(text) + 1;
  auto *copy = static_cast<BKCHAR *>(MEM_ALLOC(static_cast<long>(n * sizeof(BKCHAR))));
  if (copy == nullptr) {
    TRACE_POSITION();
    return nullptr;
  }
  for (size_t i = 0; i < n; ++i) copy[i] = text[i];
  return copy;
}

size_t StrExLen(const BKCHAR *text) {
  size_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

static BKCHAR Lower(BKCHAR c) { return (c >= u'A' && c <= u'Z') ? static_cast<BKCHAR>(c - u'A' + u'a') : c; }

int StrExNICmp(const BKCHAR *a, const BKCHAR *b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    BKCHAR x = Lower(a[i]), y = Lower(b[i]);
    if (x != y) return x < y ? -1 : 1;
    if (x == 0) return 0;
  }
  return 0;
}

int StrExICmp(const BKCHAR *a, const BKCHAR *b) { return StrExNICmp(a, b, SIZE_MAX); }

long StrExToLong(const BKCHAR *text) {
  if (text == nullptr) return 0;
  while (*text == u' ' || (*text >= u'\t' && *text <= u'\r')) ++text;
  bool negative = false;
  if (*text == u'-' || *text == u'+') negative = *text++ == u'-';
  long value = 0;
  for (; *text >= u'0' && *text <= u'9'; ++text) {
    int digit = *text - u'0';
    value = value > (LONG_MAX - digit) / 10 ? LONG_MAX : value * 10 + digit;  // saturate, never overflow
  }
  return static_cast<long>(negative ? -value : value);
}

void StrExCopy(BKCHAR *dest, const BKCHAR *src, size_t capacity) {
  if (capacity == 0) return;
  size_t i = 0;
  for (; i + 1 < capacity && src[i] != 0; ++i) dest[i] = src[i];
  dest[i] = 0;
}

std::u16string StrExFromUtf8(const char *text) {
  std::u16string out;
  const auto *s = reinterpret_cast<const unsigned char *>(text);
  while (*s) {
    unsigned c = *s, extra = 0;
    if (c < 0x80) {
      extra = 0;
    } else if ((c & 0xE0) == 0xC0) {
      c &= 0x1F, extra = 1;
    } else if ((c & 0xF0) == 0xE0) {
      c &= 0x0F, extra = 2;
    } else if ((c & 0xF8) == 0xF0) {
      c &= 0x07, extra = 3;
    } else {
      c = 0xFFFD;  // stray byte
    }
    ++s;
    for (unsigned i = 0; i < extra; ++i) {
      if ((*s & 0xC0) != 0x80) {
        c = 0xFFFD;
        break;
      }
      c = (c << 6) | (*s++ & 0x3F);
    }
    if (c >= 0x10000) {
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

std::string StrExToUtf8(const BKCHAR *text) {
  std::string out;
  if (text == nullptr) return out;
  for (; *text; ++text) {
    unsigned c = *text;
    if (c >= 0xD800 && c < 0xDC00 && text[1] >= 0xDC00 && text[1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[1] - 0xDC00);
      ++text;
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}
