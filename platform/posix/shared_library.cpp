#include "platform/shared_library.h"

#include <dlfcn.h>

#include <mutex>

namespace nimbulon::platform {

namespace {

// dlerror() keeps its text per thread but the load/lookup pair must not be
// split by another loader call on the same thread; one lock keeps it simple.
std::mutex& loader_lock() {
    static std::mutex m;
    return m;
}

std::string last_dl_error() {
    const char* e = dlerror();
    return e ? std::string(e) : std::string("unknown loader error");
}

}  // namespace

std::unique_ptr<SharedLibrary> SharedLibrary::load(const std::filesystem::path& path,
                                                   std::string* error) {
    std::lock_guard lock(loader_lock());
    dlerror();
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        if (error)
            *error = last_dl_error();
        return nullptr;
    }
    return std::unique_ptr<SharedLibrary>(new SharedLibrary(handle));
}

void* SharedLibrary::symbol(const char* name, std::string* error) const {
    std::lock_guard lock(loader_lock());
    dlerror();
    void* address = dlsym(handle_, name);
    if (address == nullptr) {
        if (error)
            *error = last_dl_error();
    }
    return address;
}

}  // namespace nimbulon::platform
