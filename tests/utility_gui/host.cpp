#include "host.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "Module1.h"
#include "modDirectorySelect.h"
#include "winport/app.h"
#include "winport/msgbox.h"

namespace {

void put16(std::ostream& o, uint16_t v) { o.put(char(v & 0xff)).put(char(v >> 8)); }
void put32(std::ostream& o, uint32_t v) { put16(o, uint16_t(v & 0xffff)), put16(o, uint16_t(v >> 16)); }

uint8_t linearToUlaw(int sample) {
  const int bias = 0x84, clip = 32635;
  int sign = (sample >> 8) & 0x80;
  if (sign) sample = -sample;
  if (sample > clip) sample = clip;
  sample += bias;
  int exponent = 7;
  for (int mask = 0x4000; (sample & mask) == 0 && exponent > 0; mask >>= 1) --exponent;
  int mantissa = (sample >> (exponent + 3)) & 0x0f;
  return static_cast<uint8_t>(~(sign | (exponent << 4) | mantissa));
}

void link(const fs::path& target, const fs::path& at) {
  std::error_code ec;
  if (fs::exists(target, ec)) fs::create_symlink(target, at, ec);
}

}  // namespace

void HostTest::SetUp() {
  char tmpl[] = "/tmp/velmora_gui_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  root_ = tmpl;
  bin_ = root_ / "bin";
  home_ = root_ / "home";
  fs::create_directories(bin_);
  fs::create_directories(home_ / ".config");
  fs::create_directories(PromptDir("ENU"));
  // The program directory of the test: the shipped helpers, each by its name.
  const fs::path shipped = VELMORA_BIN_DIR;
  for (const char* name : {"wavspeed.bat", "sonvert", "XCOPY", "notepad.exe"}) link(shipped / name, bin_ / name);
  winport::SetAppPath(bin_.string());
  winport::SetAppExeName("Velmora");
  setenv("VELMORA_REGISTRY", (root_ / "registry.reg").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home_ / ".config").c_str(), 1);
  setenv("HOME", home_.c_str(), 1);
  unsetenv("XRDP_SESSION");
  WriteRegistry(HostSettings());

  winport::SetMsgBoxAnswerer([this](const std::string& text, int32_t buttons, const std::string&) -> int32_t {
    QRect splash;
    if (current_ && current_->SplashScreen() && current_->SplashScreen()->isVisible())
      splash = current_->SplashScreen()->geometry();
    shown_.push_back({text, buttons, current_ ? current_->MousePointer() : 0, splash});
    if (expected_.empty()) {
      ADD_FAILURE() << "unexpected message box: " << text;
      return winport::FirstButtonAnswer(buttons);
    }
    ExpectedBox box = expected_.front();
    expected_.pop_front();
    if (box.prefixOnly)
      EXPECT_EQ(text.substr(0, box.text.size()), box.text);
    else
      EXPECT_EQ(text, box.text);
    return box.answer;
  });
  SetExitHook([this] { ++exits_; });
}

void HostTest::TearDown() {
  ExpectNoMoreBoxes();
  winport::SetMsgBoxAnswerer({});
  SetExitHook({});
  SetFolderBrowser({});
  winport::SetAppPath("");
  std::error_code ec;
  fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ec);
  for (auto it = fs::recursive_directory_iterator(root_, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add | fs::perm_options::nofollow, ec);
  fs::remove_all(root_, ec);
}

void HostTest::WriteRegistry(const HostSettings& s) {
  std::ofstream reg(root_ / "registry.reg", std::ios::binary | std::ios::trunc);
  char hex[16];
  reg << "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Corvale]\r\n";
  std::snprintf(hex, sizeof hex, "%08x", s.versionNumber);
  reg << "\"Version Number\"=dword:" << hex << "\r\n";
  std::snprintf(hex, sizeof hex, "%08x", s.buildNumber);
  reg << "\"Build Number\"=dword:" << hex << "\r\n\r\n";
  reg << "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvale\\Tessaro\\1.0]\r\n\"Root Path\"=\"" << RootPath() << "\"\r\n\r\n";
  reg << "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvale\\SystemParameters\\1.0]\r\n";
  if (s.hasLanguages) reg << "\"TUI Languages Loaded\"=\"" << s.languages << "\"\r\n";
  reg << "\r\n";
  if (!s.state.empty()) {
    const fs::path status = root_ / "status.sh";
    std::ofstream(status) << "#!/bin/sh\necho " << s.state << "\n";
    fs::permissions(status, fs::perms::owner_all);
    reg << "[HKEY_CLASSES_ROOT\\CLSID\\{60EB7702-6A7A-11D1-8029-00C04FAD610B}\\LocalServer32]\r\n@=\""
        << status.string() << "\"\r\n";
  }
}

fs::path HostTest::PromptDir(const std::string& code) const {
  return root_ / "host" / "Tessaro" / "localize" / "prompts" / code;
}

void HostTest::WritePrompt(const fs::path& file, int samples) {
  fs::create_directories(file.parent_path());
  std::ofstream o(file, std::ios::binary | std::ios::trunc);
  o.write("RIFF", 4);
  put32(o, 4 + 26 + 12 + 8 + uint32_t(samples));
  o.write("WAVEfmt ", 8);
  put32(o, 18);
  put16(o, 7);  // mu-law
  put16(o, 1);
  put32(o, 8000);
  put32(o, 8000);
  put16(o, 1);
  put16(o, 8);
  put16(o, 0);
  o.write("fact", 4);
  put32(o, 4);
  put32(o, uint32_t(samples));
  o.write("data", 4);
  put32(o, uint32_t(samples));
  for (int i = 0; i < samples; ++i) {
    // A voice-like mix, so the speed change has something to keep.
    const double t = i / 8000.0;
    const double v = 9000 * std::sin(2 * M_PI * 220 * t) + 4000 * std::sin(2 * M_PI * 660 * t);
    o.put(char(linearToUlaw(int(v))));
  }
}

void HostTest::Expect(std::vector<ExpectedBox> boxes) {
  ExpectNoMoreBoxes();
  expected_.assign(boxes.begin(), boxes.end());
}

void HostTest::ExpectNoMoreBoxes() {
  for (const ExpectedBox& b : expected_) ADD_FAILURE() << "message box not shown: " << b.text;
  expected_.clear();
}

std::unique_ptr<frmMain> HostTest::LoadedWindow() {
  auto form = std::make_unique<frmMain>();
  current_ = form.get();
  form->Form_Load();
  return form;
}

std::vector<std::string> HostTest::ReadLines(const fs::path& file) {
  std::vector<std::string> lines;
  std::ifstream in(file, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

std::string HostTest::ReadFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string Untimed(const std::string& line) {
  const size_t sep = line.find(": ");
  return sep == std::string::npos ? line : line.substr(sep + 2);
}

long WavDataBytes(const fs::path& file) {
  const std::string bytes = HostTest::ReadFile(file);
  size_t pos = 12;
  while (pos + 8 <= bytes.size()) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + pos + 4);
    const long size = long(p[0]) | long(p[1]) << 8 | long(p[2]) << 16 | long(p[3]) << 24;
    if (bytes.compare(pos, 4, "data") == 0) return size;
    pos += 8 + size_t(size) + (size_t(size) & 1);
  }
  return -1;
}
