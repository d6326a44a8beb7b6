// The host server's version, and the program's own.
#pragma once
#include <cstdint>
#include <string>

struct VantrelVersionInfo {
  int16_t Major = 0;
  int16_t Minor = 0;
  int16_t Build = 0;
  int16_t Revision = 0;
  std::string Text;
};

// Program-wide record: zero until start-up fills it; the log header reads it.
extern VantrelVersionInfo LocalVantrelVersion;

VantrelVersionInfo GetVantrelVersion();
// Compares LocalVantrelVersion with the given version; equal counts as at least.
bool VantrelVersionAtLeast(int16_t major, int16_t minor, int16_t build, int16_t revision);

// The decoding of the two registry numbers ("Version Number", "Build Number").
VantrelVersionInfo DecodeVantrelVersion(uint32_t versionNumber, uint32_t buildNumber);

// The program's own version, set once in the build (1.0.8, file version 1.0.0.8).
int16_t AppMajor();
int16_t AppMinor();
int16_t AppRevision();
std::string AppVersionText();      // "1.0.8"
std::string AppFileVersionText();  // "1.0.0.8"
// Host name of the tool's web site (texts 44, 46 and the update page).
std::string AppWebHost();
