// Fuzz target: the .reg reader and the narrow value query on top of it.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_driver.h"
#include "winport/pe_strings.h"
#include "winport/registry.h"

// Feeds arbitrary bytes to Registry::Parse as if they were a registry file, then asks the result
// for fixed keys and value names and converts text values to UTF-8. No result is checked: a run
// passes when the calls return. FuzzTargetSetup supplies seeds that define these same keys and
// names, so inputs derived from them have values for the loop to find.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace winport;
  Registry r = Registry::Parse(std::string_view(reinterpret_cast<const char*>(data), size));
  for (const char* key : {"HKLM\\SOFTWARE\\Corvale\\Tessaro\\1.0", "HKLM\\Software\\Corvale",
                          "HKCR\\CLSID\\{60EB7702-6A7A-11D1-8029-00C04FAD610B}\\LocalServer32", "HKLM\\A"}) {
    (void)r.KeyExists(key);
    for (const char* name : {"", "Root Path", "Version Number", "x"}) {
      auto v = r.Value(key, name);
      if (v && (v->type == REG_SZ || v->type == REG_EXPAND_SZ || v->type == REG_MULTI_SZ)) {
        std::u16string u;
        // Joins two bytes, low byte first: 41 00 gives U+0041. The bound leaves out an odd last
        // byte and copes with empty data, where size() - 1 would wrap.
        for (size_t i = 0; i + 1 < v->data.size(); i += 2)
          u.push_back(static_cast<char16_t>(v->data[i] | (v->data[i + 1] << 8)));
        (void)Utf16ToUtf8(u);
      }
    }
  }
  return 0;
}

// Files of both encodings and both headers; the corpus folder adds more.
testsupport::FuzzTarget FuzzTargetSetup() {
  std::string v5 =
      "Windows Registry Editor Version 5.00\r\n\r\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvale\\Tessaro\\1.0]\r\n"
      "\"Root Path\"=\"D:\\\\Tessaro\\\\\"\r\n"
      "[HKEY_LOCAL_MACHINE\\Software\\Corvale]\r\n"
      "\"Version Number\"=dword:00030001\r\n\"Build Number\"=dword:0001000b\r\n"
      "\"x\"=hex:01,02,\\\r\n  03\r\n\"e\"=hex(2):41,00,00,00\r\n@=\"a\\\"b\"\r\n; comment\r\n"
      "[-HKEY_LOCAL_MACHINE\\A]\r\n\"x\"=-\r\n"
      "[HKEY_CLASSES_ROOT\\CLSID\\{60EB7702-6A7A-11D1-8029-00C04FAD610B}\\LocalServer32]\r\n"
      "@=\"\\\"/opt/host\\\" /state\"\r\n";
  std::string utf16 = "\xFF\xFE";
  // Writes the same text low byte first behind the FF FE mark, so both encodings carry equal keys
  // and values.
  for (char16_t c : winport::Utf8ToUtf16(v5)) {
    utf16.push_back(static_cast<char>(c & 0xFF));
    utf16.push_back(static_cast<char>(c >> 8));
  }
  const std::string regedit4 = "REGEDIT4\n\n[HKLM\\A]\n\"x\"=hex(7):61,62,00,00\n\"y\"=\"z\"\n";
  testsupport::FuzzTarget t;
  for (const std::string& s : {v5, utf16, regedit4}) t.seeds.emplace_back(s.begin(), s.end());
  t.tokens = {'\\', '"', '[', ']', '=', '@', ':', ',', '-', '\n', '\r', 0, 0xFF};
  return t;
}
