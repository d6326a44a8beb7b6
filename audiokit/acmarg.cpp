/*
 * Loads the codec drivers that the "acm" options of a command line name, and unloads them again.
 * AcmArgInit opens a codec manager, finds each such option with GetArgOption, splits its value
 * with NextToken and keeps the driver handles in a state. AcmArgTerm takes that state apart in the
 * opposite direction. States are listed in g_states from creation to release, and AcmArgTerm
 * refuses a handle that is not in the list.
 */
#include "acmarg.h"

#include <algorithm>
#include <iterator>

#include "Basekit/mem.h"
#include "Basekit/trace.h"
#include "strex.h"
#include "wavfmtex.h"

struct AcmArgState {
  uint16_t version;
  void* module;
  void* process;
  uintptr_t reserved;
  HACM acm;
  HACMDRV drivers[ACMARG_SLOTS];
  // Entries 0 to count - 1 of drivers have been filled; AcmArgTerm visits only those.
  int count;
};

// Live states, so that a stray handle is refused instead of used.
static AcmArgState* g_states[8];

static bool StateIsLive(const AcmArgState* state) {
  if (state == nullptr) return false;
  for (auto* s : g_states)
    if (s == state) return true;
  return false;
}

// The words a "/" argument may begin with as an option: the named options and the format
// keywords.
static const BKCHAR* const kOptionWords[] = {u"trace", u"speed", u"tsm", u"acm",   u"mulaw", u"ulaw",
                                             u"alaw",  u"vox",   u"gsm", u"g729a", u"g7231", u"g721",
                                             u"g726",  u"raw",   u"pcm", u"mp3",   u"wma"};

bool ArgIsOption(const BKCHAR* arg) {
  if (arg == nullptr) return false;
  if (arg[0] == u'-') return true;
  if (arg[0] != u'/') return false;
  // "/tsm:lib/ritmo.dll" is an option whatever its value holds.
  size_t word = 0;
  while (arg[1 + word] != 0 && arg[1 + word] != u':') ++word;
  // The lengths must match too, so "/tracefile/x" is not taken for the option "trace" and falls
  // through to the path test.
  for (const BKCHAR* w : kOptionWords)
    if (StrExLen(w) == word && StrExNICmp(arg + 1, w, word) == 0) return true;
  // Otherwise a second separator makes it an absolute path.
  for (const BKCHAR* p = arg + 1; *p; ++p)
    if (*p == u'/' || *p == u'\\') return false;
  // A single leading separator is not enough for a path: "/data.wav" counts as an option,
  // "/home/data.wav" as a file.
  return true;
}

// Returns an index so that a caller can go on from the next argument and find repeated options.
// The value is optional: a null pointer or a capacity of 0 just asks for the position.
int GetArgOption(int start, int argc, BKCHAR** argv, const BKCHAR* name, BKCHAR* value, int capacity) {
  if (argv == nullptr || start < 0) return -1;
  for (int i = start; i < argc; ++i) {
    const BKCHAR* arg = argv[i];
    if (arg == nullptr) continue;
    if (name == nullptr) {
      if (ArgIsOption(arg)) continue;
      if (value != nullptr && capacity > 0) StrExCopy(value, arg, static_cast<size_t>(capacity));
      return i;
    }
    if (!ArgIsOption(arg)) continue;
    size_t n = StrExLen(name);
    if (StrExNICmp(arg + 1, name, n) != 0) continue;
    BKCHAR next = arg[1 + n];
    // The name has to end here, so looking for "acm" does not match "-acmx". Both "-acm" and
    // "-acm:value" match, the first with an empty value.
    if (next != u':' && next != 0) continue;
    if (value != nullptr && capacity > 0)
      StrExCopy(value, next == u':' ? arg + 2 + n : u"", static_cast<size_t>(capacity));
    return i;
  }
  return -1;
}

// Splits in place by overwriting the comma with a zero, so tokens point into the caller's buffer
// and last only as long as it does. An empty field gives an empty string, and null means that no
// field is left.
BKCHAR* NextToken(BKCHAR** cursor) {
  if (cursor == nullptr || *cursor == nullptr) return nullptr;
  BKCHAR* token = *cursor;
  BKCHAR* p = token;
  while (*p != 0 && *p != u',') ++p;
  if (*p == u',') {
    *p = 0;
    *cursor = p + 1;
  } else {
    *cursor = nullptr;
  }
  return token;
}

HACMARG AcmArgInit(uint32_t version, void* module, int argc, BKCHAR** argv, uintptr_t reserved) {
  if (version != ACMARG_VERSION || module == nullptr) {
    TRACE_POSITION();
    return nullptr;
  }
  // Nothing below sets count before it is read, so this relies on MEM_ALLOC returning zeroed
  // memory.
  auto* state = static_cast<AcmArgState*>(MEM_ALLOC(sizeof(AcmArgState)));
  if (state == nullptr) {
    TRACE_POSITION();
    return nullptr;
  }
  state->version = ACMARG_VERSION;
  state->module = module;
  state->process = module;  // one process: its module handle stands for it
  state->reserved = reserved;
  auto* slot = std::find(std::begin(g_states), std::end(g_states), nullptr);
  if (slot == std::end(g_states)) {
    TRACE_POSITION();  // AcmArgTerm would refuse a state it cannot find
    MEM_FREE(state);
    return nullptr;
  }
  *slot = state;
  // The state has to be in g_states by now, because the failure path cleans up through AcmArgTerm,
  // which refuses an unlisted state.
  state->acm = AcmInit(SONRAL_ACM_VERSION, BasekitModuleHandle(), 0);
  if (state->acm == nullptr) {
    TRACE_POSITION();
    if (AcmArgTerm(state) != 0) TRACE_POSITION();
    return nullptr;
  }
  BKCHAR value[512];
  for (int i = GetArgOption(0, argc, argv, u"acm", value, 512); i >= 0;
       i = GetArgOption(i + 1, argc, argv, u"acm", value, 512)) {
    // The value reads as file, manufacturer id, product id: "codec.dll,12,34" gives 12 and 34, and
    // a missing id becomes 0. NextToken cuts the buffer up, but the next GetArgOption fills it
    // afresh.
    BKCHAR* cursor = value;
    BKCHAR* file = NextToken(&cursor);
    BKCHAR* mid = NextToken(&cursor);
    BKCHAR* pid = NextToken(&cursor);
    auto id = [](const BKCHAR* t) { return static_cast<uint16_t>(t != nullptr ? StrExToLong(t) : 0); };
    if (file != nullptr && file[0] != 0) {
      HACMDRV driver = AcmDriverLoad(state->acm, id(mid), id(pid), file, "DriverProc", 0);
      if (driver == nullptr) {
        // A codec that fails to load is only traced; the remaining options are still handled and
        // the state is returned.
        TRACE_POSITION();
        TracePrintf(nullptr, 1, u"dravik: unable to load codec: %s\n", file);
      } else if (state->count < ACMARG_SLOTS) {
        state->drivers[state->count++] = driver;
      } else {
        // No slot left to unload it from later: unload it now rather than leak it.
        TRACE_POSITION();
        TracePrintf(nullptr, 1, u"dravik: unable to load codec: %s\n", file);
        AcmDriverUnload(state->acm, driver);
      }
    } else if (CodecListLoad(state->acm) != 0) {
      // This branch serves an option without a file name, such as a plain "-acm", which loads the
      // codec list instead of a single driver.
      TRACE_POSITION();
    }
  }
  return state;
}

int AcmArgTerm(HACMARG state) {
  if (!StateIsLive(state) || state->version != ACMARG_VERSION) {
    TRACE_POSITION();
    return -1;
  }
  int result = 0;
  // The list and the drivers go before the manager because both are unloaded through its handle. A
  // failure here is traced but does not change the result.
  if (CodecListUnload(state->acm) != 0) TRACE_POSITION();
  for (int i = 0; i < state->count; ++i) {
    if (state->drivers[i] == nullptr) continue;
    if (AcmDriverUnload(state->acm, state->drivers[i]) == 0) {
      state->drivers[i] = nullptr;
    } else {
      TRACE_POSITION();
      // Carries on after a failure so that the other drivers and the manager still get released;
      // the caller learns of it from the -1.
      result = -1;
    }
  }
  if (state->acm != nullptr) {
    if (AcmTerm(state->acm) == 0) {
      state->acm = nullptr;
    } else {
      TRACE_POSITION();
      result = -1;
    }
  }
  // Runs even when a step above failed, and the state is then freed, so the handle is spent
  // whatever the result and a second AcmArgTerm on it is refused.
  for (auto*& slot : g_states)
    if (slot == state) slot = nullptr;
  if (MEM_FREE(state) != nullptr) {
    TRACE_POSITION();
    result = -1;
  }
  return result;
}
