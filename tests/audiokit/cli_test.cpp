// The converter's command line, run against the built program.
#include <set>
#include <sstream>

#include "sonvert_run.h"

namespace {

// Stands for the whole usage text: a row that lists it as present expects the usage to be printed,
// and a row that lists it as absent expects a more specific message instead.
const char kUsageFirst[] = "usage: sonvert <srcfile> [format] <dstfile> [format] [options]\n";
// Ends a line that the rows expect when a run fails at level 3. It is ruled out for a failure at
// level 1, and for the run without arguments, which ends with status 0 even at level 3.
const char kPosition[] = " : *** TracePosition\n";

struct CliCase {
  const char* name;
  std::vector<std::string> args;
  int storedLevel;  // -1: no settings file yet
  int status;
  // Substrings of the output, each searched for on its own, so their order in a row says nothing
  // about their order in the output. Add the newline where a longer line must not match.
  std::vector<std::string> present, absent;
  int levelAfter;  // stored level after the run
};

// Each row is a test of its own, so the level one run stores cannot reach the next row.
class CommandLine : public SonvertDir, public ::testing::WithParamInterface<CliCase> {};

TEST_P(CommandLine, Run) {
  const auto& c = GetParam();
  WriteMulawPrompt(dir / "a.wav", 0.25);
  WriteMulawPrompt(dir / "a.vox", 0.25);  // any bytes do for a raw source that is never read
  // Zero is a real stored level with a row of its own, so only a negative value skips the write
  // and leaves the run to start without settings.
  if (c.storedLevel >= 0) SetStoredLevel(c.storedLevel);
  RunResult r = Sonvert(c.args);
  EXPECT_EQ(r.status, c.status) << r.out;
  for (const auto& s : c.present) EXPECT_NE(r.out.find(s), std::string::npos) << "missing: " << s << "\n" << r.out;
  for (const auto& s : c.absent) EXPECT_EQ(r.out.find(s), std::string::npos) << "unexpected: " << s << "\n" << r.out;
  // The closing newline makes the match exact: without it, Level=1 would also be found in
  // Level=12. The line must be there even when the run began without a settings file.
  EXPECT_NE(ReadFile(TraceIni()).find("Level=" + std::to_string(c.levelAfter) + "\n"), std::string::npos)
      << ReadFile(TraceIni());
  EXPECT_FALSE(fs::exists(dir / "b.wav")) << "no destination after a failed run";
}

const std::string kInvalidSource = "sonvert: invalid source format\n";

// Fields run in the order name, arguments, stored level, status, present, absent, level after.
// TraceWithoutValue, for example, starts at 1, must print TraceLevel=5 and must leave 5 stored,
// while TraceOutOfRange asks for 12, prints no TraceLevel line and keeps its 2. The body also
// demands that b.wav does not exist, so a row whose conversion succeeds does not belong here.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLine,
    ::testing::Values(
        CliCase{"NoArguments", {}, 3, 0, {kUsageFirst, "    -trace[:level] verbosity level 0-9\n"}, {kPosition}, 3},
        CliCase{"OneFile", {"a.wav"}, 3, 1, {kUsageFirst, kPosition}, {}, 3},
        CliCase{"OneFileQuiet", {"a.wav"}, 1, 1, {kUsageFirst}, {kPosition, "TraceLevel"}, 1},
        CliCase{"OptionsOnly", {"-speed:50", "/ulaw"}, 1, 1, {kUsageFirst}, {}, 1},
        CliCase{"FirstRunRaisesLevel", {"a.wav"}, -1, 1, {"TraceLevel=1\n", kUsageFirst}, {}, 1},
        CliCase{"StoredZeroIsRaised", {"a.wav"}, 0, 1, {"TraceLevel=1\n", kUsageFirst}, {}, 1},
        CliCase{"TraceWithoutValue", {"-trace", "a.wav"}, 1, 1, {"TraceLevel=5\n"}, {}, 5},
        CliCase{"TraceEmptyValue", {"-TRACE:", "a.wav"}, 1, 1, {"TraceLevel=5\n"}, {}, 5},
        CliCase{"TraceOutOfRange", {"-trace:12", "a.wav"}, 2, 1, {kUsageFirst}, {"TraceLevel"}, 2},
        // Numbers beyond an integer stay out of range instead of wrapping to 3 and 100.
        CliCase{"TraceBeyondIntegers", {"-trace:4294967299", "a.wav"}, 2, 1, {kUsageFirst}, {"TraceLevel"}, 2},
        CliCase{"SpeedBeyondIntegers", {"a.wav", "b.wav", "-speed:4294967396"}, 1, 1, {}, {"percent complete"}, 1},
        CliCase{"SpeedOptionAsSourceFormat", {"a.vox", "-speed:80", "b.wav"}, 1, 1, {kInvalidSource}, {kUsageFirst}, 1},
        CliCase{"NoFormatForRawSource", {"a", "b.wav"}, 1, 1, {kInvalidSource}, {}, 1},
        CliCase{"UnknownKeyword", {"a.vox", "-wav", "b.wav"}, 1, 1, {kInvalidSource}, {}, 1},
        CliCase{"MissingSource",
                {"missing.vox", "b.wav"},
                1,
                1,
                {"sonvert: unable to open file: missing.vox\n"},
                {"b.wav\n"},
                1},
        CliCase{"MissingNamedDriver",
                {"-acm:missing.acm,1,40", "a.wav"},
                1,
                1,
                {"dravik: unable to load codec: missing.acm\n", kUsageFirst},
                {},
                1},
        CliCase{"UnknownTimeScaleLibrary",
                {"a.wav", "b.wav", "-tsm:nosuch.dll", "-speed:80"},
                3,
                1,
                {kPosition},
                {"Source:"},
                3}),
    [](const auto& row) { return std::string(row.param.name); });

// After the destination, a format keyword whose values no encoder takes is refused with
// the format message and no destination; any other option there leaves the destination
// the source's format.
TEST_F(SonvertDir, DestinationKeywordNoEncoderTakesIsRefused) {
  WriteMulawPrompt(dir / "a.wav", 0.25);
  SetStoredLevel(1);
  struct Case {
    const char* option;
    bool refused;
  } cases[] = {
      {"-pcm:8000,24,1", true}, {"-mp3:abc", true},    {"-mp3:20,44100,2", true}, {"/WMA:7", true},
      {"-ulaw:5", true},        {"-speed:100", false}, {"-wav", false},           {"-trace:1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    // Both branches depend on this: a file left by an accepted option would fail the next refused
    // one, and would let an accepted run that wrote nothing pass the tag check.
    fs::remove(dir / "b.wav");
    RunResult r = Sonvert({"a.wav", "b.wav", c.option});
    if (c.refused) {
      EXPECT_EQ(r.status, 1) << r.out;
      // The option must come back exactly as typed, with its own lead character and case, as in
      // /WMA:7.
      EXPECT_NE(r.out.find(std::string("sonvert: unable to write format: ") + c.option + "\n"), std::string::npos)
          << r.out;
      // The refusal has to come before the source is described, not partway through a conversion.
      EXPECT_EQ(r.out.find("Source:"), std::string::npos) << r.out;
      EXPECT_FALSE(fs::exists(dir / "b.wav"));
    } else {
      EXPECT_EQ(r.status, 0) << r.out;
      EXPECT_EQ(ReadWav(dir / "b.wav").tag(), 7) << "the source's mu-law";
    }
  }
}

TEST_F(SonvertDir, TraceZeroSilencesOneRunAndIsRaisedByTheNext) {
  // Starting from 3 shows that the silence comes from the option and not from a low stored level.
  SetStoredLevel(3);
  RunResult quiet = Sonvert({"-trace:0", "a.wav"});
  // With no output at all, the exit status is the only sign that the single file name was refused.
  EXPECT_EQ(quiet.status, 1);
  EXPECT_EQ(quiet.out, "") << "not even the usage text";
  // The stored zero is also what the second run needs: that run gives no trace option, finds 0,
  // and must raise it to 1 and say so.
  EXPECT_NE(ReadFile(TraceIni()).find("Level=0\n"), std::string::npos);
  RunResult next = Sonvert({"a.wav"});
  // A search backwards from position 0 can only match at the very start, so this asks for the
  // first line of the output.
  EXPECT_EQ(next.out.rfind("TraceLevel=1\n", 0), 0u) << next.out;
}

TEST_F(SonvertDir, ExportsExactlyTheListedFunctions) {
  // Only defined dynamic symbols are listed. An undefined one has no address, which would shift
  // the three-word reading below by one word.
  RunResult nm = RunProgram({"nm", "-D", "--defined-only", SONVERT_PATH}, dir);
  ASSERT_EQ(nm.status, 0);
  std::set<std::string> exported;
  std::istringstream lines(nm.out);
  // Reads address, kind and name in turn until the output runs out. A C++ function exported by
  // accident has a mangled name starting with _Z, which the filter lets through, so it fails the
  // comparison.
  for (std::string address, kind, name; lines >> address >> kind >> name;)
    // Not ours: a sanitizer runtime's names, and C library data copied into the program
    // (versioned, such as stderr@GLIBC_2.2.5).
    if (!name.starts_with("__") && name.find('@') == std::string::npos) exported.insert(name);
  // The comparison is of whole sets: a missing name fails as surely as an extra one, and order
  // does not matter. Exporting a new function from the program means adding its plain, unmangled
  // name here.
  const std::set<std::string> expected = {"AcmArgInit",
                                          "AcmArgTerm",
                                          "GetArgOption",
                                          "MemInit",
                                          "MemTerm",
                                          "MemAllocEx",
                                          "MemReAllocEx",
                                          "MemFreeEx",
                                          "MemSize",
                                          "TraceInit",
                                          "TraceTerm",
                                          "TraceLevelIsEnabled",
                                          "TraceGetLevel",
                                          "TraceSetLevel",
                                          "TraceOutput",
                                          "TracePrintf",
                                          "TraceSetCallback",
                                          "StrItoA",
                                          "StrLtoA",
                                          "StrAtoI",
                                          "StrAtoL",
                                          "StrDup",
                                          "StrDupFree",
                                          "StrClean",
                                          "StrGetLastChr",
                                          "StrSetLastChr",
                                          "StrTrimChr",
                                          "StrTrimChrLeading",
                                          "StrTrimWhite",
                                          "StrTrimWhiteLeading",
                                          "StrTrimQuotes",
                                          "StrChrCat",
                                          "StrChrCatLeft",
                                          "StrInsert",
                                          "StrSetN",
                                          "StrCpyXChr",
                                          "StrGetRowColumnCount",
                                          "StrGetRow"};
  EXPECT_EQ(exported, expected);
}

}  // namespace
