#include "mp4/io/Crc32.h"

#include <array>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define MP4TAG_CARRYLESS 1
// The C library asked the CPU once at start; asking again costs a trap under a hypervisor,
// several microseconds, more than a rollback record's checksums. The header is written for C, in a
// way clang does not take in C++ (_Bool), so clang builds ask the CPU.
#if __has_include(<sys/platform/x86.h>) && !defined(__clang__)
#include <sys/platform/x86.h>
#define MP4TAG_CPU_FEATURES_FROM_LIBC 1
#else
#include <cpuid.h>
#endif
#endif

namespace mp4tag {
namespace {

using CrcTables = std::array<std::array<uint32_t, 256>, 8>;

// Table k gives the effect of a byte k positions before the end of an eight-byte step.
const CrcTables& Tables() {
    static const CrcTables tables = [] {
        CrcTables t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[0][i] = c;
        }
        for (uint32_t i = 0; i < 256; ++i) {
            for (size_t k = 1; k < 8; ++k)
                t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
        }
        return t;
    }();
    return tables;
}

uint32_t Word(const uint8_t* bytes) {
    return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 |
           uint32_t{bytes[3]} << 24;
}

// Both kernels work on the register as it stands between steps (the checksum inverted).
uint32_t UpdatePortable(uint32_t state, const uint8_t* bytes, size_t count) {
    const CrcTables& t = Tables();
    for (; count >= 8; bytes += 8, count -= 8) {
        const uint32_t low = state ^ Word(bytes);
        const uint32_t high = Word(bytes + 4);
        state = t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^
                t[4][low >> 24] ^ t[3][high & 0xFF] ^ t[2][(high >> 8) & 0xFF] ^
                t[1][(high >> 16) & 0xFF] ^ t[0][high >> 24];
    }
    for (; count > 0; ++bytes, --count)
        state = t[0][(state ^ *bytes) & 0xFF] ^ (state >> 8);
    return state;
}

#if MP4TAG_CARRYLESS

#if defined(__i386__)
// 32-bit Windows keeps the stack 4-byte aligned; vector spills need 16.
#define MP4TAG_ALIGN_STACK __attribute__((force_align_arg_pointer))
#else
#define MP4TAG_ALIGN_STACK
#endif

// Folding constants of the reflected polynomial: x^(n) mod P for the distances folded over
// (four blocks of 16 bytes, one block, 64 bits, 32 bits), then Barrett's quotient and P itself.
constexpr uint64_t kFold4Low = 0x154442bd4;
constexpr uint64_t kFold4High = 0x1c6e41596;
constexpr uint64_t kFold1Low = 0x1751997d0;
constexpr uint64_t kFold1High = 0x0ccaa009e;
constexpr uint64_t kFold64 = 0x163cd6124;
constexpr uint64_t kPolynomial = 0x1db710641;
constexpr uint64_t kBarrett = 0x1f7011641;

__attribute__((target("pclmul,sse4.1"))) inline __m128i Fold(__m128i x, __m128i k) {
    return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11));
}

__attribute__((target("pclmul,sse4.1"))) inline __m128i Load(const uint8_t* bytes) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
}

// Four lanes of 16 bytes are folded forward 64 bytes a step, then into one lane, which is
// reduced to 32 bits. Takes count & ~15 bytes, count >= 64.
__attribute__((target("pclmul,sse4.1"))) MP4TAG_ALIGN_STACK uint32_t
FoldCarryless(uint32_t state, const uint8_t* bytes, size_t count) {
    __m128i x0 = _mm_xor_si128(Load(bytes), _mm_cvtsi32_si128(static_cast<int>(state)));
    __m128i x1 = Load(bytes + 16);
    __m128i x2 = Load(bytes + 32);
    __m128i x3 = Load(bytes + 48);
    bytes += 64;
    count -= 64;
    const __m128i k4 = _mm_set_epi64x(kFold4High, kFold4Low);
    for (; count >= 64; bytes += 64, count -= 64) {
        x0 = _mm_xor_si128(Fold(x0, k4), Load(bytes));
        x1 = _mm_xor_si128(Fold(x1, k4), Load(bytes + 16));
        x2 = _mm_xor_si128(Fold(x2, k4), Load(bytes + 32));
        x3 = _mm_xor_si128(Fold(x3, k4), Load(bytes + 48));
    }
    const __m128i k1 = _mm_set_epi64x(kFold1High, kFold1Low);
    __m128i x = _mm_xor_si128(Fold(x0, k1), x1);
    x = _mm_xor_si128(Fold(x, k1), x2);
    x = _mm_xor_si128(Fold(x, k1), x3);
    for (; count >= 16; bytes += 16, count -= 16)
        x = _mm_xor_si128(Fold(x, k1), Load(bytes));
    // 128 bits to 64: the low half moves over the high one.
    x = _mm_xor_si128(_mm_clmulepi64_si128(x, k1, 0x10), _mm_srli_si128(x, 8));
    // 64 bits to 32.
    const __m128i low32 = _mm_set_epi32(0, 0, 0, -1);
    const __m128i k64 = _mm_set_epi64x(0, kFold64);
    x = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x, low32), k64, 0x00),
                      _mm_srli_si128(x, 4));
    // Barrett's reduction to the 32-bit remainder.
    const __m128i barrett = _mm_set_epi64x(kBarrett, kPolynomial);
    __m128i q = _mm_clmulepi64_si128(_mm_and_si128(x, low32), barrett, 0x10);
    q = _mm_clmulepi64_si128(_mm_and_si128(q, low32), barrett, 0x00);
    return static_cast<uint32_t>(_mm_extract_epi32(_mm_xor_si128(x, q), 1));
}

#if MP4TAG_CPU_FEATURES_FROM_LIBC
bool CpuHasCarryless() {
    return CPU_FEATURE_ACTIVE(PCLMULQDQ) && CPU_FEATURE_ACTIVE(SSE4_1);
}
#else
bool CpuHasCarryless() {
    unsigned eax = 0;
    unsigned ebx = 0;
    unsigned ecx = 0;
    unsigned edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0)
        return false;
    return (ecx & bit_PCLMUL) != 0 && (ecx & bit_SSE4_1) != 0;
}
#endif

#else

bool CpuHasCarryless() {
    return false;
}

#endif

uint32_t Update(Crc32Kernel kernel, uint32_t state, const uint8_t* bytes, size_t count) {
#if MP4TAG_CARRYLESS
    // Below four lanes the tables are as fast.
    if (kernel == Crc32KernelCarryless && count >= 64 && Crc32KernelRuns(kernel)) {
        const size_t folded = count & ~size_t{15};
        state = FoldCarryless(state, bytes, folded);
        bytes += folded;
        count -= folded;
    }
#endif
    (void)kernel;
    return UpdatePortable(state, bytes, count);
}

}  // namespace

bool Crc32KernelRuns(Crc32Kernel kernel) {
    static const bool carryless = CpuHasCarryless();
    return kernel == Crc32KernelPortable || (kernel == Crc32KernelCarryless && carryless);
}

uint32_t Crc32With(Crc32Kernel kernel, const uint8_t* bytes, size_t count, uint32_t crc) {
    return ~Update(kernel, ~crc, bytes, count);
}

uint32_t Crc32(const uint8_t* bytes, size_t count, uint32_t crc) {
    return Crc32With(Crc32KernelCarryless, bytes, count, crc);
}

}  // namespace mp4tag
