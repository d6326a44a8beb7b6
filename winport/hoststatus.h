// The host server's status component: a command registered as the default
// value of HKEY_CLASSES_ROOT\CLSID\{60EB7702-6A7A-11D1-8029-00C04FAD610B}\LocalServer32,
// run without a shell; it prints the server's state as a decimal number.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

namespace winport {

constexpr const char* kHostStatusClsid = "{60EB7702-6A7A-11D1-8029-00C04FAD610B}";
constexpr int32_t kHostStateOnline = 32;

class HostStatusComponent {
 public:
  // Throws VbError 429 when the class is not registered or its program is missing.
  static std::unique_ptr<HostStatusComponent> Create();
  // Runs the command; throws VbError on a non-zero exit, no number or the time limit.
  int32_t GetState() const;

  const std::string& CommandLine() const { return commandLine_; }
  // How long the command may take (10 s unless set otherwise).
  static int TimeLimitMs();
  static void SetTimeLimitMs(int ms);

 private:
  explicit HostStatusComponent(std::string commandLine) : commandLine_(std::move(commandLine)) {}
  std::string commandLine_;
};

}  // namespace winport
