#pragma once

#include "Fixtures.h"

namespace mp4tag::bench {

// The commits bound by the disk: the growing commit that moves the media, cold (its pages
// dropped from the page cache before each) and warm, beside TagLib, TagLib with an fsync and
// mutagen; and durable commits that fit, over many files in one process, beside TagLib with
// one fsync and the floor of one small write and one fdatasync.
void RegisterDiskBoundBenchmarks(const BenchConfig& config, const Fixtures& fixtures);

}  // namespace mp4tag::bench
