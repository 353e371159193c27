/*
 * Builds the LibArchive table by looking up each function in DIRTALLY_LIBARCHIVE_FUNCTIONS, by
 * name, in the library DIRTALLY_LIBARCHIVE_SONAME names, through loadedOnce.
 */
#include "archive/libarchive_api.h"

#include "platform/loaded_library.h"

namespace dirtally {

namespace {

bool fill(void* library, LibArchive& table, std::string& why) {
    bool all = true;
#define DIRTALLY_LIBARCHIVE_LOOKUP(name) \
    DIRTALLY_LOOK_UP(library, DIRTALLY_LIBARCHIVE_SONAME, table, all, why, name)
    // Expands to one lookup per listed function, each passed all and why.
    DIRTALLY_LIBARCHIVE_FUNCTIONS(DIRTALLY_LIBARCHIVE_LOOKUP)
#undef DIRTALLY_LIBARCHIVE_LOOKUP
    return all;
}

}  // namespace

const LibArchive* loadLibArchive(std::string* why) {
    return loadedOnce<LibArchive, fill>(DIRTALLY_LIBARCHIVE_SONAME, why);
}

}  // namespace dirtally
