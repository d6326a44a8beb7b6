/*
 * Turns two registry numbers into a version record and compares the program-wide record with a
 * required version. GetVantrelVersion returns its result without storing it, so a caller must
 * assign it to LocalVantrelVersion before VantrelVersionAtLeast has anything but zeros to compare.
 */
#include "VantrelVersion.h"

#include <cstdio>
#include <tuple>

#include "RegistryAPI.h"

VantrelVersionInfo LocalVantrelVersion;

namespace {

// Hexadecimal digits read as a decimal number, stopping at the first non-digit.
int16_t LeadingDecimal(const std::string& s) {
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') break;
    v = v * 10 + (c - '0');
  }
  return static_cast<int16_t>(v);
}

std::string Hex8(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08X", v);
  return buf;
}

}  // namespace

// The high half of each number, and the low half of the version, are hex digits that spell a
// decimal number; the revision is plain binary. 0x00080001 with 0x06180010 gives 8, 1, 618 and 16,
// so the text is "8.1(618.16)".
VantrelVersionInfo DecodeVantrelVersion(uint32_t versionNumber, uint32_t buildNumber) {
  std::string hv = Hex8(versionNumber), hb = Hex8(buildNumber);
  VantrelVersionInfo info;
  info.Major = LeadingDecimal(hv.substr(0, 4));
  info.Minor = LeadingDecimal(hv.substr(4, 4));
  info.Build = LeadingDecimal(hb.substr(0, 4));
  info.Revision = static_cast<int16_t>(static_cast<uint16_t>(buildNumber & 0xFFFF));
  info.Text = std::to_string(info.Major) + "." + std::to_string(info.Minor) + "(" + std::to_string(info.Build) + "." +
              std::to_string(info.Revision) + ")";
  return info;
}

VantrelVersionInfo GetVantrelVersion() {
  Variant v = QueryRegistryValue(HKEY_LOCAL_MACHINE, "Software\\Corvale\\", "Version Number", REG_TYPE_DWORD);
  Variant b = QueryRegistryValue(HKEY_LOCAL_MACHINE, "Software\\Corvale\\", "Build Number", REG_TYPE_DWORD);
  // A value that is not an int32_t counts as 0.
  auto number = [](const Variant& x) -> uint32_t {
    auto n = std::get_if<int32_t>(&x);
    return n ? static_cast<uint32_t>(*n) : 0;
  };
  return DecodeVantrelVersion(number(v), number(b));
}

bool VantrelVersionAtLeast(int16_t major, int16_t minor, int16_t build, int16_t revision) {
  const auto& r = LocalVantrelVersion;
  // Field by field: the minor version counts only when the majors are equal, and so on.
  return std::tie(r.Major, r.Minor, r.Build, r.Revision) >= std::tie(major, minor, build, revision);
}

int16_t AppMajor() { return VELMORA_VERSION_MAJOR; }
int16_t AppMinor() { return VELMORA_VERSION_MINOR; }
int16_t AppRevision() { return VELMORA_VERSION_PATCH; }
std::string AppVersionText() { return VELMORA_VERSION; }
std::string AppFileVersionText() { return VELMORA_FILE_VERSION; }
std::string AppWebHost() { return VELMORA_WEB_HOST; }
