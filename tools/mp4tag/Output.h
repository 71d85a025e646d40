#pragma once

#include <charconv>
#include <concepts>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

namespace mp4tag::cli {

// Standard output or standard error through one buffer of the tool's own, handed to the C
// library's unbuffered stream when it fills, at a flush and (where it says so) at a line's
// end. The C++ streams are left out of the tool: setting them up and their locale cost a
// one-file run more than the rest of its output.
class Output final {
  public:
    // `flushLines`: every write that ends a line goes out at once (a terminal, standard error).
    Output(std::FILE* stream, bool flushLines);
    ~Output();
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    Output& operator<<(std::string_view text);
    Output& operator<<(const std::string& text) { return *this << std::string_view(text); }
    Output& operator<<(const char* text) { return *this << std::string_view(text); }
    Output& operator<<(char c) { return *this << std::string_view(&c, 1); }
    template <std::integral Number>
    requires(!std::same_as<Number, bool> && sizeof(Number) > 1) Output& operator<<(Number number) {
        char text[24];
        const std::to_chars_result end = std::to_chars(text, text + sizeof text, number);
        return *this << std::string_view(text, size_t(end.ptr - text));
    }

    void Write(const void* bytes, size_t size);
    // Hands over what is buffered; false once any write has failed.
    bool Flush();
    bool Good() const { return failure == 0; }
    explicit operator bool() const { return Good(); }
    // The errno of the first failed write (0 when the system gave none).
    int FailureNumber() const { return failure > 0 ? failure : 0; }

  private:
    void Send(const char* bytes, size_t size);

    // Large enough that a long report goes out in few writes, and that a reader that falls
    // behind (a pipe) holds the writer up less often.
    static constexpr size_t kCapacity = size_t{64} << 10;
    std::FILE* stream;
    bool flushLines;
    int failure = 0;  // 0 while every write went through; -1 failed without an errno
    size_t used = 0;
    // Taken at the first write: off the stack, where it would push every deeper call onto
    // pages not yet touched.
    std::unique_ptr<char[]> buffer;
};

}  // namespace mp4tag::cli
