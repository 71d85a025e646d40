#pragma once

#include <cstdint>
#include <memory>

#include "platform/Com.h"
#include "server/ComObjectBase.h"
#include "server/TagPluginInterface.h"
#include "tags/TagStore.h"

namespace mp4tag {

// The object the host creates: it describes the plug-in and holds the tags of at most one
// open file. It is Closed (no store), Open (a store, nothing changed) or Open and modified.
// Nothing is written to the file except by Commit, called directly or by Close. Its tables are
// ITagPlugin, ITagPluginControl, ITagPluginItems and ITagPluginChapters beside the inner
// unknown; nothing is thrown out of a slot.
class TagPlugin final : public ComObjectBase,
                        public OuterSlots<ITagPlugin>,
                        public OuterSlots<ITagPluginControl>,
                        public OuterSlots<ITagPluginItems>,
                        public OuterSlots<ITagPluginChapters> {
  public:
    explicit TagPlugin(IUnknown* outerUnknown);
    // Drops the store without committing it.
    ~TagPlugin() override;

    int32_t STDMETHODCALLTYPE GetInfo(PluginInfo* info) override;
    int32_t STDMETHODCALLTYPE ReservedA(uint32_t a, uint32_t b) override;
    int32_t STDMETHODCALLTYPE GetDescription(PluginDescription* description) override;
    int32_t STDMETHODCALLTYPE Open(const ComChar* path) override;
    int32_t STDMETHODCALLTYPE OpenAlternate(const ComChar* path) override;
    int32_t STDMETHODCALLTYPE Commit() override;
    // A pending change is committed through the table first; its result is not passed on.
    int32_t STDMETHODCALLTYPE Close() override;
    int32_t STDMETHODCALLTYPE GetField(uint32_t field, uint32_t* kind, void* buffer,
                                       uint32_t* length) override;
    int32_t STDMETHODCALLTYPE ReservedB(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e,
                                        uint32_t f) override;
    int32_t STDMETHODCALLTYPE SetField(uint32_t field, uint32_t kind, const void* data,
                                       uint32_t length) override;
    int32_t STDMETHODCALLTYPE ReservedC(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e,
                                        uint32_t f) override;

    // The control interface: commit options for every later Commit, why the last Open,
    // OpenAlternate or Commit failed, and the module's version.
    int32_t STDMETHODCALLTYPE SetCommitFlags(uint32_t flags) override;
    int32_t STDMETHODCALLTYPE GetLastFailure(TagFailureInfo* info) override;
    int32_t STDMETHODCALLTYPE GetVersion(uint32_t* major, uint32_t* minor,
                                         uint32_t* patch) override;
    // Up to *length bytes of a field's value from byte `offset` on (the duration and the
    // lyrics pair excepted), so that a host can take a large cover in pieces.
    int32_t STDMETHODCALLTYPE GetFieldPart(uint32_t field, uint32_t offset, void* buffer,
                                           uint32_t* length) override;
    int32_t STDMETHODCALLTYPE GetFileEnd(TagFileEnd* end) override;

    // The item table: every item of the open file. A change marks the object modified, as
    // SetField does.
    int32_t STDMETHODCALLTYPE GetItem(const TagItemKey* key, uint32_t* kind, void* buffer,
                                      uint32_t* length) override;
    int32_t STDMETHODCALLTYPE SetItem(const TagItemKey* key, uint32_t kind, const void* data,
                                      uint32_t length) override;
    int32_t STDMETHODCALLTYPE RemoveItem(const TagItemKey* key) override;
    int32_t STDMETHODCALLTYPE GetItemCount(uint32_t* count) override;
    int32_t STDMETHODCALLTYPE GetItemInfo(uint32_t index, TagItemInfo* info) override;
    int32_t STDMETHODCALLTYPE GetItemName(uint32_t index, uint32_t part, TagChar* buffer,
                                          uint32_t* length) override;
    int32_t STDMETHODCALLTYPE GetPictureCount(uint32_t* count) override;
    int32_t STDMETHODCALLTYPE GetPicture(uint32_t index, uint32_t* kind, void* buffer,
                                         uint32_t* length) override;
    int32_t STDMETHODCALLTYPE SetPicture(uint32_t index, uint32_t kind, const void* data,
                                         uint32_t length) override;
    int32_t STDMETHODCALLTYPE RemovePicture(uint32_t index) override;
    int32_t STDMETHODCALLTYPE GetPicturePart(uint32_t index, uint32_t offset, void* buffer,
                                             uint32_t* length) override;
    int32_t STDMETHODCALLTYPE GetPictureField(uint32_t index, uint32_t* field) override;
    int32_t STDMETHODCALLTYPE GetItemValue(const TagItemKey* key, uint32_t index, uint32_t* kind,
                                           void* buffer, uint32_t* length) override;
    int32_t STDMETHODCALLTYPE AddItemValue(const TagItemKey* key, uint32_t kind, const void* data,
                                           uint32_t length) override;
    int32_t STDMETHODCALLTYPE GetItemBox(uint32_t index, void* buffer, uint32_t* length) override;
    int32_t STDMETHODCALLTYPE SetItemBox(const void* box, uint32_t length) override;

    // The chapter lists Open read, one form at a time.
    int32_t STDMETHODCALLTYPE GetChapterForms(uint32_t* forms) override;
    int32_t STDMETHODCALLTYPE GetChapterCount(uint32_t form, uint32_t* count) override;
    int32_t STDMETHODCALLTYPE GetChapter(uint32_t form, uint32_t index, uint64_t* startMs,
                                         TagChar* title, uint32_t* length) override;
    // A new list for the next commit; none (count 0) removes the form's list.
    int32_t STDMETHODCALLTYPE SetChapters(uint32_t forms, const TagChapter* chapters,
                                          uint32_t count) override;
    int32_t STDMETHODCALLTYPE RemoveChapters(uint32_t forms) override;

  private:
    TagResult OpenStore(const ComChar* path);
    TagResult GetDuration(uint32_t* kind, void* buffer, uint32_t* length) const;
    TagResult Key(const TagItemKey* key, ItemKey& out) const;
    // One form's chapter list of the open file: TagResultNotFound without one, InvalidData for
    // anything but one of the two form bits.
    TagResult ChapterListOf(uint32_t form, const ChapterList*& list) const;
    // Runs a change of the item table on the store and notes that there is one.
    template <typename Change>
    int32_t ChangeItems(Change change);

    void Remember(TagResult result, const Failure& failure);
    IUnknown* FindInterface(REFIID iid) override;

    uint8_t modified = 0;
    std::unique_ptr<TagStore> store;
    uint32_t commitFlags = 0;
    Failure lastFailure;
    TagResult lastResult = TagResultOk;
    // The top-level box of the last opened file that ends past the file's end; size 0: none.
    BoxHeader lastCut;
    uint64_t lastFileSize = 0;
};

// The creator of the plug-in's row in the server class table.
HRESULT CreateTagPlugin(IUnknown* outer, ComObjectBase** object);

}  // namespace mp4tag
