// Opening the libraries of lazy_libs.S at their first use.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

extern "C" {
extern void* qv_lazy_table[];
void qv_lazy_bind(unsigned index);
}

namespace {

struct Library {
    const char* soname;
    const char* package;  // the Debian package that ships it
};

constexpr Library kLibraries[] = {
#define QV_LAZY_LIBRARY(soname, package) {soname, package},
#define QV_LAZY_ENTRY(library, name)
#include "lazy_libs_table.inc"
#undef QV_LAZY_LIBRARY
#undef QV_LAZY_ENTRY
};

struct Entry {
    unsigned library;
    const char* name;
};

// In the order of the entries in lazy_libs.S, both made from lazy_libs.list.
constexpr Entry kEntries[] = {
#define QV_LAZY_LIBRARY(soname, package)
#define QV_LAZY_ENTRY(library, name) {library, #name},
#include "lazy_libs_table.inc"
#undef QV_LAZY_LIBRARY
#undef QV_LAZY_ENTRY
};

constexpr std::size_t kLibraryCount = sizeof kLibraries / sizeof kLibraries[0];

void put(const char* text) { (void)!::write(STDERR_FILENO, text, std::strlen(text)); }

// Called inside a library call, which has no way to report this failure.
[[noreturn]] void die(const Library& lib, const char* what) {
    put("quivenly: could not load ");
    put(lib.soname);
    put(": ");
    put(what);
    put(". Install the ");
    put(lib.package);
    put(" package.\n");
    std::_Exit(1);
}

}  // namespace

extern "C" void qv_lazy_bind(unsigned index) {
    static std::once_flag once[kLibraryCount];
    const unsigned library = kEntries[index].library;
    std::call_once(once[library], [library] {
        const Library& lib = kLibraries[library];
        void* handle = ::dlopen(lib.soname, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) die(lib, ::dlerror());
        for (std::size_t i = 0; i < sizeof kEntries / sizeof kEntries[0]; ++i) {
            if (kEntries[i].library != library) continue;
            void* f = ::dlsym(handle, kEntries[i].name);
            if (f == nullptr) die(lib, kEntries[i].name);
            __atomic_store_n(&qv_lazy_table[i], f, __ATOMIC_RELEASE);
        }
    });
}
