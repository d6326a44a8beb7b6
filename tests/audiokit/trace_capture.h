// Collects what the converter's code writes through the trace facility.
#pragma once
#include <string>

#include "Basekit/trace.h"
#include "strex.h"

// Gathers trace output in text while the object lives. The constructor registers its address with
// two static callbacks that filter by level and append UTF-8. The destructor clears the
// registration, so two captures must not overlap.
struct TraceCapture {
  std::string text;
  int level = 1;

  static int Enabled(void* context, int level, uintptr_t, uintptr_t) {
    return level > 0 && level <= static_cast<TraceCapture*>(context)->level;
  }
  static int Output(void* context, int, const BKCHAR* line, uintptr_t, uintptr_t) {
    static_cast<TraceCapture*>(context)->text += StrExToUtf8(line);
    return 0;
  }
  explicit TraceCapture(int lvl = 1) : level(lvl) { TraceSetCallback(nullptr, this, Enabled, Output, 0, 0); }
  ~TraceCapture() { TraceSetCallback(nullptr, nullptr, nullptr, nullptr, 0, 0); }
};
