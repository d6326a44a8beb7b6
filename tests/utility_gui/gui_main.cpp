// The window tests need one application object for the whole program.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

#include "modDirectorySelect.h"

namespace {

// Tests that pick folders install their own browser; none survives the test.
class FolderBrowserReset : public ::testing::EmptyTestEventListener {
  void OnTestEnd(const ::testing::TestInfo&) override { SetFolderBrowser({}); }
};

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::UnitTest::GetInstance()->listeners().Append(new FolderBrowserReset);
  return RUN_ALL_TESTS();
}
