/*
 * Resolves each function listed in DIRTALLY_LIBZIP_FUNCTIONS from the libzip shared library into
 * one Libzip table, through loadedOnce keyed by the library's soname.
 */
#include "archive/libzip_api.h"

#include "platform/loaded_library.h"

namespace dirtally {

namespace {

bool fill(void* library, Libzip& table, std::string& why) {
    bool all = true;
#define DIRTALLY_LIBZIP_LOOKUP(name) \
    DIRTALLY_LOOK_UP(library, DIRTALLY_LIBZIP_SONAME, table, all, why, name)
    DIRTALLY_LIBZIP_FUNCTIONS(DIRTALLY_LIBZIP_LOOKUP)
#undef DIRTALLY_LIBZIP_LOOKUP
    return all;
}

}  // namespace

const Libzip* loadLibzip(std::string* why) {
    return loadedOnce<Libzip, fill>(DIRTALLY_LIBZIP_SONAME, why);
}

}  // namespace dirtally
