#include "OneFile.h"

#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchFiles.h"
#include "Sha256.h"
#include "mp4/io/Crc32.h"

namespace mp4tag::bench {
namespace {

using Command = std::vector<std::string> (*)(const std::string& path, bool edited);

std::vector<std::string> ShowWithTool(const std::string& path, bool) {
    return {MP4TAG_TOOL, "show", path};
}

std::vector<std::string> ShowWithTagLib(const std::string& path, bool) {
    return {MP4TAG_TAGLIB_TOOL, "show", path};
}

// Every other commit gives the title back, so the file keeps its layout from one to the next.
std::string TitleFor(bool edited) {
    return edited ? SmallTitle(0) + " (edited)" : SmallTitle(0);
}

std::vector<std::string> SetWithTool(const std::string& path, bool edited) {
    return {MP4TAG_TOOL, "set", path, "--title", TitleFor(edited)};
}

// The same without the syncs, as TagLib makes nothing durable either.
std::vector<std::string> SetWithToolNoSync(const std::string& path, bool edited) {
    return {MP4TAG_TOOL, "set", path, "--no-sync", "--title", TitleFor(edited)};
}

std::vector<std::string> SetWithTagLib(const std::string& path, bool edited) {
    return {MP4TAG_TAGLIB_TOOL, "set", path, TitleFor(edited)};
}

// One process per iteration, started, run on one file and waited for; what it prints is read
// through a pipe and dropped. Commits run on a copy of their own.
void OneFileProcess(benchmark::State& state, const Fixtures* fixtures, Command command,
                    const char* copyName) {
    std::string path = fixtures->small.front();
    if (copyName != nullptr) {
        path = fixtures->dir + "/work/" + copyName;
        if (!CopyFile(fixtures->small.front(), path)) {
            state.SkipWithError("cannot copy the file to commit");
            return;
        }
    }
    std::string output;
    bool edited = false;
    for (auto _ : state) {
        edited = !edited;
        if (!RunForOutput(command(path, edited), output)) {
            state.SkipWithError(("the process failed on " + path).c_str());
            return;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

// One process over every cover file, as `show` (sizes only), `show --json` (the covers'
// digests too) or TagLib's show, which reads every item's bytes.
enum CoverShow { CoverShowEngine, CoverShowEngineJson, CoverShowTagLib };

void CoverProcess(benchmark::State& state, const Fixtures* fixtures, CoverShow how) {
    std::vector<std::string> command;
    if (how == CoverShowTagLib) {
        command = {MP4TAG_TAGLIB_TOOL, "show"};
    } else {
        command = {MP4TAG_TOOL, "show"};
        if (how == CoverShowEngineJson)
            command.push_back("--json");
    }
    command.insert(command.end(), fixtures->covered.begin(), fixtures->covered.end());
    std::string output;
    for (auto _ : state) {
        if (!RunForOutput(command, output)) {
            state.SkipWithError("the process failed on the cover files");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(fixtures->covered.size()));
}

// Hashes a 5 MiB buffer, the size of a large cover.
void HashBlob(benchmark::State& state, cli::Sha256Kernel kernel) {
    if (!cli::Sha256::KernelRuns(kernel)) {
        state.SkipWithError("this CPU has no SHA instructions");
        return;
    }
    Bytes blob(5 << 20);
    for (size_t i = 0; i < blob.size(); ++i)
        blob[i] = static_cast<uint8_t>(i * 131 + (i >> 12));
    for (auto _ : state) {
        cli::Sha256 hash(kernel);
        hash.Update(blob.data(), blob.size());
        benchmark::DoNotOptimize(hash.Finish());
    }
    state.SetBytesProcessed(static_cast<int64_t>(blob.size()) * state.iterations());
}

// Checksums 32 KiB, what a journal saves for a commit that fits (the title and the items
// behind it, a 31 KB cover among them).
void ChecksumJournal(benchmark::State& state, Crc32Kernel kernel) {
    if (!Crc32KernelRuns(kernel)) {
        state.SkipWithError("this CPU has no carry-less multiply");
        return;
    }
    Bytes bytes(32 << 10);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 131 + (i >> 12));
    for (auto _ : state)
        benchmark::DoNotOptimize(Crc32With(kernel, bytes.data(), bytes.size()));
    state.SetBytesProcessed(static_cast<int64_t>(bytes.size()) * state.iterations());
}

}  // namespace

void RegisterOneFileBenchmarks(const BenchConfig& config, const Fixtures& fixtures) {
    using benchmark::RegisterBenchmark;
    struct Process {
        const char* name;
        Command command;
        const char* copyName;
    };
    const Process processes[] = {
        {"process/show/engine", ShowWithTool, nullptr},
        {"process/show/taglib", ShowWithTagLib, nullptr},
        {"process/set/engine", SetWithTool, "process_set_engine.m4a"},
        {"process/set/engine_no_sync", SetWithToolNoSync, "process_set_engine_no_sync.m4a"},
        {"process/set/taglib", SetWithTagLib, "process_set_taglib.m4a"},
    };
    for (const Process& process : processes) {
        RegisterBenchmark(process.name, OneFileProcess, &fixtures, process.command,
                          process.copyName)
            ->Unit(benchmark::kMicrosecond)
            ->UseRealTime()
            ->Repetitions(config.repetitions);
    }
    const std::pair<const char*, CoverShow> covers[] = {
        {"covers/show/engine", CoverShowEngine},
        {"covers/show_json/engine", CoverShowEngineJson},
        {"covers/show/taglib", CoverShowTagLib},
    };
    for (const auto& [name, how] : covers) {
        RegisterBenchmark(name, CoverProcess, &fixtures, how)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Repetitions(config.repetitions);
    }
    RegisterBenchmark("sha256/portable", HashBlob, cli::Sha256KernelPortable)
        ->Unit(benchmark::kMillisecond)
        ->Repetitions(config.repetitions);
    RegisterBenchmark("sha256/sha_instructions", HashBlob, cli::Sha256KernelShaInstructions)
        ->Unit(benchmark::kMillisecond)
        ->Repetitions(config.repetitions);
    RegisterBenchmark("crc32/portable", ChecksumJournal, Crc32KernelPortable)
        ->Unit(benchmark::kMicrosecond)
        ->Repetitions(config.repetitions);
    RegisterBenchmark("crc32/carryless", ChecksumJournal, Crc32KernelCarryless)
        ->Unit(benchmark::kMicrosecond)
        ->Repetitions(config.repetitions);
}

}  // namespace mp4tag::bench
