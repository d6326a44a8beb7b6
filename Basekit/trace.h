// Trace facility: level-filtered lines to the debugger output, the console or
// installed callbacks.
#pragma once
#include "basekit.h"

#define TRACE_VERSION 0x0100
#define TRACE_TARGET_DEBUGGER 1
#define TRACE_TARGET_CONSOLE 8
#define TRACE_LINE_CHARS 1024

typedef struct TraceInstance* HTRACE;

// Level test: nonzero when a line of that level is to be written.
typedef int (*TRACEISENABLEDPROC)(void* context, int level, uintptr_t reserved1, uintptr_t reserved2);
// Output: writes an already formatted line; 0 on success.
typedef int (*TRACEOUTPUTPROC)(void* context, int level, const BKCHAR* text, uintptr_t reserved1, uintptr_t reserved2);

BASEKIT_API HTRACE TraceInit(uint32_t version, void* module);
BASEKIT_API int TraceTerm(HTRACE trace);
BASEKIT_API int TraceLevelIsEnabled(HTRACE trace, int level);
BASEKIT_API int TraceGetLevel(HTRACE trace);
BASEKIT_API int TraceSetLevel(HTRACE trace, int level);
BASEKIT_API int TraceOutput(HTRACE trace, int level, const BKCHAR* text);
// Conversions: %s (wide text), %d, %u, %ld, %lu, %X with width and zero fill, %%.
BASEKIT_API int TracePrintf(HTRACE trace, int level, const BKCHAR* format, ...);
BASEKIT_API int TraceSetCallback(HTRACE trace, void* context, TRACEISENABLEDPROC isEnabled, TRACEOUTPUTPROC output,
                                 uintptr_t reserved1, uintptr_t reserved2);

BASEKIT_API int TraceDefaultIsEnabled(void* context, int level, uintptr_t reserved1, uintptr_t reserved2);
BASEKIT_API int TraceDefaultOutput(void* context, int level, const BKCHAR* text, uintptr_t reserved1,
                                   uintptr_t reserved2);

// The position line of every failing step.
#define TRACE_POSITION() TracePrintf(nullptr, 3, u"%s(%u) : *** TracePosition\n", BASEKIT_WFILE, (unsigned)__LINE__)
