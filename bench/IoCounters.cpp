/*
 * Measures how many bytes and calls a stretch of code costs by taking snapshots of the kernel's
 * per-process counters before and after it. Taking a snapshot is itself a counted read, so its
 * cost is measured once and subtracted from each stretch. The differences add up over Start and
 * Stop pairs and are divided by the operation count only when reported.
 */
#include "IoCounters.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace mp4tag::bench {
namespace {

// Parses the digits after the first match of key and stops at the line end; a missing key gives 0.
uint64_t ValueOf(const char* text, const char* key) {
    const char* at = std::strstr(text, key);
    return at == nullptr ? 0 : std::strtoull(at + std::strlen(key), nullptr, 10);
}

// What one ReadIoTotals adds to the totals it reads: measured once, taken off every delta.
const IoTotals& ProbeCost() {
    // The first probe's own read shows up only in the second, so their difference is the cost of
    // one probe.
    static const IoTotals cost = [] {
        const IoTotals first = ReadIoTotals();
        const IoTotals second = ReadIoTotals();
        return IoTotals{second.readBytes - first.readBytes,
                        second.writtenBytes - first.writtenBytes,
                        second.readCalls - first.readCalls, second.writeCalls - first.writeCalls};
    }();
    return cost;
}

// Stops at 0 because the values are unsigned: 90 less a cost of 100 would otherwise wrap to a huge
// number.
uint64_t Less(uint64_t value, uint64_t cost) {
    return value > cost ? value - cost : 0;
}

}  // namespace

IoTotals ReadIoTotals() {
    char text[1024] = {};
    const int descriptor = ::open("/proc/self/io", O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return {};
    // One byte is held back so that the zero-filled buffer stays terminated for strstr.
    const ssize_t got = ::read(descriptor, text, sizeof text - 1);
    ::close(descriptor);
    if (got <= 0)
        return {};
    return {ValueOf(text, "rchar: "), ValueOf(text, "wchar: "), ValueOf(text, "syscr: "),
            ValueOf(text, "syscw: ")};
}

void IoMeter::Start() {
    // Calibrates before the snapshot, so that the extra probe reads fall outside the measured
    // stretch.
    ProbeCost();
    start = ReadIoTotals();
}

void IoMeter::Stop() {
    const IoTotals end = ReadIoTotals();
    const IoTotals& cost = ProbeCost();
    total.readBytes += Less(end.readBytes - start.readBytes, cost.readBytes);
    total.writtenBytes += Less(end.writtenBytes - start.writtenBytes, cost.writtenBytes);
    total.readCalls += Less(end.readCalls - start.readCalls, cost.readCalls);
    total.writeCalls += Less(end.writeCalls - start.writeCalls, cost.writeCalls);
}

void IoMeter::Report(benchmark::State& state, uint64_t operations) const {
    const double per = operations == 0 ? 0.0 : 1.0 / static_cast<double>(operations);
    state.counters["read_bytes"] = static_cast<double>(total.readBytes) * per;
    state.counters["written_bytes"] = static_cast<double>(total.writtenBytes) * per;
    state.counters["read_calls"] = static_cast<double>(total.readCalls) * per;
    state.counters["write_calls"] = static_cast<double>(total.writeCalls) * per;
}

double IoMeter::WrittenPerOperation(uint64_t operations) const {
    return operations == 0
               ? 0.0
               : static_cast<double>(total.writtenBytes) / static_cast<double>(operations);
}

}  // namespace mp4tag::bench
