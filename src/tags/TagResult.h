#pragma once

#include <cstdint>

namespace mp4tag {

// Result of every operation below the COM edge. The values are part of the host interface.
enum TagResult : int32_t {
    TagResultOk = 0,
    TagResultNotImplemented = 3,
    TagResultUnsupportedField = 5,
    TagResultNotFound = 8,
    TagResultInvalidData = 9,
    TagResultBufferTooSmall = 10,
    TagResultIoError = 13,
    TagResultOutOfMemory = 14,
    TagResultNotMp4 = 15,
};

// The name without its prefix ("Ok", "NotMp4"); "Unknown" for any other value.
const char* TagResultName(int32_t result);

}  // namespace mp4tag

// Stops the calling function at the first failing step and hands its result up.
#define MP4TAG_TRY(expression)                                  \
    do {                                                        \
        const ::mp4tag::TagResult tryResult_ = (expression);    \
        if (tryResult_ != ::mp4tag::TagResultOk) return tryResult_; \
    } while (false)
