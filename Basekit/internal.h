// Pieces shared inside the support library, not exported.
#pragma once
#include <stdarg.h>

#include <string>

#include "basekit.h"
#include "text.h"

namespace basekit {

// printf on 16-bit text: %s (wide), %c, %d/%i, %u, %x/%X with optional l, width, '0' and '-'
// flags, and %%. Writes at most capacity - 1 characters and always ends the text.
size_t WideFormatV(BKCHAR* out, size_t capacity, const BKCHAR* format, va_list args);
size_t WideFormat(BKCHAR* out, size_t capacity, const BKCHAR* format, ...);

// Profile (INI) file access with the platform's rules: missing file, section or key gives
// the default; section and key names match without regard to case; writing keeps the rest.
// A file that is not a regular one or is over 1 MB reads as empty and is never rewritten.
// Reads work on the file's text, loaded once for all the keys a caller needs.
std::string ProfileLoad(const std::string& path);
int ProfileGetInt(const char* section, const char* key, int fallback, const std::string& text);
std::string ProfileGetString(const char* section, const char* key, const char* fallback, size_t maxChars,
                             const std::string& text);
bool ProfileWriteString(const char* section, const char* key, const std::string& value, const std::string& path);

// Where "trace.ini" lives: BASEKIT_TRACE_INI, else $XDG_CONFIG_HOME/basekit/trace.ini.
std::string TraceIniPath();

}  // namespace basekit
