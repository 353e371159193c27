#pragma once

// libzip, loaded the first time an archive is read or written through it.
// A list whose descriptions the cache holds, or the direct read finds,
// never maps it, nor the libraries it brings (a cryptography library among
// them). The archive component (zip_archiver.h) reads through this table.

#include <zip.h>

#include <string>

namespace dirtally {

#define DIRTALLY_LIBZIP_FUNCTIONS(X)    \
    X(zip_compression_method_supported) \
    X(zip_discard)                      \
    X(zip_error_code_zip)               \
    X(zip_error_fini)                   \
    X(zip_error_init)                   \
    X(zip_error_init_with_code)         \
    X(zip_error_set)                    \
    X(zip_error_strerror)               \
    X(zip_error_to_data)                \
    X(zip_fclose)                       \
    X(zip_fdopen)                       \
    X(zip_file_strerror)                \
    X(zip_fopen_index)                  \
    X(zip_fread)                        \
    X(zip_get_error)                    \
    X(zip_get_name)                     \
    X(zip_get_num_entries)              \
    X(zip_open_from_source)             \
    X(zip_source_free)                  \
    X(zip_source_function_create)       \
    X(zip_source_make_command_bitmap)   \
    X(zip_source_seek_compute_offset)   \
    X(zip_stat_index)                   \
    X(zip_stat_init)                    \
    X(zip_strerror)

// The functions DirTally calls, by their own names.
struct Libzip {
// The name is the member's own: it cannot stand in parentheses.
#define DIRTALLY_LIBZIP_POINTER(name) \
    decltype(&::name) name = nullptr;  // NOLINT(bugprone-macro-parentheses)
    DIRTALLY_LIBZIP_FUNCTIONS(DIRTALLY_LIBZIP_POINTER)
#undef DIRTALLY_LIBZIP_POINTER
};

// The library, loaded on the first call (by the name of the version the
// program was built with); null when it cannot be loaded, with the reason
// in why.
const Libzip* loadLibzip(std::string* why = nullptr);

}  // namespace dirtally
