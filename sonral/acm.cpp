// The codec manager: driver registration and format descriptions.
#include <dlfcn.h>
#include <strings.h>

#include <algorithm>

#include "internal.h"

// Keeps codec managers and the drivers registered with them, and hands both out as handles. Each
// handle is looked up in a set of live ones before anything behind it is read, so a stale pointer
// yields an error. A driver is either a name standing for a built-in codec family, with no code
// attached, or a shared object that is loaded and opened through its entry point. A manager owns
// its drivers: unloading one or ending the manager closes them.
struct SonralAcmDriver {
  HACM owner = nullptr;
  void* library = nullptr;  // an external driver's shared object, else null
  SONRALDRIVERPROC proc = nullptr;
  uintptr_t id = 0;
  int family = -1;  // index in the built-in list, or -1
};

// Each driver here is also in the live set of drivers, and the two must change together.
struct SonralAcm {
  std::vector<SonralAcmDriver*> drivers;
};

using namespace sonral;

namespace {

HandleSet<SonralAcm>& managers() {
  static HandleSet<SonralAcm> s;
  return s;
}
HandleSet<SonralAcmDriver>& drivers() {
  static HandleSet<SonralAcmDriver> s;
  return s;
}

// Driver files that stand for a codec family built into the library.
const char* const kBuiltIn[] = {"msg711.acm",   "msgsm32.acm",  "qadpcm.acm",  "g726.acm",    "l3codeca.acm",
                                "l3codecp.acm", "sl_g729a.acm", "sl_g723.acm", "msaud32.acm", "emg726.dll"};

// Compares the file name alone and ignores case, so "/opt/x/MsGsm32.acm" gives 1. An unknown name
// gives -1, which sends the caller to the external loader.
int builtInFamily(const std::string& path) {
  size_t slash = path.rfind('/');
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  for (size_t i = 0; i < std::size(kBuiltIn); ++i)
    if (strcasecmp(base.c_str(), kBuiltIn[i]) == 0) return int(i);
  return -1;
}

// Undoes the load in reverse: close, then free, then dlclose, because proc points into the
// library. A built-in driver has neither and is just deleted.
void releaseDriver(SonralAcmDriver* d) {
  if (d->proc) {
    d->proc(d->id, d, SONRAL_DRV_CLOSE, 0, 0);
    d->proc(d->id, d, SONRAL_DRV_FREE, 0, 0);
  }
  if (d->library) dlclose(d->library);
  delete d;
}

}  // namespace

SONRAL_API HACM AcmInit(uint32_t version, void*, uint32_t) {
  return entry(
      [&]() -> HACM {
        if (version != SONRAL_ACM_VERSION)
          return fail(SONRAL_E_ARGUMENT, textf("version 0x%04X, not 0x%04X", unsigned(version), SONRAL_ACM_VERSION)),
                 nullptr;
        auto m = std::make_unique<SonralAcm>();
        // The unique_ptr keeps ownership until the handle is registered, so a failed add frees the
        // manager.
        if (!managers().add(m.get())) return fail(SONRAL_E_MEMORY, "out of memory"), nullptr;
        return m.release();
      },
      static_cast<HACM>(nullptr));
}

SONRAL_API int AcmTerm(HACM acm) {
  return entry(
      [&] {
        // Taking the handle out first makes a second AcmTerm on it fail instead of deleting twice.
        if (!managers().remove(acm)) return fail(SONRAL_E_HANDLE, "not a live codec manager"), -1;
        for (SonralAcmDriver* d : acm->drivers)
          if (drivers().remove(d)) releaseDriver(d);
        delete acm;
        return 0;
      },
      -1);
}

namespace {

// The external driver's shared object, loaded and opened through its entry point.
bool loadExternal(SonralAcmDriver& d, std::string path, const char* procName) {
  if (!procName || !*procName) return fail(SONRAL_E_ARGUMENT, "no entry point name for " + path);
  // A bare name means the current directory, never the system's library path.
  if (path.find('/') == std::string::npos) path = "./" + path;
  // RTLD_NOW makes an unresolved symbol fail here rather than in a later call; RTLD_LOCAL keeps
  // the driver's symbols from libraries loaded afterwards.
  d.library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!d.library) return fail(SONRAL_E_DRIVER, textf("cannot load %s: %s", path.c_str(), dlerror()));
  d.proc = reinterpret_cast<SONRALDRIVERPROC>(dlsym(d.library, procName));
  const char* refused = !d.proc ? "has no entry point" : nullptr;
  if (!refused && d.proc(d.id, &d, SONRAL_DRV_LOAD, 0, 0) == 0) refused = "refused to load";
  // A zero answer means refusal. A driver that loaded but would not open is still sent the free
  // message, to balance its load.
  if (!refused && d.proc(d.id, &d, SONRAL_DRV_OPEN, 0, 0) == 0) {
    d.proc(d.id, &d, SONRAL_DRV_FREE, 0, 0);
    refused = "refused to open";
  }
  if (!refused) return true;
  // Leaves nothing to release in the record, so the caller can simply delete it.
  d.proc = nullptr;
  dlclose(d.library);
  d.library = nullptr;
  return fail(SONRAL_E_DRIVER, textf("the driver %s %s %s", path.c_str(), refused, procName));
}

}  // namespace

SONRAL_API HACMDRV AcmDriverLoad(HACM acm, uint16_t mid, uint16_t pid, const char16_t* file, const char* procName,
                                 uint32_t) {
  return entry(
      [&]() -> HACMDRV {
        if (!managers().has(acm)) return fail(SONRAL_E_HANDLE, "not a live codec manager"), nullptr;
        if (!file || !*file) return fail(SONRAL_E_ARGUMENT, "no driver file"), nullptr;
        auto d = std::make_unique<SonralAcmDriver>();
        d->owner = acm;
        // Manufacturer 1 with product 36 gives 65536 + 36 = 65572.
        d->id = uintptr_t(mid) << 16 | pid;
        std::string path = toPath(file);
        d->family = builtInFamily(path);
        // A built-in name is never opened as a file, and its procName is ignored.
        if (d->family < 0 && !loadExternal(*d, path, procName)) return nullptr;
        acm->drivers.push_back(d.get());
        if (!drivers().add(d.get())) {
          // The list entry goes before the driver is freed, or AcmTerm would later meet a dangling
          // pointer.
          acm->drivers.pop_back();
          releaseDriver(d.release());
          return fail(SONRAL_E_MEMORY, "out of memory"), nullptr;
        }
        return d.release();
      },
      static_cast<HACMDRV>(nullptr));
}

SONRAL_API int AcmDriverUnload(HACM acm, HACMDRV driver) {
  return entry(
      [&] {
        if (!managers().has(acm)) return fail(SONRAL_E_HANDLE, "not a live codec manager"), -1;
        // Liveness is tested first because owner may be read only from a live driver.
        if (!drivers().has(driver) || driver->owner != acm)
          return fail(SONRAL_E_HANDLE, "not a driver of this manager"), -1;
        drivers().remove(driver);
        auto& list = acm->drivers;
        list.erase(std::remove(list.begin(), list.end(), driver), list.end());
        releaseDriver(driver);
        return 0;
      },
      -1);
}

SONRAL_API int AcmFormatGetText(HACM acm, const WAVEFORMATEX* format, char16_t* text, uint32_t capacity, uint32_t) {
  return entry(
      [&] {
        // The manager is optional here, but one that is given must be live.
        if (acm && !managers().has(acm)) return fail(SONRAL_E_HANDLE, "not a live codec manager"), -1;
        if (!format || !text || capacity == 0) return fail(SONRAL_E_ARGUMENT, "no record or no room for the text"), -1;
        std::u16string s = describeFormat(*format);
        // Longer text is cut without an error: a capacity of 8 takes 7 units and the terminator.
        size_t n = std::min<size_t>(s.size(), capacity - 1);
        std::copy(s.begin(), s.begin() + long(n), text);
        text[n] = 0;
        return 0;
      },
      -1);
}
