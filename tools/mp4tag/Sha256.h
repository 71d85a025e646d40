#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace mp4tag::cli {

// SHA-256 of a byte sequence, fed in pieces of any size.
class Sha256 final {
  public:
    Sha256();
    void Update(const uint8_t* bytes, size_t count);
    // The digest of everything fed so far; the object is spent afterwards.
    std::array<uint8_t, 32> Finish();

    // The digest of one buffer as 64 lower-case hex digits.
    static std::string Hex(const uint8_t* bytes, size_t count);

  private:
    void Compress(const uint8_t* block);

    std::array<uint32_t, 8> state;
    std::array<uint8_t, 64> pending{};
    size_t pendingCount = 0;
    uint64_t totalBytes = 0;
};

}  // namespace mp4tag::cli
