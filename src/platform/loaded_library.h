#pragma once

// A C library opened with dlopen the first time it is needed, its functions
// looked up by their own names into a table of pointers. A run that never
// needs the library never maps it, nor the libraries it brings: linking
// them would cost every start of DirTally more time than a warm list of ten
// thousand archives spends reading its cache.

#include <mutex>
#include <string>

namespace dirtally {

// Opens the library of that soname for the rest of the run; null, with the
// reason in why, when it cannot be opened.
void* openLibrary(const char* soname, std::string& why);

// The address of the function name in the library; null, with the reason in
// why, when it lacks it.
void* functionOf(void* library, const char* soname, const char* name, std::string& why);

// The table of the library of that soname, filled on the first call of the
// run by fill(library, table, why), which looks up every function and
// returns false when one is missing; null, with the reason in why, when the
// library cannot be loaded or lacks a function.
template <typename Table, bool (*fill)(void*, Table&, std::string&)>
const Table* loadedOnce(const char* soname, std::string* why) {
    struct Loaded {
        Table functions;
        bool ok = false;
        std::string why;
    };
    static std::once_flag once;
    static Loaded loaded;
    std::call_once(once, [soname] {
        if (void* library = openLibrary(soname, loaded.why); library != nullptr) {
            loaded.ok = fill(library, loaded.functions, loaded.why);
        }
    });
    if (!loaded.ok) {
        if (why != nullptr) {
            *why = loaded.why;
        }
        return nullptr;
    }
    return &loaded.functions;
}

// In a fill function: looks up the function of that name into the table
// member of the same name; all turns false when the library lacks it.
#define DIRTALLY_LOOK_UP(library, soname, table, all, why, name)                 \
    (table).name = reinterpret_cast<decltype(&::name)>(                          \
        ::dirtally::functionOf((library), (soname), #name, (why))); /* NOLINT */ \
    (all) = (all) && (table).name != nullptr;

}  // namespace dirtally
