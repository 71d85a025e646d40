#pragma once

#include "Fixtures.h"

namespace mp4tag::bench {

// `mp4tag show` over many files in one process: by the number of threads (-j 1 to 8 and the
// default), with and without --json, on small files, on files without a cover and on files
// with a cover that makes the item list larger than 64 KiB; beside TagLib's program showing
// the same files and the floor of reading each file's first 64 KiB.
void RegisterManyFileBenchmarks(const BenchConfig& config, const Fixtures& fixtures);

}  // namespace mp4tag::bench
