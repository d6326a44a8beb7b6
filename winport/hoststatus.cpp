/*
 * Finds the status command in the registry, runs it and turns its output into a number. Create
 * checks that the command can be found and keeps the line; each GetState runs it afresh under a
 * time limit shared by all instances, and reports every kind of failure as the same error.
 */
#include "winport/hoststatus.h"

#include <cstdlib>

#include "winport/error.h"
#include "winport/pe_strings.h"
#include "winport/process.h"
#include "winport/registry.h"

namespace winport {
namespace {

int g_timeLimitMs = 10000;

const VbError CannotCreate() { return VbError(429, "ActiveX component can't create object"); }
const VbError CallFailed() { return VbError(-2147467259, "Automation error"); }

std::string RegText(const RegValue& v) {
  std::string text = Utf16LeToUtf8(v.data);
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

}  // namespace

int HostStatusComponent::TimeLimitMs() { return g_timeLimitMs; }
// Zero or a negative value restores the default of 10 seconds.
void HostStatusComponent::SetTimeLimitMs(int ms) { g_timeLimitMs = ms > 0 ? ms : 10000; }

std::unique_ptr<HostStatusComponent> HostStatusComponent::Create() {
  const std::shared_ptr<const Registry> reg = MachineRegistry();
  auto v = reg->Value(std::string("HKEY_CLASSES_ROOT\\CLSID\\") + kHostStatusClsid + "\\LocalServer32", "");
  if (!v || (v->type != REG_SZ && v->type != REG_EXPAND_SZ)) throw CannotCreate();
  std::string cmd = RegText(*v);
  auto argv = SplitCommandLine(cmd);
  if (argv.empty() || FindProgram(argv[0]).empty()) throw CannotCreate();
  // The constructor is private, so std::make_unique could not reach it.
  return std::unique_ptr<HostStatusComponent>(new HostStatusComponent(cmd));
}

int32_t HostStatusComponent::GetState() const {
  CaptureResult r = RunAndCapture(commandLine_, TimeLimitMs());
  if (!r.started || r.timedOut || r.exitCode != 0) throw CallFailed();
  // The whole output must be one decimal number, blanks and line ends around it.
  const std::string& s = r.output;
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) throw CallFailed();
  size_t e = s.find_last_not_of(" \t\r\n");
  std::string num = s.substr(b, e - b + 1);
  size_t i = (num[0] == '-' || num[0] == '+') ? 1 : 0;
  // At most ten digits, leading zeros included, so strtoll cannot overflow; a lone sign is
  // refused.
  if (i >= num.size() || num.size() - i > 10) throw CallFailed();
  for (size_t k = i; k < num.size(); ++k)
    if (num[k] < '0' || num[k] > '9') throw CallFailed();
  long long x = std::strtoll(num.c_str(), nullptr, 10);
  // Ten digits can still exceed 32 bits: "2147483648" gets this far and fails here, while
  // "+32\r\n" gives 32.
  if (x < INT32_MIN || x > INT32_MAX) throw CallFailed();
  return static_cast<int32_t>(x);
}

}  // namespace winport
