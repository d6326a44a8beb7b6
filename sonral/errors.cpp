// Failures with reasons: the calling thread's last one, the names of the codes, and the
// libraries opened on first use (whose absence is a reason of its own).
#include <dlfcn.h>

#include <algorithm>
#include <cstdarg>

#include "internal.h"

namespace sonral {

// Keeps one failure per thread, so threads cannot overwrite each other's reasons. A failing step
// stores its code and text through fail and passes the false up; failIfSilent adds a general
// reason only where no step has left one. textf builds the texts, and openLibrary reports a
// library that will not load the same way.
Failure& lastFailure() {
  static thread_local Failure f;
  return f;
}

bool fail(int code, std::string text) {
  Failure& f = lastFailure();
  f.code = code;
  // Cut to fit the fixed array with its closing zero: a 600-byte text keeps its first 479 bytes.
  const size_t n = std::min(text.size(), sizeof f.text - 1);
  text.copy(f.text, n);
  f.text[n] = 0;
  return false;
}

bool failIfSilent(int code, std::string text) {
  // Relies on the code having been reset at the start of the call, as entry does; an older failure
  // would otherwise hide this one.
  if (lastFailure().code == SONRAL_OK) fail(code, std::move(text));
  return false;
}

std::string textf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  char buf[512];
  int n = vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  if (n < 0) return {};
  // vsnprintf returns the length it wanted, not what it stored: for 600 characters n is 600, but
  // buf holds 511.
  return std::string(buf, std::min(size_t(n), sizeof buf - 1));
}

void* openLibrary(const char* file, const char* what) {
  void* lib = dlopen(file, RTLD_NOW | RTLD_LOCAL);
  if (!lib) fail(SONRAL_E_LIBRARY, textf("%s is not installed (%s)", what, file));
  return lib;
}

}  // namespace sonral

SONRAL_API const char* SonralErrorName(int code) {
  switch (code) {
    case SONRAL_OK:
      return "no error";
    case SONRAL_E_FAIL:
      return "failed";
    case SONRAL_E_ARGUMENT:
      return "invalid argument";
    case SONRAL_E_HANDLE:
      return "invalid handle";
    case SONRAL_E_STATE:
      return "not possible now";
    case SONRAL_E_MEMORY:
      return "out of memory";
    case SONRAL_E_FILE:
      return "file error";
    case SONRAL_E_NOT_WAV:
      return "not a WAV file";
    case SONRAL_E_FORMAT:
      return "unsupported format";
    case SONRAL_E_LIBRARY:
      return "codec library missing";
    case SONRAL_E_CODEC:
      return "codec refused the format";
    case SONRAL_E_DECODE:
      return "cannot decode the audio";
    case SONRAL_E_ENCODE:
      return "cannot encode the audio";
    case SONRAL_E_ENGINE:
      return "time-scale engine error";
    case SONRAL_E_STOPPED:
      return "stopped by the caller";
    case SONRAL_E_DRIVER:
      return "codec driver error";
  }
  return "unknown error";
}
