#pragma once

#include "server/TagPluginInterface.h"

namespace mp4tag {

class TagPlugin;

// The ITagPlugin table of a TagPlugin, placed in the object beside its inner unknown. The
// three IUnknown slots forward to the object's outer unknown; the others reach the object.
// Nothing is thrown out of a slot.
class PluginInterface final : public ITagPlugin {
  public:
    explicit PluginInterface(TagPlugin& plugin) : plugin(plugin) {}
    PluginInterface(const PluginInterface&) = delete;
    PluginInterface& operator=(const PluginInterface&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    int32_t STDMETHODCALLTYPE GetInfo(PluginInfo* info) override;
    int32_t STDMETHODCALLTYPE ReservedA(uint32_t a, uint32_t b) override;
    int32_t STDMETHODCALLTYPE GetDescription(PluginDescription* description) override;
    int32_t STDMETHODCALLTYPE Open(const ComChar* path) override;
    int32_t STDMETHODCALLTYPE OpenAlternate(const ComChar* path) override;
    int32_t STDMETHODCALLTYPE Commit() override;
    int32_t STDMETHODCALLTYPE Close() override;
    int32_t STDMETHODCALLTYPE GetField(uint32_t field, uint32_t* kind, void* buffer,
                                       uint32_t* length) override;
    int32_t STDMETHODCALLTYPE ReservedB(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e,
                                        uint32_t f) override;
    int32_t STDMETHODCALLTYPE SetField(uint32_t field, uint32_t kind, const void* data,
                                       uint32_t length) override;
    int32_t STDMETHODCALLTYPE ReservedC(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e,
                                        uint32_t f) override;

  private:
    TagPlugin& plugin;
};

}  // namespace mp4tag
