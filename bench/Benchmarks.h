#pragma once

#include "Fixtures.h"

namespace mp4tag::bench {

// Registers the four comparisons on the prepared files, which must outlive the run.
void RegisterBenchmarks(const BenchConfig& config, const Fixtures& fixtures);

// Reads the first small file with the engine and with TagLib and checks that both see the
// title it was given and the same cover. False with a reason when they do not.
bool CheckAgreement(const Fixtures& fixtures, std::string& error);

// After a commit that gave the move file the grown title (the first small title and
// " (edited)"): TagLib reads the new title, the media bytes are those of the original behind
// the mdat header, and the chunk offsets moved with them.
bool MovedIntact(const Fixtures& fixtures, const std::string& path);

}  // namespace mp4tag::bench
