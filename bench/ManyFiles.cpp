#include "ManyFiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace mp4tag::bench {
namespace {

// Reads every file of the set whole, untimed, so that each benchmark starts with the set in the
// page cache: the sets are larger than what other work on the machine leaves cached between
// benchmarks, and the cold runs before them drop pages on purpose.
bool WarmUp(const std::vector<std::string>& files) {
    static uint8_t chunk[1 << 20];
    for (const std::string& path : files) {
        const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (descriptor < 0)
            return false;
        while (::read(descriptor, chunk, sizeof chunk) > 0) {
        }
        ::close(descriptor);
    }
    return true;
}

// One process showing every file of the set; what it prints is read through a pipe and
// dropped. `options` go between "show" and the files; TagLib's program takes none.
void ShowProcess(benchmark::State& state, const std::vector<std::string>* files,
                 std::vector<std::string> options, bool taglib) {
    std::vector<std::string> command = {taglib ? MP4TAG_TAGLIB_TOOL : MP4TAG_TOOL, "show"};
    command.insert(command.end(), options.begin(), options.end());
    command.insert(command.end(), files->begin(), files->end());
    std::string output;
    if (!WarmUp(*files)) {
        state.SkipWithError("cannot read the many-file set");
        return;
    }
    for (auto _ : state) {
        if (!RunForOutput(command, output)) {
            state.SkipWithError("the process failed on the many-file set");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(files->size()));
    state.counters["output_bytes"] = static_cast<double>(output.size());
}

// The floor of a show: open each file, read its first 64 KiB with one pread, close it.
void ReadFloor(benchmark::State& state, const std::vector<std::string>* files) {
    static uint8_t window[64 << 10];
    if (!WarmUp(*files)) {
        state.SkipWithError("cannot read the many-file set");
        return;
    }
    for (auto _ : state) {
        for (const std::string& path : *files) {
            const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            const ssize_t got =
                descriptor >= 0 ? ::pread(descriptor, window, sizeof window, 0) : -1;
            if (descriptor >= 0)
                ::close(descriptor);
            if (got <= 0) {
                state.SkipWithError(("cannot read " + path).c_str());
                return;
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(files->size()));
}

}  // namespace

void RegisterManyFileBenchmarks(const BenchConfig& config, const Fixtures& fixtures) {
    using benchmark::RegisterBenchmark;
    struct Show {
        const char* name;
        const std::vector<std::string>* files;
        std::vector<std::string> options;
        bool taglib;
    };
    const Show shows[] = {
        {"show_many/small/j1", &fixtures.manySmall, {"-j", "1"}, false},
        {"show_many/small/j2", &fixtures.manySmall, {"-j", "2"}, false},
        {"show_many/small/j4", &fixtures.manySmall, {"-j", "4"}, false},
        {"show_many/small/j8", &fixtures.manySmall, {"-j", "8"}, false},
        {"show_many/small/default", &fixtures.manySmall, {}, false},
        {"show_many/small_json/j1", &fixtures.manySmall, {"--json", "-j", "1"}, false},
        {"show_many/small_json/j8", &fixtures.manySmall, {"--json", "-j", "8"}, false},
        {"show_many/small_json/default", &fixtures.manySmall, {"--json"}, false},
        {"show_many/small/taglib", &fixtures.manySmall, {}, true},
        {"show_many/plain/j1", &fixtures.manyPlain, {"-j", "1"}, false},
        {"show_many/plain/default", &fixtures.manyPlain, {}, false},
        {"show_many/plain/taglib", &fixtures.manyPlain, {}, true},
        {"show_many/covered/j1", &fixtures.manyCovered, {"-j", "1"}, false},
        {"show_many/covered/default", &fixtures.manyCovered, {}, false},
        {"show_many/covered/taglib", &fixtures.manyCovered, {}, true},
    };
    for (const Show& show : shows) {
        RegisterBenchmark(show.name, ShowProcess, show.files, show.options, show.taglib)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Repetitions(config.repetitions);
    }
    const std::pair<const char*, const std::vector<std::string>*> floors[] = {
        {"show_many/small/floor", &fixtures.manySmall},
        {"show_many/plain/floor", &fixtures.manyPlain},
        {"show_many/covered/floor", &fixtures.manyCovered},
    };
    for (const auto& [name, files] : floors) {
        RegisterBenchmark(name, ReadFloor, files)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Repetitions(config.repetitions);
    }
}

}  // namespace mp4tag::bench
