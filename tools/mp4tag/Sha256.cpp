/*
 * Computes SHA-256 digests of data fed in any number of pieces. The constructor picks one of two
 * compression routines, portable code or x86 SHA instructions, after checking that the processor
 * can run it; both turn the same blocks into the same state. Update passes whole 64-byte blocks to
 * that routine and keeps the remainder pending. Finish pads the remainder, appends the length and
 * reads the digest out of the state. The padding stays mixed into the state, so one object serves
 * one message.
 */
#include "Sha256.h"

#include <algorithm>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
// On other processors this stays undefined, #if reads it as 0 and only the portable routine is
// built.
#define MP4TAG_SHA_INSTRUCTIONS 1
#endif

namespace mp4tag::cli {
namespace {

// The SHA-instruction routine loads four of these at a time with _mm_load_si128, which needs
// addresses that are multiples of 16; hence the alignas.
alignas(16) constexpr std::array<uint32_t, 64> kRound = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

constexpr std::array<uint32_t, 8> kInitial = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                              0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// bits must lie between 1 and 31, since 0 would shift by 32, which is undefined. Rotate(1, 7)
// gives 0x02000000.
constexpr uint32_t Rotate(uint32_t value, int bits) {
    return (value >> bits) | (value << (32 - bits));
}

void CompressBlock(uint32_t* state, const uint8_t* block) {
    std::array<uint32_t, 64> w;
    // SHA-256 reads its words big-endian. Building them from single bytes works on any host byte
    // order and alignment.
    for (int i = 0; i < 16; ++i)
        w[i] = uint32_t(block[4 * i]) << 24 | uint32_t(block[4 * i + 1]) << 16 |
               uint32_t(block[4 * i + 2]) << 8 | uint32_t(block[4 * i + 3]);
    for (int i = 16; i < 64; ++i) {
        const uint32_t s0 = Rotate(w[i - 15], 7) ^ Rotate(w[i - 15], 18) ^ (w[i - 15] >> 3);
        const uint32_t s1 = Rotate(w[i - 2], 17) ^ Rotate(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    std::array<uint32_t, 8> v;
    std::copy_n(state, 8, v.begin());
    for (int i = 0; i < 64; ++i) {
        const uint32_t s1 = Rotate(v[4], 6) ^ Rotate(v[4], 11) ^ Rotate(v[4], 25);
        const uint32_t choice = (v[4] & v[5]) ^ (~v[4] & v[6]);
        const uint32_t t1 = v[7] + s1 + choice + kRound[i] + w[i];
        const uint32_t s0 = Rotate(v[0], 2) ^ Rotate(v[0], 13) ^ Rotate(v[0], 22);
        const uint32_t majority = (v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]);
        const uint32_t t2 = s0 + majority;
        // The right side is built whole from the old values before it is assigned, so no word is
        // overwritten too early. Only the first and fifth places get newly computed values; the
        // others move down by one.
        v = {t1 + t2, v[0], v[1], v[2], v[3] + t1, v[4], v[5], v[6]};
    }
    for (int i = 0; i < 8; ++i)
        state[i] += v[i];
}

void CompressPortable(uint32_t* state, const uint8_t* blocks, size_t count) {
    for (size_t i = 0; i < count; ++i)
        CompressBlock(state, blocks + 64 * i);
}

#if MP4TAG_SHA_INSTRUCTIONS

// The instructions keep the state as two registers, (a, b, e, f) and (c, d, g, h), and run two
// rounds per instruction; the message schedule takes two more per four words.
#if defined(__i386__)
// 32-bit Windows keeps the stack 4-byte aligned; vector spills need 16.
#define MP4TAG_ALIGN_STACK __attribute__((force_align_arg_pointer))
#else
#define MP4TAG_ALIGN_STACK
#endif

__attribute__((target("sha,ssse3,sse4.1"))) MP4TAG_ALIGN_STACK void CompressShaInstructions(
    uint32_t* state, const uint8_t* blocks, size_t count) {
    // Turns each 32-bit word of a loaded block from big-endian.
    const __m128i byteOrder = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
    // Read from the high lane down, the two shuffles give c, d, a, b and e, f, g, h. The align and
    // the blend then join their halves into the register order the instructions demand.
    const __m128i dcba =
        _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0xB1);
    const __m128i hgfe =
        _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4)), 0x1B);
    __m128i abef = _mm_alignr_epi8(dcba, hgfe, 8);
    __m128i cdgh = _mm_blend_epi16(hgfe, dcba, 0xF0);
    for (size_t block = 0; block < count; ++block, blocks += 64) {
        const __m128i abefBefore = abef;
        const __m128i cdghBefore = cdgh;
        // Four registers hold the last sixteen words of the schedule, each replaced in turn.
        __m128i words[4];
        for (int i = 0; i < 4; ++i) {
            const __m128i loaded =
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 16 * i));
            words[i] = _mm_shuffle_epi8(loaded, byteOrder);
        }
        for (int group = 0; group < 16; ++group) {
            __m128i& now = words[group & 3];
            // The first four groups use the block's own words. After that the oldest register is
            // replaced: group 4 overwrites words 0 to 3 with 16 to 19, and the align supplies
            // words 9 to 12 for the w[i - 7] term.
            if (group >= 4) {
                const __m128i& last = words[(group + 3) & 3];
                const __m128i next =
                    _mm_add_epi32(_mm_sha256msg1_epu32(now, words[(group + 1) & 3]),
                                  _mm_alignr_epi8(last, words[(group + 2) & 3], 4));
                now = _mm_sha256msg2_epu32(next, last);
            }
            __m128i input = _mm_add_epi32(
                now, _mm_load_si128(reinterpret_cast<const __m128i*>(kRound.data() + 4 * group)));
            // The instruction takes the low two words of input and returns the new (a, b, e, f),
            // while the old one becomes the new (c, d, g, h). The variables thus trade roles, and
            // the second call, fed the upper two words, trades them back.
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, input);
            input = _mm_shuffle_epi32(input, 0x0E);
            abef = _mm_sha256rnds2_epu32(abef, cdgh, input);
        }
        abef = _mm_add_epi32(abef, abefBefore);
        cdgh = _mm_add_epi32(cdgh, cdghBefore);
    }
    // Undoes the register order, so that the state lies in memory as a to h again, as Finish reads
    // it.
    const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
    const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_blend_epi16(feba, dchg, 0xF0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), _mm_alignr_epi8(dchg, feba, 8));
}

bool CpuHasShaInstructions() {
    unsigned eax = 0;
    unsigned ebx = 0;
    unsigned ecx = 0;
    unsigned edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0)
        return false;
    // Both bits must be saved here, because the next query overwrites ecx. They count because the
    // routine also uses SSSE3 and SSE4.1 instructions.
    const bool ssse3 = (ecx & bit_SSSE3) != 0;
    const bool sse41 = (ecx & bit_SSE4_1) != 0;
    if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0)
        return false;
    return ssse3 && sse41 && (ebx & bit_SHA) != 0;
}

#else

bool CpuHasShaInstructions() {
    return false;
}

#endif

// Does not check the processor itself: the constructor passes only a kernel that runs, as the
// wrong one would stop at an illegal instruction.
Sha256::Compression CompressionOf(Sha256Kernel kernel) {
#if MP4TAG_SHA_INSTRUCTIONS
    if (kernel == Sha256KernelShaInstructions)
        return CompressShaInstructions;
#endif
    (void)kernel;
    return CompressPortable;
}

}  // namespace

bool Sha256::KernelRuns(Sha256Kernel kernel) {
    // The static keeps the answer, so the processor is queried once per process.
    static const bool shaInstructions = CpuHasShaInstructions();
    return kernel == Sha256KernelPortable ||
           (kernel == Sha256KernelShaInstructions && shaInstructions);
}

Sha256Kernel Sha256::FastestKernel() {
    return KernelRuns(Sha256KernelShaInstructions) ? Sha256KernelShaInstructions
                                                   : Sha256KernelPortable;
}

Sha256::Sha256() : Sha256(FastestKernel()) {}

Sha256::Sha256(Sha256Kernel kernel)
    : compress(CompressionOf(KernelRuns(kernel) ? kernel : Sha256KernelPortable)),
      state(kInitial) {}

void Sha256::Update(const uint8_t* bytes, size_t count) {
    totalBytes += count;
    // With 10 bytes pending and 130 coming in, 54 fill the pending block, 64 are compressed
    // directly from the caller's memory and 12 stay pending. Fewer than 64 are pending after each
    // call.
    if (pendingCount != 0) {
        const size_t take = std::min(count, pending.size() - pendingCount);
        std::copy_n(bytes, take, pending.data() + pendingCount);
        pendingCount += take;
        bytes += take;
        count -= take;
        if (pendingCount < pending.size())
            return;
        compress(state.data(), pending.data(), 1);
        pendingCount = 0;
    }
    const size_t blocks = count / 64;
    if (blocks != 0)
        compress(state.data(), bytes, blocks);
    std::copy_n(bytes + 64 * blocks, count % 64, pending.data());
    pendingCount = count % 64;
}

std::array<uint8_t, 32> Sha256::Finish() {
    // Must be taken before the Update below, which adds the padding to totalBytes.
    const uint64_t bits = totalBytes * 8;
    // 0x80, zeros up to 56 bytes into a block, then the length in bits, big-endian.
    std::array<uint8_t, 72> padding{0x80};
    // From 56 pending bytes on, the length no longer fits into the block and a second one is
    // needed. Three pending bytes take 52 zeros, 64 bytes in all; 60 take 59 zeros, 128 in all.
    // The longest padding, at 56 pending, fills all 72 bytes.
    const size_t zeros = (pendingCount < 56 ? 56 : 120) - pendingCount - 1;
    for (int i = 0; i < 8; ++i)
        padding[1 + zeros + i] = uint8_t(bits >> (56 - 8 * i));
    Update(padding.data(), 1 + zeros + 8);
    std::array<uint8_t, 32> digest;
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 4; ++j)
            digest[4 * i + j] = uint8_t(state[i] >> (24 - 8 * j));
    return digest;
}

std::string Sha256::Hex(const uint8_t* bytes, size_t count) {
    Sha256 hash;
    hash.Update(bytes, count);
    return HexOf(hash.Finish());
}

std::string Sha256::HexOf(const std::array<uint8_t, 32>& digest) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (uint8_t byte : digest) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 15];
    }
    return text;
}

}  // namespace mp4tag::cli
