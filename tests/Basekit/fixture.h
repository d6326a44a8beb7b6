// A private trace.ini per test and a capture of every line the facility writes.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mem.h"
#include "scoped_override.h"
#include "temp_dir.h"
#include "trace.h"

class BasekitTest : public ::testing::Test {
 protected:
  void TearDown() override {
    while (TraceTerm(nullptr) == 0) {
    }
    while (MemTerm(nullptr) == 0) {
    }
  }

  void WriteIni(const std::string& text) { testsupport::WriteFile(ini_, text); }
  std::string ReadIni() { return testsupport::ReadFile(ini_); }

  // Routes the shared instance's lines into lines_, filtered by the instance's level.
  void Capture() { ASSERT_EQ(TraceSetCallback(nullptr, this, &IsEnabled, &Output, 0, 0), 0); }
  static int IsEnabled(void*, int level, uintptr_t, uintptr_t) { return level > 0 && level <= TraceGetLevel(nullptr); }
  static int Output(void* ctx, int, const char16_t* text, uintptr_t, uintptr_t) {
    static_cast<BasekitTest*>(ctx)->lines_.push_back(text);
    return 0;
  }

  testsupport::TempDir dir_;
  const std::string ini_ = dir_ / "trace.ini";
  testsupport::ScopedEnv iniEnv_{"BASEKIT_TRACE_INI", ini_};
  std::vector<std::u16string> lines_;
};
