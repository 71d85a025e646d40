#pragma once

#include <cstdint>
#include <string>

#include "EngineOps.h"

namespace mp4tag::bench {

// Opens the file with TagLib's MP4 reader (with its audio properties, as the engine reads the
// duration) and takes every item's value: texts, numbers and every cover's bytes.
bool TagLibReadAll(const std::string& path, TagDigest& digest);
// The same without the audio properties: TagLib's least work for the tags alone.
bool TagLibReadTagsOnly(const std::string& path, TagDigest& digest);

// Opens the file with TagLib, sets the title and saves.
bool TagLibSetTitle(const std::string& path, const std::string& utf8Title);

}  // namespace mp4tag::bench
