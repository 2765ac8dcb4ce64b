// Functions of a shared library that is loaded when first needed rather than when the
// program starts (POSIX builds only). A library found this way is never unloaded: a
// worker may still be inside it while the process ends.
#pragma once

#include <dlfcn.h>

namespace korvalt::on_demand {

inline void* open(const char* soname) {
    return dlopen(soname, RTLD_NOW | RTLD_LOCAL);
}

// Sets `function` to the library's function `name`; false when it has none.
template <typename Function>
bool find(void* library, const char* name, Function& function) {
    function = reinterpret_cast<Function>(dlsym(library, name));
    return function != nullptr;
}

}  // namespace korvalt::on_demand
