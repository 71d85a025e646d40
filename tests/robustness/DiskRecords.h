#pragma once

// What a commit asked of the disk, call by call, as the file layer's trace hook reports it
// (writes with their bytes, new lengths, syncs of files and folders, files made and removed),
// and the states a power cut can leave from it: at each sync, the disk holds what the syncs
// before it made durable, plus any part of what came since in any order, with a write torn at
// a sector. A sweep lays every such state down and runs the recovery on it.

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/File.h"
#include "robustness/FolderStates.h"

namespace mp4tag::test {

struct DiskCall {
    platform::FileCall call = platform::FileCallWrite;
    std::string name;  // the file written, resized, synced, made or removed; none: the folder
    int64_t at = 0;    // where a write starts, or a length
    Bytes bytes;
};

// Records the calls of the file layer in the folder while it exists.
class DiskRecorder final {
  public:
    explicit DiskRecorder(const SweepFolder& folder) : folder(folder) {
        platform::SetFileTraceHook(&DiskRecorder::Hook, this);
    }
    ~DiskRecorder() { platform::SetFileTraceHook(nullptr, nullptr); }
    DiskRecorder(const DiskRecorder&) = delete;
    DiskRecorder& operator=(const DiskRecorder&) = delete;

    const std::vector<DiskCall>& Calls() const { return calls; }

  private:
    static void Hook(const platform::FileTraceEvent& event, void* context) {
        static_cast<DiskRecorder*>(context)->Note(event);
    }

    void Note(const platform::FileTraceEvent& event) {
        DiskCall noted;
        noted.call = event.call;
        noted.at = event.at;
        if (event.path != nullptr) {
            noted.name =
                event.call == platform::FileCallSync
                    ? std::string()
                    : std::filesystem::path(std::u16string(event.path)).filename().string();
        } else if (event.file != nullptr) {
            noted.name = NameOf(*event.file);
        }
        if (event.call == platform::FileCallWrite) {
            const auto* bytes = static_cast<const uint8_t*>(event.bytes);
            noted.bytes.assign(bytes, bytes + event.count);
        }
        calls.push_back(std::move(noted));
    }

    // The name in the folder of an open file, found by its identity; a file elsewhere has
    // none and is no part of the state.
    std::string NameOf(platform::File& file) const {
        platform::FileIdentity identity;
        if (!file.QueryIdentity(identity))
            return "?";
        for (const auto& entry : std::filesystem::directory_iterator(folder.Path())) {
            struct stat status {};
            if (::lstat(entry.path().c_str(), &status) == 0 &&
                static_cast<uint64_t>(status.st_ino) == identity.index &&
                static_cast<uint64_t>(status.st_dev) == identity.volume)
                return entry.path().filename().string();
        }
        return "?";
    }

    const SweepFolder& folder;
    std::vector<DiskCall> calls;
};

// A call that changes what a file holds, as opposed to a name in the folder or a sync.
inline bool ChangesData(const DiskCall& call) {
    return call.call == platform::FileCallWrite || call.call == platform::FileCallResize ||
           call.call == platform::FileCallReserve;
}

inline bool ChangesName(const DiskCall& call) {
    return call.call == platform::FileCallOpen || call.call == platform::FileCallRemove;
}

// `call` done on `state`. A file whose name is not there (made by a call that did not reach
// the disk) takes no data: nothing could find it after the cut.
inline void Apply(FolderState& state, const DiskCall& call) {
    if (call.name == "?")
        return;
    switch (call.call) {
        case platform::FileCallOpen:
            state[call.name].clear();
            return;
        case platform::FileCallRemove:
            state.erase(call.name);
            return;
        default:
            break;
    }
    const auto found = state.find(call.name);
    if (found == state.end())
        return;
    Bytes& file = found->second;
    const auto at = static_cast<size_t>(call.at);
    if (call.call == platform::FileCallWrite) {
        if (file.size() < at + call.bytes.size())
            file.resize(at + call.bytes.size());
        std::copy(call.bytes.begin(), call.bytes.end(), file.begin() + call.at);
    } else if (call.call == platform::FileCallResize) {
        file.resize(at);
    } else if (call.call == platform::FileCallReserve && file.size() < at) {
        file.resize(at);
    }
}

// The calls before `end` that no sync before `end` made durable: a file's data until that
// file's sync, a name until its folder's.
inline std::vector<size_t> PendingBefore(const std::vector<DiskCall>& calls, size_t end) {
    std::vector<size_t> pending;
    for (size_t i = 0; i < end; ++i) {
        const DiskCall& call = calls[i];
        if (!ChangesData(call) && !ChangesName(call))
            continue;
        bool synced = false;
        for (size_t j = i + 1; j < end && !synced; ++j) {
            const DiskCall& later = calls[j];
            if (later.call != platform::FileCallSync)
                continue;
            synced = ChangesName(call) ? later.name.empty()
                                       : !later.name.empty() && later.name == call.name;
        }
        if (!synced)
            pending.push_back(i);
    }
    return pending;
}

// The calls, one a line, numbered from 1, for a failure's message.
inline std::string Describe(const std::vector<DiskCall>& calls) {
    static const char* const kinds[] = {"make",    "read", "write", "resize",
                                        "reserve", "sync", "lock",  "remove"};
    std::string text;
    for (size_t i = 0; i < calls.size(); ++i) {
        const DiskCall& call = calls[i];
        text += std::to_string(i + 1) + ": " + kinds[call.call] + " " +
                (call.name.empty() ? std::string("(folder)") : call.name);
        if (call.call == platform::FileCallWrite)
            text += " at " + std::to_string(call.at) + ", " + std::to_string(call.bytes.size()) +
                    " bytes";
        else if (call.call == platform::FileCallResize || call.call == platform::FileCallReserve)
            text += " to " + std::to_string(call.at);
        text += "\n";
    }
    return text;
}

// One write of `call` torn at a sector of `sector` bytes: only its first sector, or only its
// last, went down. None when the write fits in one.
inline std::vector<DiskCall> Torn(const DiskCall& call, int64_t sector) {
    std::vector<DiskCall> torn;
    const int64_t end = call.at + static_cast<int64_t>(call.bytes.size());
    const int64_t firstEnd = (call.at / sector + 1) * sector;
    const int64_t lastStart = ((end - 1) / sector) * sector;
    if (call.call != platform::FileCallWrite || firstEnd >= end)
        return torn;
    DiskCall head = call;
    head.bytes.resize(static_cast<size_t>(firstEnd - call.at));
    torn.push_back(head);
    DiskCall tail = call;
    tail.at = lastStart;
    tail.bytes.assign(call.bytes.begin() + (lastStart - call.at), call.bytes.end());
    torn.push_back(tail);
    return torn;
}

// Every state a power cut just before call `end` (a sync, or the end of the run) can leave,
// starting from `start`: what was durable, plus each prefix of the calls since that did not
// reach the disk, each prefix with one of its calls left out, and each prefix followed by one
// more write torn at 512 bytes and at 4 KiB.
struct CrashState {
    FolderState state;
    std::string how;  // which of the calls not yet durable reached the disk
};

inline std::vector<CrashState> CrashStates(const FolderState& start,
                                           const std::vector<DiskCall>& calls, size_t end) {
    const std::vector<size_t> pending = PendingBefore(calls, end);
    FolderState durable = start;
    for (size_t i = 0, p = 0; i < end; ++i) {
        if (p < pending.size() && pending[p] == i) {
            ++p;
            continue;
        }
        Apply(durable, calls[i]);
    }
    std::vector<CrashState> states;
    const auto named = [&](size_t p) { return std::to_string(pending[p] + 1); };
    const auto laid = [&](size_t prefix, size_t leftOut) {
        FolderState state = durable;
        for (size_t p = 0; p < prefix; ++p) {
            if (p != leftOut)
                Apply(state, calls[pending[p]]);
        }
        return state;
    };
    const auto through = [&](size_t prefix) {
        return prefix == 0
                   ? std::string("none of the ") + std::to_string(pending.size()) +
                         " calls since the last sync"
                   : "calls " + named(0) + " to " + named(prefix - 1) + " of those not synced";
    };
    for (size_t prefix = 0; prefix <= pending.size(); ++prefix) {
        states.push_back({laid(prefix, prefix), through(prefix)});
        for (size_t leftOut = 0; prefix > 1 && leftOut < prefix; ++leftOut)
            states.push_back({laid(prefix, leftOut), through(prefix) + " but " + named(leftOut)});
        if (prefix == pending.size())
            break;
        for (const int64_t sector : {int64_t{512}, int64_t{4096}}) {
            bool head = true;
            for (const DiskCall& part : Torn(calls[pending[prefix]], sector)) {
                CrashState torn{laid(prefix, prefix), through(prefix)};
                Apply(torn.state, part);
                torn.how += ", then call " + named(prefix) + " torn at " + std::to_string(sector) +
                            (head ? ": its first sector only" : ": its last sector only");
                states.push_back(std::move(torn));
                head = false;
            }
        }
    }
    return states;
}

}  // namespace mp4tag::test
