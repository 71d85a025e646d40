#pragma once

#include <string>

namespace mp4tag::platform {

// A shared library loaded at run time.
class DynamicLibrary final {
  public:
    // Loads by file name through the system's library search, which leaves out the current
    // directory; none when the library cannot be loaded.
    static DynamicLibrary* LoadByName(const char* name);
    // Loads the library at an explicit path (UTF-8 on POSIX systems).
    static DynamicLibrary* LoadByPath(const char* path);
    ~DynamicLibrary();
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;

    // Why the last load on this thread failed, in the system's words; empty when it gave none.
    static std::string LastLoadError();

    // The address of an exported symbol, or none.
    void* Symbol(const char* name) const;

  private:
    explicit DynamicLibrary(void* handle) : handle(handle) {}
    // Owns a handle the system loaded; none for a null handle, or when there is no memory (the
    // library is then unloaded again).
    static DynamicLibrary* Wrap(void* handle);
    void* handle;
};

}  // namespace mp4tag::platform
