// Option lookup, file extensions, driver-argument fields and the text copy of the converter.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Basekit/mem.h"
#include "acmarg.h"
#include "sonvert.h"
#include "strex.h"
#include "trace_capture.h"

namespace {

// Argument list as the entry point hands it over: wide texts, program path first.
struct Args {
  // Holds the characters that ptrs points into, so it must outlive every use of argv().
  std::vector<std::u16string> texts;
  std::vector<BKCHAR*> ptrs;
  Args(std::initializer_list<const char16_t*> list) {
    for (const char16_t* t : list) texts.emplace_back(t);
    // The pointers are taken in a second pass because adding to texts can move the strings and
    // leave earlier pointers dangling.
    for (auto& t : texts) ptrs.push_back(t.data());
  }
  int argc() const { return static_cast<int>(ptrs.size()); }
  BKCHAR** argv() { return ptrs.data(); }
};

// One search and its expected outcome. Indexes count the program path as 0, so the first entry of
// args is argument 1.
struct OptionCase {
  std::vector<const char16_t*> args;  // after the program path
  int start;
  const char16_t* name;  // null: the first file
  // Counts the terminator as well: with 4, the value "123456" arrives as "123".
  int capacity;
  // -1 when nothing matches; the value buffer must then keep its old content.
  int index;
  std::string value;
};

class GetArgOptionTest : public ::testing::TestWithParam<OptionCase> {};

TEST_P(GetArgOptionTest, FindsTheArgument) {
  const auto& c = GetParam();
  Args args{u"sonvert"};
  for (const char16_t* a : c.args) args.texts.emplace_back(a);
  // Appending may have moved the strings, so the pointers made by the constructor are dropped and
  // taken afresh.
  args.ptrs.clear();
  for (auto& t : args.texts) args.ptrs.push_back(t.data());
  // The preset text tells an option with an empty value, which clears the buffer, from no match,
  // which leaves it alone.
  BKCHAR value[512] = u"untouched";
  EXPECT_EQ(c.index, GetArgOption(c.start, args.argc(), args.argv(), c.name, value, c.capacity));
  EXPECT_EQ(c.value, StrExToUtf8(value));
}

// A name must match as a whole but in any case: "/SPEED:50" is found as "speed", while "-speedy:5"
// and "-spee:5" are not. The value starts after the first colon, so "-tsm:a:b" gives "a:b". Of two
// equal options, the first at or after the start index counts.
INSTANTIATE_TEST_SUITE_P(
    Options, GetArgOptionTest,
    ::testing::Values(OptionCase{{u"a.wav", u"-speed:80"}, 0, u"speed", 512, 2, "80"},
                      OptionCase{{u"/SPEED:50"}, 0, u"speed", 512, 1, "50"},
                      OptionCase{{u"-speedy:5"}, 0, u"speed", 512, -1, "untouched"},
                      OptionCase{{u"-spee:5"}, 0, u"speed", 512, -1, "untouched"},
                      OptionCase{{u"-trace"}, 0, u"trace", 512, 1, ""},
                      OptionCase{{u"-trace:"}, 0, u"trace", 512, 1, ""},
                      OptionCase{{u"-tsm:a:b"}, 0, u"TSM", 512, 1, "a:b"},
                      OptionCase{{u"-speed:1", u"-speed:2"}, 0, u"speed", 512, 1, "1"},
                      OptionCase{{u"-speed:1", u"-speed:2"}, 2, u"speed", 512, 2, "2"},
                      OptionCase{{u"speed:1"}, 0, u"speed", 512, -1, "untouched"},
                      OptionCase{{u"-speed:123456"}, 0, u"speed", 4, 1, "123"},
                      OptionCase{{u"-x", u"a.wav", u"b.wav"}, 1, nullptr, 512, 2, "a.wav"},
                      OptionCase{{u"-x", u"a.wav", u"b.wav"}, 3, nullptr, 512, 3, "b.wav"},
                      OptionCase{{u"-x", u"/ulaw"}, 1, nullptr, 512, -1, "untouched"},
                      OptionCase{{u"abcdef"}, 1, nullptr, 3, 1, "ab"},
                      // Absolute paths are files, short "/" words stay options; a "/" argument that
                      // begins with an option name or a format keyword is an option whatever its value.
                      OptionCase{{u"/ulaw", u"/tmp/a.wav"}, 1, nullptr, 512, 2, "/tmp/a.wav"},
                      OptionCase{{u"/speed:50/x.wav"}, 0, u"speed", 512, 1, "50/x.wav"},
                      OptionCase{{u"/tsm:lib/ritmo.dll", u"a.wav"}, 0, u"tsm", 512, 1, "lib/ritmo.dll"},
                      OptionCase{{u"/tsm:lib/ritmo.dll", u"a.wav"}, 1, nullptr, 512, 2, "a.wav"},
                      OptionCase{{u"/ACM:/opt/codecs/g726.acm,1,2"}, 0, u"acm", 512, 1, "/opt/codecs/g726.acm,1,2"},
                      OptionCase{{u"/pcm:8000,16,1/x", u"/ulaw/x.wav"}, 1, nullptr, 512, 2, "/ulaw/x.wav"},
                      OptionCase{{u"/speedy/x.wav"}, 1, nullptr, 512, 1, "/speedy/x.wav"},
                      OptionCase{{u"/wav/x.wav"}, 1, nullptr, 512, 1, "/wav/x.wav"},
                      OptionCase{{u"/c:\\x.wav"}, 1, nullptr, 512, 1, "/c:\\x.wav"},
                      OptionCase{{u"-tsm:/usr/lib/x.so"}, 0, u"tsm", 512, 1, "/usr/lib/x.so"}));

TEST(GetArgOptionTest, NoValueBufferAndNoMatch) {
  Args args{u"sonvert", u"-acm", u"a.wav"};
  // Without a value buffer the call still reports the index, whatever the capacity says.
  EXPECT_EQ(1, GetArgOption(0, args.argc(), args.argv(), u"acm", nullptr, 512));
  // Argument 1 holds the option, so a search from 2 misses it.
  EXPECT_EQ(-1, GetArgOption(2, args.argc(), args.argv(), u"acm", nullptr, 512));
  EXPECT_EQ(0, GetArgOption(0, 2, args.argv(), nullptr, nullptr, 0)) << "the program path is a file too";
  // With a count of 2, "a.wav" at index 2 lies outside the list even though the array holds it.
  EXPECT_EQ(-1, GetArgOption(1, 2, args.argv(), nullptr, nullptr, 0)) << "the count bounds the search";
}

// Empty fields are kept: ",5,6" starts with one, "a," ends with one, and an empty text is a single
// empty token.
TEST(NextTokenTest, SplitsAtCommas) {
  struct Case {
    std::u16string text;
    std::vector<std::string> tokens;
  } cases[] = {
      {u"mycodec.acm,1,40", {"mycodec.acm", "1", "40"}},
      {u"mycodec.acm", {"mycodec.acm"}},
      {u",5,6", {"", "5", "6"}},
      {u"", {""}},
      {u"a,", {"a", ""}},
  };
  for (auto& c : cases) {
    // The cursor carries the position from call to call. The end is a null result, since an empty
    // token is a valid one.
    BKCHAR* cursor = c.text.data();
    std::vector<std::string> got;
    while (BKCHAR* t = NextToken(&cursor)) got.push_back(StrExToUtf8(t));
    EXPECT_EQ(got, c.tokens);
  }
  EXPECT_EQ(nullptr, NextToken(nullptr));
}

// Dots in directory names do not count, and a backslash separates directories just as a slash
// does. A name that starts with its only dot is all extension, and the letters keep their case.
TEST(PathExtensionTest, FromTheLastDotOfTheFileName) {
  struct Case {
    const char16_t* path;
    std::string extension;
  } cases[] = {{u"a.vox", ".vox"}, {u"a.b.WAV", ".WAV"},         {u"/tmp/x.y/a", ""},           {u"c:\\d.e\\f", ""},
               {u"prompt", ""},    {u"/tmp/.hidden", ".hidden"}, {u"dir.d/name.ulaw", ".ulaw"}, {u"", ""}};
  for (const auto& c : cases) EXPECT_EQ(StrExToUtf8(PathExtension(c.path)), c.extension) << StrExToUtf8(c.path);
}

TEST(StrExDupTest, CopiesIntoTrackedMemory) {
  int32_t blocks0 = 0, bytes0 = 0, blocks1 = 0, bytes1 = 0;
  // Other code in this process may hold blocks already, so the counters are compared with a
  // baseline and not with zero.
  MemCounters(nullptr, &blocks0, &bytes0);
  BKCHAR* copy = StrExDup(u"ritmo.dll");
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(StrExToUtf8(copy), "ritmo.dll");
  MemCounters(nullptr, &blocks1, &bytes1);
  EXPECT_EQ(blocks1, blocks0 + 1);
  // "ritmo.dll" has 9 characters; with the terminator that makes 10, at two bytes each.
  EXPECT_EQ(bytes1, bytes0 + 20) << "(length + 1) wide characters";
  EXPECT_EQ(nullptr, MEM_FREE(copy));
  BKCHAR* empty = StrExDup(u"");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty[0], 0);
  MEM_FREE(empty);
  TraceCapture capture(3);
  // A null text gives null and also leaves a trace line with the source position, which the
  // capture must be in place to see.
  EXPECT_EQ(nullptr, StrExDup(nullptr));
  EXPECT_NE(capture.text.find(" : *** TracePosition\n"), std::string::npos);
}

// Leading blanks and a sign are accepted, and reading stops at the first character that is no
// digit, so " -5x" is -5. A value too large stops at LONG_MAX.
TEST(StrExTest, DecimalValues) {
  struct Case {
    const char16_t* text;
    long value;
  } cases[] = {{u"120", 120}, {u" -5x", -5}, {u"+7", 7}, {u"abc", 0}, {u"", 0}, {u"99999999999999999999", LONG_MAX}};
  for (const auto& c : cases) EXPECT_EQ(StrExToLong(c.text), c.value) << StrExToUtf8(c.text);
}

TEST(StrExTest, Utf8RoundTrip) {
  for (const char* s : {"", "a.wav", "/tmp/ä ö/ü.wav", "\xF0\x9F\x8E\xB5.wav"})
    EXPECT_EQ(StrExToUtf8(StrExFromUtf8(s).c_str()), s);
}

// Linux names are any bytes but "/" and NUL: Latin-1, cut sequences, overlong forms and
// encoded surrogates all come back byte for byte.
TEST(StrExTest, NamesThatAreNotUtf8RoundTrip) {
  // Some of these would be ambiguous if decoded leniently: "\xED\xB2\x80" spells U+DC80, which is
  // also the escape for the byte 0x80. Escaping its three bytes one by one keeps the way back
  // unique.
  for (const char* s : {"caf\xE9.ulaw", "\xFF\xFE", "a\xE2\x82", "\xC0\x80x", "\xED\xB2\x80", "\xF4\x90\x80\x80",
                        "\x80\xBF\xC3\xA9\xE9"}) {
    std::u16string wide = StrExFromUtf8(s);
    EXPECT_EQ(StrExToUtf8(wide.c_str()), s);
    // "\xC0\x80" is an overlong form of NUL; decoded as such it would end the text early for code
    // that reads up to the terminator.
    EXPECT_EQ(wide.find(u'\0'), std::u16string::npos);
  }
  EXPECT_EQ(StrExFromUtf8("caf\xC3\xA9"), u"café") << "valid UTF-8 stays text";
}

TEST(AcmArgTest, RefusesWrongVersionAndStrayHandles) {
  TraceCapture capture(3);
  Args args{u"sonvert"};
  EXPECT_EQ(nullptr, AcmArgInit(0x0101, BasekitModuleHandle(), args.argc(), args.argv(), 0));
  EXPECT_EQ(nullptr, AcmArgInit(ACMARG_VERSION, nullptr, args.argc(), args.argv(), 0));
  EXPECT_EQ(-1, AcmArgTerm(nullptr));
  int notAState = 0;
  // The address is not null but was not handed out by AcmArgInit, so the call must recognise its
  // own states.
  EXPECT_EQ(-1, AcmArgTerm(reinterpret_cast<HACMARG>(&notAState)));
  HACMARG state = AcmArgInit(ACMARG_VERSION, BasekitModuleHandle(), args.argc(), args.argv(), 0);
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(0, AcmArgTerm(state));
  EXPECT_EQ(-1, AcmArgTerm(state)) << "a released state is refused";
}

TEST(AcmArgTest, EveryStateHandedOutIsReleased) {
  TraceCapture capture(3);
  Args args{u"sonvert"};
  std::vector<HACMARG> states;
  // The loop keeps whatever states it gets, since a null result is allowed here; the test does not
  // fix how many can exist at once.
  for (int i = 0; i < 12; ++i)
    if (HACMARG s = AcmArgInit(ACMARG_VERSION, BasekitModuleHandle(), args.argc(), args.argv(), 0)) states.push_back(s);
  // Without this check a run in which every call failed would pass with nothing released.
  ASSERT_FALSE(states.empty());
  for (HACMARG s : states) EXPECT_EQ(0, AcmArgTerm(s));
}

}  // namespace
