#pragma once

#include "Fixtures.h"

namespace mp4tag::bench {

// One-file processes of the tool beside a TagLib program doing the same (show, set), the
// speed of each SHA-256 kernel the tool hashes blobs with, and of each CRC-32 kernel the
// journal checks its records with.
void RegisterOneFileBenchmarks(const BenchConfig& config, const Fixtures& fixtures);

}  // namespace mp4tag::bench
