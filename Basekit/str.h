// Helpers for 16-bit wide text, working in place on caller-owned text.
#pragma once
#include "basekit.h"

// Declares the kit's wide-text calls, from number conversion and duplication to trimming, joining
// and picking a row out of a text. A caller hands in plain pointers, and only StrGetRow takes a
// capacity; StrClean and StrSetN take a count. The other calls that write cannot know how large
// the destination is, so the caller must provide room for the result and its terminating zero
// before the call.
BASEKIT_API BKCHAR* StrItoA(int32_t value, BKCHAR* dest, int radix);
BASEKIT_API BKCHAR* StrLtoA(int32_t value, BKCHAR* dest, int radix);
BASEKIT_API int32_t StrAtoI(const BKCHAR* text);
BASEKIT_API int32_t StrAtoL(const BKCHAR* text);
BASEKIT_API BKCHAR* StrDup(const BKCHAR* text);
BASEKIT_API int StrDupFree(BKCHAR* copy);
BASEKIT_API BKCHAR* StrClean(BKCHAR* dest, const BKCHAR* src, int count);
BASEKIT_API BKCHAR StrGetLastChr(const BKCHAR* text);
BASEKIT_API BKCHAR* StrSetLastChr(BKCHAR* text, BKCHAR ch);
BASEKIT_API BKCHAR* StrTrimChr(BKCHAR* text, BKCHAR ch);
BASEKIT_API BKCHAR* StrTrimChrLeading(BKCHAR* text, BKCHAR ch);
BASEKIT_API BKCHAR* StrTrimWhite(BKCHAR* text);
BASEKIT_API BKCHAR* StrTrimWhiteLeading(BKCHAR* text);
BASEKIT_API BKCHAR* StrTrimQuotes(BKCHAR* text);
BASEKIT_API BKCHAR* StrChrCat(BKCHAR* text, BKCHAR ch);
BASEKIT_API BKCHAR* StrChrCatLeft(BKCHAR* text, BKCHAR ch);
BASEKIT_API BKCHAR* StrInsert(BKCHAR* text, const BKCHAR* prefix);
BASEKIT_API BKCHAR* StrSetN(BKCHAR* dest, BKCHAR ch, int count);
BASEKIT_API BKCHAR* StrCpyXChr(BKCHAR* dest, const BKCHAR* src, BKCHAR ch);
BASEKIT_API int StrGetRowColumnCount(const BKCHAR* text, int* rows, int* columns);
BASEKIT_API int StrGetRow(const BKCHAR* text, int row, BKCHAR* dest, int capacity);
