#pragma once

#include <cstdint>

#include "platform/Com.h"

namespace mp4tag {

class ComObjectBase;

// Makes a new object with a count of 1 and stores its inner unknown; null and E_OUTOFMEMORY
// when it cannot be allocated.
using ServerClassCreator = HRESULT (*)(IUnknown* outer, ComObjectBase** object);

// One creatable class of the module.
struct ServerClassEntry {
    const CLSID* clsid;
    ServerClassCreator creator;
    const ComChar* name;
    const ComChar* category;
    const ComChar* reserved1;
    const ComChar* reserved2;
};

inline constexpr const ComChar* kDisplayName = MP4TAG_COM_TEXT("Marlune Plugin");
inline constexpr const ComChar* kTagCategory = MP4TAG_COM_TEXT("CATEGORY_Tag_Unicode");

// The rows, filled when the module is initialised.
extern ServerClassEntry serverClasses[];
extern const int32_t serverClassCount;

// The first row whose class identifier equals the given one over all 16 bytes, or none.
const ServerClassEntry* FindServerClass(REFCLSID clsid);

}  // namespace mp4tag
