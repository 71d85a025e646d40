/*
 * Carries the host's calls on the ITagPlugin table to the TagPlugin, with the IUnknown calls going
 * to the outer unknown. Most slots only hand on their arguments. Close and OpenAlternate reach
 * Commit and Open through the table itself, and the reserved slots answer with a fixed result
 * without reaching the plugin.
 */
#include "server/PluginInterface.h"

#include "server/TagPlugin.h"
#include "vocabulary/TagResult.h"

namespace mp4tag {

HRESULT STDMETHODCALLTYPE PluginInterface::QueryInterface(REFIID iid, void** object) {
    return plugin.Outer()->QueryInterface(iid, object);
}

ULONG STDMETHODCALLTYPE PluginInterface::AddRef() {
    return plugin.Outer()->AddRef();
}

// May end the life of the object this table is part of, so no member may be used afterwards.
ULONG STDMETHODCALLTYPE PluginInterface::Release() {
    return plugin.Outer()->Release();
}

int32_t STDMETHODCALLTYPE PluginInterface::GetInfo(PluginInfo* info) {
    return plugin.GetInfo(info);
}

// Answers success, unlike the other two reserved slots, which answer TagResultNotImplemented.
int32_t STDMETHODCALLTYPE PluginInterface::ReservedA(uint32_t, uint32_t) {
    return TagResultOk;
}

int32_t STDMETHODCALLTYPE PluginInterface::GetDescription(PluginDescription* description) {
    return plugin.GetDescription(description);
}

int32_t STDMETHODCALLTYPE PluginInterface::Open(const ComChar* path) {
    return plugin.Open(path);
}

// Behaves as Open does, including the dropping of the file opened before.
int32_t STDMETHODCALLTYPE PluginInterface::OpenAlternate(const ComChar* path) {
    ITagPlugin* table = this;
    return table->Open(path);
}

int32_t STDMETHODCALLTYPE PluginInterface::Commit() {
    return plugin.Commit();
}

int32_t STDMETHODCALLTYPE PluginInterface::Close() {
    // A pending change is committed through the table; its result is not passed on.
    if (plugin.IsModified()) {
        ITagPlugin* table = this;
        table->Commit();
    }
    // Has to come after the commit: it clears the modified flag and drops the store, after which
    // there would be nothing left to save.
    return plugin.Close();
}

int32_t STDMETHODCALLTYPE PluginInterface::GetField(uint32_t field, uint32_t* kind, void* buffer,
                                                    uint32_t* length) {
    return plugin.GetField(field, kind, buffer, length);
}

int32_t STDMETHODCALLTYPE PluginInterface::ReservedB(uint32_t, uint32_t, uint32_t, uint32_t,
                                                     uint32_t, uint32_t) {
    return TagResultNotImplemented;
}

int32_t STDMETHODCALLTYPE PluginInterface::SetField(uint32_t field, uint32_t kind, const void* data,
                                                    uint32_t length) {
    return plugin.SetField(field, kind, data, length);
}

int32_t STDMETHODCALLTYPE PluginInterface::ReservedC(uint32_t, uint32_t, uint32_t, uint32_t,
                                                     uint32_t, uint32_t) {
    return TagResultNotImplemented;
}

}  // namespace mp4tag
