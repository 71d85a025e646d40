#pragma once

#include <cstdint>

// TagResult, the result of every operation below the COM edge, is part of the host interface
// and defined by its header, as are FieldId and DataKind. The engine takes only those values and
// sees no COM declaration.
#define MP4TAG_PLUGIN_VALUES_ONLY
#include "mp4tag/mp4tag_plugin.h"
#undef MP4TAG_PLUGIN_VALUES_ONLY

namespace mp4tag {

// What the system was doing when an operation failed. The values are those the host's control
// interface reports.
enum FailureStep : uint32_t {
    FailureStepNone = 0,
    FailureStepOpen = 1,
    FailureStepRead = 2,
    FailureStepLock = 3,
    FailureStepReserve = 4,
    FailureStepJournal = 5,
    FailureStepWrite = 6,
    FailureStepSync = 7,
    FailureStepRecover = 8,
};

// The step of the first failure of an operation and the system's error number behind it (0
// when the failure was not the system's).
struct Failure {
    FailureStep step = FailureStepNone;
    int32_t systemError = 0;
};

// The name without its prefix ("Ok", "NotMp4"); "Unknown" for any other value.
const char* TagResultName(int32_t result);

}  // namespace mp4tag

// Stops the calling function at the first failing step and hands its result up.
#define MP4TAG_TRY(expression)                               \
    do {                                                     \
        const ::mp4tag::TagResult tryResult_ = (expression); \
        if (tryResult_ != ::mp4tag::TagResultOk)             \
            return tryResult_;                               \
    } while (false)
