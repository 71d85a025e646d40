#pragma once

#include <cstdint>

#include <benchmark/benchmark.h>

namespace mp4tag::bench {

// The process's I/O totals from /proc/self/io: bytes through read and write calls, and the
// number of those calls.
struct IoTotals {
    uint64_t readBytes = 0;
    uint64_t writtenBytes = 0;
    uint64_t readCalls = 0;
    uint64_t writeCalls = 0;
};

IoTotals ReadIoTotals();

// Adds up the I/O of the stretches between Start and Stop, less what reading /proc/self/io
// itself costs, and reports it per operation as benchmark counters.
class IoMeter final {
  public:
    void Start();
    void Stop();
    // Sets read_bytes, written_bytes, read_calls and write_calls per operation.
    void Report(benchmark::State& state, uint64_t operations) const;
    double WrittenPerOperation(uint64_t operations) const;

  private:
    IoTotals start;
    IoTotals total;
};

}  // namespace mp4tag::bench
