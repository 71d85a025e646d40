// The benchmark program: prepares the files, checks that the engine and TagLib read them
// alike, runs the benchmarks and prints the targets.
//
//   mp4tag_bench [--smoke] [--cache=DIR] [Google Benchmark flags]
//
// --smoke uses tiny files and a short minimum time; no timing decides its exit code, only
// failures do.

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "Benchmarks.h"
#include "DiskBound.h"
#include "Fixtures.h"
#include "ManyFiles.h"
#include "OneFile.h"
#include "Summary.h"

namespace {

constexpr const char* kSmokeMinTime = "--benchmark_min_time=0.01";

struct Options {
    bool smoke = false;
    bool color = false;
    std::string cache = MP4TAG_BENCH_CACHE;
    std::vector<char*> rest;  // the arguments left for Google Benchmark
};

bool StartsWith(const char* text, const char* prefix) {
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// Takes out the program's own flags and passes on the rest in order. argv[0] always goes along,
// because Google Benchmark expects the program name first.
Options ParseOptions(int argc, char** argv) {
    Options options;
    bool minTimeGiven = false;
    options.color = ::isatty(STDOUT_FILENO) != 0;
    for (int i = 0; i < argc; ++i) {
        if (i > 0 && std::strcmp(argv[i], "--smoke") == 0) {
            options.smoke = true;
        } else if (i > 0 && StartsWith(argv[i], "--cache=")) {
            options.cache = argv[i] + std::strlen("--cache=");
        } else {
            minTimeGiven = minTimeGiven || StartsWith(argv[i], "--benchmark_min_time");
            // The flag is read here and still passed on, since main builds the reporter itself and
            // must choose its colors. Without the flag, color depends on whether the output is a
            // terminal.
            if (StartsWith(argv[i], "--benchmark_color="))
                options.color = std::strcmp(argv[i], "--benchmark_color=false") != 0;
            options.rest.push_back(argv[i]);
        }
    }
    // A minimum time given by the user wins over the short one.
    if (options.smoke && !minTimeGiven)
        options.rest.push_back(const_cast<char*>(kSmokeMinTime));
    return options;
}

}  // namespace

int main(int argc, char** argv) {
    Options options = ParseOptions(argc, argv);
    int count = static_cast<int>(options.rest.size());
    // Added after counting, so that the list ends in null like a real argv while count leaves it
    // out.
    options.rest.push_back(nullptr);
    // Initialize removes the flags it knows and lowers count, so what remains is unknown and ends
    // the program with 2.
    benchmark::Initialize(&count, options.rest.data());
    if (benchmark::ReportUnrecognizedArguments(count, options.rest.data()))
        return 2;

    using namespace mp4tag::bench;
    const BenchConfig config =
        options.smoke ? SmokeConfig(options.cache) : FullConfig(options.cache);
    // The registered benchmarks keep pointers into the fixtures, so these must stay in place until
    // the runs are over.
    static Fixtures fixtures;
    std::string error;
    // The order matters: the agreement check reads files that the preparation provides.
    if (!PrepareFixtures(config, fixtures, error) || !CheckAgreement(fixtures, error)) {
        std::fprintf(stderr, "mp4tag_bench: %s\n", error.c_str());
        return 1;
    }
    RegisterBenchmarks(config, fixtures);
    RegisterOneFileBenchmarks(config, fixtures);
    RegisterDiskBoundBenchmarks(config, fixtures);
    RegisterManyFileBenchmarks(config, fixtures);
    SummaryReporter reporter(options.color ? benchmark::ConsoleReporter::OO_ColorTabular
                                           : benchmark::ConsoleReporter::OO_Tabular);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The targets can be printed only after the runs have delivered their results to the reporter.
    reporter.PrintTargets(config.smoke);
    benchmark::Shutdown();
    return reporter.HadErrors() ? 1 : 0;
}
