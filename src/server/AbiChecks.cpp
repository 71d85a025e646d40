// Compile-time checks of the binary contract with the host. The records the host passes are
// read by the tag store through its own declarations, so both must lay them out alike (the
// host's 32-bit layouts are checked beside their declarations); every method is stdcall.

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "platform/Com.h"
#include "server/HostBuffers.h"
#include "server/TagPluginInterface.h"

namespace mp4tag {
namespace {

static_assert(sizeof(ComChar) == sizeof(char16_t), "interface text is UTF-16 units");
static_assert(sizeof(GUID) == 16);
static_assert(sizeof(HRESULT) == 4 && sizeof(ULONG) == 4 && sizeof(BOOL) == 4);

// The store reads the host's lyrics record as its own.
static_assert(sizeof(LyricsPair) == sizeof(PluginLyricsPair));
static_assert(offsetof(LyricsPair, descText) == offsetof(PluginLyricsPair, descText));
static_assert(offsetof(LyricsPair, descLength) == offsetof(PluginLyricsPair, descLength));
static_assert(offsetof(LyricsPair, lyricsText) == offsetof(PluginLyricsPair, lyricsText));
static_assert(offsetof(LyricsPair, lyricsLength) == offsetof(PluginLyricsPair, lyricsLength));

#if defined(_WIN32) && UINTPTR_MAX == 0xFFFFFFFFu
// Methods and exports pop their own arguments (stdcall), not the compiler's default for members.
template <typename Interface, typename Result, typename... Arguments>
using StdcallMethod = Result (__stdcall Interface::*)(Arguments...);

static_assert(std::is_same_v<decltype(&IUnknown::AddRef), StdcallMethod<IUnknown, ULONG>>);
static_assert(std::is_same_v<decltype(&IClassFactory::LockServer),
                             StdcallMethod<IClassFactory, HRESULT, BOOL>>);
static_assert(std::is_same_v<decltype(&ITagPlugin::GetInfo),
                             StdcallMethod<ITagPlugin, int32_t, PluginInfo*>>);
static_assert(
    std::is_same_v<decltype(&ITagPlugin::GetField),
                   StdcallMethod<ITagPlugin, int32_t, uint32_t, uint32_t*, void*, uint32_t*>>);
static_assert(
    std::is_same_v<decltype(&ITagPlugin::SetField),
                   StdcallMethod<ITagPlugin, int32_t, uint32_t, uint32_t, const void*, uint32_t>>);
static_assert(
    std::is_same_v<DllGetClassObjectFunction, HRESULT(__stdcall*)(REFCLSID, REFIID, void**)>);
static_assert(std::is_same_v<DllCanUnloadNowFunction, HRESULT(__stdcall*)()>);
#endif

}  // namespace
}  // namespace mp4tag
