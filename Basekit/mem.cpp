#include "mem.h"

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "trace.h"

struct MemInstance {
  uint16_t version;
  void *module;
  void *process;
  int32_t blocks;
  int32_t bytes;
};

namespace {

MemInstance *g_shared;
int g_uses;
constexpr int kMaxLive = 16;
MemInstance *g_live[kMaxLive];

bool IsLive(MemInstance *m) {
  for (MemInstance *p : g_live)
    if (p && p == m) return true;
  return false;
}

MemInstance *Resolve(HMEM handle) {
  if (!handle) {
    if (g_shared && g_uses > 0) return g_shared;
    return MemInit(MEM_VERSION, BasekitModuleHandle());
  }
  return IsLive(handle) ? handle : nullptr;
}

// Every block carries its requested size in a small header in front of it. The C heap's own
// figure (malloc_usable_size) rounds up, and the counters must come back to exactly zero
// when every block has been released, so the size the caller asked for is what we keep.
struct alignas(16) BlockHeader {
  int64_t size;
  uint32_t magic;
};
constexpr uint32_t kLiveMagic = 0x4D454D42;  // "BMEM"
constexpr uint32_t kDeadMagic = 0x44414544;
// The counters are 32-bit: a block must fit them.
constexpr long kMaxBlock = 0x7FFFFFFF - 64;

BlockHeader *HeaderOf(const void *block) {
  return reinterpret_cast<BlockHeader *>(const_cast<char *>(static_cast<const char *>(block)) -
                                         sizeof(BlockHeader));
}

// The block's size, or -1 when it is not a live block of ours.
long KnownSize(const void *block) {
  if (!block || (reinterpret_cast<uintptr_t>(block) % alignof(BlockHeader)) != 0) return -1;
  const BlockHeader *h = HeaderOf(block);
  return h->magic == kLiveMagic ? long(h->size) : -1;
}

unsigned Addr(const void *p) { return unsigned(reinterpret_cast<uintptr_t>(p)); }

}  // namespace

extern "C" {

HMEM MemInit(uint32_t version, void *module) {
  if (version != MEM_VERSION || !module) return nullptr;
  MemInstance *m;
  if (g_uses > 0 && g_shared) {
    m = g_shared;
  } else {
    m = static_cast<MemInstance *>(calloc(1, sizeof(MemInstance)));
    if (!m) return nullptr;
    bool added = false;
    for (MemInstance *&p : g_live)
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
    m->process = reinterpret_cast<void *>(intptr_t(getpid()));
  }
  if (++g_uses == 1) g_shared = m;
  return m;
}

int MemTerm(HMEM handle) {
  MemInstance *m = handle ? (IsLive(handle) ? handle : nullptr) : (g_uses > 0 ? g_shared : nullptr);
  if (!m) return -1;
  if (m == g_shared) {
    if (--g_uses > 0) return 0;
    g_shared = nullptr;
  }
  for (MemInstance *&p : g_live)
    if (p == m) p = nullptr;
  free(m);
  return 0;
}

void *MemAllocEx(HMEM handle, long bytes, uint32_t flags, const BKCHAR *file, unsigned line) {
  MemInstance *m = Resolve(handle);
  if (!m) {
    TracePrintf(nullptr, 1, u"%s(%u) : MemAllocEx(%ld, %08X) (%ld, %ld) failed\n", file, line, bytes,
                unsigned(flags), 0L, 0L);
    return nullptr;
  }
  BlockHeader *h = nullptr;
  if (bytes >= 0 && bytes <= kMaxBlock) {
    size_t total = sizeof(BlockHeader) + size_t(bytes);
    h = static_cast<BlockHeader *>((flags & MEM_NOZERO) ? malloc(total) : calloc(1, total));
  }
  if (!h) {
    TracePrintf(nullptr, 1, u"%s(%u) : MemAllocEx(%ld, %08X) (%ld, %ld) failed\n", file, line, bytes,
                unsigned(flags), long(m->blocks), long(m->bytes));
    return nullptr;
  }
  h->size = bytes;
  h->magic = kLiveMagic;
  void *block = h + 1;
  m->blocks += 1;
  m->bytes += int32_t(bytes);
  if (TraceLevelIsEnabled(nullptr, 9))
    TracePrintf(nullptr, 9, u"%s(%u) : %08X = MemAllocEx(%ld, %08X) (%ld, %ld)\n", file, line, Addr(block),
                bytes, unsigned(flags), long(m->blocks), long(m->bytes));
  return block;
}

void *MemReAllocEx(HMEM handle, void *block, long bytes, uint32_t flags, const BKCHAR *file, unsigned line) {
  MemInstance *m = Resolve(handle);
  if (!m) return nullptr;
  long old = KnownSize(block);
  if (old < 0 || bytes < 0 || bytes > kMaxBlock) return nullptr;
  auto *h = static_cast<BlockHeader *>(realloc(HeaderOf(block), sizeof(BlockHeader) + size_t(bytes)));
  if (!h) return nullptr;
  void *moved = h + 1;
  if (bytes > old && !(flags & MEM_NOZERO)) memset(static_cast<char *>(moved) + old, 0, size_t(bytes - old));
  h->size = bytes;
  m->bytes += int32_t(bytes - old);
  if (TraceLevelIsEnabled(nullptr, 9))
    TracePrintf(nullptr, 9, u"%s(%u) : %08X = MemReAllocEx(%08X, %ld, %08X) (%ld, %ld)\n", file, line,
                Addr(moved), Addr(block), bytes, unsigned(flags), long(m->blocks), long(m->bytes));
  return moved;
}

void *MemFreeEx(HMEM handle, void *block, const BKCHAR *file, unsigned line) {
  MemInstance *m = Resolve(handle);
  if (!m) return block;
  // A zero-byte block is still a block: it is released like any other, or it would leak.
  long size = KnownSize(block);
  if (size < 0) return block;
  BlockHeader *h = HeaderOf(block);
  h->magic = kDeadMagic;
  free(h);
  m->blocks -= 1;
  m->bytes -= int32_t(size);
  if (TraceLevelIsEnabled(nullptr, 9))
    TracePrintf(nullptr, 9, u"%s(%u) : MemFreeEx(%08X) (%ld, %ld)\n", file, line, Addr(block), long(m->blocks),
                long(m->bytes));
  return nullptr;
}

long MemSize(HMEM handle, const void *block) {
  if (!Resolve(handle)) return 0;
  long size = KnownSize(block);
  return size < 0 ? 0 : size;
}

int MemCounters(HMEM handle, int32_t *blocks, int32_t *bytes) {
  MemInstance *m = Resolve(handle);
  if (!m) return -1;
  if (blocks) *blocks = m->blocks;
  if (bytes) *bytes = m->bytes;
  return 0;
}

}  // extern "C"
