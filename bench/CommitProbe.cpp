// Commits one title to one file and prints the process's peak resident memory in KiB
// (VmHWM, which starts afresh with the program, unlike the resource usage a parent sees, which
// also counts the parent's memory at the time of the spawn).
//
//   mp4tag_commit_probe FILE TITLE   commit TITLE to FILE
//   mp4tag_commit_probe --read FILE  read every tag of FILE
//   mp4tag_taglib_probe --taglib FILE TITLE   commit TITLE to FILE through TagLib
//
// mp4tag_taglib_probe is this program built with TagLib; the engine's probe is built without,
// so that its figures hold no page of TagLib.
//   mp4tag_commit_probe --idle       do nothing: the memory every such process starts with

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "BenchFiles.h"
#include "EngineOps.h"
#if MP4TAG_PROBE_TAGLIB
#include "TagLibOps.h"
#endif

namespace {

// The peak resident memory in KiB from /proc/self/status, or -1.
long PeakKib() {
    mp4tag::bench::Bytes status;
    if (!mp4tag::bench::ReadProcFile("/proc/self/status", status))
        return -1;
    const std::string text(status.begin(), status.end());
    const size_t at = text.find("VmHWM:");
    return at == std::string::npos ? -1 : std::strtol(text.c_str() + at + 6, nullptr, 10);
}

int Report() {
    const long peak = PeakKib();
    std::printf("%ld\n", peak);
    return peak > 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace mp4tag::bench;
    if (argc == 2 && std::strcmp(argv[1], "--idle") == 0)
        return Report();
#if MP4TAG_PROBE_TAGLIB
    if (argc == 4 && std::strcmp(argv[1], "--taglib") == 0)
        return TagLibSetTitle(argv[2], argv[3]) ? Report() : 1;
#endif
    if (argc != 3) {
        std::fprintf(stderr,
                     "usage: mp4tag_commit_probe FILE TITLE | --read FILE | --taglib FILE TITLE "
                     "| --idle\n");
        return 2;
    }
    TagDigest digest;
    const mp4tag::TagResult result = std::strcmp(argv[1], "--read") == 0
                                         ? EngineReadAll(argv[2], digest)
                                         : EngineSetTitle(argv[1], Utf16(argv[2]), false);
    if (result != mp4tag::TagResultOk) {
        std::fprintf(stderr, "mp4tag_commit_probe: failed with %d\n", static_cast<int>(result));
        return 1;
    }
    return Report();
}
