// Loading a library of native code into the process by its file path and
// finding its exported functions. A loaded library is never unloaded.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace nimbulon::platform {

class SharedLibrary {
  public:
    // Loads the file with every symbol bound at once and kept private to
    // it. Null on failure, with the loader's reason in *error. The library
    // stays loaded when the object goes: code of it may still be referenced.
    static std::unique_ptr<SharedLibrary> load(const std::filesystem::path& path,
                                               std::string* error);

    // The exported symbol's address, or null (with the reason in *error).
    void* symbol(const char* name, std::string* error) const;

  private:
    explicit SharedLibrary(void* handle) : handle_(handle) {}
    void* handle_;
};

}  // namespace nimbulon::platform
