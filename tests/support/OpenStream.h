#pragma once

// A file's stream for a test; none when it cannot be opened.

#include <memory>
#include <string>

#include "mp4/io/FileStream.h"

namespace mp4tag::test {

inline std::unique_ptr<FileStream> OpenStream(const std::u16string& path, FileMode mode) {
    std::unique_ptr<FileStream> stream;
    Failure failure;
    return FileStream::Open(path.c_str(), mode, stream, failure) == TagResultOk ? std::move(stream)
                                                                                : nullptr;
}

}  // namespace mp4tag::test
