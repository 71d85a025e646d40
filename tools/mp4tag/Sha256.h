#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace mp4tag::cli {

// How the 64-byte blocks are compressed: portable code, or the CPU's SHA instructions (x86 with
// the SHA extensions, SSSE3 and SSE4.1).
enum Sha256Kernel {
    Sha256KernelPortable,
    Sha256KernelShaInstructions,
};

// SHA-256 of a byte sequence, fed in pieces of any size.
class Sha256 final {
  public:
    // The fastest kernel this CPU runs, chosen once per process.
    Sha256();
    // A given kernel; one the CPU does not run (KernelRuns) gives the portable one.
    explicit Sha256(Sha256Kernel kernel);
    void Update(const uint8_t* bytes, size_t count);
    // The digest of everything fed so far; the object is spent afterwards.
    std::array<uint8_t, 32> Finish();

    // The digest of one buffer as 64 lower-case hex digits.
    static std::string Hex(const uint8_t* bytes, size_t count);
    // A digest as 64 lower-case hex digits.
    static std::string HexOf(const std::array<uint8_t, 32>& digest);
    static bool KernelRuns(Sha256Kernel kernel);
    static Sha256Kernel FastestKernel();

    // Compresses `count` consecutive blocks into the state.
    using Compression = void (*)(uint32_t* state, const uint8_t* blocks, size_t count);

  private:
    Compression compress;
    std::array<uint32_t, 8> state;
    std::array<uint8_t, 64> pending{};
    size_t pendingCount = 0;
    uint64_t totalBytes = 0;
};

}  // namespace mp4tag::cli
