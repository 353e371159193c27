/*
 * Loads libarchive at run time and resolves each function named by DIRTALLY_LIBARCHIVE_FUNCTIONS
 * into a LibArchive table. The first call to loadLibArchive does the loading once, under
 * std::call_once. Later calls reuse that result and return either the table or null with the
 * reason.
 */
#include "platform/libarchive_api.h"

#include <dlfcn.h>

#include <mutex>

namespace dirtally {

namespace {

struct Loaded {
    LibArchive functions;
    bool ok = false;
    std::string why;
};

Loaded load() {
    Loaded loaded;
    // Kept loaded for the rest of the run.
    void* handle = ::dlopen(DIRTALLY_LIBARCHIVE_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* error = ::dlerror();
        loaded.why = error != nullptr ? error : "libarchive cannot be loaded";
        return loaded;
    }
    bool all = true;
// Each missing symbol clears all, and why keeps the name of the last one missing; the lookup goes
// on past a miss.
#define DIRTALLY_LIBARCHIVE_LOOKUP(name)                                                 \
    loaded.functions.name = reinterpret_cast<decltype(&::name)>(::dlsym(handle, #name)); \
    if (loaded.functions.name == nullptr) {                                              \
        all = false;                                                                     \
        loaded.why = "libarchive lacks " #name;                                          \
    }
    DIRTALLY_LIBARCHIVE_FUNCTIONS(DIRTALLY_LIBARCHIVE_LOOKUP)
#undef DIRTALLY_LIBARCHIVE_LOOKUP
    loaded.ok = all;
    return loaded;
}

}  // namespace

const LibArchive* loadLibArchive(std::string* why) {
    static std::once_flag once;
    static Loaded loaded;
    // A failed load is kept too, so a later call does not try again.
    std::call_once(once, [] { loaded = load(); });
    if (!loaded.ok) {
        if (why != nullptr) {
            *why = loaded.why;
        }
        return nullptr;
    }
    return &loaded.functions;
}

}  // namespace dirtally
