// Commits one title to one file and exits, so that the parent can read the peak memory of a
// commit from the child's resource usage.
//
//   mp4tag_commit_probe FILE TITLE   commit TITLE to FILE
//   mp4tag_commit_probe --idle       do nothing: the memory every such process starts with

#include <cstdio>
#include <cstring>

#include "BenchFiles.h"
#include "EngineOps.h"

int main(int argc, char** argv) {
    using namespace mp4tag::bench;
    if (argc == 2 && std::strcmp(argv[1], "--idle") == 0)
        return 0;
    if (argc != 3) {
        std::fprintf(stderr, "usage: mp4tag_commit_probe FILE TITLE | --idle\n");
        return 2;
    }
    const mp4tag::TagResult result = EngineSetTitle(argv[1], Utf16(argv[2]));
    if (result != mp4tag::TagResultOk) {
        std::fprintf(stderr, "mp4tag_commit_probe: commit failed with %d\n",
                     static_cast<int>(result));
        return 1;
    }
    return 0;
}
