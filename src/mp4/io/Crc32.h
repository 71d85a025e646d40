#pragma once

#include <cstddef>
#include <cstdint>

namespace mp4tag {

// CRC-32 with the reflected polynomial 0xEDB88320 (the checksum of zlib and PNG), as the
// rollback record protects its parts with it. Two kernels give the same values: a portable one that
// takes eight bytes a step through tables, and one that folds 64 bytes a step with the CPU's
// carry-less multiply, chosen at run time where the CPU has it.
enum Crc32Kernel { Crc32KernelPortable, Crc32KernelCarryless };

// True when the kernel can run on this CPU (the portable one always can).
bool Crc32KernelRuns(Crc32Kernel kernel);

// The checksum of count bytes continuing from crc (0 to start), with the fastest kernel.
uint32_t Crc32(const uint8_t* bytes, size_t count, uint32_t crc = 0);
// The same with the given kernel, or the portable one where it cannot run.
uint32_t Crc32With(Crc32Kernel kernel, const uint8_t* bytes, size_t count, uint32_t crc = 0);

}  // namespace mp4tag
