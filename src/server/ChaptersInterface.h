#pragma once

#include "server/TagPluginInterface.h"

namespace mp4tag {

class TagPlugin;

// The ITagPluginChapters table of a TagPlugin, beside its others. The three IUnknown slots
// forward to the object's outer unknown; the others reach the object.
class ChaptersInterface final : public ITagPluginChapters {
  public:
    explicit ChaptersInterface(TagPlugin& plugin) : plugin(plugin) {}
    ChaptersInterface(const ChaptersInterface&) = delete;
    ChaptersInterface& operator=(const ChaptersInterface&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    int32_t STDMETHODCALLTYPE GetChapterForms(uint32_t* forms) override;
    int32_t STDMETHODCALLTYPE GetChapterCount(uint32_t form, uint32_t* count) override;
    int32_t STDMETHODCALLTYPE GetChapter(uint32_t form, uint32_t index, uint64_t* startMs,
                                         TagChar* title, uint32_t* length) override;
    int32_t STDMETHODCALLTYPE SetChapters(uint32_t forms, const TagChapter* chapters,
                                          uint32_t count) override;
    int32_t STDMETHODCALLTYPE RemoveChapters(uint32_t forms) override;

  private:
    TagPlugin& plugin;
};

}  // namespace mp4tag
