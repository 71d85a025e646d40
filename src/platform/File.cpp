/*
 * Moves a file's logical position, serves reads through the handle's window, and keeps the hooks
 * and error number the file layer shares. Setting a position only stores a number; a read starts
 * there and leaves it after the bytes it got. The hooks are process-wide, while the last error is
 * kept per thread.
 */
#include "platform/File.h"

#include "platform/ReadWindow.h"

#include <new>

// The parts of the file layer that only move the logical position and read through the window,
// and the state both systems share: the fault hook and the last error.

namespace mp4tag::platform {
namespace {

// Plain globals without a lock, so hooks have to be set before other threads use the layer.
FileFaultHook faultHook = nullptr;
void* faultContext = nullptr;
FileTraceHook traceHook = nullptr;
void* traceContext = nullptr;
thread_local int lastError = 0;

}  // namespace

void SetFileFaultHook(FileFaultHook hook, void* context) {
    faultHook = hook;
    faultContext = context;
}

void SetFileTraceHook(FileTraceHook hook, void* context) {
    traceHook = hook;
    traceContext = context;
}

void TraceFileCall(const FileTraceEvent& event) {
    if (traceHook != nullptr)
        traceHook(event, traceContext);
}

int LastError() {
    return lastError;
}

void ClearLastError() {
    lastError = 0;
}

void NoteError(int error) {
    lastError = error;
}

int InjectedFault(FileCall call, size_t& count) {
    if (faultHook == nullptr)
        return 0;
    const int error = faultHook(call, count, faultContext);
    if (error != 0)
        NoteError(error);
    return error;
}

File* AdoptFile(WindowedFile* handle) {
    return new (std::nothrow) File(handle);
}

size_t File::Read(void* buffer, size_t count) {
    return ReadAt(handle->position, buffer, count);
}

size_t File::ReadAt(int64_t at, void* buffer, size_t count) {
    if (at < 0)
        return 0;
    const size_t got = handle->window.Read(*handle, at, static_cast<uint8_t*>(buffer), count);
    // Advances by what arrived, not by what was asked: 10 bytes wanted at 100 with 7 read leave
    // 107.
    handle->position = at + static_cast<int64_t>(got);
    return got;
}

int64_t File::SizeAtOpen() const {
    return handle->sizeAtOpen;
}

const FileStamp& File::StampAtOpen() const {
    return handle->stampAtOpen;
}

void File::ExpectReadsBefore(int64_t until) {
    handle->window.ExpectReadsBefore(until);
}

bool File::GetPosition(int64_t& position) {
    position = handle->position;
    return true;
}

bool File::SetPosition(int64_t position) {
    // A position past the end of the file is accepted, as no size is checked here.
    if (position < 0)
        return false;
    handle->position = position;
    return true;
}

}  // namespace mp4tag::platform
