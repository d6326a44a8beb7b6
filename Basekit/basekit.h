// Common declarations of the support library.
#pragma once
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define BASEKIT_EXTERN_C extern "C"
#else
#define BASEKIT_EXTERN_C
#endif
// Exported by name from the program that links the library, so keep them visible.
#define BASEKIT_API BASEKIT_EXTERN_C __attribute__((visibility("default")))

// Wide text is 16-bit throughout, as on the platform the library came from.
typedef char16_t BKCHAR;

// Source position of the caller, as wide text, for the trace lines.
#define BASEKIT_WIDEN2(x) u##x
#define BASEKIT_WIDEN(x) BASEKIT_WIDEN2(x)
#define BASEKIT_WFILE BASEKIT_WIDEN(__FILE__)

// The program's module handle: any stable non-null value identifies the program.
BASEKIT_EXTERN_C void* BasekitModuleHandle(void);
