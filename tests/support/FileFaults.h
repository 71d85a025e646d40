#pragma once

// Breaks the file layer at one of its system calls, through its fault hook: the call fails
// with EIO, is cut short to half its bytes first, or the process ends there as if killed.
// Usage: run once with nothing set and read Count(); then, for every k in 1..Count(), run again
// on a fresh copy with At(k, ...). Only one FileFaults may exist at a time.

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#endif

#include "platform/File.h"

namespace mp4tag::test {

// Ends the process at once, as a kill does: nothing is flushed, no destructor runs.
[[noreturn]] inline void EndProcessNow() {
#if defined(_WIN32)
    ::TerminateProcess(::GetCurrentProcess(), 137);
#else
    std::raise(SIGKILL);
#endif
    std::abort();
}

enum class FileFault : uint8_t {
    Fail,             // the call fails without being made
    CutShortAndFail,  // a write puts down half its bytes, then the rest fails
    Kill,             // the process ends before the call
    CutShortAndKill,  // a write puts down half its bytes, then the process ends
};

class FileFaults final {
  public:
    FileFaults() { platform::SetFileFaultHook(&FileFaults::Hook, this); }
    ~FileFaults() { platform::SetFileFaultHook(nullptr, nullptr); }
    FileFaults(const FileFaults&) = delete;
    FileFaults& operator=(const FileFaults&) = delete;

    // The k-th call (1-based) breaks; with sticky every call from then on fails too, as when
    // a device goes away. 0: none.
    void At(uint64_t k, FileFault how, bool sticky = false) {
        breakAt = k;
        fault = how;
        stuck = sticky;
        cutShort = false;
    }
    void Clear() {
        At(0, FileFault::Fail);
        refuseAt = 0;
    }
    // Besides: the nth call of one kind fails with the given error (a folder that takes no new
    // file: EROFS at the journal's open).
    void Refuse(platform::FileCall call, uint64_t nth, int error) {
        refused = call;
        refuseAt = nth;
        refuseError = error;
    }
    // Calls seen so far, all kinds or of one.
    uint64_t Count() const { return count; }
    uint64_t Count(platform::FileCall call) const { return perCall[call]; }
    void ResetCount() {
        count = 0;
        for (uint64_t& each : perCall)
            each = 0;
    }
    // True once the chosen call was reached.
    bool Broke() const { return broke; }
    // From now on every call's kind is kept, in order (off by default: it allocates).
    void RecordCalls() { recording = true; }
    const std::vector<platform::FileCall>& Calls() const { return calls; }

  private:
    static int Hook(platform::FileCall call, size_t& bytes, void* context) {
        return static_cast<FileFaults*>(context)->Decide(call, bytes);
    }

    int Decide(platform::FileCall call, size_t& bytes) {
        ++count;
        ++perCall[call];
        if (recording)
            calls.push_back(call);
        if (refuseAt != 0 && call == refused && perCall[call] == refuseAt)
            return refuseError;
        const bool kills = fault == FileFault::Kill || fault == FileFault::CutShortAndKill;
        if (cutShort) {
            // The call after a write cut short: the rest of it.
            cutShort = false;
            if (kills)
                EndProcessNow();
            return EIO;
        }
        const bool hit = breakAt != 0 && (stuck ? count >= breakAt : count == breakAt);
        if (!hit)
            return 0;
        broke = true;
        const bool shortens =
            fault == FileFault::CutShortAndFail || fault == FileFault::CutShortAndKill;
        if (shortens && !stuck && call == platform::FileCallWrite && bytes > 1) {
            bytes /= 2;
            cutShort = true;
            return 0;
        }
        if (kills)
            EndProcessNow();
        return EIO;
    }

    uint64_t count = 0;
    uint64_t perCall[8] = {};
    uint64_t breakAt = 0;
    FileFault fault = FileFault::Fail;
    bool stuck = false;
    bool cutShort = false;
    bool broke = false;
    bool recording = false;
    std::vector<platform::FileCall> calls;
    platform::FileCall refused = platform::FileCallOpen;
    uint64_t refuseAt = 0;
    int refuseError = 0;
};

}  // namespace mp4tag::test
