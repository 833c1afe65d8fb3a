// A shared library opened at run time and its functions bound by name, for
// the libraries the program works without (libcurl, libsecret). The library
// stays loaded for the life of the process: the bound pointers outlive any
// one caller.
#pragma once

#include <dlfcn.h>

namespace qv::platform {

class RuntimeLibrary {
public:
    explicit RuntimeLibrary(const char* soname) : handle_(dlopen(soname, RTLD_NOW | RTLD_LOCAL)) {}

    bool loaded() const { return handle_ != nullptr; }

    // `out` set to the function `name`; false when the library lacks it.
    template <class F>
    bool bind(const char* name, F& out) const {
        out = reinterpret_cast<F>(dlsym(handle_, name));
        return out != nullptr;
    }

private:
    void* handle_;
};

}  // namespace qv::platform
