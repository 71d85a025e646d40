#include "platform/File.h"

#include "platform/ReadWindow.h"

// The parts of the file layer that only move the logical position and read through the window.

namespace mp4tag::platform {

size_t File::Read(void* buffer, size_t count) {
    const size_t got =
        handle->window.Read(*handle, handle->position, static_cast<uint8_t*>(buffer), count);
    handle->position += static_cast<int64_t>(got);
    return got;
}

int64_t File::SizeAtOpen() const {
    return handle->sizeAtOpen;
}

bool File::GetPosition(int64_t& position) {
    position = handle->position;
    return true;
}

bool File::SetPosition(int64_t position) {
    if (position < 0)
        return false;
    handle->position = position;
    return true;
}

}  // namespace mp4tag::platform
