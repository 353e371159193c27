// Builds the benchmark trees, fast:
//   make_tree files DIR TOP SUBS FILES  DIR/dNNN/eNN/ with FILES one-byte files
//                                      in each of TOP x SUBS directories
//   make_tree zips DIR TOP ZIPS         DIR/dNNN/ with ZIPS archives each, every
//                                      one holding a FILE_ID.DIZ and a document
// Files are one byte long because empty files are left out of a list.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Builds benchmark trees from the command line: main picks a mode by its first word and argument
// count, then makeFiles or makeZips lay out numbered directories under DIR. Both create
// directories through makeDir, which counts an already existing directory as success, so a run can
// rebuild over an earlier tree. makeFiles writes one byte to each file, and makeZips writes one
// archive per slot holding README.DOC and FILE_ID.DIZ. A failed write ends the run with status 1,
// and a bad command line gives 2.
bool makeDir(const std::string& path) {
    return ::mkdir(path.c_str(), 0755) == 0 || errno == EEXIST;
}

std::string numbered(const char* prefix, int n, int width) {
    char buf[32];
    // The width comes from the argument, so numbered("d", 7, 4) gives "d0007"; a number wider than
    // the width is printed whole.
    std::snprintf(buf, sizeof buf, "%s%0*d", prefix, width, n);
    return buf;
}

int makeFiles(const std::string& root, int top, int subs, int files) {
    makeDir(root);
    for (int d = 0; d < top; ++d) {
        std::string dir = root + "/" + numbered("d", d, 4);
        makeDir(dir);
        for (int e = 0; e < subs; ++e) {
            std::string sub = dir + "/" + numbered("e", e, 3);
            makeDir(sub);
            for (int f = 0; f < files; ++f) {
                std::string path = sub + "/" + numbered("file", f, 5) + ".txt";
                // O_TRUNC rewrites a file left by an earlier run, so each file still ends up one
                // byte long.
                int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                if (fd < 0 || ::write(fd, "x", 1) != 1) {
                    std::perror(path.c_str());
                    return 1;
                }
                ::close(fd);
            }
        }
    }
    return 0;
}

int makeZips(const std::string& root, int top, int zips) {
    makeDir(root);
    const std::string doc(2000, 'd');
    for (int d = 0; d < top; ++d) {
        std::string dir = root + "/" + numbered("d", d, 4);
        makeDir(dir);
        for (int z = 0; z < zips; ++z) {
            std::string path = dir + "/" + numbered("PACK", z, 4) + ".ZIP";
            // Numbers run across the whole tree: with zips = 50, d = 2 and z = 3, the description
            // says PACK 103.
            std::string diz = "  PACK " + std::to_string(d * zips + z) +
                              " - a benchmark archive\r\n  with a two-line description\r\n";
            int err = 0;
            zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
            if (za == nullptr) {
                std::fprintf(stderr, "cannot create %s\n", path.c_str());
                return 1;
            }
            // The buffers diz and doc must stay alive until zip_close writes the archive, which
            // happens within this iteration.
            zip_source_t* s1 = zip_source_buffer(za, diz.data(), diz.size(), 0);
            zip_source_t* s2 = zip_source_buffer(za, doc.data(), doc.size(), 0);
            if (zip_file_add(za, "README.DOC", s2, 0) < 0 ||
                zip_file_add(za, "FILE_ID.DIZ", s1, 0) < 0 || zip_close(za) != 0) {
                std::fprintf(stderr, "cannot write %s\n", path.c_str());
                return 1;
            }
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    // argc counts the program name, so files mode needs 6 arguments and zips mode needs 5.
    if (mode == "files" && argc == 6) {
        return makeFiles(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]));
    }
    if (mode == "zips" && argc == 5) {
        return makeZips(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
    }
    std::fprintf(stderr,
                 "usage: make_tree files DIR TOP SUBS FILES\n"
                 "       make_tree zips DIR TOP ZIPS\n");
    return 2;
}
