#include "Output.h"

#include <cerrno>
#include <cstring>

namespace mp4tag::cli {

Output::Output(std::FILE* stream, bool flushLines) : stream(stream), flushLines(flushLines) {
    // The C library's own buffer would copy everything a second time and ask the system
    // what the stream is before its first write.
    std::setvbuf(stream, nullptr, _IONBF, 0);
}

Output::~Output() {
    Flush();
}

Output& Output::operator<<(std::string_view text) {
    Write(text.data(), text.size());
    if (flushLines && !text.empty() && text.back() == '\n')
        Flush();
    return *this;
}

void Output::Write(const void* bytes, size_t size) {
    const char* from = static_cast<const char*>(bytes);
    if (size > kCapacity - used) {
        Flush();
        if (size >= kCapacity) {
            Send(from, size);
            return;
        }
    }
    if (size == 0)
        return;
    if (buffer == nullptr)
        buffer.reset(new char[kCapacity]);  // left uninitialised: written before it is read
    std::memcpy(buffer.get() + used, from, size);
    used += size;
}

bool Output::Flush() {
    if (used > 0) {
        const size_t size = used;
        used = 0;
        Send(buffer.get(), size);
    }
    return Good();
}

// After a failure nothing more is written, as a stream in a failed state writes nothing.
void Output::Send(const char* bytes, size_t size) {
    if (failure != 0 || size == 0)
        return;
    errno = 0;
    if (std::fwrite(bytes, 1, size, stream) != size || std::fflush(stream) != 0)
        failure = errno != 0 ? errno : -1;
}

}  // namespace mp4tag::cli
