/*
 * Runs the string helpers over tables of inputs and expected results, then the conversion between
 * 16-bit text and UTF-8. Helpers that edit in place work in a Buf, whose filler characters show
 * whether a write went past the terminator. Most tests need no set-up; the one for StrDup uses the
 * kit's fixture because its copies count in the shared allocator.
 */
#include <algorithm>
#include <string>

#include "fixture.h"
#include "str.h"
#include "text.h"

namespace {

using U = std::u16string;

// Room for the growing helpers, with a guard pattern after it to catch overruns.
struct Buf {
  char16_t data[64];
  // The text may have at most 63 characters, because its terminator must fit in the array too.
  // Everything behind the terminator stays '#'.
  explicit Buf(const U& text = U()) {
    for (auto& c : data) c = u'#';
    text.copy(data, text.size());
    data[text.size()] = 0;
  }
  U str() const { return U(data); }
};

// Trimming takes whole runs from the ends: three quotes alone leave nothing, while the quote
// inside "a"b" stays. White space means the ASCII kind here, so a no-break space is kept.
TEST(Str, InPlaceEditsOnTableOfCases) {
  struct Case {
    const char* what;
    U in;
    char16_t* (*op)(char16_t*);
    U out;
  } cases[] = {
      {"quotes", u"\"a b\"", StrTrimQuotes, u"a b"},
      {"only quotes", u"\"\"\"", StrTrimQuotes, u""},
      {"inner quote kept", u"\"a\"b\"", StrTrimQuotes, u"a\"b"},
      {"trailing white", u" a b \t\r\n", StrTrimWhite, u" a b"},
      {"no-break space kept", u"a\u00a0", StrTrimWhite, u"a\u00a0"},
      {"all white", u" \t ", StrTrimWhite, u""},
      {"leading white", u" \t\va b ", StrTrimWhiteLeading, u"a b "},
      {"leading high char", u"\u00a0 a", StrTrimWhiteLeading, u"\u00a0 a"},
      {"leading all white", u"   ", StrTrimWhiteLeading, u""},
      {"empty", u"", StrTrimQuotes, u""},
  };
  for (const Case& c : cases) {
    Buf b(c.in);
    // The result is the start of the buffer even when leading characters go, so the rest must have
    // been moved down rather than the pointer moved up.
    EXPECT_EQ(c.op(b.data), b.data) << c.what;
    EXPECT_EQ(b.str(), c.out) << c.what;
  }
}

TEST(Str, CharacterEdits) {
  struct Case {
    const char* what;
    U in;
    char16_t* (*op)(char16_t*, char16_t);
    char16_t ch;
    U out;
  } cases[] = {
      {"trim char", u"a--", StrTrimChr, u'-', u"a"},
      {"trim char all", u"---", StrTrimChr, u'-', u""},
      {"trim char none", u"-a", StrTrimChr, u'-', u"-a"},
      {"trim leading", u"--a-", StrTrimChrLeading, u'-', u"a-"},
      {"trim leading none", u"a--", StrTrimChrLeading, u'-', u"a--"},
      {"trim leading all", u"--", StrTrimChrLeading, u'-', u""},
      {"cat", u"ab", StrChrCat, u'c', u"abc"},
      {"cat empty", u"", StrChrCat, u'c', u"c"},
      {"cat left", u"bc", StrChrCatLeft, u'a', u"abc"},
      {"set last", u"abc", StrSetLastChr, u'x', u"abx"},
      {"set last empty", u"", StrSetLastChr, u'x', u""},
  };
  for (const Case& c : cases) {
    Buf b(c.in);
    EXPECT_EQ(c.op(b.data, c.ch), b.data) << c.what;
    EXPECT_EQ(b.str(), c.out) << c.what;
    // The character behind the longer text's terminator must be untouched. Appending to "ab" gives
    // "abc" with its terminator at index 3, so index 4 is checked.
    EXPECT_EQ(b.data[std::max(c.in.size(), c.out.size()) + 1], u'#') << c.what;
  }
  EXPECT_EQ(StrGetLastChr(u"abc"), u'c');
  EXPECT_EQ(StrGetLastChr(u""), 0);
  EXPECT_EQ(StrGetLastChr(nullptr), 0);
}

TEST(Str, CopiesSetsAndInserts) {
  Buf b(u"world");
  EXPECT_EQ(StrInsert(b.data, u"hello "), b.data);
  EXPECT_EQ(b.str(), u"hello world");

  Buf n;
  EXPECT_EQ(StrSetN(n.data, u'x', 3), n.data);
  EXPECT_EQ(n.str(), u"xxx");
  // Three characters and the terminator take indexes 0 to 3, so index 4 must still be filler.
  EXPECT_EQ(n.data[4], u'#');

  Buf clean;
  // The limit counts source characters before trimming: the first 7 are two spaces, "ab c" and one
  // space, which leaves "ab c". In the next call the limit of 10 exceeds the text, and copying
  // ends at its terminator.
  EXPECT_EQ(StrClean(clean.data, u"  ab c  tail", 7), clean.data);
  EXPECT_EQ(clean.str(), u"ab c");
  EXPECT_EQ(StrClean(clean.data, u" x", 10), clean.data);
  EXPECT_EQ(clean.str(), u"x");

  Buf x;
  char16_t* end = StrCpyXChr(x.data, u"a-b-c", u'-');
  EXPECT_EQ(x.str(), u"abc");
  // With a character to drop, the result points at the new terminator, ready for appending: three
  // characters were kept, so it is the start plus 3.
  EXPECT_EQ(end, x.data + 3);
  // With 0 as the character nothing is dropped, and the result is the start of the copy instead of
  // its end.
  EXPECT_EQ(StrCpyXChr(x.data, u"a-b", 0), x.data);
  EXPECT_EQ(x.str(), u"a-b");
  EXPECT_EQ(StrCpyXChr(x.data, u"", u'-'), x.data);
  EXPECT_EQ(x.str(), u"");
}

// Radix 10 gives a minus sign, while -1 in radix 16 shows its 32-bit pattern. A radix of 1 or 37
// lies outside 2 to 36 and gives an empty text.
TEST(Str, NumbersThroughSharedBuffers) {
  struct Case {
    int32_t value;
    int radix;
    U itoa;
  } cases[] = {
      {255, 16, u"ff"}, {-42, 10, u"-42"}, {-1, 16, u"ffffffff"}, {0, 2, u"0"}, {INT32_MIN, 10, u"-2147483648"},
      {35, 36, u"z"},   {5, 1, u""},       {5, 37, u""},
  };
  for (const Case& c : cases) {
    Buf b;
    EXPECT_EQ(StrItoA(c.value, b.data, c.radix), b.data);
    EXPECT_EQ(b.str(), c.itoa) << c.value << " radix " << c.radix;
    EXPECT_EQ(StrLtoA(c.value, b.data, c.radix), b.data);
    EXPECT_EQ(b.str(), c.itoa);
  }
  // Binary of a large value needs 32 digits: the 18-character buffer cuts it, the long one does not.
  Buf b;
  StrItoA(-1, b.data, 2);
  // 17 digits and the terminator fill the 18 characters.
  EXPECT_EQ(b.str(), U(17, u'1'));
  StrLtoA(-1, b.data, 2);
  EXPECT_EQ(b.str(), U(32, u'1'));
  EXPECT_EQ(StrItoA(7, nullptr, 10), nullptr);

  struct Parse {
    U text;
    // The two results differ just where the text is longer than StrAtoI reads: 14 zeros and "12"
    // make up its 16 characters. Values out of range stop at the 32-bit limits.
    int32_t atoi, atol;
  } parses[] = {
      {u"123", 123, 123},
      {u"  -77x", -77, -77},
      {u"+5", 5, 5},
      {u"abc", 0, 0},
      {u"", 0, 0},
      {u"0000000000000012345", 12, 12345},  // only 16 characters are read by StrAtoI
      {u"1234567890123456789", INT32_MAX, INT32_MAX},
      {u"-99999999999", INT32_MIN, INT32_MIN},
  };
  for (const Parse& p : parses) {
    EXPECT_EQ(StrAtoI(p.text.c_str()), p.atoi) << std::string(p.text.begin(), p.text.end());
    EXPECT_EQ(StrAtoL(p.text.c_str()), p.atol) << std::string(p.text.begin(), p.text.end());
  }
  EXPECT_EQ(StrAtoI(nullptr), 0);
}

// A newline ends a row and does not open another, so "ab\n" has one row and "\n" has one row of no
// columns. The column count is that of the widest row.
TEST(Str, Rows) {
  struct Count {
    U text;
    int rows, columns;
  } counts[] = {
      {u"ab\n\nc", 3, 2}, {u"ab\n", 1, 2}, {u"", 0, 0}, {u"\n", 1, 0}, {u"a\r\nbcd", 2, 3}, {u"xyz", 1, 3},
  };
  for (const Count& c : counts) {
    // Starting from -9 shows that the zeros expected for an empty text were really written.
    int rows = -9, cols = -9;
    EXPECT_EQ(StrGetRowColumnCount(c.text.c_str(), &rows, &cols), 0);
    EXPECT_EQ(rows, c.rows) << std::string(c.text.begin(), c.text.end());
    EXPECT_EQ(cols, c.columns) << std::string(c.text.begin(), c.text.end());
  }
  int r, c;
  EXPECT_EQ(StrGetRowColumnCount(nullptr, &r, &c), -1);
  EXPECT_EQ(StrGetRowColumnCount(u"a", nullptr, &c), -1);

  struct Get {
    U text;
    int row, capacity;
    int result;
    U out;
  } gets[] = {
      {u"abcdef", 0, 4, 0, u"ab"},      {u"abcdef", 0, 64, 0, u"abcdef"}, {u"one\ntwo", 1, 64, 0, u"two"},
      {u"one\ntwo", 5, 64, 0, u"keep"}, {u"one\n", 1, 64, 0, u"keep"},    {u"", 0, 64, 0, u"keep"},
      {u"one", -1, 64, -1, u"keep"},    {u"one", 0, 0, -1, u"keep"},      {u"one", 0, 1, 0, u""},
  };
  for (const Get& g : gets) {
    Buf b(u"keep");
    // A row that does not exist gives 0 and leaves the buffer as it was, so 0 alone does not mean
    // that text was copied. A negative row or a capacity of 0 gives -1.
    EXPECT_EQ(StrGetRow(g.text.c_str(), g.row, b.data, g.capacity), g.result);
    EXPECT_EQ(b.str(), g.out) << "row " << g.row << " cap " << g.capacity;
  }
  EXPECT_EQ(StrGetRow(nullptr, 0, nullptr, 4), -1);
}

class StrDupTest : public BasekitTest {};

TEST_F(StrDupTest, CopiesLiveInTrackedMemory) {
  int32_t blocks, bytes;
  char16_t* copy = StrDup(u"abc");
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(U(copy), u"abc");
  ASSERT_EQ(MemCounters(nullptr, &blocks, &bytes), 0);
  EXPECT_EQ(blocks, 1);
  // Three characters and the terminator at two bytes each make 8 bytes.
  EXPECT_EQ(bytes, 8);
  EXPECT_EQ(StrDupFree(copy), 0);
  ASSERT_EQ(MemCounters(nullptr, &blocks, &bytes), 0);
  EXPECT_EQ(blocks, 0);
  EXPECT_EQ(StrDup(nullptr), nullptr);
  EXPECT_EQ(StrDupFree(nullptr), -1);
}

}  // namespace

// The kit's one conversion between 16-bit text and UTF-8: file names keep their bytes
// (escaped), text for people gets U+FFFD, and well-formed text is the same either way.
TEST(Utf16Text, EscapeKeepsBytesReplaceShowsReplacementCharacter) {
  using basekit::BadText;
  struct Case {
    const char* name;
    std::string utf8;
    U escaped;   // FromUtf8 with Escape; ToUtf8 of it gives utf8 back
    U replaced;  // FromUtf8 with Replace
  };
  const Case cases[] = {
      {"plain and beyond the basic plane", "a\xc3\xa9\xf0\x9f\x8e\xb5", u"a\u00e9\U0001F3B5", u"a\u00e9\U0001F3B5"},
      {"stray continuation byte", "caf\xe9", u"caf\xdce9", u"caf\ufffd"},
      {"overlong slash", "\xc0\xaf", u"\xdcc0\xdcaf", u"\ufffd\ufffd"},
      {"encoded surrogate", "\xed\xa0\x80", u"\xdced\xdca0\xdc80", u"\ufffd\ufffd\ufffd"},
      {"cut off at the end", "x\xe2\x82", u"x\xdce2\xdc82", u"x\ufffd\ufffd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A byte that is not part of valid UTF-8 becomes 0xDC00 plus its value: 0xE9 gives U+DCE9.
    EXPECT_EQ(basekit::FromUtf8(c.utf8), c.escaped);
    EXPECT_EQ(basekit::ToUtf8(c.escaped), c.utf8);
    // Replacement works per byte here, so the two bytes of the overlong slash give two U+FFFD.
    EXPECT_EQ(basekit::FromUtf8(c.utf8, BadText::Replace), c.replaced);
    // The two readings differ exactly when some byte was malformed, so their equality is the
    // expected validity.
    EXPECT_EQ(basekit::IsValidUtf8(c.utf8), c.escaped == c.replaced);
  }
  // An escaped byte in text for people, and a lone high surrogate either way.
  EXPECT_EQ(basekit::ToUtf8(U(u"a\xdce9"), BadText::Replace), "a\xef\xbf\xbd");
  // U+D800 is not one of the escapes for a byte, so it becomes U+FFFD even in the mode that
  // restores bytes.
  EXPECT_EQ(basekit::ToUtf8(U(u"\xd800z")), "\xef\xbf\xbdz");
}
