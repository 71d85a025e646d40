#pragma once

#include "Fixtures.h"

namespace mp4tag::bench {

// One-file processes of the tool beside a TagLib program doing the same (show, set), and the
// speed of each SHA-256 kernel the tool hashes blobs with.
void RegisterOneFileBenchmarks(const BenchConfig& config, const Fixtures& fixtures);

}  // namespace mp4tag::bench
