// The journal's checksum: both kernels give the CRC-32 of the definition, a bit at a time, for
// every length around the points where the carry-less kernel changes how it works (64 bytes
// for four lanes, 16 for one, the tail left to the tables), at every alignment, and when a
// checksum is continued over pieces.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

#include "mp4/io/Crc32.h"

namespace mp4tag {
namespace {

// The definition: the reflected polynomial, one bit at a time.
uint32_t BitwiseCrc32(const uint8_t* bytes, size_t count, uint32_t crc = 0) {
    crc = ~crc;
    for (size_t i = 0; i < count; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) != 0 ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
    }
    return ~crc;
}

std::vector<uint8_t> Noise(size_t count) {
    std::vector<uint8_t> bytes(count);
    uint32_t x = 0x9E3779B9;
    for (uint8_t& b : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<uint8_t>(x >> 24);
    }
    return bytes;
}

class Crc32Kernels : public testing::TestWithParam<Crc32Kernel> {
  protected:
    void SetUp() override {
        if (!Crc32KernelRuns(GetParam()))
            GTEST_SKIP() << "this CPU has no carry-less multiply";
    }
};

TEST_P(Crc32Kernels, KnownValues) {
    const std::string_view check = "123456789";
    const auto* digits = reinterpret_cast<const uint8_t*>(check.data());
    EXPECT_EQ(Crc32With(GetParam(), digits, check.size()), 0xCBF43926u);
    EXPECT_EQ(Crc32With(GetParam(), nullptr, 0), 0u);
    const std::vector<uint8_t> zeros(4096, 0);
    EXPECT_EQ(Crc32With(GetParam(), zeros.data(), zeros.size()),
              BitwiseCrc32(zeros.data(), zeros.size()));
}

TEST_P(Crc32Kernels, EveryLengthAndAlignmentMatchesTheDefinition) {
    const std::vector<uint8_t> bytes = Noise(1200);
    for (size_t offset = 0; offset < 16; ++offset) {
        for (size_t count = 0; count <= 1100; ++count) {
            const uint32_t start = static_cast<uint32_t>(count * 2654435761u);
            ASSERT_EQ(Crc32With(GetParam(), bytes.data() + offset, count, start),
                      BitwiseCrc32(bytes.data() + offset, count, start))
                << "offset " << offset << ", " << count << " bytes";
        }
    }
}

TEST_P(Crc32Kernels, ContinuedOverPiecesIsTheWholeChecksum) {
    const std::vector<uint8_t> bytes = Noise(100000);
    const uint32_t whole = BitwiseCrc32(bytes.data(), bytes.size());
    for (const size_t piece : {1u, 63u, 64u, 100u, 4096u, 65537u}) {
        uint32_t crc = 0;
        for (size_t at = 0; at < bytes.size(); at += piece)
            crc = Crc32With(GetParam(), bytes.data() + at, std::min(piece, bytes.size() - at), crc);
        EXPECT_EQ(crc, whole) << "pieces of " << piece;
    }
    EXPECT_EQ(Crc32(bytes.data(), bytes.size()), whole);
}

INSTANTIATE_TEST_SUITE_P(Crc32, Crc32Kernels,
                         testing::Values(Crc32KernelPortable, Crc32KernelCarryless),
                         [](const testing::TestParamInfo<Crc32Kernel>& info) {
                             return info.param == Crc32KernelPortable ? "Portable" : "Carryless";
                         });

}  // namespace
}  // namespace mp4tag
