#pragma once

#include "server/TagPluginInterface.h"

namespace mp4tag {

class TagPlugin;

// The ITagPluginControl table of a TagPlugin, beside its ITagPlugin table. The three IUnknown
// slots forward to the object's outer unknown; the others reach the object.
class ControlInterface final : public ITagPluginControl {
  public:
    explicit ControlInterface(TagPlugin& plugin) : plugin(plugin) {}
    ControlInterface(const ControlInterface&) = delete;
    ControlInterface& operator=(const ControlInterface&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    int32_t STDMETHODCALLTYPE SetCommitFlags(uint32_t flags) override;
    int32_t STDMETHODCALLTYPE GetLastFailure(TagFailureInfo* info) override;
    int32_t STDMETHODCALLTYPE GetVersion(uint32_t* major, uint32_t* minor,
                                         uint32_t* patch) override;
    int32_t STDMETHODCALLTYPE GetFieldPart(uint32_t field, uint32_t offset, void* buffer,
                                           uint32_t* length) override;
    int32_t STDMETHODCALLTYPE GetFileEnd(TagFileEnd* end) override;

  private:
    TagPlugin& plugin;
};

}  // namespace mp4tag
