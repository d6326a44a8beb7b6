/*
 * Edits, measures and converts zero-ended 16-bit text, mostly in place in the caller's buffer.
 * Number conversions funnel through two helpers, one per direction, each working in a fixed
 * file-level buffer that the next call to the same function overwrites. Functions that lengthen
 * text are given no capacity, so the caller must have room for the added characters and the
 * terminator. Only the duplicate is allocated here, from the shared tracked-memory instance, and
 * it must go back through the matching free function.
 */
#include "str.h"

#include <string.h>

#include "internal.h"
#include "mem.h"

using basekit::WideLen;

namespace {

// The private buffers callers share; their sizes are part of the contract.
BKCHAR g_itoa[18];
BKCHAR g_ltoa[34];
BKCHAR g_atoi[17];
BKCHAR g_atol[33];

// White space is the space and codes 9 to 13; anything from 128 up, such as a no-break space,
// counts as text.
bool IsWhite(BKCHAR c) { return c < 128 && (c == ' ' || (c >= 9 && c <= 13)); }

// Integer to text as the C library writes it: a sign only in radix 10, other radices
// show the 32-bit pattern. The result is cut to what the buffer holds.
BKCHAR* ToText(int32_t value, BKCHAR* dest, int radix, BKCHAR* buf, size_t capacity) {
  BKCHAR tmp[40];
  size_t n = 0;
  if (radix >= 2 && radix <= 36) {
    bool negative = radix == 10 && value < 0;
    // Negating as unsigned keeps the lowest value defined: -2147483648 becomes 2147483648, which
    // no int32_t can hold.
    uint32_t v = negative ? 0u - uint32_t(value) : uint32_t(value);
    BKCHAR digits[33];
    size_t d = 0;
    do {
      unsigned r = v % unsigned(radix);
      // Digits come out lowest first, so they are gathered here and copied to tmp in reverse. A
      // radix outside 2 to 36 skips all this and yields empty text.
      digits[d++] = BKCHAR(r < 10 ? u'0' + r : u'a' + r - 10);
      v /= unsigned(radix);
    } while (v);
    if (negative) tmp[n++] = u'-';
    while (d) tmp[n++] = digits[--d];
  }
  // The leading characters survive the cut: -1 in radix 2 is 32 ones, of which an 18-unit buffer
  // keeps 17.
  if (n > capacity - 1) n = capacity - 1;
  memcpy(buf, tmp, n * sizeof(BKCHAR));
  buf[n] = 0;
  // Copied after the cut, so dest never needs more than capacity units. With a null dest the text
  // stays in buf alone and the caller gets null.
  if (dest) memcpy(dest, buf, (n + 1) * sizeof(BKCHAR));
  return dest;
}

// Decimal text to a 32-bit value as the C library reads it, saturating on overflow.
int32_t FromText(const BKCHAR* text, BKCHAR* buf, size_t capacity) {
  if (!text) return 0;
  size_t n = 0;
  // Only the first capacity - 1 characters are read, and leading white space uses up that
  // allowance.
  while (n < capacity - 1 && text[n]) {
    buf[n] = text[n];
    ++n;
  }
  buf[n] = 0;
  const BKCHAR* p = buf;
  while (IsWhite(*p)) ++p;
  bool negative = false;
  if (*p == u'-' || *p == u'+') negative = *p++ == u'-';
  int64_t v = 0;
  while (*p >= u'0' && *p <= u'9') {
    v = v * 10 + (*p++ - u'0');
    // Stopping here keeps v far from 64-bit overflow, and the clamps below settle the result:
    // "-9999999999" ends as INT32_MIN. The + 1 lets 2147483648 through, so "-2147483648" reads
    // exactly.
    if (v > int64_t(INT32_MAX) + 1) break;
  }
  if (negative) v = -v;
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return int32_t(v);
}

}  // namespace

extern "C" {

BKCHAR* StrItoA(int32_t value, BKCHAR* dest, int radix) { return ToText(value, dest, radix, g_itoa, 18); }

BKCHAR* StrLtoA(int32_t value, BKCHAR* dest, int radix) { return ToText(value, dest, radix, g_ltoa, 34); }

int32_t StrAtoI(const BKCHAR* text) { return FromText(text, g_atoi, 17); }

int32_t StrAtoL(const BKCHAR* text) { return FromText(text, g_atol, 33); }

BKCHAR* StrDup(const BKCHAR* text) {
  if (!text) return nullptr;
  size_t n = WideLen(text) + 1;
  auto* copy = static_cast<BKCHAR*>(MemAllocEx(nullptr, long(n * sizeof(BKCHAR)), 0, BASEKIT_WFILE, __LINE__));
  if (copy) memcpy(copy, text, n * sizeof(BKCHAR));
  return copy;
}

int StrDupFree(BKCHAR* copy) {
  if (!copy) return -1;
  // MemFreeEx hands the pointer back when it refuses a block and null once it is released, so
  // non-null means failure.
  return MemFreeEx(nullptr, copy, BASEKIT_WFILE, __LINE__) ? -1 : 0;
}

// Writes count + 1 units whatever the length of src, so dest must hold that many. The copy is
// trimmed at both ends afterwards: "  ab " with count 5 gives "ab".
BKCHAR* StrClean(BKCHAR* dest, const BKCHAR* src, int count) {
  if (!dest) return dest;
  if (count < 0) count = 0;
  int i = 0;
  if (src)
    for (; i < count && src[i]; ++i) dest[i] = src[i];
  for (; i < count; ++i) dest[i] = 0;
  dest[count] = 0;
  StrTrimWhite(dest);
  return StrTrimWhiteLeading(dest);
}

BKCHAR StrGetLastChr(const BKCHAR* text) {
  size_t n = WideLen(text);
  return n ? text[n - 1] : 0;
}

BKCHAR* StrSetLastChr(BKCHAR* text, BKCHAR ch) {
  size_t n = WideLen(text);
  if (n) text[n - 1] = ch;
  return text;
}

BKCHAR* StrTrimChr(BKCHAR* text, BKCHAR ch) {
  size_t n = WideLen(text);
  while (n > 0 && text[n - 1] == ch) text[--n] = 0;
  return text;
}

BKCHAR* StrTrimChrLeading(BKCHAR* text, BKCHAR ch) {
  // A zero ch must stop here, since the skipping loop would match the terminator and run past the
  // end.
  if (!text || !ch || text[0] != ch) return text;
  size_t skip = 0;
  while (text[skip] == ch) ++skip;
  memmove(text, text + skip, (WideLen(text + skip) + 1) * sizeof(BKCHAR));
  return text;
}

BKCHAR* StrTrimWhite(BKCHAR* text) {
  size_t n = WideLen(text);
  while (n > 0 && IsWhite(text[n - 1])) text[--n] = 0;
  return text;
}

BKCHAR* StrTrimWhiteLeading(BKCHAR* text) {
  if (!text || text[0] >= 128) return text;
  size_t skip = 0;
  while (IsWhite(text[skip])) ++skip;
  if (skip) memmove(text, text + skip, (WideLen(text + skip) + 1) * sizeof(BKCHAR));
  return text;
}

// Strips whole runs of quotes from either end, paired or not: ""a" becomes a.
BKCHAR* StrTrimQuotes(BKCHAR* text) { return StrTrimChr(StrTrimChrLeading(text, u'"'), u'"'); }

BKCHAR* StrChrCat(BKCHAR* text, BKCHAR ch) {
  if (!text) return text;
  size_t n = WideLen(text);
  text[n] = ch;
  text[n + 1] = 0;
  return text;
}

BKCHAR* StrChrCatLeft(BKCHAR* text, BKCHAR ch) {
  if (!text) return text;
  // The ranges overlap, hence memmove; the extra unit carries the terminator along.
  memmove(text + 1, text, (WideLen(text) + 1) * sizeof(BKCHAR));
  text[0] = ch;
  return text;
}

BKCHAR* StrInsert(BKCHAR* text, const BKCHAR* prefix) {
  if (!text || !prefix) return text;
  size_t p = WideLen(prefix);
  memmove(text + p, text, (WideLen(text) + 1) * sizeof(BKCHAR));
  // The prefix goes in without its terminator, which would cut off the text just shifted up.
  memmove(text, prefix, p * sizeof(BKCHAR));
  return text;
}

BKCHAR* StrSetN(BKCHAR* dest, BKCHAR ch, int count) {
  if (!dest) return dest;
  if (count < 0) count = 0;
  for (int i = 0; i < count; ++i) dest[i] = ch;
  dest[count] = 0;
  return dest;
}

// Filtering returns the address of the new terminator, not dest, so a caller can append there; a
// zero ch copies everything and returns dest. Since out never overtakes src, dest may be src
// itself.
BKCHAR* StrCpyXChr(BKCHAR* dest, const BKCHAR* src, BKCHAR ch) {
  if (!dest || !src) return dest;
  if (!ch) {
    memmove(dest, src, (WideLen(src) + 1) * sizeof(BKCHAR));
    return dest;
  }
  BKCHAR* out = dest;
  for (; *src; ++src)
    if (*src != ch) *out++ = *src;
  *out = 0;
  return out;
}

// Rows end at line feeds and the widest sets the columns: "ab\ncde" gives 2 and 3, "ab\n" gives 1
// and 2, empty text gives 0 and 0. A carriage return counts towards the width.
int StrGetRowColumnCount(const BKCHAR* text, int* rows, int* columns) {
  if (!text || !rows || !columns) return -1;
  int count = 0, widest = 0, width = 0;
  for (const BKCHAR* p = text; *p; ++p) {
    if (*p == u'\n') {
      ++count;
      if (width > widest) widest = width;
      width = 0;
    } else {
      ++width;
    }
  }
  // The last row has no line feed after it; a final line feed starts none.
  if (text[0] && text[WideLen(text) - 1] != u'\n') {
    ++count;
    if (width > widest) widest = width;
  }
  *rows = count;
  *columns = widest;
  return 0;
}

int StrGetRow(const BKCHAR* text, int row, BKCHAR* dest, int capacity) {
  // A capacity below one leaves no room for the terminator.
  if (!text || row < 0 || !dest || capacity < 1) return -1;
  const BKCHAR* p = text;
  for (int r = 0; *p; ++r) {
    const BKCHAR* end = p;
    while (*end && *end != u'\n') ++end;
    if (r == row) {
      int n = 0;
      for (const BKCHAR* q = p; q < end && n + 1 < capacity - 1; ++q) dest[n++] = *q;
      dest[n] = 0;
      return 0;
    }
    // Steps over the line feed, or stays on the terminator so that the outer loop ends.
    p = *end ? end + 1 : end;
  }
  return 0;
}

}  // extern "C"
