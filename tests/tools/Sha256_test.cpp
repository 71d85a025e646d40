// SHA-256 through each kernel: the reference digests, and the two kernels against each other
// on messages of every length around the block edges, fed in pieces.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Sha256.h"

namespace mp4tag::cli {
namespace {

// Lowercase, two digits a byte with the high half first, as the expected digests below are
// written: byte 0x0A gives "0a", so leading zeros are kept.
std::string HexOf(const std::array<uint8_t, 32>& digest) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (uint8_t byte : digest) {
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 15];
    }
    return hex;
}

// The digest of `bytes` fed in pieces whose sizes cycle through `pieces`.
std::string Digest(Sha256Kernel kernel, const std::vector<uint8_t>& bytes,
                   const std::vector<size_t>& pieces = {SIZE_MAX}) {
    Sha256 hash(kernel);
    size_t at = 0;
    // An empty message never enters the loop, so its digest comes from Finish alone. `pieces` must
    // hold at least one size, and not only zeros, or `at` would never reach the end.
    for (size_t i = 0; at < bytes.size(); ++i) {
        // The last piece is cut to what is left: 70 bytes with pieces {3, 130, 64} go in as 3 and
        // 67. The default SIZE_MAX is cut to the whole message, giving a single Update.
        const size_t take = std::min(pieces[i % pieces.size()], bytes.size() - at);
        hash.Update(bytes.data() + at, take);
        at += take;
    }
    return HexOf(hash.Finish());
}

std::vector<uint8_t> Bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

// Each test of this fixture runs once per kernel named in the instantiation below.
class Sha256KernelTest : public testing::TestWithParam<Sha256Kernel> {
  protected:
    void SetUp() override {
        // A skip in SetUp keeps the test body from running, where an instruction the CPU lacks
        // would kill the whole test program.
        if (!Sha256::KernelRuns(GetParam()))
            GTEST_SKIP() << "this CPU has no SHA instructions";
    }
};

TEST_P(Sha256KernelTest, GivesTheReferenceDigests) {
    struct Case {
        std::vector<uint8_t> input;
        const char* digest;
    };
    const Case cases[] = {
        {{}, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {Bytes("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        // 56 bytes: the padding takes a second block.
        {Bytes("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        // 112 bytes: two blocks, then the padding in a third.
        {Bytes("abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmn"
               "hijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu"),
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::vector<uint8_t>(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input.size());
        EXPECT_EQ(Digest(GetParam(), c.input), c.digest);
        // The first two pieces fill one 64-byte block exactly, the next is a whole block, and 65
        // leaves one byte over. A cycle is 400 bytes, 16 past a block edge, so later cycles start
        // at other offsets.
        EXPECT_EQ(Digest(GetParam(), c.input, {1, 63, 64, 65, 200, 7}), c.digest);
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, Sha256KernelTest,
                         testing::Values(Sha256KernelPortable, Sha256KernelShaInstructions),
                         [](const testing::TestParamInfo<Sha256Kernel>& info) {
                             // The name becomes part of the test's full name, so it must be unique
                             // here and made of letters and digits.
                             return info.param == Sha256KernelPortable ? "Portable"
                                                                       : "ShaInstructions";
                         });

// Every length from 0 to 300 bytes and a few long ones, whole and in pieces: both kernels give
// the same digest.
TEST(Sha256, BothKernelsAgreeOnEveryLength) {
    if (!Sha256::KernelRuns(Sha256KernelShaInstructions))
        GTEST_SKIP() << "this CPU has no SHA instructions";
    std::vector<uint8_t> bytes(70000);
    uint32_t seed = 12345;
    for (uint8_t& byte : bytes) {
        // Unsigned arithmetic wraps at 2^32, so each run gets the same bytes; the first is 220.
        // The byte is taken from bits 16 to 23 because the lowest bits of such a generator repeat
        // quickly.
        seed = seed * 1103515245 + 12345;
        byte = static_cast<uint8_t>(seed >> 16);
    }
    std::vector<size_t> lengths;
    for (size_t length = 0; length <= 300; ++length)
        lengths.push_back(length);
    // One byte short of 64 blocks, exactly 64 blocks, one byte past 1024 blocks, and 1093 blocks
    // with 48 bytes over.
    lengths.insert(lengths.end(), {4095, 4096, 65537, bytes.size()});
    for (size_t length : lengths) {
        SCOPED_TRACE(length);
        const std::vector<uint8_t> message(bytes.begin(), bytes.begin() + length);
        const std::string portable = Digest(Sha256KernelPortable, message);
        EXPECT_EQ(Digest(Sha256KernelShaInstructions, message), portable);
        // After the 3-byte piece the others start off a block edge: 130 more make 133, two blocks
        // and 5 bytes, and 64 more keep those 5 over.
        EXPECT_EQ(Digest(Sha256KernelShaInstructions, message, {3, 130, 64}), portable);
    }
}

TEST(Sha256, TheDefaultIsTheFastestKernelTheCpuRuns) {
    const Sha256Kernel fastest = Sha256::FastestKernel();
    EXPECT_TRUE(Sha256::KernelRuns(fastest));
    EXPECT_TRUE(Sha256::KernelRuns(Sha256KernelPortable));
    const bool cpuHasSha = Sha256::KernelRuns(Sha256KernelShaInstructions);
    // Ties the choice to what the CPU reports, so the test holds on machines with and without the
    // instructions.
    EXPECT_EQ(fastest, cpuHasSha ? Sha256KernelShaInstructions : Sha256KernelPortable);
    const std::vector<uint8_t> abc = Bytes("abc");
    // Made without a kernel argument, to check that the default constructor gives a working hash
    // too.
    Sha256 chosen;
    chosen.Update(abc.data(), abc.size());
    EXPECT_EQ(HexOf(chosen.Finish()), Digest(Sha256KernelPortable, abc));
}

}  // namespace
}  // namespace mp4tag::cli
