/*
 * Gathers one result per benchmark name while the benchmarks run, then prints comparisons between
 * those results. ReportRuns fills the map and passes the runs on to the console reporter;
 * PrintTargets reads the map afterwards, so it has to be called once the runs are over. Results
 * are looked up by name, and a comparison whose benchmarks left no result is left out, which lets
 * a filtered run print just the part it measured. Verdicts are text in the output and do not touch
 * the error flag.
 */
#include "Summary.h"

#include <cstdio>

namespace mp4tag::bench {
namespace {

// A value equal to its limit up to rounding meets it.
const char* Verdict(double value, double limit) {
    // The slack is relative to the limit: with 1.2, values up to 1.2000000012 still pass.
    return value <= limit * (1 + 1e-9) ? "met" : "MISSED";
}

}  // namespace

void SummaryReporter::ReportRuns(const std::vector<Run>& runs) {
    for (const Run& run : runs) {
        // A failed run sets the flag for the whole session and leaves no figures. Its benchmark is
        // missing from the summary unless another repetition succeeded.
        if (run.error_occurred) {
            errors = true;
            continue;
        }
        // Aggregates such as mean and median arrive as runs too and would compete with the real
        // repetitions. The check for zero iterations protects the division below.
        if (run.run_type != Run::RT_Iteration || run.iterations == 0)
            continue;
        // Of several repetitions, the fastest stands for the benchmark, with its counters.
        const double seconds = run.real_accumulated_time / static_cast<double>(run.iterations);
        // The key is the function name alone, without arguments or other suffixes, so repetitions
        // of a benchmark meet in one entry. Runs that differ just in their arguments would meet
        // there as well.
        const auto [at, added] = results.try_emplace(run.run_name.function_name);
        // Repetitions of 2.0, 1.5 and 1.8 seconds leave 1.5: the first is stored as new, the
        // second replaces it, the third is skipped. The test on added is needed because a new
        // entry starts at 0 seconds, which no run could beat.
        if (!added && at->second.seconds <= seconds)
            continue;
        at->second.seconds = seconds;
        // Counters are overwritten together with the time, so both describe the same repetition.
        for (const auto& [name, counter] : run.counters)
            at->second.counters[name] = counter.value;
    }
    ConsoleReporter::ReportRuns(runs);
}

// Null means that no successful run was recorded under this name. The pointer refers into the map
// and stays valid while its entry exists.
const SummaryReporter::Result* SummaryReporter::Find(const std::string& name) const {
    const auto found = results.find(name);
    return found == results.end() ? nullptr : &found->second;
}

// numerator / denominator of the time per iteration (counter empty) or of a counter.
void SummaryReporter::PrintRatio(const char* what, const char* numerator, const char* denominator,
                                 const std::string& counter, double limit) const {
    const Result* top = Find(numerator);
    const Result* bottom = Find(denominator);
    // Both sides are needed; if either was filtered out or failed, the line is dropped without a
    // message.
    if (top == nullptr || bottom == nullptr)
        return;
    // A named counter must be present in both results, since at() throws when it is missing.
    // PrintValue, in contrast, skips its line in that case.
    const double a = counter.empty() ? top->seconds : top->counters.at(counter);
    const double b = counter.empty() ? bottom->seconds : bottom->counters.at(counter);
    // A denominator of zero gives 0 instead of dividing.
    const double ratio = b > 0 ? a / b : 0;
    if (limit > 0)
        std::printf("  %-52s %8.3f  (limit %.2f, %s)\n", what, ratio, limit, Verdict(ratio, limit));
    else
        std::printf("  %-52s %8.3f\n", what, ratio);
}

// For figures that a benchmark has already worked out itself as a counter. Unlike PrintRatio it
// has no form without a verdict, so the limit has to be a real one.
void SummaryReporter::PrintValue(const char* what, const char* name, const std::string& counter,
                                 double limit) const {
    const Result* result = Find(name);
    if (result == nullptr || result->counters.count(counter) == 0)
        return;
    const double value = result->counters.at(counter);
    std::printf("  %-52s %8.3f  (limit %.2f, %s)\n", what, value, limit, Verdict(value, limit));
}

// The names below must match the registered benchmark names exactly, because a misspelt one makes
// its line vanish instead of failing. The smoke flag adds a note and changes neither limits nor
// verdicts.
void SummaryReporter::PrintTargets(bool smoke) const {
    std::printf("\nTargets (engine against its yardstick, same run)\n");
    if (smoke)
        std::printf("  smoke sizes: fixed costs outweigh the work, so these say little\n");
    // The engine's time is the numerator, so smaller is better: 3 ms against 25 ms gives 0.12,
    // which meets 0.15.
    PrintRatio("(a) read small files: engine / TagLib time", "read_small/engine",
               "read_small/taglib", "", 0.15);
    PrintRatio("(a) read small files: engine / floor time", "read_small/engine", "read_small/floor",
               "", 2.0);
    // Here the engine is measured against itself. A ratio near 1 means that reading time hardly
    // grows with the size of the file.
    PrintRatio("(b) read: engine big file / small file time", "read_large/engine/big",
               "read_large/engine/small", "", 1.2);
    PrintRatio("(c) commit that fits: engine / TagLib time", "commit_fits/engine",
               "commit_fits/taglib", "", 0.5);
    // Both figures are counters of the same benchmark, which PrintRatio cannot divide by each
    // other, so the line is put together here. 4096 bytes written against a bound of 8192 give
    // 0.5; anything above 1 means more was written than the bound allows. Both counters must exist
    // whenever this benchmark has a result.
    if (const Result* fits = Find("commit_fits/engine")) {
        const double bound = fits->counters.at("written_bound");
        const double written = fits->counters.at("written_bytes");
        const double ratio = bound > 0 ? written / bound : 0;
        std::printf("  %-52s %8.3f  (limit 1.00, %s; %.0f of %.0f bytes)\n",
                    "(c) commit that fits: bytes written / changed bytes", ratio,
                    Verdict(ratio, 1.0), written, bound);
    }
    PrintRatio("(d) commit that moves media: engine / plain copy", "commit_move/engine",
               "commit_move/plain_copy", "", 1.2);
    // The benchmark supplies the median of its paired ratios as a counter, so nothing is divided
    // here.
    PrintValue("(d) the same, side by side: median of the ratios", "commit_move/paired",
               "ratio_median", 1.2);
    PrintValue("(d) peak memory of that commit, MiB", "commit_move/engine_peak_memory",
               "peak_rss_mib", 16.0);
    PrintRatio("(e) one-file show process: engine / TagLib time", "process/show/engine",
               "process/show/taglib", "", 0.6);
    PrintRatio("(e) one-file set process: engine / TagLib time", "process/set/engine_no_sync",
               "process/set/taglib", "", 0.6);
    PrintRatio("(f) show of files with a large cover: engine / TagLib time", "covers/show/engine",
               "covers/show/taglib", "", 1.0);
    PrintRatio("(f) show --json of those files: engine / TagLib time", "covers/show_json/engine",
               "covers/show/taglib", "", 2.0);
    PrintRatio("(g) cold move of 256 MiB: engine / TagLib time", "commit_move_cold/engine",
               "commit_move_cold/taglib", "", 1.2);
    PrintRatio("(g) the same made durable: engine / TagLib + fsync", "commit_move_cold/engine_sync",
               "commit_move_cold/taglib_fsync", "", 1.2);
    PrintRatio("(g) warm move: engine / TagLib time", "commit_move/engine", "commit_move/taglib",
               "", 1.0);
    PrintRatio("(h) durable commit that fits: engine / TagLib + fsync", "commit_durable/engine",
               "commit_durable/taglib_fsync", "", 0.75);
    PrintRatio("(h) durable commit that fits: engine / floor", "commit_durable/engine",
               "commit_durable/floor", "", 2.0);
    // A limit of 0.35 asks eight jobs to be at least about 2.9 times as fast as one.
    PrintRatio("(i) show of many small files: -j 8 / -j 1 time", "show_many/small/j8",
               "show_many/small/j1", "", 0.35);
    // With a limit of 1.0, the default job count must not be slower than a single job.
    PrintRatio("(i) show --json of them: default / -j 1 time", "show_many/small_json/default",
               "show_many/small_json/j1", "", 1.0);
    PrintRatio("(i) show of them: default / -j 1 time", "show_many/small/default",
               "show_many/small/j1", "", 1.0);
    PrintRatio("(j) show, item list over 64 KiB: engine -j 1 / floor", "show_many/covered/j1",
               "show_many/covered/floor", "", 1.5);
    PrintRatio("(j) show of those files: engine / TagLib time", "show_many/covered/j1",
               "show_many/covered/taglib", "", 0.15);
    PrintRatio("(j) show of files without a cover: engine -j 1 / floor", "show_many/plain/j1",
               "show_many/plain/floor", "", 1.3);
    std::printf("\nWhat waiting for the disk costs (the journal is in both)\n");
    // From here on the limit is 0, so the lines carry no verdict. A result of 3 would mean that
    // the variant with syncs takes three times as long.
    PrintRatio("commit that fits: with syncs / without", "commit_fits/engine_sync",
               "commit_fits/engine", "", 0);
    PrintRatio("commit that moves media: with syncs / without", "commit_move/engine_sync",
               "commit_move/engine", "", 0);
    PrintRatio("one-file set process: with syncs / without", "process/set/engine",
               "process/set/engine_no_sync", "", 0);
    PrintRatio("one-file set process with syncs: engine / TagLib", "process/set/engine",
               "process/set/taglib", "", 0);
    std::printf("\nFor reference, no target\n");
    // The portable kernel is the numerator, so a figure above 1 is the speedup gained from the
    // special instructions.
    PrintRatio("SHA-256: portable / SHA instructions time", "sha256/portable",
               "sha256/sha_instructions", "", 0);
    PrintRatio("CRC-32: portable / carry-less multiply time", "crc32/portable", "crc32/carryless",
               "", 0);
    PrintRatio("read: TagLib big file / small file time", "read_large/taglib/big",
               "read_large/taglib/small", "", 0);
    PrintRatio("read small files: engine / TagLib without properties", "read_small/engine",
               "read_small/taglib_tags_only", "", 0);
    PrintRatio("show, item list over 64 KiB: engine default / floor", "show_many/covered/default",
               "show_many/covered/floor", "", 0);
    PrintRatio("show without a cover: engine default / floor", "show_many/plain/default",
               "show_many/plain/floor", "", 0);
    PrintRatio("show of small files: engine -j 1 / floor", "show_many/small/j1",
               "show_many/small/floor", "", 0);
    PrintRatio("show of small files: engine -j 1 / TagLib", "show_many/small/j1",
               "show_many/small/taglib", "", 0);
    PrintRatio("cold move: engine / mutagen time", "commit_move_cold/engine",
               "commit_move_cold/mutagen", "", 0);
    PrintRatio("warm move: engine / mutagen time", "commit_move/engine", "commit_move/mutagen", "",
               0);
    PrintRatio("warm move made durable: engine / TagLib + fsync", "commit_move/engine_sync",
               "commit_move/taglib_fsync", "", 0);
    // Naming a counter makes PrintRatio compare peak memory instead of time per iteration.
    PrintRatio("peak memory of that commit: engine / TagLib", "commit_move/engine_peak_memory",
               "commit_move/taglib_peak_memory", "peak_rss_mib", 0);
    PrintRatio("peak memory of that commit: engine / mutagen", "commit_move/engine_peak_memory",
               "commit_move/mutagen", "peak_rss_mib", 0);
}

}  // namespace mp4tag::bench
