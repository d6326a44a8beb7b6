// A temporary host for the main window and the headless run: registry file,
// prompt folders, settings home and a program directory holding the shipped
// helpers; message boxes are scripted and every exit is recorded. Nothing here
// needs the window toolkit; the window itself comes from LoadedWindow
// (window_host.cpp, in the window tests only).
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "Module1.h"
#include "scoped_override.h"
#include "temp_dir.h"
#include "winport/app.h"
#include "winport/msgbox.h"

using testsupport::ReadFile;

namespace fs = std::filesystem;

// One expected box: its text (whole, or the start of it) and the answer.
struct ExpectedBox {
  std::string text;
  int32_t answer = 1;  // vbOK
  bool prefixOnly = false;
};

// A place on the screen, in pixels.
struct ScreenRect {
  int left = 0, top = 0, width = 0, height = 0;
  bool operator==(const ScreenRect&) const = default;
};
inline std::ostream& operator<<(std::ostream& out, const ScreenRect& r) {
  return out << r.width << "x" << r.height << " at " << r.left << "," << r.top;
}

// A box as it was shown, with the window state of that moment.
struct ShownBox {
  std::string text;
  int32_t buttons = 0;
  int mousePointer = 0;
  // The busy window's place while it shows; all zero when there is none.
  ScreenRect splash;
};

struct HostSettings {
  uint32_t versionNumber = 0x30001;
  uint32_t buildNumber = 0x1000B;
  bool hasLanguages = true;
  std::string languages = "ENU";
  // Empty: not registered; otherwise the state the status command prints.
  std::string state = "0";
};

class frmMain;

class HostTest : public ::testing::Test {
 public:
  // The lines of a file (line ends removed).
  static std::vector<std::string> ReadLines(const fs::path& file);

 protected:
  void SetUp() override;
  void TearDown() override;

  // Writes the registry file for these settings.
  void WriteRegistry(const HostSettings& s);
  // The folder of a language's prompt set, as a POSIX path.
  fs::path PromptDir(const std::string& code) const;
  // Root Path as the registry holds it (ends with a slash).
  std::string RootPath() const { return (root_ / "host" / "Tessaro").string() + "/"; }
  // A short 8 kHz mu-law prompt of the given length.
  void WritePrompt(const fs::path& file, int samples = 4000);

  void Expect(std::vector<ExpectedBox> boxes);
  void ExpectNoMoreBoxes();

  // A window that has run its start-up.
  std::unique_ptr<frmMain> LoadedWindow();

  testsupport::TempDir temp_;
  const fs::path root_ = temp_.path();
  const fs::path bin_ = root_ / "bin";
  const fs::path home_ = root_ / "home";
  std::deque<ExpectedBox> expected_;
  std::vector<ShownBox> shown_;
  int exits_ = 0;
  // Notes the loaded window's state on a box as it is shown.
  std::function<void(ShownBox&)> windowState_;
  testsupport::ScopedEnv registry_{"VELMORA_REGISTRY", (root_ / "registry.reg").string()};
  testsupport::ScopedEnv configHome_{"XDG_CONFIG_HOME", (home_ / ".config").string()};
  testsupport::ScopedEnv home_env_{"HOME", home_.string()};
  testsupport::ScopedEnv remoteSession_{"XRDP_SESSION", nullptr};
  testsupport::ScopeExit appPath_ = testsupport::ScopedSetting(winport::SetAppPath, bin_.string(), "");
  testsupport::ScopeExit exeName_ = testsupport::ScopedSetting(winport::SetAppExeName, "Velmora", "");
  testsupport::ScopeExit answerer_ = testsupport::ScopedReplace(
      winport::SetMsgBoxAnswerer,
      [this](const std::string& text, int32_t buttons, const std::string&) { return Answer(text, buttons); });
  testsupport::ScopeExit exitHook_ = testsupport::ScopedReplace(SetExitHook, [this] { ++exits_; });

 private:
  // The scripted answer to a message box, noting the box as shown.
  int32_t Answer(const std::string& text, int32_t buttons);
};

// The time stamp of a log line taken off ("date time: text" gives "text").
std::string Untimed(const std::string& line);
// Data bytes of a WAV file's "data" chunk; -1 when it has none.
long WavDataBytes(const fs::path& file);
