// The one registry read of the program.
#pragma once
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "winport/registry.h"

using winport::HKEY;
using winport::HKEY_LOCAL_MACHINE;

// Empty (the caller's usual default), text, a 32-bit number or bytes.
using Variant = std::variant<std::monostate, std::string, int32_t, std::vector<uint8_t>>;

constexpr int16_t REG_TYPE_SZ = 1;
constexpr int16_t REG_TYPE_BINARY = 3;
constexpr int16_t REG_TYPE_DWORD = 4;

// Returns the value, or the default when the key or value cannot be read.
// Throws winport::VbError 1001 "Unsupported value type" for a type other than
// 1, 3 or 4 when the key exists.
Variant QueryRegistryValue(HKEY rootKey, const std::string& keyPath, const std::string& valueName, int16_t valueType,
                           const Variant& defaultValue = Variant());

// How callers read the result: empty as "" / 0, numbers as decimal text.
std::string VariantToText(const Variant& v);
int32_t VariantToLong(const Variant& v);
