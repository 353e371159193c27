#pragma once

// libarchive, loaded the first time an archive of another format is read.
// A run that reads none, as most lists of ZIP archives and MP3 files are,
// never maps it and the libraries it brings (ICU, libxml2, the compressors):
// linking them costs every start of DirTally more time than a warm list of
// ten thousand archives spends reading its cache.

#include <archive.h>
#include <archive_entry.h>

#include <string>

namespace dirtally {

#define DIRTALLY_LIBARCHIVE_FUNCTIONS(X)   \
    X(archive_entry_filetype)              \
    X(archive_entry_is_data_encrypted)     \
    X(archive_entry_is_encrypted)          \
    X(archive_entry_pathname)              \
    X(archive_entry_size)                  \
    X(archive_entry_size_is_set)           \
    X(archive_error_string)                \
    X(archive_filter_bytes)                \
    X(archive_filter_count)                \
    X(archive_format)                      \
    X(archive_read_data_block)             \
    X(archive_read_data_skip)              \
    X(archive_read_free)                   \
    X(archive_read_has_encrypted_entries)  \
    X(archive_read_new)                    \
    X(archive_read_next_header)            \
    X(archive_read_open_fd)                \
    X(archive_read_support_filter_bzip2)   \
    X(archive_read_support_filter_gzip)    \
    X(archive_read_support_filter_xz)      \
    X(archive_read_support_filter_zstd)    \
    X(archive_read_support_format_7zip)    \
    X(archive_read_support_format_cab)     \
    X(archive_read_support_format_iso9660) \
    X(archive_read_support_format_lha)     \
    X(archive_read_support_format_rar)     \
    X(archive_read_support_format_rar5)    \
    X(archive_read_support_format_tar)     \
    X(archive_version_number)

// The functions DirTally calls, by their own names.
struct LibArchive {
// The name is the member's own: it cannot stand in parentheses.
#define DIRTALLY_LIBARCHIVE_POINTER(name) \
    decltype(&::name) name = nullptr;  // NOLINT(bugprone-macro-parentheses)
    DIRTALLY_LIBARCHIVE_FUNCTIONS(DIRTALLY_LIBARCHIVE_POINTER)
#undef DIRTALLY_LIBARCHIVE_POINTER
};

// The library, loaded on the first call (by the name of the version the
// program was built with); null when it cannot be loaded, with the reason
// in why.
const LibArchive* loadLibArchive(std::string* why = nullptr);

}  // namespace dirtally
