// The entry points of the libraries opened at their first call: each one
// jumps through its own slot, and binding fills that slot with the library's
// function of the entry's name.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#if defined(QUIVENLY_LAZY_LIBS)

// The names as this file's linker sees them: our entry points, since the
// libraries themselves are not linked. Their real types do not matter here.
#define QV_LAZY_LIBRARY(soname, package)
#define QV_LAZY_ENTRY(library, name) extern "C" void name();
#include "lazy_libs_table.inc"
#undef QV_LAZY_LIBRARY
#undef QV_LAZY_ENTRY

extern "C" {
extern void* qv_lazy_table[];
void qv_lazy_bind(unsigned index);
}

namespace {

const char* const kSonames[] = {
#define QV_LAZY_LIBRARY(soname, package) soname,
#define QV_LAZY_ENTRY(library, name)
#include "lazy_libs_table.inc"
#undef QV_LAZY_LIBRARY
#undef QV_LAZY_ENTRY
};

struct Stub {
    const char* name;
    unsigned library;
    const unsigned char* code;
};

const Stub kStubs[] = {
#define QV_LAZY_LIBRARY(soname, package)
#define QV_LAZY_ENTRY(library, name) {#name, library, reinterpret_cast<const unsigned char*>(&name)},
#include "lazy_libs_table.inc"
#undef QV_LAZY_LIBRARY
#undef QV_LAZY_ENTRY
};

constexpr unsigned kLibraryCount = sizeof kSonames / sizeof kSonames[0];
constexpr unsigned kStubCount = sizeof kStubs / sizeof kStubs[0];

// The slot an entry point jumps through: it must start with
// `jmp *disp32(%rip)` (ff 25), the only instruction the entries have.
void* const* slot_of(const Stub& s) {
    if (s.code[0] != 0xff || s.code[1] != 0x25) return nullptr;
    std::int32_t disp;
    std::memcpy(&disp, s.code + 2, sizeof disp);
    return reinterpret_cast<void* const*>(s.code + 6 + disp);
}

TEST(LazyLibs, EveryEntryBindsToTheFunctionOfItsName) {
    ASSERT_GT(kStubCount, 100u);
    for (unsigned i = 0; i < kStubCount; ++i) {
        SCOPED_TRACE(kStubs[i].name);
        EXPECT_EQ(slot_of(kStubs[i]), &qv_lazy_table[i]) << "the entry does not jump through its own slot";
    }

    // What the first call of any entry does: open its library, fill its slots.
    bool bound[kLibraryCount] = {};
    for (unsigned i = 0; i < kStubCount; ++i) {
        ASSERT_LT(kStubs[i].library, kLibraryCount);
        if (bound[kStubs[i].library]) continue;
        qv_lazy_bind(i);
        bound[kStubs[i].library] = true;
    }
    for (unsigned l = 0; l < kLibraryCount; ++l) EXPECT_TRUE(bound[l]) << kSonames[l] << " has no entries";

    for (unsigned i = 0; i < kStubCount; ++i) {
        const Stub& s = kStubs[i];
        SCOPED_TRACE(s.name);
        void* handle = ::dlopen(kSonames[s.library], RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(handle, nullptr) << kSonames[s.library] << " is not loaded after binding";
        void* real = ::dlsym(handle, s.name);
        ::dlclose(handle);
        ASSERT_NE(real, nullptr) << kSonames[s.library] << " has no such function";
        void* const* slot = slot_of(s);
        ASSERT_NE(slot, nullptr);
        EXPECT_EQ(__atomic_load_n(slot, __ATOMIC_ACQUIRE), real);
    }
}

}  // namespace

#endif
