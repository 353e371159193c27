// The peer of the archive-formats benchmark: the least a program must do to
// read the FILE_ID.DIZ of every 7z, tar.gz and LZH archive of a tree with
// libarchive. Walks DIR, opens each archive with the reader of its format,
// walks the headers to the root member named file_id.diz (any case) and
// reads it into memory. Prints the number of descriptions and their size.

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>

namespace {

long descriptions = 0;
long long totalBytes = 0;

bool endsWith(const std::string& name, const char* end) {
    const std::size_t n = std::char_traits<char>::length(end);
    return name.size() > n && strcasecmp(name.c_str() + name.size() - n, end) == 0;
}

void readDescription(const std::string& path, const std::string& name) {
    archive* a = archive_read_new();
    if (endsWith(name, ".7z")) {
        archive_read_support_format_7zip(a);
    } else if (endsWith(name, ".lzh")) {
        archive_read_support_format_lha(a);
    } else {
        archive_read_support_format_tar(a);
        archive_read_support_filter_gzip(a);
    }
    if (archive_read_open_filename(a, path.c_str(), 64 * 1024) == ARCHIVE_OK) {
        archive_entry* entry = nullptr;
        while (archive_read_next_header(a, &entry) == ARCHIVE_OK) {
            const char* member = archive_entry_pathname(entry);
            if (member != nullptr && strcasecmp(member, "file_id.diz") == 0) {
                std::string bytes;
                char buf[8192];
                la_ssize_t got;
                while ((got = archive_read_data(a, buf, sizeof buf)) > 0) {
                    bytes.append(buf, static_cast<std::size_t>(got));
                }
                ++descriptions;
                totalBytes += static_cast<long long>(bytes.size());
                break;
            }
        }
    }
    archive_read_free(a);
}

void walk(const std::string& dir) {
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) {
        return;
    }
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name[0] == '.') {
            continue;
        }
        std::string path = dir + "/" + name;
        struct stat st {};
        if (stat(path.c_str(), &st) != 0) {
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            walk(path);
        } else if (S_ISREG(st.st_mode) &&
                   (endsWith(name, ".7z") || endsWith(name, ".tar.gz") || endsWith(name, ".lzh"))) {
            readDescription(path, name);
        }
    }
    closedir(d);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: formats_baseline DIR\n");
        return 2;
    }
    walk(argv[1]);
    std::printf("%ld descriptions, %lld bytes\n", descriptions, totalBytes);
    return 0;
}
