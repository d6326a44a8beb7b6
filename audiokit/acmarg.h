// Codec drivers named on the command line ("-acm"), and the option lookup.
#pragma once
#include "Basekit/basekit.h"
#include "sonral.h"

#define ACMARG_VERSION 0x0100
#define ACMARG_SLOTS 16

typedef struct AcmArgState* HACMARG;

BASEKIT_API HACMARG AcmArgInit(uint32_t version, void* module, int argc, BKCHAR** argv, uintptr_t reserved);
BASEKIT_API int AcmArgTerm(HACMARG state);
// Index of the first argument from start on that is the named option (name null: the
// first file argument), its value copied into value; -1 when there is none.
BASEKIT_API int GetArgOption(int start, int argc, BKCHAR** argv, const BKCHAR* name, BKCHAR* value, int capacity);

// True when the argument is an option. On Linux an argument that begins with "/" and
// holds another "/" or a "\" is an absolute path, so a file.
bool ArgIsOption(const BKCHAR* arg);
// The text at the cursor up to the next ","; the cursor moves past it, or becomes null
// after the last field.
BKCHAR* NextToken(BKCHAR** cursor);
