#pragma once

#include <cstdint>
#include <memory>

#include "platform/Com.h"
#include "server/ChaptersInterface.h"
#include "server/ComObjectBase.h"
#include "server/ControlInterface.h"
#include "server/ItemsInterface.h"
#include "server/PluginInterface.h"
#include "server/TagPluginInterface.h"
#include "tags/TagStore.h"

namespace mp4tag {

// The object the host creates: it describes the plug-in and holds the tags of at most one
// open file. It is Closed (no store), Open (a store, nothing changed) or Open and modified.
// Nothing is written to the file except by Commit, called directly or by Close.
class TagPlugin final : public ComObjectBase {
  public:
    explicit TagPlugin(IUnknown* outerUnknown);
    // Drops the store without committing it.
    ~TagPlugin() override;

    // Answers ITagPlugin, ITagPluginControl, ITagPluginItems and ITagPluginChapters with the
    // tables beside the inner unknown; the rest goes to the base.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;

    int32_t GetInfo(PluginInfo* info);
    int32_t GetDescription(PluginDescription* description);
    int32_t Open(const ComChar* path);
    int32_t Commit();
    // Drops the store; a pending change has been committed through the table before.
    int32_t Close();
    int32_t GetField(uint32_t field, uint32_t* kind, void* buffer, uint32_t* length);
    int32_t SetField(uint32_t field, uint32_t kind, const void* data, uint32_t length);

    // The control interface: commit options for every later Commit, why the last Open,
    // OpenAlternate or Commit failed, and the module's version.
    int32_t SetCommitFlags(uint32_t flags);
    int32_t GetLastFailure(TagFailureInfo* info) const;
    int32_t GetVersion(uint32_t* major, uint32_t* minor, uint32_t* patch) const;
    // Up to *length bytes of a field's value from byte `offset` on (the duration and the
    // lyrics pair excepted), so that a host can take a large cover in pieces.
    int32_t GetFieldPart(uint32_t field, uint32_t offset, void* buffer, uint32_t* length);

    // The item table: every item of the open file. A change marks the object modified, as
    // SetField does.
    int32_t GetItem(const TagItemKey* key, uint32_t* kind, void* buffer, uint32_t* length);
    int32_t SetItem(const TagItemKey* key, uint32_t kind, const void* data, uint32_t length);
    int32_t RemoveItem(const TagItemKey* key);
    int32_t GetItemCount(uint32_t* count);
    int32_t GetItemInfo(uint32_t index, TagItemInfo* info);
    int32_t GetItemName(uint32_t index, uint32_t part, TagChar* buffer, uint32_t* length);
    int32_t GetPictureCount(uint32_t* count);
    int32_t GetPicture(uint32_t index, uint32_t* kind, void* buffer, uint32_t* length);
    int32_t SetPicture(uint32_t index, uint32_t kind, const void* data, uint32_t length);
    int32_t RemovePicture(uint32_t index);
    int32_t GetPicturePart(uint32_t index, uint32_t offset, void* buffer, uint32_t* length);
    int32_t GetPictureField(uint32_t index, uint32_t* field);
    int32_t GetItemValue(const TagItemKey* key, uint32_t index, uint32_t* kind, void* buffer,
                         uint32_t* length);
    int32_t AddItemValue(const TagItemKey* key, uint32_t kind, const void* data, uint32_t length);
    int32_t GetItemBox(uint32_t index, void* buffer, uint32_t* length);
    int32_t GetFileEnd(TagFileEnd* end) const;
    int32_t SetItemBox(const void* box, uint32_t length);

    // The chapter lists Open read, one form at a time.
    int32_t GetChapterForms(uint32_t* forms);
    int32_t GetChapterCount(uint32_t form, uint32_t* count);
    int32_t GetChapter(uint32_t form, uint32_t index, uint64_t* startMs, TagChar* title,
                       uint32_t* length);
    // A new list for the next commit; none (count 0) removes the form's list.
    int32_t SetChapters(uint32_t forms, const TagChapter* chapters, uint32_t count);

    bool IsModified() const { return modified != 0; }
    ITagPlugin* Interface() { return &pluginInterface; }

  private:
    TagResult OpenStore(const ComChar* path);
    TagResult GetDuration(uint32_t* kind, void* buffer, uint32_t* length) const;
    TagResult Key(const TagItemKey* key, ItemKey& out) const;
    // Runs a change of the item table on the store and notes that there is one.
    template <typename Change>
    int32_t ChangeItems(Change change);

    void Remember(TagResult result, const Failure& failure);

    PluginInterface pluginInterface;
    ControlInterface controlInterface;
    ItemsInterface itemsInterface;
    ChaptersInterface chaptersInterface;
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
