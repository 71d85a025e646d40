#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/Process.h"

namespace mp4tag::platform {
namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The kernel's id of this boot, a UUID in text; zeros where there is none.
void ReadBootId(uint8_t (&boot)[16]) {
    std::memset(boot, 0, sizeof boot);
    std::FILE* file = std::fopen("/proc/sys/kernel/random/boot_id", "r");
    if (file == nullptr)
        return;
    char text[64] = {};
    const size_t length = std::fread(text, 1, sizeof text - 1, file);
    std::fclose(file);
    size_t filled = 0;
    int high = -1;
    for (size_t i = 0; i < length && filled < sizeof boot; ++i) {
        const int digit = HexDigit(text[i]);
        if (digit < 0)
            continue;
        if (high < 0) {
            high = digit;
        } else {
            boot[filled++] = static_cast<uint8_t>(high * 16 + digit);
            high = -1;
        }
    }
    if (filled != sizeof boot)
        std::memset(boot, 0, sizeof boot);
}

// The start time of a process in clock ticks since the boot: the 22nd field of its stat line,
// counted behind the command name's closing parenthesis (the name may hold spaces). 0 when the
// process does not exist.
uint64_t StartTimeOf(uint64_t id) {
    const std::string path = "/proc/" + std::to_string(id) + "/stat";
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr)
        return 0;
    char line[1024] = {};
    const size_t length = std::fread(line, 1, sizeof line - 1, file);
    std::fclose(file);
    const char* at = std::strrchr(line, ')');
    if (at == nullptr || length == 0)
        return 0;
    // Behind the name come the state (field 3) and then fields 4 on; the start is field 22.
    for (int field = 2; field < 22 && at != nullptr; ++field)
        at = std::strchr(at + 1, ' ');
    return at == nullptr ? 0 : std::strtoull(at + 1, nullptr, 10);
}

}  // namespace

ProcessStamp CurrentProcess() {
    ProcessStamp stamp;
    ReadBootId(stamp.boot);
    stamp.id = static_cast<uint64_t>(::getpid());
    stamp.started = StartTimeOf(stamp.id);
    return stamp;
}

bool StillRunning(const ProcessStamp& stamp) {
    const ProcessStamp self = CurrentProcess();
    if (std::memcmp(self.boot, stamp.boot, sizeof self.boot) != 0)
        return false;
    if (stamp.id == self.id)
        return stamp.started == self.started;
    const uint64_t started = StartTimeOf(stamp.id);
    return started != 0 && started == stamp.started;
}

}  // namespace mp4tag::platform
