/*
 * Numbered texts are looked up here in the built-in English catalogue and in string-table
 * libraries, and language codes are converted to ids and names and back. The fixture points the
 * application path at a temporary folder, so a test offers a pack by writing a DLL there and
 * calling OpenLanguagePack; from then on mymyLoadString prefers the pack's text. The open pack
 * outlives a single call, so it is closed before and after each fixture test. Message boxes are
 * collected in a vector, which tells a quiet fallback to English from a reported error.
 */
#include <gtest/gtest.h>

#include "modLocalize.h"
#include "pe_writer.h"
#include "scoped_override.h"
#include "temp_dir.h"
#include "winport/app.h"
#include "winport/fs.h"
#include "winport/msgbox.h"
#include "winport/pack_source.h"

using namespace winport;
using namespace testsupport;

// Members are destroyed in reverse order, so the folder and the box list are declared before the
// guards that use them: the answerer, which holds this, goes before boxes_ does.
class LocalizeTest : public ::testing::Test {
 protected:
  void SetUp() override { CloseLanguagePack(); }
  void TearDown() override { CloseLanguagePack(); }
  // Writes a library holding just these texts into the application folder; nothing is opened yet.
  // The language id is 1031 for any pack, and the French one below is still found, by its file
  // name.
  void Pack(const std::string& fileName, const std::map<uint16_t, std::string>& texts) {
    auto dll = mkpack::BuildStringTableDll(texts, {mkpack::Machine::I386, 1031});
    WriteFile(app_ / fileName, std::string(dll.begin(), dll.end()));
  }
  TempDir app_;
  std::vector<std::string> boxes_;
  ScopeExit appPath_ = ScopedSetting(SetAppPath, app_.path(), "");
  ScopeExit exeName_ = ScopedSetting(SetAppExeName, "Velmora", "");
  ScopeExit answerer_ =
      ScopedReplace(SetMsgBoxAnswerer, [this](const std::string& t, int32_t buttons, const std::string& title) {
        EXPECT_EQ(buttons, vbOKOnly);
        boxes_.push_back(title + ": " + t);
        return vbOK;
      });
};

TEST_F(LocalizeTest, BuiltInTextsAreStoredExactly) {
  struct Case {
    int32_t id;
    std::string text;
  };
  // Leading, trailing and doubled blanks count, as the whole text is compared: tidying the spacing
  // in the catalogue breaks this test.
  const Case cases[] = {
      {0, " Build"},
      {10, "Error backing up prompts: "},
      {13, "Error in from load procedure: "},
      {16, "Finished.  Press \"OK\" to view the log file."},
      {27, "Save original files  to:"},
      {35,
       "This utility cannot be run from Windows Terminal Services since it needs to interact with WAV drivers.  "
       "Exiting..."},
      {41, "no languages loaded"},
      {44,
       "Unable to contact application home page to check for version.  You can access the home page and check for "
       "updated versions of all Norvane Vantrel tools by going to " VELMORA_WEB_HOST},
      {46, "An updated version of this tool is available on " VELMORA_WEB_HOST
           ".  Click OK to open the application home page now"},
      {58, "Velmora"},
      {62, "Adjust prompt speed"},
  };
  for (const auto& c : cases) EXPECT_EQ(mymyLoadString(c.id), c.text) << c.id;
  for (int32_t id = 0; id < kCatalogueSize; ++id) EXPECT_FALSE(mymyLoadString(id).empty()) << id;
  EXPECT_TRUE(boxes_.empty());
}

TEST_F(LocalizeTest, UnknownIdShowsTheErrorAndGivesEmptyText) {
  // Valid ids start at 0, so kCatalogueSize is the first one past the end. 100000 does not fit the
  // 16-bit ids of a pack either.
  for (int32_t id : {kCatalogueSize, -1, 100000}) {
    SCOPED_TRACE(id);
    boxes_.clear();
    EXPECT_EQ(mymyLoadString(id), "");
    ASSERT_EQ(boxes_.size(), 1u);
    // rfind from position 0 can match only at the front, so this checks a prefix and leaves the
    // rest of the message open.
    EXPECT_EQ(boxes_[0].rfind("Velmora: error in mymyLoadString: ", 0), 0u) << boxes_[0];
  }
}

TEST_F(LocalizeTest, GermanPackBuiltFromTextReadsBack) {
  // The pack the build made with mkpack from the German text source.
  std::string built = std::string(VELMORA_BIN_DIR) + "/Velmora_DEU.dll";
  ASSERT_TRUE(FileExists(built)) << built;
  WriteFile(app_ / "Velmora_DEU.dll", ReadFile(built));
  PackSource source = ParsePackSource(ReadFile(std::string(VELMORA_PACK_TEXT_DIR) + "/Velmora_DEU.txt"));
  ASSERT_TRUE(source.errors.empty());
  // The loop below walks over the texts that are in the source, so a missing one would go
  // unnoticed without this count.
  ASSERT_EQ(source.texts.size(), static_cast<size_t>(kCatalogueSize));
  ASSERT_TRUE(OpenLanguagePack("DEU"));
  for (const auto& [id, text] : source.texts) EXPECT_EQ(mymyLoadString(id), text) << id;
  EXPECT_EQ(mymyLoadString(14), "Beenden");
  EXPECT_EQ(mymyLoadString(44).find("@"), std::string::npos);  // the web host was filled in
  EXPECT_TRUE(boxes_.empty());
  // Out of range with a pack open: still the message.
  EXPECT_EQ(mymyLoadString(kCatalogueSize), "");
  EXPECT_EQ(boxes_.size(), 1u);
}

TEST_F(LocalizeTest, PartialPackFallsBackToEnglish) {
  Pack("Velmora_DEU.dll", {{14, "Beenden"}, {15, ""}, {20, std::string(1500, 'y')}, {70, "beyond"}});
  ASSERT_TRUE(OpenLanguagePack("DEU"));
  struct Case {
    int32_t id;
    std::string text;
  };
  // The 1500 characters of id 20 come back as 1199, which with a terminator fill 1200.
  const Case cases[] = {
      {14, "Beenden"},               // from the pack
      {15, "File"},                  // empty in the pack: English
      {17, "Help"},                  // missing from the pack
      {20, std::string(1199, 'y')},  // cut to the buffer
      {70, "beyond"},                // only in the pack
  };
  for (const auto& c : cases) EXPECT_EQ(mymyLoadString(c.id), c.text) << c.id;
  EXPECT_TRUE(boxes_.empty());
}

TEST_F(LocalizeTest, PackFilesThatCannotBeOpened) {
  WriteFile(app_ / "Velmora_XYZ.dll", "MZ this is not a library");
  struct Case {
    const char* code;
    bool opens;
  };
  // The name differs in case from the Velmora_FRA.dll that is asked for, so FRA opens only if the
  // file is found regardless of case.
  Pack("velmora_fra.DLL", {{14, "Quitter"}});
  // FRA comes last because the step after the loop needs a pack that is still open.
  const Case cases[] = {{"XYZ", false}, {"KOR", false}, {"FRA", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(OpenLanguagePack(c.code), c.opens);
    EXPECT_EQ(LanguagePackIsOpen(), c.opens);
    EXPECT_EQ(mymyLoadString(14), c.opens ? "Quitter" : "Exit");
  }
  // Opening another pack releases the one that was open.
  EXPECT_FALSE(OpenLanguagePack("XYZ"));
  EXPECT_EQ(mymyLoadString(14), "Exit");
  EXPECT_TRUE(boxes_.empty());
  EXPECT_EQ(LanguagePackPath("DEU"), app_.path() + "\\Velmora_DEU.dll");
}

TEST(LanguageCodes, TableOrderAndConversions) {
  const auto& table = LanguageCodeTable();
  ASSERT_EQ(table.size(), 44u);
  EXPECT_EQ(table.front(), "ENX");
  EXPECT_EQ(table.back(), "ZHI");
  struct CodeCase {
    const char* code;
    int32_t id;
  };
  // Codes are matched with their case: deu gives the default 1033, not 1031.
  for (CodeCase c : {CodeCase{"ENX", 33801}, CodeCase{"ENU", 1033}, CodeCase{"DEU", 1031}, CodeCase{"ESN", 3082},
                     CodeCase{"ESU", 20490}, CodeCase{"ZHT", 3076}, CodeCase{"ZHI", 4100}, CodeCase{"deu", 1033},
                     CodeCase{"XYZ", 1033}, CodeCase{"KOR", 1033}, CodeCase{"", 1033}})
    EXPECT_EQ(LanguageCodeToId(c.code), c.id) << c.code;
  // Every code of the table has a name and maps back to itself; Hong Kong's id
  // carries the platform's own abbreviation.
  for (const auto& code : table) {
    int32_t id = LanguageCodeToId(code);
    EXPECT_NE(LanguageIdToName(id), "(error)") << code;
    EXPECT_EQ(LanguageIdToCode(id), code == "ZHT" ? "ZHH" : code) << code;
  }
  struct IdCase {
    int32_t id;
    const char* code;
    const char* name;
  };
  for (IdCase c : {IdCase{33801, "ENX", "English (TDD/TTY)"}, IdCase{1033, "ENU", "English (United States)"},
                   IdCase{1031, "DEU", "German (Germany)"}, IdCase{1042, "KOR", "Korean (Korea)"},
                   IdCase{99999, "ERR", "(error)"}, IdCase{0, "ERR", "(error)"}}) {
    EXPECT_EQ(LanguageIdToCode(c.id), c.code) << c.id;
    EXPECT_EQ(LanguageIdToName(c.id), c.name) << c.id;
  }
  // KOR is no code of the table, so it counts as 1033 here, although id 1042 has a Korean name
  // above.
  EXPECT_EQ(LanguageCodeToName("KOR"), "English (United States)");
  EXPECT_EQ(LanguageCodeToName("ENX"), "English (TDD/TTY)");
}
