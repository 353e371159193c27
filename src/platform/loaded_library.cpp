/*
 * Opens a shared library and looks up its functions with dlopen and dlsym; each returns null on
 * failure, with a readable reason in why.
 */
#include "platform/loaded_library.h"

#include <dlfcn.h>

namespace dirtally {

void* openLibrary(const char* soname, std::string& why) {
    // Kept loaded for the rest of the run.
    void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* error = ::dlerror();
        // When dlerror gives nothing, the reason falls back to naming the soname.
        why = error != nullptr ? error : std::string(soname) + " cannot be loaded";
    }
    return handle;
}

void* functionOf(void* library, const char* soname, const char* name, std::string& why) {
    void* function = ::dlsym(library, name);
    if (function == nullptr) {
        why = std::string(soname) + " lacks " + name;
    }
    return function;
}

}  // namespace dirtally
