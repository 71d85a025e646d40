/*
 * Hands every chapter call to the plugin it was built with and returns the plugin's result
 * unchanged. It keeps no count of its own, so the plugin must outlive it. A reference taken here
 * lands on the outer unknown and holds the whole object, and QueryInterface gives the same answer
 * as that unknown does.
 */
#include "server/ChaptersInterface.h"

#include "server/TagPlugin.h"

namespace mp4tag {

HRESULT STDMETHODCALLTYPE ChaptersInterface::QueryInterface(REFIID iid, void** object) {
    return plugin.Outer()->QueryInterface(iid, object);
}

ULONG STDMETHODCALLTYPE ChaptersInterface::AddRef() {
    return plugin.Outer()->AddRef();
}

ULONG STDMETHODCALLTYPE ChaptersInterface::Release() {
    return plugin.Outer()->Release();
}

int32_t STDMETHODCALLTYPE ChaptersInterface::GetChapterForms(uint32_t* forms) {
    return plugin.GetChapterForms(forms);
}

int32_t STDMETHODCALLTYPE ChaptersInterface::GetChapterCount(uint32_t form, uint32_t* count) {
    return plugin.GetChapterCount(form, count);
}

int32_t STDMETHODCALLTYPE ChaptersInterface::GetChapter(uint32_t form, uint32_t index,
                                                        uint64_t* startMs, TagChar* title,
                                                        uint32_t* length) {
    return plugin.GetChapter(form, index, startMs, title, length);
}

int32_t STDMETHODCALLTYPE ChaptersInterface::SetChapters(uint32_t forms, const TagChapter* chapters,
                                                         uint32_t count) {
    return plugin.SetChapters(forms, chapters, count);
}

int32_t STDMETHODCALLTYPE ChaptersInterface::RemoveChapters(uint32_t forms) {
    // Removal is a set with a null list and count 0, so SetChapters must go on accepting that
    // pair.
    return plugin.SetChapters(forms, nullptr, 0);
}

}  // namespace mp4tag
