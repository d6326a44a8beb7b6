#include "mem.h"

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <mutex>
#include <unordered_map>

#include "trace.h"

struct MemInstance {
  uint16_t version;
  void* module;
  void* process;
  int32_t blocks;
  int32_t bytes;
};

namespace {

MemInstance* g_shared;
int g_uses;
constexpr int kMaxLive = 16;
MemInstance* g_live[kMaxLive];

bool IsLive(MemInstance* m) {
  for (MemInstance* p : g_live)
    if (p && p == m) return true;
  return false;
}

MemInstance* Resolve(HMEM handle) {
  if (!handle) {
    if (g_shared && g_uses > 0) return g_shared;
    return MemInit(MEM_VERSION, BasekitModuleHandle());
  }
  return IsLive(handle) ? handle : nullptr;
}

// The live blocks and the sizes their callers asked for. The heap cannot say whether a
// pointer is one of its blocks, and reading in front of a foreign or released pointer
// reads outside it; the registry answers instead. The C heap's own figure
// (malloc_usable_size) rounds up, and the counters must come back to exactly zero.
std::mutex g_blockLock;
std::unordered_map<const void*, long>* g_blocks;

// The counters are 32-bit: a block must fit them.
constexpr long kMaxBlock = 0x7FFFFFFF - 64;

// The block's size, or -1 when it is not a live block of ours.
long KnownSize(const void* block) {
  if (!block) return -1;
  std::lock_guard<std::mutex> g(g_blockLock);
  if (!g_blocks) return -1;
  auto it = g_blocks->find(block);
  return it == g_blocks->end() ? -1 : it->second;
}

bool Remember(const void* block, long size) {
  try {
    std::lock_guard<std::mutex> g(g_blockLock);
    if (!g_blocks) g_blocks = new std::unordered_map<const void*, long>;
    (*g_blocks)[block] = size;
    return true;
  } catch (...) {
    return false;
  }
}

// Takes the block out of the registry; false when it was not in it.
bool Forget(const void* block) {
  std::lock_guard<std::mutex> g(g_blockLock);
  return g_blocks && g_blocks->erase(block) != 0;
}

// Out of line, so that the compiler does not move the address logged after it past the
// release and take the logging for a use of released memory.
[[gnu::noinline]] void ReleaseBlock(void* block) { free(block); }

unsigned Addr(const void* p) { return unsigned(reinterpret_cast<uintptr_t>(p)); }

}  // namespace

extern "C" {

HMEM MemInit(uint32_t version, void* module) {
  if (version != MEM_VERSION || !module) return nullptr;
  MemInstance* m;
  if (g_uses > 0 && g_shared) {
    m = g_shared;
  } else {
    m = static_cast<MemInstance*>(calloc(1, sizeof(MemInstance)));
    if (!m) return nullptr;
    bool added = false;
    for (MemInstance*& p : g_live)
      if (!p) {
        p = m, added = true;
        break;
      }
    if (!added) {
      free(m);
      return nullptr;
    }
    m->version = MEM_VERSION;
    m->module = module;
    m->process = reinterpret_cast<void*>(intptr_t(getpid()));
  }
  if (++g_uses == 1) g_shared = m;
  return m;
}

int MemTerm(HMEM handle) {
  MemInstance* m = handle ? (IsLive(handle) ? handle : nullptr) : (g_uses > 0 ? g_shared : nullptr);
  if (!m) return -1;
  if (m == g_shared) {
    if (--g_uses > 0) return 0;
    g_shared = nullptr;
  }
  for (MemInstance*& p : g_live)
    if (p == m) p = nullptr;
  free(m);
  return 0;
}

void* MemAllocEx(HMEM handle, long bytes, uint32_t flags, const BKCHAR* file, unsigned line) {
  MemInstance* m = Resolve(handle);
  if (!m) {
    TracePrintf(nullptr, 1, u"%s(%u) : MemAllocEx(%ld, %08X) (%ld, %ld) failed\n", file, line, bytes, unsigned(flags),
                0L, 0L);
    return nullptr;
  }
  void* block = nullptr;
  if (bytes >= 0 && bytes <= kMaxBlock) {
    size_t total = bytes > 0 ? size_t(bytes) : 1;  // a zero-byte block is still a distinct block
    block = (flags & MEM_NOZERO) ? malloc(total) : calloc(1, total);
    if (block && !Remember(block, bytes)) {
      free(block);
      block = nullptr;
    }
  }
  if (!block) {
    TracePrintf(nullptr, 1, u"%s(%u) : MemAllocEx(%ld, %08X) (%ld, %ld) failed\n", file, line, bytes, unsigned(flags),
                long(m->blocks), long(m->bytes));
    return nullptr;
  }
  m->blocks += 1;
  m->bytes += int32_t(bytes);
  if (TraceLevelIsEnabled(nullptr, 9))
    TracePrintf(nullptr, 9, u"%s(%u) : %08X = MemAllocEx(%ld, %08X) (%ld, %ld)\n", file, line, Addr(block), bytes,
                unsigned(flags), long(m->blocks), long(m->bytes));
  return block;
}

void* MemReAllocEx(HMEM handle, void* block, long bytes, uint32_t flags, const BKCHAR* file, unsigned line) {
  MemInstance* m = Resolve(handle);
  if (!m) return nullptr;
  const unsigned oldAddr = Addr(block);
  long old = KnownSize(block);
  if (old < 0 || bytes < 0 || bytes > kMaxBlock) return nullptr;
  // A new block, registered before the old one goes, so that any failure leaves the old
  // block valid and known.
  void* moved = malloc(bytes > 0 ? size_t(bytes) : 1);
  if (!moved) return nullptr;
  if (!Remember(moved, bytes)) {
    free(moved);
    return nullptr;
  }
  memcpy(moved, block, size_t(bytes < old ? bytes : old));
  Forget(block);
  ReleaseBlock(block);
  if (bytes > old && !(flags & MEM_NOZERO)) memset(static_cast<char*>(moved) + old, 0, size_t(bytes - old));
  m->bytes += int32_t(bytes - old);
  if (TraceLevelIsEnabled(nullptr, 9))
    TracePrintf(nullptr, 9, u"%s(%u) : %08X = MemReAllocEx(%08X, %ld, %08X) (%ld, %ld)\n", file, line, Addr(moved),
                oldAddr, bytes, unsigned(flags), long(m->blocks), long(m->bytes));
  return moved;
}

void* MemFreeEx(HMEM handle, void* block, const BKCHAR* file, unsigned line) {
  MemInstance* m = Resolve(handle);
  if (!m) return block;
  const unsigned addr = Addr(block);
  // A zero-byte block is still a block: it is released like any other, or it would leak.
  long size = KnownSize(block);
  if (size < 0 || !Forget(block)) return block;
  ReleaseBlock(block);
  m->blocks -= 1;
  m->bytes -= int32_t(size);
  if (TraceLevelIsEnabled(nullptr, 9))
    TracePrintf(nullptr, 9, u"%s(%u) : MemFreeEx(%08X) (%ld, %ld)\n", file, line, addr, long(m->blocks),
                long(m->bytes));
  return nullptr;
}

long MemSize(HMEM handle, const void* block) {
  if (!Resolve(handle)) return 0;
  long size = KnownSize(block);
  return size < 0 ? 0 : size;
}

int MemCounters(HMEM handle, int32_t* blocks, int32_t* bytes) {
  MemInstance* m = Resolve(handle);
  if (!m) return -1;
  if (blocks) *blocks = m->blocks;
  if (bytes) *bytes = m->bytes;
  return 0;
}

}  // extern "C"
