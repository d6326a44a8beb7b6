// Small wide-text helpers of the converter.
#pragma once
#include <string>

#include "Basekit/basekit.h"

// Copy of a text in tracked memory, released with MemFreeEx; null on failure.
BKCHAR* StrExDup(const BKCHAR* text);

size_t StrExLen(const BKCHAR* text);
// Case-insensitive (ASCII letters only) comparison of at most n characters; 0 when equal.
int StrExNICmp(const BKCHAR* a, const BKCHAR* b, size_t n);
int StrExICmp(const BKCHAR* a, const BKCHAR* b);
// Decimal value as the C library reads it: leading blanks, a sign, digits; no number gives 0.
long StrExToLong(const BKCHAR* text);
// The same held to the range of int, so an out-of-range number never wraps to a usable one.
int StrExToInt(const BKCHAR* text);
// Copies at most capacity - 1 characters and the terminator.
void StrExCopy(BKCHAR* dest, const BKCHAR* src, size_t capacity);

std::u16string StrExFromUtf8(const char* text);
std::string StrExToUtf8(const BKCHAR* text);
