#pragma once

// The interface between the host and the tag plug-in, under the names the server uses. The
// host interface's public header declares the identifiers, records, both method tables and the
// exports' types once, for hosts and for the module alike.

#include <cstddef>
#include <cstdint>

#include "mp4tag/mp4tag_plugin.h"
#include "platform/Com.h"

inline constexpr GUID kClsidTagPlugin = MP4TAG_CLSID_TAG_PLUGIN_INIT;
inline constexpr GUID kIidITagPlugin = MP4TAG_IID_ITAG_PLUGIN_INIT;
inline constexpr GUID kIidITagPluginControl = MP4TAG_IID_ITAG_PLUGIN_CONTROL_INIT;
inline constexpr GUID kIidITagPluginItems = MP4TAG_IID_ITAG_PLUGIN_ITEMS_INIT;
inline constexpr GUID kIidITagPluginChapters = MP4TAG_IID_ITAG_PLUGIN_CHAPTERS_INIT;
