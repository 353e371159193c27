// The peer of the archive benchmark: the least a program must do to read
// every FILE_ID.DIZ of a tree. Walks DIR, opens each *.zip with libzip, finds
// the root member named file_id.diz (any case) and reads it into memory.
// Prints the number of descriptions and their total size.

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <zip.h>

#include <cstdio>
#include <string>

namespace {

long descriptions = 0;
long long totalBytes = 0;

void readDescription(const std::string& path) {
    int err = 0;
    zip_t* za = zip_open(path.c_str(), ZIP_RDONLY, &err);
    if (za == nullptr) {
        return;
    }
    zip_int64_t n = zip_get_num_entries(za, 0);
    for (zip_int64_t i = 0; i < n; ++i) {
        const char* name = zip_get_name(za, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
        if (name != nullptr && strcasecmp(name, "file_id.diz") == 0) {
            zip_file_t* f = zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0);
            if (f != nullptr) {
                std::string bytes;
                char buf[8192];
                zip_int64_t got;
                while ((got = zip_fread(f, buf, sizeof buf)) > 0) {
                    bytes.append(buf, static_cast<std::size_t>(got));
                }
                zip_fclose(f);
                ++descriptions;
                totalBytes += static_cast<long long>(bytes.size());
            }
            break;
        }
    }
    zip_discard(za);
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
        } else if (S_ISREG(st.st_mode) && name.size() >= 4 &&
                   strcasecmp(name.c_str() + name.size() - 4, ".zip") == 0) {
            readDescription(path);
        }
    }
    closedir(d);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: zip_baseline DIR\n");
        return 2;
    }
    walk(argv[1]);
    std::printf("%ld descriptions, %lld bytes\n", descriptions, totalBytes);
    return 0;
}
