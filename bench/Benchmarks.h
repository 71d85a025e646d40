#pragma once

#include "Fixtures.h"

namespace mp4tag::bench {

// Registers the four comparisons on the prepared files, which must outlive the run.
void RegisterBenchmarks(const BenchConfig& config, const Fixtures& fixtures);

// Reads the first small file with the engine and with TagLib and checks that both see the
// title it was given and the same cover. False with a reason when they do not.
bool CheckAgreement(const Fixtures& fixtures, std::string& error);

}  // namespace mp4tag::bench
