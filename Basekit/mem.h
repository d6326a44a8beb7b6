// Tracked memory: blocks from the C heap, counted and logged at trace level 9.
#pragma once
#include "basekit.h"

#define MEM_VERSION 0x0106
#define MEM_NOZERO 0x1

typedef struct MemInstance* HMEM;

BASEKIT_API HMEM MemInit(uint32_t version, void* module);
BASEKIT_API int MemTerm(HMEM mem);
BASEKIT_API void* MemAllocEx(HMEM mem, long bytes, uint32_t flags, const BKCHAR* file, unsigned line);
BASEKIT_API void* MemReAllocEx(HMEM mem, void* block, long bytes, uint32_t flags, const BKCHAR* file, unsigned line);
BASEKIT_API void* MemFreeEx(HMEM mem, void* block, const BKCHAR* file, unsigned line);
BASEKIT_API long MemSize(HMEM mem, const void* block);

// Live block count and byte total of an instance (null: the shared one); for diagnostics.
BASEKIT_EXTERN_C int MemCounters(HMEM mem, int32_t* blocks, int32_t* bytes);

#define MEM_ALLOC(n) MemAllocEx(nullptr, (n), 0, BASEKIT_WFILE, (unsigned)__LINE__)
#define MEM_FREE(p) MemFreeEx(nullptr, (p), BASEKIT_WFILE, (unsigned)__LINE__)
