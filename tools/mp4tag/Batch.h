#pragma once

#include <cstddef>
#include <string>

namespace mp4tag::cli {

class Output;

// The course of a run over many files on standard error: a progress line where that is a
// terminal, one line per failure, and a closing summary.
class Batch final {
  public:
    // `printsReports`: the command writes to standard output, where progress on the same
    // terminal would mix with it.
    Batch(Output& err, size_t total, bool quiet, bool printsReports);
    ~Batch();
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

    void Starting(const std::string& name);
    // "mp4tag: NAME: REASON" on a line of its own; counts the file as failed.
    void Fail(const std::string& name, const std::string& reason);
    // "mp4tag: NAME: warning: MESSAGE" on a line of its own; counts nothing.
    void Warn(const std::string& name, const std::string& message);
    void Changed() { ++changed; }
    void Unchanged() { ++unchanged; }
    size_t Failures() const { return failed; }

    // "12 files changed, 1 unchanged, 1 failed", unless quiet or the run named one file.
    void Summary(const std::string& noun, const std::string& verb, bool manyFiles);

    // Takes the progress line away, before a message of the caller's own.
    void ClearProgress();

  private:
    Output& err;
    size_t total;
    size_t started = 0;
    size_t changed = 0;
    size_t unchanged = 0;
    size_t failed = 0;
    bool quiet;
    bool progress;
    bool progressShown = false;
};

}  // namespace mp4tag::cli
