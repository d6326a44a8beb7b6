// The machine registry, read from a file in the .reg export format
// (REGEDIT4 and "Windows Registry Editor Version 5.00", UTF-8 or UTF-16LE; an
// 8-bit file that is not UTF-8 is in the ANSI code page, Windows-1252).
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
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
  // Read as a stream. A missing or unreadable file, one that is not a regular file (a FIFO is
  // never waited for) or one over 64 MB gives a registry with no keys.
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
  // Values live in one arena, found through an open-addressed index: a few dozen bytes a
  // value beside its name and data, whatever the file's size.
  struct Slot {
    uint32_t key;  // id of its key; kErased once deleted or replaced
    uint32_t type;
    uint32_t name, nameLen;  // upper-cased name in the arena
    uint32_t data, dataLen;  // bytes in the arena; text of a quoted value as UTF-8
    bool utf8Text;
  };
  static constexpr uint32_t kErased = 0xFFFFFFFFu;
  bool HasKeyOrBelow(const std::string& canonicalPath) const;
  uint32_t KeyId(const std::string& canonicalPath);  // made when missing
  void EraseKeyAndBelow(const std::string& canonicalPath);
  void Put(uint32_t key, std::string_view upperName, uint32_t type, std::string_view data, bool utf8Text);
  void Erase(uint32_t key, std::string_view upperName);
  size_t Bucket(uint32_t key, std::string_view upperName) const;  // index_.size() when absent
  std::string_view NameOf(const Slot& s) const { return std::string_view(arena_).substr(s.name, s.nameLen); }
  void Reindex(size_t buckets);
  void CompactIfWasteful();

  std::map<std::string, uint32_t> keys_;  // canonical path -> id
  struct KeyUse {
    bool alive = true;  // a deleted key's values wait for the next compaction
    uint32_t values = 0;
    uint64_t bytes = 0;
  };
  std::vector<KeyUse> keyUse_;  // by key id
  std::vector<Slot> slots_;
  std::vector<uint32_t> index_;  // slot + 1; 0 is an empty bucket
  std::string arena_;
  size_t liveSlots_ = 0, wastedBytes_ = 0;
  friend class RegParser;
};

// The registry file in use: $VELMORA_REGISTRY, else /etc/vantrel/registry.reg.
std::string RegistryFilePath();
// The registry of that file, parsed once and kept while the file stays the same one with the
// same size and times; a changed or replaced file is read again.
std::shared_ptr<const Registry> MachineRegistry();

// RegOpenKeyExA / RegQueryValueExA / RegCloseKey, in their narrow form: text
// comes back as UTF-8 with its terminator, so n characters need n + 1 bytes.
int32_t RegOpenKeyEx(HKEY root, const std::string& subKey, uint32_t options, uint32_t samDesired, HKEY* result);
// *size is the buffer size in; the reported byte count out (also on ERROR_MORE_DATA).
int32_t RegQueryValueEx(HKEY key, const std::string& valueName, uint32_t* type, uint8_t* buffer, uint32_t* size);
int32_t RegCloseKey(HKEY key);

constexpr uint32_t KEY_READ = 0x20019;

}  // namespace winport
