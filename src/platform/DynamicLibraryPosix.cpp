/*
 * Wraps dlopen handles: both loads end in Wrap, whose object owns the handle until its destructor
 * closes it.
 */
#include <dlfcn.h>

#include <cstring>
#include <new>

#include "platform/DynamicLibrary.h"

namespace mp4tag::platform {

DynamicLibrary* DynamicLibrary::LoadByName(const char* name) {
    // A name with a slash would be taken as a path and skip the search.
    if (name == nullptr || *name == '\0' || std::strchr(name, '/') != nullptr)
        return nullptr;
    // With no slash in it, dlopen looks the name up in the system's library search.
    return LoadByPath(name);
}

DynamicLibrary* DynamicLibrary::LoadByPath(const char* path) {
    if (path == nullptr || *path == '\0')
        return nullptr;
    return Wrap(::dlopen(path, RTLD_NOW | RTLD_LOCAL));
}

DynamicLibrary* DynamicLibrary::Wrap(void* handle) {
    if (handle == nullptr)
        return nullptr;
    auto* library = new (std::nothrow) DynamicLibrary(handle);
    // No object exists to close the handle later, so it is released here.
    if (library == nullptr)
        ::dlclose(handle);
    return library;
}

DynamicLibrary::~DynamicLibrary() {
    ::dlclose(handle);
}

std::string DynamicLibrary::LastLoadError() {
    // dlerror clears the message it returns, so asking twice gives an empty string the second
    // time.
    const char* reason = ::dlerror();
    return reason != nullptr ? reason : "";
}

void* DynamicLibrary::Symbol(const char* name) const {
    if (name == nullptr)
        return nullptr;
    return ::dlsym(handle, name);
}

}  // namespace mp4tag::platform
