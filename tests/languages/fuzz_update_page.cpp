// Fuzz target: the update check's reading of a fetched page (markers, 16-bit
// positions, the posted version and its padding).
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_driver.h"
#include "modUpdateCheck.h"
#include "winport/msgbox.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A version without a dot is reported in a message box: answer it silently.
  static const bool quiet = [] {
    winport::SetMsgBoxAnswerer([](const std::string&, int32_t, const std::string&) { return winport::vbOK; });
    return true;
  }();
  (void)quiet;
  const std::string page(reinterpret_cast<const char*>(data), size);
  for (bool second : {false, true}) {
    const std::string v = PostedVersionFromPage(page, second);
    // What comes back is a padded version or nothing.
    if (!v.empty() && v.find_first_not_of("0123456789.") != std::string::npos) __builtin_trap();
  }
  return 0;
}

// The checked-in pages, the crafted ones among them, come from the corpus folder.
testsupport::FuzzTarget FuzzTargetSetup() {
  testsupport::FuzzTarget t;
  t.tokens = {'<', '>', '"', '.', '0', '9', ' ', '\n'};
  return t;
}
