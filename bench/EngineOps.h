#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vocabulary/TagResult.h"

namespace mp4tag::bench {

// What one read of a file's tags gave: the bytes of every value and a few values to compare.
struct TagDigest {
    uint64_t valueBytes = 0;  // bytes of all values, as UTF-16 text or as stored blobs
    uint32_t values = 0;      // number of values found
    uint64_t coverBytes = 0;
    std::u16string title;
    int64_t durationMs = 0;
};

// Loads the file with the tag store and copies out every field the host reads, the lyrics
// pair and the cover included.
TagResult EngineReadAll(const std::string& path, TagDigest& digest);

// Loads the file and reads every item through the item table, every picture's bytes included,
// as a host listing the items as stored does.
TagResult EngineReadTable(const std::string& path, TagDigest& digest);

// Loads the file, sets the title and commits, with the rollback journal; with sync the commit
// also waits for the disk, as every commit does unless told otherwise.
TagResult EngineSetTitle(const std::string& path, const std::u16string& title, bool sync);

// Loads the file, sets the cover (a JPEG's bytes) and commits without waiting for the disk.
TagResult EngineSetCover(const std::string& path, const std::vector<uint8_t>& cover);

}  // namespace mp4tag::bench
