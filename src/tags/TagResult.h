#pragma once

#include <cstdint>

// TagResult, the result of every operation below the COM edge, is part of the host interface
// and defined by its header, as are FieldId and DataKind. The engine takes only those values and
// sees no COM declaration.
#define MP4TAG_PLUGIN_VALUES_ONLY
#include "mp4tag/mp4tag_plugin.h"
#undef MP4TAG_PLUGIN_VALUES_ONLY

namespace mp4tag {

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
