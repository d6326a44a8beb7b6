// The machine registry, read from a file in the .reg export format
// (REGEDIT4 and "Windows Registry Editor Version 5.00", UTF-8 or UTF-16LE; an
// 8-bit file that is not UTF-8 is in the ANSI code page, Windows-1252).
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace winport {

using HKEY = uint32_t;
constexpr HKEY HKEY_CLASSES_ROOT = 0x80000000u;
constexpr HKEY HKEY_CURRENT_USER = 0x80000001u;
constexpr HKEY HKEY_LOCAL_MACHINE = 0x80000002u;
constexpr HKEY HKEY_USERS = 0x80000003u;
constexpr HKEY HKEY_CURRENT_CONFIG = 0x80000005u;

constexpr uint32_t REG_NONE = 0;
constexpr uint32_t REG_SZ = 1;
constexpr uint32_t REG_EXPAND_SZ = 2;
constexpr uint32_t REG_BINARY = 3;
constexpr uint32_t REG_DWORD = 4;
constexpr uint32_t REG_MULTI_SZ = 7;
constexpr uint32_t REG_QWORD = 11;

constexpr int32_t ERROR_SUCCESS = 0;
constexpr int32_t ERROR_FILE_NOT_FOUND = 2;
constexpr int32_t ERROR_INVALID_HANDLE = 6;
constexpr int32_t ERROR_MORE_DATA = 234;

// A value as the registry keeps it: its type and its bytes (text as UTF-16LE
// with its terminator, as the editor stores "name"="text").
struct RegValue {
  uint32_t type = REG_NONE;
  std::vector<uint8_t> data;
};

class Registry {
 public:
  // Parses .reg text; anything unreadable is skipped, never fatal.
  static Registry Parse(std::string_view fileBytes);
  // A missing or unreadable file gives a registry with no keys.
  static Registry LoadFile(const std::string& path);

  // Key path like "HKEY_LOCAL_MACHINE\SOFTWARE\x" (or "HKLM\..."); names match
  // without regard to case. Empty name: the key's default value ("@").
  bool KeyExists(const std::string& fullKeyPath) const;
  std::optional<RegValue> Value(const std::string& fullKeyPath, const std::string& name) const;
  size_t KeyCount() const { return keys_.size(); }

  // Canonical form of a key path: root spelled out, separators single, upper case.
  static std::optional<std::string> CanonicalKey(std::string_view fullKeyPath);
  static std::string RootName(HKEY root);

 private:
  struct Key {
    std::map<std::string, RegValue> values;  // by upper-cased name
  };
  bool HasKeyOrBelow(const std::string& canonicalPath) const;
  std::map<std::string, Key> keys_;  // by canonical path
  friend class RegParser;
};

// The registry file in use: $VELMORA_REGISTRY, else /etc/vantrel/registry.reg.
std::string RegistryFilePath();
// The registry of that file, read again on every call (it is small and the
// program reads it only a few times), so tests may swap the file freely.
Registry LoadMachineRegistry();

// RegOpenKeyExA / RegQueryValueExA / RegCloseKey, in their narrow form: text
// comes back as UTF-8 with its terminator, so n characters need n + 1 bytes.
int32_t RegOpenKeyEx(HKEY root, const std::string& subKey, uint32_t options, uint32_t samDesired, HKEY* result);
// *size is the buffer size in; the reported byte count out (also on ERROR_MORE_DATA).
int32_t RegQueryValueEx(HKEY key, const std::string& valueName, uint32_t* type, uint8_t* buffer, uint32_t* size);
int32_t RegCloseKey(HKEY key);

constexpr uint32_t KEY_READ = 0x20019;

}  // namespace winport
