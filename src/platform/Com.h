#pragma once

// The binary conventions of in-process COM servers: identifiers, result codes, the calling
// convention and the two base interfaces. The host interface's header declares them (from the
// system headers on Windows, laid out the same way elsewhere); this file adds what only the
// module itself needs.

#include <cstdint>
#include <cstring>

#include "mp4tag/mp4tag_plugin.h"

#if defined(_WIN32)

#define MP4TAG_COM_TEXT(text) L##text

#else

using DWORD = uint32_t;
using HMODULE = void*;

inline constexpr BOOL TRUE = 1;
inline constexpr BOOL FALSE = 0;
inline constexpr DWORD DLL_PROCESS_ATTACH = 1;

#define MP4TAG_COM_TEXT(text) u##text

#endif

// wchar_t on Windows, char16_t elsewhere: UTF-16 units either way.
using ComChar = TagChar;

// Identifiers compare over all 16 bytes.
inline bool SameGuid(const GUID& a, const GUID& b) {
    return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}

inline constexpr GUID kIidIUnknown = MP4TAG_IID_IUNKNOWN_INIT;
inline constexpr GUID kIidIClassFactory = MP4TAG_IID_ICLASSFACTORY_INIT;
