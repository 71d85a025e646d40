#include <windows.h>

#include "platform/Process.h"

namespace mp4tag::platform {
namespace {

// The creation time of a process, 0 when it cannot be opened (it has ended).
uint64_t CreationTimeOf(DWORD id) {
    HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
    if (process == nullptr)
        return 0;
    FILETIME created{}, exited{}, kernel{}, user{};
    DWORD code = 0;
    const bool running = ::GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
    const bool timed = ::GetProcessTimes(process, &created, &exited, &kernel, &user);
    ::CloseHandle(process);
    if (!running || !timed)
        return 0;
    return (static_cast<uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

}  // namespace

// Windows gives no boot id; the creation time, in 100 ns ticks, tells processes apart.
ProcessStamp CurrentProcess() {
    ProcessStamp stamp;
    stamp.id = ::GetCurrentProcessId();
    stamp.started = CreationTimeOf(static_cast<DWORD>(stamp.id));
    return stamp;
}

bool StillRunning(const ProcessStamp& stamp) {
    if (stamp.id > 0xFFFFFFFFu)
        return false;
    const uint64_t started = CreationTimeOf(static_cast<DWORD>(stamp.id));
    return started != 0 && started == stamp.started;
}

}  // namespace mp4tag::platform
