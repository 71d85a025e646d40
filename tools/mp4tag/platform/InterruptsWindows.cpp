#include <windows.h>

#include <atomic>

#include "platform/Interrupts.h"

// The console calls the handler on a thread of its own. While held, Ctrl-C and Ctrl-Break are
// taken and remembered; on release the process ends as the console's default handler ends it.

namespace mp4tag::platform {
namespace {

constexpr UINT kControlCExitStatus = 0xC000013A;  // STATUS_CONTROL_C_EXIT

std::atomic<bool> requested{false};

BOOL WINAPI TakeRequest(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
        return FALSE;
    requested.store(true);
    return TRUE;
}

}  // namespace

void HoldInterrupts() {
    ::SetConsoleCtrlHandler(TakeRequest, TRUE);
}

bool InterruptPending() {
    return requested.load();
}

void ReleaseInterrupts() {
    ::SetConsoleCtrlHandler(TakeRequest, FALSE);
    if (requested.load())
        ::ExitProcess(kControlCExitStatus);
}

}  // namespace mp4tag::platform
