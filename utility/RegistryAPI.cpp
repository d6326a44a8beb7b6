/*
 * Reads one registry value into a Variant and turns Variants into text or a 32-bit number. The
 * query starts from the caller's default and replaces it only after a successful read, so a caller
 * cannot tell a missing value from one equal to the default. A key opened here is closed before
 * the result is returned and before the unsupported-type error.
 */
#include "RegistryAPI.h"

#include <array>

#include "winport/error.h"
#include "winport/pe_strings.h"

using namespace winport;

namespace {
constexpr size_t kMaxTextChars = 1023;
}  // namespace

Variant QueryRegistryValue(HKEY rootKey, const std::string& keyPath, const std::string& valueName, int16_t valueType,
                           const Variant& defaultValue) {
  Variant result = defaultValue;
  HKEY key = 0;
  if (RegOpenKeyEx(rootKey, keyPath, 0, KEY_READ, &key) != ERROR_SUCCESS) return result;
  switch (valueType) {
    case REG_TYPE_SZ: {
      // 1,023 characters and the terminator, counted as characters: the narrow
      // text here is UTF-8, up to three bytes a character (four for a pair).
      std::vector<uint8_t> buf(kMaxTextChars * 3 + 1);
      uint32_t size = static_cast<uint32_t>(buf.size());
      if (RegQueryValueEx(key, valueName, nullptr, buf.data(), &size) == ERROR_SUCCESS) {
        // The count includes the terminator; a value stored without bytes is empty text.
        size_t n = size > 0 ? size - 1 : 0;
        std::string text(reinterpret_cast<const char*>(buf.data()), n);
        // The byte limit alone would let long ASCII text through: 2000 letters fit in the 3070
        // bytes but exceed 1023 UTF-16 units, so the default stays.
        if (winport::Utf8ToUtf16(text).size() <= kMaxTextChars) result = std::move(text);
      }
      break;
    }
    case REG_TYPE_BINARY: {
      std::vector<uint8_t> buf(4096);
      uint32_t size = static_cast<uint32_t>(buf.size());
      if (RegQueryValueEx(key, valueName, nullptr, buf.data(), &size) == ERROR_SUCCESS) {
        // Cut to the bytes read, or the caller would get the buffer's zero padding as data.
        buf.resize(size);
        result = std::move(buf);
      }
      break;
    }
    case REG_TYPE_DWORD: {
      // Lowest byte first: 10 27 00 00 gives 0x2710, or 10000, and four FF bytes give -1.
      std::array<uint8_t, 4> buf{};
      uint32_t size = buf.size();
      if (RegQueryValueEx(key, valueName, nullptr, buf.data(), &size) == ERROR_SUCCESS)
        result = static_cast<int32_t>(uint32_t{buf[0]} | (uint32_t{buf[1]} << 8) | (uint32_t{buf[2]} << 16) |
                                      (uint32_t{buf[3]} << 24));
      break;
    }
    default:
      RegCloseKey(key);
      throw VbError(1001, "Unsupported value type");
  }
  RegCloseKey(key);
  return result;
}

std::string VariantToText(const Variant& v) {
  if (auto s = std::get_if<std::string>(&v)) return *s;
  if (auto n = std::get_if<int32_t>(&v)) return std::to_string(*n);
  if (auto b = std::get_if<std::vector<uint8_t>>(&v)) return std::string(b->begin(), b->end());
  return std::string();
}

int32_t VariantToLong(const Variant& v) {
  if (auto n = std::get_if<int32_t>(&v)) return *n;
  if (auto s = std::get_if<std::string>(&v)) {
    try {
      size_t used = 0;
      // Throws for text without a leading number, empty text included; the handler below turns
      // that into error 13. An empty Variant instead falls through to 0.
      long long x = std::stoll(*s, &used, 10);
      if (x < INT32_MIN || x > INT32_MAX) throw VbError(6, "Overflow");
      return static_cast<int32_t>(x);
    } catch (const std::logic_error&) {
      throw VbError(13, "Type mismatch");
    }
  }
  if (std::holds_alternative<std::vector<uint8_t>>(v)) throw VbError(13, "Type mismatch");
  return 0;
}
