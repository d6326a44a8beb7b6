// Velmora --batch speaks the language of the locale as the window does: a
// country without a pack of its own reads its language's pack.
#include <fstream>

#include "host.h"
#include "velmora_process.h"
#include "winport/pack_source.h"

namespace {

// The text as its language's source has it (English is the built-in one).
std::string Text(const std::string& code, int id) {
  std::ifstream in(std::string(VELMORA_RESOURCES_DIR) + "/Velmora_" + code + ".txt", std::ios::binary);
  return winport::ParsePackSource(std::string(std::istreambuf_iterator<char>(in), {})).texts.at(uint16_t(id));
}

class HeadlessLocale : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    fs::copy_file(VELMORA_EXE, bin_ / "Velmora");
    for (const char* code : {"DEU", "FRA", "ESP"}) {
      const std::string pack = std::string("Velmora_") + code + ".dll";
      fs::copy_file(fs::path(VELMORA_BIN_DIR) / pack, bin_ / pack);
    }
  }
  HeadlessEnvironment environment_;
};

TEST_F(HeadlessLocale, CountriesOfAShippedLanguageReadItsPack) {
  const std::pair<const char*, const char*> cases[] = {
      {"es_ES.UTF-8", "ESP"}, {"es_MX.UTF-8", "ESP"}, {"fr_FR.UTF-8", "FRA"}, {"fr_CA.UTF-8", "FRA"},
      {"de_DE.UTF-8", "DEU"}, {"de_AT.UTF-8", "DEU"}, {"de_CH.UTF-8", "DEU"}, {"en_US.UTF-8", "ENU"},
  };
  for (const auto& [locale, pack] : cases) {
    // A restore without any backup folder stops at its first message.
    Launch l;
    l.argv = {(bin_ / "Velmora").string(), "--batch", "--restore"};
    l.env = {{"LC_ALL", locale}};
    l.out = root_ / "stdout";
    l.err = root_ / "stderr";
    const Outcome r = FinishProcess(StartProcess(l), l);
    EXPECT_EQ(r.status, 2) << locale;
    EXPECT_NE(r.err.find("[Velmora] " + Text(pack, 53)), std::string::npos) << locale << ": " << r.err;
  }
}

}  // namespace
