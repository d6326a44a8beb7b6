/*
 * Checks the counted allocator by its return values, its running totals of blocks and bytes, and
 * the trace lines it writes. A null handle selects the shared instance, and the fixture's TearDown
 * ends that instance after every test, so totals can be compared with plain numbers. Tests that
 * look at trace lines write trace.ini first and start the capture before the first allocation.
 */
#include <stdlib.h>
#include <string.h>

#include "fixture.h"
#include "internal.h"

namespace {

class MemTest : public BasekitTest {
 protected:
  // Results come back through references because ASSERT_EQ needs a function returning void.
  void Counters(int32_t& blocks, int32_t& bytes) { ASSERT_EQ(MemCounters(nullptr, &blocks, &bytes), 0); }
  // The trailing "(count, total)" of a trace line.
  static std::string Totals(const std::u16string& line) {
    std::string s = basekit::ToUtf8(line.c_str());
    // The last parenthesis is the one wanted: earlier ones belong to the caller's position and the
    // argument list. The newline stays in the result, so expected texts end with it.
    return s.substr(s.rfind('('));
  }
};

TEST_F(MemTest, AllocationAndReleaseAreCountedAndLoggedAtLevelNine) {
  WriteIni("[TRACE]\nLevel=9\n");
  Capture();
  int32_t blocks0, bytes0;
  Counters(blocks0, bytes0);
  ASSERT_EQ(blocks0, 0);

  void* p = MemAllocEx(nullptr, 10, 0, u"caller.cpp", 12);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(MemSize(nullptr, p), 10);
  EXPECT_EQ(MemFreeEx(nullptr, p, u"caller.cpp", 13), nullptr);

  ASSERT_EQ(lines_.size(), 2u);
  std::string alloc = basekit::ToUtf8(lines_[0].c_str());
  EXPECT_EQ(alloc.rfind("caller.cpp(12) : ", 0), 0u) << alloc;
  // The match starts at the equals sign and leaves open what stands between it and the caller's
  // position.
  EXPECT_NE(alloc.find(" = MemAllocEx(10, 00000000) (1, 10)\n"), std::string::npos) << alloc;
  std::string freed = basekit::ToUtf8(lines_[1].c_str());
  EXPECT_EQ(freed.rfind("caller.cpp(13) : MemFreeEx(", 0), 0u) << freed;
  EXPECT_EQ(Totals(lines_[1]), "(0, 0)\n");
}

TEST_F(MemTest, ResizeAdjustsTotalAndKeepsContent) {
  WriteIni("[TRACE]\nLevel=9\n");
  Capture();
  auto* p = static_cast<char*>(MemAllocEx(nullptr, 10, 0, u"f", 1));
  ASSERT_NE(p, nullptr);
  memcpy(p, "abcdefghij", 10);
  auto* q = static_cast<char*>(MemReAllocEx(nullptr, p, 30, 0, u"f", 2));
  ASSERT_NE(q, nullptr);
  int32_t blocks, bytes;
  Counters(blocks, bytes);
  EXPECT_EQ(blocks, 1);
  // Growing replaces the old size in the total, so 10 becomes 30 and not 40, and the block count
  // stays at 1.
  EXPECT_EQ(bytes, 30);
  EXPECT_EQ(memcmp(q, "abcdefghij", 10), 0);
  // Without MEM_NOZERO the added bytes, 10 to 29, must be zero just as in a new block.
  for (int i = 10; i < 30; ++i) EXPECT_EQ(q[i], 0) << i;
  EXPECT_EQ(MemSize(nullptr, q), 30);
  ASSERT_EQ(lines_.size(), 2u);
  EXPECT_NE(basekit::ToUtf8(lines_[1].c_str()).find("= MemReAllocEx("), std::string::npos);
  EXPECT_EQ(Totals(lines_[1]), "(1, 30)\n");

  q = static_cast<char*>(MemReAllocEx(nullptr, q, 4, 0, u"f", 3));
  Counters(blocks, bytes);
  EXPECT_EQ(bytes, 4);
  EXPECT_EQ(MemFreeEx(nullptr, q, u"f", 4), nullptr);
  Counters(blocks, bytes);
  EXPECT_EQ(blocks, 0);
  EXPECT_EQ(bytes, 0);
}

TEST_F(MemTest, NewMemoryIsZeroedUnlessAsked) {
  for (int round = 0; round < 4; ++round) {
    auto* dirty = static_cast<unsigned char*>(MemAllocEx(nullptr, 256, MEM_NOZERO, u"f", 1));
    ASSERT_NE(dirty, nullptr);
    // Dirtying the block before its release gives the heap stale bytes to hand out again at the
    // same size; fresh pages could be zero by themselves and prove nothing.
    memset(dirty, 0xAB, 256);
    MemFreeEx(nullptr, dirty, u"f", 2);
    auto* clean = static_cast<unsigned char*>(MemAllocEx(nullptr, 256, 0, u"f", 3));
    ASSERT_NE(clean, nullptr);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(clean[i], 0);
    MemFreeEx(nullptr, clean, u"f", 4);
  }
}

TEST_F(MemTest, BadHandlesAndBlocksChangeNothing) {
  int32_t blocks, bytes;
  void* p = MemAllocEx(nullptr, 16, 0, u"f", 1);
  int local = 0;
  auto foreign = reinterpret_cast<HMEM>(&local);
  // A refused release returns the pointer and a successful one returns null, so the result tells
  // the caller whether the block is still its own.
  EXPECT_EQ(MemFreeEx(foreign, p, u"f", 2), p);
  EXPECT_EQ(MemAllocEx(foreign, 8, 0, u"f", 3), nullptr);
  EXPECT_EQ(MemReAllocEx(foreign, p, 8, 0, u"f", 4), nullptr);
  EXPECT_EQ(MemSize(foreign, p), 0);
  EXPECT_EQ(MemTerm(foreign), -1);
  Counters(blocks, bytes);
  EXPECT_EQ(blocks, 1);
  EXPECT_EQ(bytes, 16);

  EXPECT_EQ(MemFreeEx(nullptr, nullptr, u"f", 5), nullptr);
  // Unlike C's realloc, resizing a null pointer is refused and allocates nothing.
  EXPECT_EQ(MemReAllocEx(nullptr, nullptr, 8, 0, u"f", 6), nullptr);
  EXPECT_EQ(MemSize(nullptr, nullptr), 0);
  EXPECT_EQ(MemFreeEx(nullptr, p, u"f", 7), nullptr);

  EXPECT_EQ(MemInit(0x0100, BasekitModuleHandle()), nullptr);
  EXPECT_EQ(MemInit(MEM_VERSION, nullptr), nullptr);
}

// Pointers the heap cannot vouch for: each is handed back, sized 0 and left alone,
// without a read outside the memory it points into (the sanitizer build checks that).
TEST_F(MemTest, ForeignReleasedAndInteriorPointersAreHandedBack) {
  int32_t blocks0, bytes0, blocks, bytes;
  auto* decoy = static_cast<uint32_t*>(MemAllocEx(nullptr, 64, 0, u"f", 1));
  ASSERT_NE(decoy, nullptr);
  // Bytes that look like a size and a marker in front of the pointer handed over.
  decoy[0] = 8;
  decoy[1] = 0;
  decoy[2] = 0x4D454D42;
  decoy[3] = 0x44414544;
  void* released = MemAllocEx(nullptr, 24, 0, u"f", 2);
  ASSERT_EQ(MemFreeEx(nullptr, released, u"f", 3), nullptr);
  // The baseline is taken after the release, so it holds just the decoy: one block of 64 bytes.
  Counters(blocks0, bytes0);

  void* foreign = malloc(4);
  int local = 0;
  struct Case {
    const char* what;
    void* p;
  } cases[] = {{"C heap block", foreign}, {"stack", &local}, {"inside a block", decoy + 4}, {"released", released}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(MemSize(nullptr, c.p), 0);
    EXPECT_EQ(MemReAllocEx(nullptr, c.p, 8, 0, u"f", 4), nullptr);
    // A refused resize returned null above, but the pointer is still the caller's, and this
    // release must hand it back.
    EXPECT_EQ(MemFreeEx(nullptr, c.p, u"f", 5), c.p);
    Counters(blocks, bytes);
    EXPECT_EQ(blocks, blocks0);
    EXPECT_EQ(bytes, bytes0);
  }
  free(foreign);
  EXPECT_EQ(MemSize(nullptr, decoy), 64);
  EXPECT_EQ(MemFreeEx(nullptr, decoy, u"f", 6), nullptr);
  // The second release of the same block is refused, which shows as the pointer coming back
  // instead of null.
  EXPECT_EQ(MemFreeEx(nullptr, decoy, u"f", 7), decoy);
}

TEST_F(MemTest, ZeroByteBlocksCanBeReleased) {
  int32_t blocks, bytes;
  void* p = MemAllocEx(nullptr, 0, 0, u"f", 1);
  ASSERT_NE(p, nullptr);
  // Size 0 is also the answer for a refused pointer, so the release below is what shows that the
  // block is genuine.
  EXPECT_EQ(MemSize(nullptr, p), 0);
  EXPECT_EQ(MemFreeEx(nullptr, p, u"f", 2), nullptr);
  Counters(blocks, bytes);
  EXPECT_EQ(blocks, 0);
}

TEST_F(MemTest, OnlyAFailedAllocationIsReportedBelowLevelNine) {
  WriteIni("[TRACE]\nLevel=8\n");
  Capture();
  void* p = MemAllocEx(nullptr, 100, 0, u"f", 1);
  p = MemReAllocEx(nullptr, p, 200, 0, u"f", 2);
  MemFreeEx(nullptr, p, u"f", 3);
  EXPECT_TRUE(lines_.empty());

  EXPECT_EQ(MemAllocEx(nullptr, -1, 0, u"big.cpp", 77), nullptr);
  EXPECT_EQ(MemAllocEx(nullptr, 0x7FFFFFFFL, 1, u"big.cpp", 78), nullptr);
  ASSERT_EQ(lines_.size(), 2u);
  // A failure is logged even at level 8, and the totals of (0, 0) show that the refused request
  // was not counted.
  EXPECT_EQ(lines_[0], u"big.cpp(77) : MemAllocEx(-1, 00000000) (0, 0) failed\n");
  EXPECT_EQ(lines_[1], u"big.cpp(78) : MemAllocEx(2147483647, 00000001) (0, 0) failed\n");
}

TEST_F(MemTest, SharedInstanceIsCounted) {
  HMEM a = MemInit(MEM_VERSION, BasekitModuleHandle());
  HMEM b = MemInit(MEM_VERSION, BasekitModuleHandle());
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);
  void* p = MemAllocEx(a, 5, 0, u"f", 1);
  // Two MemInit calls need two MemTerm calls; after this first one the instance and its block must
  // still work through b.
  EXPECT_EQ(MemTerm(a), 0);
  EXPECT_EQ(MemSize(b, p), 5);
  EXPECT_EQ(MemFreeEx(b, p, u"f", 2), nullptr);
  EXPECT_EQ(MemTerm(b), 0);
  EXPECT_EQ(MemTerm(a), -1);
}

}  // namespace
