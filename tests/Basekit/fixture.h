// A private trace.ini per test and a capture of every line the facility writes.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "mem.h"
#include "trace.h"

class BasekitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/basekit-XXXXXX";
    dir_ = mkdtemp(tmpl);
    ini_ = dir_ + "/trace.ini";
    setenv("BASEKIT_TRACE_INI", ini_.c_str(), 1);
  }
  void TearDown() override {
    while (TraceTerm(nullptr) == 0) {
    }
    while (MemTerm(nullptr) == 0) {
    }
    unlink(ini_.c_str());
    rmdir(dir_.c_str());
  }

  void WriteIni(const std::string &text) { std::ofstream(ini_, std::ios::binary) << text; }
  std::string ReadIni() {
    std::ifstream f(ini_, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }

  // Routes the shared instance's lines into lines_, filtered by the instance's level.
  void Capture() {
    ASSERT_EQ(TraceSetCallback(nullptr, this, &IsEnabled, &Output, 0, 0), 0);
  }
  static int IsEnabled(void *, int level, uintptr_t, uintptr_t) {
    return level > 0 && level <= TraceGetLevel(nullptr);
  }
  static int Output(void *ctx, int, const char16_t *text, uintptr_t, uintptr_t) {
    static_cast<BasekitTest *>(ctx)->lines_.push_back(text);
    return 0;
  }

  std::string dir_, ini_;
  std::vector<std::u16string> lines_;
};
