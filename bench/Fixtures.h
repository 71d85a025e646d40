#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "BenchFiles.h"

namespace mp4tag::bench {

// Sizes of one benchmark run. The smoke sizes keep a run, files included, well under two
// minutes; the full sizes are the ones the figures in bench/README.md are taken with.
struct BenchConfig {
    bool smoke = false;
    std::string cacheDir;
    uint32_t smallFiles = 1000;
    uint32_t commitFiles = 200;
    int64_t smallLarge = int64_t{1} << 20;
    int64_t bigLarge = int64_t{1} << 30;
    int64_t moveMedia = int64_t{256} << 20;
    // Files for the durable commits, each committed in turn within one process.
    uint32_t durableFiles = 1000;
    // The sets of many files `show` reads in one process: small files as they are, the same
    // without their cover, and with a cover of manyCoverBytes (an item list over 64 KiB).
    uint32_t manyFiles = 10000;
    uint32_t manyCoverBytes = uint32_t{200} << 10;
    // Files with a large cover, and its size.
    uint32_t coverFiles = 100;
    uint32_t coverBytes = uint32_t{5} << 20;
    // Each timed benchmark runs this often; the targets take the fastest run, so that a burst
    // of load on the machine does not decide a ratio.
    int repetitions = 3;
};

BenchConfig FullConfig(const std::string& cacheDir);
BenchConfig SmokeConfig(const std::string& cacheDir);

// The files of a run. Files under work/ are copies made fresh for every run, because the
// commit benchmarks change them.
struct Fixtures {
    std::string dir;
    std::vector<std::string> small;         // tagged files, moov first, each its own title
    std::string largeSmall;                 // the same moov with media up to smallLarge bytes
    std::string largeBig;                   // the same moov with media up to bigLarge bytes
    std::vector<std::string> commitEngine;  // work copies of the first small files
    std::vector<std::string> commitTagLib;  // another set of the same copies
    std::string moveBase;                   // no free room behind the ilst, moveMedia of media
    std::string moveEngine;                 // work copies of moveBase
    std::string moveTagLib;
    std::string moveCopy;
    std::string moveProbe;
    std::string moveMutagen;
    // Work copies of the first durableFiles small files, for the engine, TagLib and the floor.
    std::vector<std::string> durableEngine, durableTagLib, durableFloor;
    uint64_t titleAt = 0;              // where a small file's title text starts
    std::vector<std::string> covered;  // work copies of a small file given a coverBytes cover
    // manyFiles copies each of the small files, of one without its cover and of one with a
    // cover of manyCoverBytes, kept in the cache.
    std::vector<std::string> manySmall, manyPlain, manyCovered;
    Bytes moveHead;         // moveBase up to the end of its moov
    uint64_t moveMdat = 0;  // where moveBase's mdat starts
    uint64_t moveFrom = 0;  // end of moveBase's ilst: the bytes behind it move
};

// The title a small file is given: "Bench Title 0000" with the index in the digits.
std::string SmallTitle(uint32_t index);

// Makes the files with ffmpeg and byte patching when the cache does not hold them for this
// configuration yet, then makes the work copies. False with a reason on failure.
bool PrepareFixtures(const BenchConfig& config, Fixtures& fixtures, std::string& error);

// Puts a move file back into moveBase's shape after a commit moved its media: moveBase's head
// with its chunk offsets following the media, then a top-level free box up to the media.
bool RestoreMoveFile(const Fixtures& fixtures, const std::string& path);

}  // namespace mp4tag::bench
