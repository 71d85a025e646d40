/*
 * Keeps one progress line on the error stream and counts outcomes for the summary. Messages first
 * erase that line through ClearProgress, so they start on an empty one.
 */
#include "Batch.h"

#include "Output.h"
#include "Paths.h"
#include "platform/Console.h"

namespace mp4tag::cli {

Batch::Batch(Output& err, size_t total, bool quiet, bool printsReports)
    : err(err), total(total), quiet(quiet) {
    // Reports redirected away from the terminal leave progress on, as the two cannot mix then.
    progress = !quiet && total > 1 && platform::StandardErrorIsTerminal() &&
               !(printsReports && platform::StandardOutputIsTerminal());
}

Batch::~Batch() {
    ClearProgress();
}

void Batch::ClearProgress() {
    if (!progressShown)
        return;
    // Carriage return goes to column one, and the escape sequence erases to the line's end.
    err << "\r\x1b[K";
    err.Flush();
    progressShown = false;
}

void Batch::Starting(const std::string& name) {
    // Counted even while progress is hidden.
    ++started;
    if (!progress)
        return;
    err << "\r\x1b[K[" << started << "/" << total << "] " << Printable(name);
    err.Flush();
    progressShown = true;
}

void Batch::Fail(const std::string& name, const std::string& reason) {
    ++failed;
    ClearProgress();
    err << "mp4tag: " << Printable(name) << ": " << reason << "\n";
}

void Batch::Warn(const std::string& name, const std::string& message) {
    ClearProgress();
    err << "mp4tag: " << Printable(name) << ": warning: " << message << "\n";
}

void Batch::Summary(const std::string& noun, const std::string& verb, bool manyFiles) {
    ClearProgress();
    if (quiet || !manyFiles)
        return;
    // One gives "1 file", zero gives "0 files".
    err << changed << " " << noun << (changed == 1 ? " " : "s ") << verb;
    if (unchanged > 0)
        err << ", " << unchanged << " unchanged";
    if (failed > 0)
        err << ", " << failed << " failed";
    err << "\n";
}

}  // namespace mp4tag::cli
