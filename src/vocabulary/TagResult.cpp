/*
 * Turns a result code into its bare enumerator name through one switch, returning string literals
 * that the caller must not free; a number outside the listed codes falls to the default, so the
 * function never returns null.
 */
#include "vocabulary/TagResult.h"

namespace mp4tag {

const char* TagResultName(int32_t result) {
    switch (result) {
        case TagResultOk:
            return "Ok";
        case TagResultNotImplemented:
            return "NotImplemented";
        case TagResultUnsupportedField:
            return "UnsupportedField";
        case TagResultNotFound:
            return "NotFound";
        case TagResultInvalidData:
            return "InvalidData";
        case TagResultBufferTooSmall:
            return "BufferTooSmall";
        case TagResultIoError:
            return "IoError";
        case TagResultOutOfMemory:
            return "OutOfMemory";
        case TagResultNotMp4:
            return "NotMp4";
        default:
            return "Unknown";
    }
}

}  // namespace mp4tag
