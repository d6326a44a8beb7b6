/*
 * Writes trace lines that pass a level test to standard error, standard output or a caller's
 * callbacks. TraceInit reads the settings and hands out one counted, shared instance, and the call
 * to TraceTerm that ends its last use destroys it. The other calls find their instance through
 * Resolve, where a null handle means the shared one and creates it if needed. TracePrintf formats
 * into the instance's line buffer under its lock and passes the line to TraceOutput, which calls
 * the installed output function.
 */
#include "trace.h"

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <strings.h>
#include <time.h>
#include <unistd.h>

#include "internal.h"
#include "str.h"

using namespace basekit;

struct TraceInstance {
  uint16_t version;
  void* module;
  void* process;
  int level;
  int target;
  FILE* console;  // set only for the console target
  intptr_t reserved;
  BKCHAR* line;
  TRACEISENABLEDPROC isEnabled;
  TRACEOUTPUTPROC output;
  void* context;
  pthread_mutex_t lock;
};

namespace {

// The two change together: g_shared is set while g_uses is above zero and null otherwise.
TraceInstance* g_shared;
int g_uses;
// Instances we created and have not destroyed: a handle is only ever compared against
// these, so a foreign value is refused without being touched.
constexpr int kMaxLive = 16;
TraceInstance* g_live[kMaxLive];

bool IsLive(TraceInstance* t) {
  for (TraceInstance* p : g_live)
    if (p && p == t) return true;
  return false;
}

// Takes the first empty slot; false means that all 16 are in use and the caller must discard the
// instance.
bool AddLive(TraceInstance* t) {
  for (TraceInstance*& p : g_live)
    if (!p) return p = t, true;
  return false;
}

void RemoveLive(TraceInstance* t) {
  for (TraceInstance*& p : g_live)
    if (p == t) p = nullptr;
}

void WriteStream(FILE* f, const BKCHAR* text) {
  std::string s = ToUtf8(text);
  fwrite(s.data(), 1, s.size(), f);
  // Flushed after each text, so that a line is not left in the stream's buffer if the process
  // dies.
  fflush(f);
}

// Straight to the debugger output, for the one message that comes before any instance.
void TraceDebugPrintf(const BKCHAR* format, ...) {
  BKCHAR buf[256];
  va_list args;
  va_start(args, format);
  WideFormatV(buf, 256, format, args);
  va_end(args);
  WriteStream(stderr, buf);
}

int Destroy(TraceInstance* t) {
  if (t->console) t->console = nullptr;  // nothing to detach: the process keeps its terminal
  // Waits in steps of 100 ms until no TracePrintf holds the lock, since the line buffer is freed
  // below. An output callback must therefore not end the last use while TracePrintf is calling it.
  while (pthread_mutex_trylock(&t->lock) != 0) {
    struct timespec ts = {0, 100 * 1000 * 1000};
    nanosleep(&ts, nullptr);
  }
  // A mutex must be unlocked when it is destroyed.
  pthread_mutex_unlock(&t->lock);
  pthread_mutex_destroy(&t->lock);
  free(t->line);
  t->line = nullptr;
  t->target = 0;
  // Leaves the table before the memory goes, so that IsLive refuses the old handle.
  RemoveLive(t);
  free(t);
  return 0;
}

TraceInstance* Resolve(HTRACE handle) {
  if (!handle) {
    if (g_shared && g_uses > 0) return g_shared;
    // The instance made here counts as one use, which a later TraceTerm has to end like that of an
    // explicit TraceInit.
    return TraceInit(TRACE_VERSION, BasekitModuleHandle());
  }
  return IsLive(handle) ? handle : nullptr;
}

}  // namespace

extern "C" {

HTRACE TraceInit(uint32_t version, void* module) {
  if (version != TRACE_VERSION || !module) return nullptr;
  TraceInstance* t;
  if (g_uses > 0 && g_shared) {
    t = g_shared;
  } else {
    // Zeroed memory matters: console stays null unless the console target is chosen below.
    t = static_cast<TraceInstance*>(calloc(1, sizeof(TraceInstance)));
    if (!t) return nullptr;
    std::string ini = ProfileLoad(TraceIniPath());  // read once for both keys
    t->version = TRACE_VERSION;
    t->module = module;
    t->process = reinterpret_cast<void*>(intptr_t(getpid()));
    t->level = ProfileGetInt("TRACE", "Level", 0, ini);
    t->reserved = -1;
    t->isEnabled = TraceDefaultIsEnabled;
    t->output = TraceDefaultOutput;
    // The default callbacks cast their context back to the instance, so it has to be the instance
    // itself.
    t->context = t;
    pthread_mutex_init(&t->lock, nullptr);
    std::string to = ProfileGetString("TRACE", "OutputTo", "", 260, ini);
    // An empty value and a serial port name such as "COM1" both select the debugger target. The
    // size test comes first so that to[3] exists.
    if (to.empty() || (to.size() >= 4 && strncasecmp(to.c_str(), "COM", 3) == 0 && to[3] >= '0' && to[3] <= '9')) {
      t->target = TRACE_TARGET_DEBUGGER;
    } else if (strcasecmp(to.c_str(), "Console") == 0) {
      // A console is always there for us: standard output.
      t->target = TRACE_TARGET_CONSOLE;
      t->console = stdout;
    } else {
      // Widened because %s in WideFormatV takes 16-bit text.
      std::u16string wide = FromUtf8(to);
      TraceDebugPrintf(u"Unknown trace OutputTo (%s)\n", wide.c_str());
      pthread_mutex_destroy(&t->lock);
      free(t);
      return nullptr;
    }
    t->line = static_cast<BKCHAR*>(calloc(TRACE_LINE_CHARS, sizeof(BKCHAR)));
    // AddLive runs only once the line buffer exists, so neither failure leaves an entry behind in
    // g_live.
    if (!t->line || !AddLive(t)) {
      free(t->line);
      pthread_mutex_destroy(&t->lock);
      free(t);
      return nullptr;
    }
  }
  // Every successful call adds a use, also when it returns the existing instance, and needs its
  // own TraceTerm.
  if (++g_uses == 1) g_shared = t;
  return t;
}

int TraceTerm(HTRACE handle) {
  // Ending a use never creates the instance it would end.
  TraceInstance* t = handle ? (IsLive(handle) ? handle : nullptr) : (g_uses > 0 ? g_shared : nullptr);
  if (!t) return -1;
  if (t == g_shared) {
    if (--g_uses > 0) return 0;
    g_shared = nullptr;
  }
  return Destroy(t);
}

int TraceLevelIsEnabled(HTRACE handle, int level) {
  TraceInstance* t = Resolve(handle);
  if (!t) return 0;
  // Asks the installed test, so with a callback set the stored level does not decide.
  return t->isEnabled(t->context, level, 0, 0);
}

int TraceGetLevel(HTRACE handle) {
  TraceInstance* t = Resolve(handle);
  return t ? t->level : -1;
}

int TraceSetLevel(HTRACE handle, int level) {
  TraceInstance* t = Resolve(handle);
  if (!t) return -1;
  // Level -1 rereads the level from the settings file; 0 to 9 is stored and also written back
  // there, so it holds for later instances too.
  if (level == -1) {
    t->level = ProfileGetInt("TRACE", "Level", 0, ProfileLoad(TraceIniPath()));
    return 0;
  }
  if (level < 0 || level > 9) return -1;
  t->level = level;
  BKCHAR digits[20];
  StrItoA(level, digits, 10);
  ProfileWriteString("TRACE", "Level", ToUtf8(digits), TraceIniPath());
  TracePrintf(t, 1, u"TraceLevel=%d\n", level);
  return 0;
}

int TraceOutput(HTRACE handle, int level, const BKCHAR* text) {
  TraceInstance* t = Resolve(handle);
  if (!t || !text) return -1;
  if (!t->isEnabled(t->context, level, 0, 0)) return 0;
  return t->output(t->context, level, text, 0, 0) == 0 ? 0 : -1;
}

int TracePrintf(HTRACE handle, int level, const BKCHAR* format, ...) {
  TraceInstance* t = Resolve(handle);
  if (!t) return -1;
  // Tested before locking and formatting, so a line that is filtered out costs neither.
  if (!t->isEnabled(t->context, level, 0, 0)) return 0;
  // Held through the output call because the callback reads the shared line buffer. The lock is
  // not recursive, so an output callback must not call TracePrintf on the same instance.
  pthread_mutex_lock(&t->lock);
  va_list args;
  va_start(args, format);
  WideFormatV(t->line, TRACE_LINE_CHARS, format, args);
  va_end(args);
  int r = TraceOutput(t, level, t->line);
  pthread_mutex_unlock(&t->lock);
  return r == -1 ? -1 : 0;
}

int TraceSetCallback(HTRACE handle, void* context, TRACEISENABLEDPROC isEnabled, TRACEOUTPUTPROC output, uintptr_t,
                     uintptr_t) {
  TraceInstance* t = Resolve(handle);
  if (!t) return -1;
  // The defaults go in first, and the callbacks replace them only as a pair; passing null for
  // either one restores the default behaviour.
  t->isEnabled = TraceDefaultIsEnabled;
  t->output = TraceDefaultOutput;
  t->context = t;
  if (isEnabled && output) {
    t->isEnabled = isEnabled;
    t->output = output;
    t->context = context;
  }
  return 0;
}

int TraceDefaultIsEnabled(void* context, int level, uintptr_t, uintptr_t) {
  auto* t = static_cast<TraceInstance*>(context);
  // With the level at 3, lines of level 1 to 3 pass and 4 does not. A level of 0 turns everything
  // off.
  return t && level > 0 && level <= t->level ? 1 : 0;
}

int TraceDefaultOutput(void* context, int, const BKCHAR* text, uintptr_t, uintptr_t) {
  auto* t = static_cast<TraceInstance*>(context);
  if (!t) return -1;
  if (t->target == TRACE_TARGET_DEBUGGER)
    WriteStream(stderr, text);
  else if (t->target == TRACE_TARGET_CONSOLE && t->console)
    WriteStream(t->console, text);
  return 0;
}

}  // extern "C"
