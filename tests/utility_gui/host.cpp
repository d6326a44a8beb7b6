/*
 * Builds a throwaway host on disk for one test and plays the user at its message boxes. SetUp lays
 * out the folders under the temporary root, links the helpers in and writes the registry file.
 * Expect then queues the boxes a step should raise, Answer takes them off the front as they
 * appear, and TearDown fails the test for those still queued. The remaining functions make prompts
 * of known length and read files back for comparison.
 */
#include "host.h"

#include <cmath>
#include <cstdlib>
#include <fstream>

#include "wav_builder.h"

namespace {

// Errors go into ec, so a helper that has not been built simply gets no link and SetUp goes on.
void link(const fs::path& target, const fs::path& at) {
  std::error_code ec;
  if (fs::exists(target, ec)) fs::create_symlink(target, at, ec);
}

}  // namespace

void HostTest::SetUp() {
  fs::create_directories(bin_);
  fs::create_directories(home_ / ".config");
  fs::create_directories(PromptDir("ENU"));
  // The program directory of the test: the shipped helpers, each by its name.
  const fs::path shipped = VELMORA_BIN_DIR;
  for (const char* name : {"wavspeed.bat", "sonvert", "XCOPY", "notepad.exe"}) link(shipped / name, bin_ / name);
  WriteRegistry(HostSettings());
}

int32_t HostTest::Answer(const std::string& text, int32_t buttons) {
  // Noted before the queue is looked at, so an unexpected box is in shown_ too.
  shown_.push_back({text, buttons, 0, {}});
  if (windowState_) windowState_(shown_.back());
  if (expected_.empty()) {
    ADD_FAILURE() << "unexpected message box: " << text;
    // The failure does not stop the test, so the calling code still needs some answer to carry on
    // with.
    return winport::FirstButtonAnswer(buttons);
  }
  ExpectedBox box = expected_.front();
  expected_.pop_front();
  if (box.prefixOnly)
    EXPECT_EQ(text.substr(0, box.text.size()), box.text);
  else
    EXPECT_EQ(text, box.text);
  return box.answer;
}

void HostTest::TearDown() { ExpectNoMoreBoxes(); }

// Replaces the whole file, so a test can call it again with other settings. Numbers are written as
// eight hex digits: 0x30001 becomes 00030001.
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

// Mu-law takes one byte a sample, so the sample count is also the size of the data chunk: 4000
// samples are 4000 bytes, half a second.
void HostTest::WritePrompt(const fs::path& file, int samples) {
  fs::create_directories(file.parent_path());
  testsupport::Bytes data, fact, chunks;
  for (int i = 0; i < samples; ++i) {
    // A voice-like mix, so the speed change has something to keep.
    const double t = i / 8000.0;
    const double v = 9000 * std::sin(2 * M_PI * 220 * t) + 4000 * std::sin(2 * M_PI * 660 * t);
    data.push_back(testsupport::MulawEncode(static_cast<int>(v)));
  }
  testsupport::Put32(fact, static_cast<uint32_t>(samples));
  testsupport::PutChunk(chunks, "fmt ", testsupport::FormatRecord(7, 1, 8000, 8000, 1, 8));  // mu-law
  testsupport::PutChunk(chunks, "fact", fact);
  testsupport::PutChunk(chunks, "data", data);
  testsupport::WriteFile(file, testsupport::Riff(chunks));
}

void HostTest::Expect(std::vector<ExpectedBox> boxes) {
  ExpectNoMoreBoxes();
  expected_.assign(boxes.begin(), boxes.end());
}

void HostTest::ExpectNoMoreBoxes() {
  for (const ExpectedBox& b : expected_) ADD_FAILURE() << "message box not shown: " << b.text;
  // Emptied after reporting, so TearDown does not report the same box again.
  expected_.clear();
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

std::string Untimed(const std::string& line) {
  // Cuts at the first colon followed by a space; the colons inside a time such as 12:30:05 do not
  // match.
  const size_t sep = line.find(": ");
  return sep == std::string::npos ? line : line.substr(sep + 2);
}

long WavDataBytes(const fs::path& file) {
  for (const testsupport::Chunk& c : testsupport::Chunks(testsupport::ReadBytes(file)))
    if (c.id == "data") return static_cast<long>(c.claimed);
  return -1;
}
