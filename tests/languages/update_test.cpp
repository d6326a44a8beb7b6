// The update check against a real HTTP server on 127.0.0.1.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "http_server.h"
#include "modLocalize.h"
#include "modUpdateCheck.h"
#include "scoped_override.h"
#include "temp_dir.h"
#include "winport/app.h"
#include "winport/http.h"
#include "winport/msgbox.h"

namespace fs = std::filesystem;
using namespace testsupport;

namespace {

// Runs the update check against a loopback server and judges it by what reaches the user. Hooks in
// the fixture collect message boxes and opened addresses, and the tests compare those lists with
// the built-in texts: 44 when no version was found, 45 when the posted one is not newer, 46 when
// it is. A test sets its page and address before it calls the check. Hooks, limits and address are
// process-wide, so the fixture's scope members undo them.
struct Box {
  std::string text;
  int32_t buttons;
  std::string title;
};

class UpdateCheck : public ::testing::Test {
 protected:
  // With no pack open the program uses its built-in English texts, which Text() returns for
  // comparison.
  void SetUp() override { CloseLanguagePack(); }

  std::vector<Box> boxes_;
  std::vector<std::string> opened_;
  // Read when a box appears, so a test can change the answer between two checks.
  int32_t answer_ = winport::vbOK;
  ScopeExit answerer_ =
      ScopedReplace(winport::SetMsgBoxAnswerer, [this](const std::string& t, int32_t b, const std::string& title) {
        boxes_.push_back({t, b, title});
        return answer_;
      });
  ScopeExit open_ = ScopedReplace(SetOpenDocumentHook, [this](const std::string& a) {
    // The address is only noted and reported as opened, so no browser starts.
    opened_.push_back(a);
    return true;
  });
  ScopeExit limits_ = ScopedReplace(winport::SetHttpLimits, winport::HttpLimits{2000, 1000, 3000});
  ScopeExit address_{[] { SetUpdatePageAddress(""); }};
};

std::string VersionPage(const std::string& version, const std::string& marker = "Version",
                        const std::string& face = "Helvetica") {
  return "<html><head><title>Velmora</title></head><body><table>"
         "<tr><td>Tool</td><td>Velmora</td></tr>"
         "<tr><td>" +
         marker + "</td><td><font face=\"" + face + "\">" + version + "</font></td></tr></table></body></html>";
}

std::string Text(int id) { return BuiltinCatalogueText(id); }

// Padding makes plain string comparison agree with number order: "1.0.10" sorts before "1.0.8",
// but "0001.0000.0010" sorts after "0001.0000.0008". A part longer than four digits is kept whole
// and an empty part stays empty.
TEST(PadVersionString, PadsEachComponent) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"1.0.8", "0001.0000.0008"},
      {"1.0.10", "0001.0000.0010"},
      {"12345.1", "12345.0001"},
      {"0.9.99", "0000.0009.0099"},
      {"1.0.8.1", "0001.0000.0008.0001"},
      {"1..2", "0001..0002"},
      {"1.1", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(PadVersionString(c.in), c.out) << c.in;
}

// Kept out of the table above because this input also raises a message box, which needs the
// fixture's answerer.
TEST_F(UpdateCheck, VersionWithoutDotReportsAndGivesNothing) {
  EXPECT_EQ(PadVersionString("20050"), "");
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].text,
            "(error):5 (Invalid procedure call or argument) in procedure PadVersionString of Module modUpdateCheck");
}

TEST_F(UpdateCheck, ComparesPostedWithOwnVersion) {
  TestHttpServer server;
  SetUpdatePageAddress(server.Url("/App_Velmora.htm"));
  struct Case {
    std::string page;
    int text;
  } cases[] = {
      {VersionPage("1.0.8"), 45},
      {VersionPage("1.0.9"), 46},
      {VersionPage("1.0.10"), 46},
      {VersionPage("0.9.99"), 45},
      {VersionPage("1.0.8.1"), 46},
      {VersionPage("1.1"), 44},
      {VersionPage("1.0.9", "VERSION", "helvetica"), 46},
      {"<b>1.0.9", 44},                                      // shorter than 10 characters
      {"<html><body>No such page</body></html>", 44},        // no marker
      {"abcdefghij1.0.9 without any marker", 46},            // read from the 11th character
      {std::string(40000, 'x') + VersionPage("1.0.9"), 44},  // marker past 16-bit positions
  };
  for (const Case& c : cases) {
    boxes_.clear();
    server.SetPage("/App_Velmora.htm", c.page);
    CheckForUpdatedVersion();
    ASSERT_EQ(boxes_.size(), 1u) << c.page.substr(0, 80);
    EXPECT_EQ(boxes_[0].text, Text(c.text)) << c.page.substr(0, 80);
    // Only the offer of a newer version has a Cancel button and its own title; the other outcomes
    // just inform.
    if (c.text == 46) {
      EXPECT_EQ(boxes_[0].buttons, winport::vbOKCancel);
      EXPECT_EQ(boxes_[0].title, "Updated version is available");
    } else {
      EXPECT_EQ(boxes_[0].buttons, winport::vbOKOnly);
    }
  }
  const auto requests = server.Requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_NE(requests[0].find("User-Agent: HTTP Generic\r\n"), std::string::npos);
}

TEST_F(UpdateCheck, OkOpensThePageAndCancelOpensNothing) {
  TestHttpServer server;
  SetUpdatePageAddress(server.Url("/App_Velmora.htm"));
  server.SetPage("/App_Velmora.htm", VersionPage("2.0.0"));
  // Cancel comes first, while the list is still empty, so an address opened by mistake cannot be
  // confused with the one OK opens.
  answer_ = winport::vbCancel;
  CheckForUpdatedVersion();
  EXPECT_TRUE(opened_.empty());
  answer_ = winport::vbOK;
  CheckForUpdatedVersion();
  ASSERT_EQ(opened_.size(), 1u);
  EXPECT_EQ(opened_[0], server.Url("/App_Velmora.htm"));
}

TEST_F(UpdateCheck, MalformedPostedVersionEndsInNoVersion) {
  TestHttpServer server;
  SetUpdatePageAddress(server.Url("/App_Velmora.htm"));
  server.SetPage("/App_Velmora.htm", VersionPage("20050"));
  CheckForUpdatedVersion();
  // Padding reports the missing dot in one box and returns nothing, which the check then reports
  // in a second box as no version.
  ASSERT_EQ(boxes_.size(), 2u);
  EXPECT_NE(boxes_[0].text.find("in procedure PadVersionString"), std::string::npos);
  EXPECT_EQ(boxes_[1].text, Text(44));
}

TEST_F(UpdateCheck, SecondMarkerIsUsedOnRequest) {
  TestHttpServer server;
  // The page holds two complete tables, so the flag alone decides which marker's version is
  // returned.
  server.SetPage("/p.htm", VersionPage("1.0.9") + VersionPage("3.2.1"));
  EXPECT_EQ(GetPostedVersion(server.Url("/p.htm"), false), "0001.0000.0009");
  EXPECT_EQ(GetPostedVersion(server.Url("/p.htm"), true), "0003.0002.0001");
}

TEST_F(UpdateCheck, ReadsInChunksUntilEmptyOrBlank) {
  TestHttpServer server;
  // The expected results show pages taken in pieces of 1000 characters: the blank run fills one
  // piece by itself, is still added to the text, and ends the reading before "tail".
  const std::string a(1000, 'a'), b(700, 'b'), blanks(1000, ' ');
  struct Case {
    std::string body;
    std::string expected;
  } cases[] = {
      {a + b, a + b},
      {a + a + b, a + a + b},
      {a + blanks + "tail", a + blanks},  // a blank-only chunk ends the page
      {"", ""},
  };
  for (const Case& c : cases) {
    server.SetPage("/body.htm", c.body);
    EXPECT_EQ(GetUrlText(server.Url("/body.htm"), 0), c.expected) << c.body.size();
  }
}

TEST_F(UpdateCheck, PageIsReadNoFurtherThanOneMiB) {
  TestHttpServer server;
  const std::string top = VersionPage("1.0.9");
  // Three MiB of filler follow the version, so the page is cut at 1048576 characters while its top
  // stays intact and the check still finds 1.0.9.
  server.SetPage("/big.htm", top + std::string(3 << 20, 'x'));
  const std::string page = GetUrlText(server.Url("/big.htm"), 0);
  EXPECT_EQ(page.size(), 1u << 20);
  EXPECT_EQ(page.substr(0, top.size()), top);
  SetUpdatePageAddress(server.Url("/big.htm"));
  CheckForUpdatedVersion();
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].text, Text(46));
}

// An endless page under a memory limit: the check answers from the page's top
// instead of growing until an allocation fails and the program aborts.
TEST_F(UpdateCheck, EndlessPageUnderAMemoryLimit) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's shadow memory does not fit an address-space limit";
#else
  TestHttpServer server;
  server.SetEndlessPage("/App_Velmora.htm", VersionPage("1.0.9"));
  SetUpdatePageAddress(server.Url("/App_Velmora.htm"));
  // The time allowance is raised far above the fixture's 3000, so that running out of time is not
  // what ends the reading.
  winport::SetHttpLimits({2000, 2000, 60000});
  // The limit is set in a child process because it could not be lifted again in this one. Only the
  // forking thread exists in the child; the server's thread goes on serving from the parent.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    long pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    // The first number in statm is the process's whole address space in pages, which is what
    // RLIMIT_AS counts. The child may grow 64 MiB beyond it: 50000 pages of 4096 bytes give
    // 204800000 + 67108864 = 271908864.
    const rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (64u << 20);
    const rlimit r{limit, limit};
    ::setrlimit(RLIMIT_AS, &r);
    // The child reports by exit code, 0 for the expected box and 3 otherwise. It leaves through
    // _exit so that it neither runs the remaining tests nor joins a server thread it does not
    // have.
    CheckForUpdatedVersion();
    ::_exit(boxes_.size() == 1 && boxes_[0].text == Text(46) ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A failed allocation that aborts the program shows up here as a signal, not as an exit code.
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
#endif
}

TEST_F(UpdateCheck, FailureWhileOpeningThePageEndsOnlyTheCheck) {
  TestHttpServer server;
  server.SetPage("/App_Velmora.htm", VersionPage("2.0.0"));
  SetUpdatePageAddress(server.Url("/App_Velmora.htm"));
  // Stands in for the recording hook until the fixture restores the original. The box recorded
  // below shows that the question was asked before the exception struck.
  SetOpenDocumentHook([](const std::string&) -> bool { throw std::bad_alloc(); });
  EXPECT_NO_THROW(CheckForUpdatedVersion());
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].text, Text(46));
}

TEST_F(UpdateCheck, UsesTheEnvironmentsProxy) {
  TestHttpServer proxy;
  proxy.SetPage("/App_Velmora.htm", VersionPage("1.0.9"));
  std::string viaProxy, direct;
  {
    // Names under .invalid never resolve, so any text that comes back must have passed through
    // this proxy. The no_proxy variables are cleared because they could exempt the address.
    const ScopedEnv httpProxy("http_proxy", "http://127.0.0.1:" + std::to_string(proxy.Port()));
    const ScopedEnv noProxy("no_proxy", nullptr), noProxyUpper("NO_PROXY", nullptr);
    viaProxy = GetUrlText("http://velmora.invalid/App_Velmora.htm", 0);
    // The 1 asks for a direct connection, which must fail here. The single recorded request
    // confirms that it did not use the proxy.
    direct = GetUrlText("http://velmora.invalid/App_Velmora.htm", 1);
  }
  EXPECT_EQ(viaProxy, VersionPage("1.0.9"));
  EXPECT_EQ(direct, "");
  const auto requests = proxy.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].rfind("GET http://velmora.invalid/App_Velmora.htm ", 0), 0u);
}

TEST_F(UpdateCheck, UnreachableOrSilentServerGivesNoVersion) {
  TestHttpServer silent(/*silent=*/true);
  // A short-lived server finds a free port and gives it up again, leaving an address where nothing
  // listens.
  int closedPort = 0;
  {
    TestHttpServer gone(true);
    closedPort = gone.Port();
  }
  winport::SetHttpLimits({1000, 1000, 500});
  const std::string addresses[] = {
      silent.Url("/App_Velmora.htm"),
      "http://127.0.0.1:" + std::to_string(closedPort) + "/App_Velmora.htm",
  };
  for (const std::string& address : addresses) {
    boxes_.clear();
    // Reading the page alone shows no box, so the one counted below comes from the check itself.
    EXPECT_EQ(GetUrlText(address, 0), "") << address;
    SetUpdatePageAddress(address);
    CheckForUpdatedVersion();
    ASSERT_EQ(boxes_.size(), 1u) << address;
    EXPECT_EQ(boxes_[0].text, Text(44));
  }
}

TEST(UpdatePage, BuiltInAddressUsesTheWebHost) {
  const std::string address = UpdatePageAddress();
  EXPECT_EQ(address.rfind("http://", 0), 0u);
  EXPECT_EQ(address.substr(address.size() - 16), "/App_Velmora.htm");
  const std::string host = address.substr(7, address.size() - 7 - 16);
  EXPECT_NE(std::string(BuiltinCatalogueText(44)).find(host), std::string::npos);
  EXPECT_NE(std::string(BuiltinCatalogueText(46)).find(host + "."), std::string::npos);
}

class TestScript : public UpdateCheck {
 protected:
  TempDir temp_;
  const fs::path dir_ = temp_.path();
  ScopeExit appPath_ = ScopedSetting(winport::SetAppPath, temp_.path(), "");
};

TEST_F(TestScript, StartsTestBatWithVersionAndAddress) {
  // The script writes into a FIFO read as it comes: the test waits for the
  // script itself, however long a loaded machine takes to start it.
  const fs::path out = dir_ / "args";
  ASSERT_EQ(::mkfifo(out.c_str(), 0600), 0);
  // Opening a FIFO for reading blocks until a writer opens it, so the reader needs a thread of its
  // own, started before the script.
  auto reading = std::async(std::launch::async, [&] { return ReadFile(out); });
  // The script prints each argument followed by a bar, which makes both their number and their
  // order visible. The temporary stream closes at the end of this statement, so the file is
  // complete before it is run.
  std::ofstream(dir_ / "test.bat") << "#!/bin/sh\nprintf '%s|' \"$@\" > \"" << out.string() << "\"\n";
  ::chmod((dir_ / "test.bat").c_str(), 0755);
  SetUpdatePageAddress("http://tools.example.net/App_Velmora.htm");
  RunTestScript();
  EXPECT_TRUE(boxes_.empty());
  // A script that was never started would leave the reader waiting for it.
  if (HasFailure()) {
    // With O_NONBLOCK this opens only if a reader is already there. Closing it again gives that
    // reader an end of file, so get() below returns and the test fails instead of hanging.
    const int writer = ::open(out.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) ::close(writer);
  }
  EXPECT_EQ(reading.get(), "1.0.8|http://tools.example.net/App_Velmora.htm|");
}

// The temporary directory holds no script here, and starting it must stay silent.
TEST_F(TestScript, MissingTestBatIsIgnored) {
  RunTestScript();
  EXPECT_TRUE(boxes_.empty());
}

}  // namespace
