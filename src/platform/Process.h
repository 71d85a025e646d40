#pragma once

#include <cstdint>

namespace mp4tag::platform {

// What tells one running process from every other on this machine, now and later: the boot it
// runs in (zeros where the system gives no boot id), its id and the time it started (in the
// system's own ticks). An id alone is reused once the process has ended.
struct ProcessStamp {
    uint8_t boot[16] = {};
    uint64_t id = 0;
    uint64_t started = 0;
};

ProcessStamp CurrentProcess();

// True when the process of the stamp may still be running: it is this boot of this machine and
// a process of that id started at that time exists. A stamp of another boot is of a process
// that has ended.
bool StillRunning(const ProcessStamp& stamp);

}  // namespace mp4tag::platform
