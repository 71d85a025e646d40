#!/usr/bin/env python3
"""Sets the title of one file through mutagen and says what it cost, for the benchmarks.

    mutagen_probe.py FILE TITLE [--fsync]

Prints three numbers on one line: the seconds from the load to the end of the save (and of
the fsync with --fsync), the peak resident memory of the process in KiB, and that peak
before the work, once Python and mutagen are loaded. The interpreter's start is not timed.
"""

import os
import sys
import time

from mutagen.mp4 import MP4


def peak_kib():
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return -1


def main():
    if len(sys.argv) not in (3, 4) or (len(sys.argv) == 4 and sys.argv[3] != "--fsync"):
        print("usage: mutagen_probe.py FILE TITLE [--fsync]", file=sys.stderr)
        return 2
    path, title = sys.argv[1], sys.argv[2]
    before = peak_kib()
    began = time.perf_counter()
    tagged = MP4(path)
    tagged["\xa9nam"] = [title]
    tagged.save()
    if len(sys.argv) == 4:
        descriptor = os.open(path, os.O_RDONLY)
        try:
            os.fsync(descriptor)
        finally:
            os.close(descriptor)
    took = time.perf_counter() - began
    print(f"{took:.9f} {peak_kib()} {before}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
