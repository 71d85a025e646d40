/*
 * Passes the control calls, such as commit flags, failure details and partial field reads,
 * straight to the plugin and returns its results as they come. Nothing is checked or stored here,
 * so argument rules belong in the plugin's methods. The object lives no longer than the plugin it
 * refers to, and references taken on it are counted by the plugin's outer unknown.
 */
#include "server/ControlInterface.h"

#include "server/TagPlugin.h"

namespace mp4tag {

HRESULT STDMETHODCALLTYPE ControlInterface::QueryInterface(REFIID iid, void** object) {
    return plugin.Outer()->QueryInterface(iid, object);
}

ULONG STDMETHODCALLTYPE ControlInterface::AddRef() {
    return plugin.Outer()->AddRef();
}

ULONG STDMETHODCALLTYPE ControlInterface::Release() {
    return plugin.Outer()->Release();
}

int32_t STDMETHODCALLTYPE ControlInterface::SetCommitFlags(uint32_t flags) {
    return plugin.SetCommitFlags(flags);
}

int32_t STDMETHODCALLTYPE ControlInterface::GetLastFailure(TagFailureInfo* info) {
    return plugin.GetLastFailure(info);
}

int32_t STDMETHODCALLTYPE ControlInterface::GetVersion(uint32_t* major, uint32_t* minor,
                                                       uint32_t* patch) {
    return plugin.GetVersion(major, minor, patch);
}

int32_t STDMETHODCALLTYPE ControlInterface::GetFieldPart(uint32_t field, uint32_t offset,
                                                         void* buffer, uint32_t* length) {
    return plugin.GetFieldPart(field, offset, buffer, length);
}

int32_t STDMETHODCALLTYPE ControlInterface::GetFileEnd(TagFileEnd* end) {
    return plugin.GetFileEnd(end);
}

}  // namespace mp4tag
