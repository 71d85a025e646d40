/*
 * Declares a forwarding table that lets a host reach the item and picture methods of a TagPlugin
 * through an interface of its own. It holds one reference to the plugin and nothing else, so item
 * data, the pending-change flag and the reference count all live elsewhere. A call comes in
 * through a slot and goes on to the plugin or, for the IUnknown slots, to its outer unknown.
 */
#pragma once

#include "server/TagPluginInterface.h"

namespace mp4tag {

class TagPlugin;

// The ITagPluginItems table of a TagPlugin, beside its other two. The three IUnknown slots
// forward to the object's outer unknown; the others reach the object.
class ItemsInterface final : public ITagPluginItems {
  public:
    // Binds the plugin without calling it or taking a count on it, so the plugin must outlive the
    // table.
    explicit ItemsInterface(TagPlugin& plugin) : plugin(plugin) {}
    // A host holds the table by address, and a copy would be a second address for the same
    // interface of one object.
    ItemsInterface(const ItemsInterface&) = delete;
    ItemsInterface& operator=(const ItemsInterface&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    int32_t STDMETHODCALLTYPE GetItem(const TagItemKey* key, uint32_t* kind, void* buffer,
                                      uint32_t* length) override;
    int32_t STDMETHODCALLTYPE SetItem(const TagItemKey* key, uint32_t kind, const void* data,
                                      uint32_t length) override;
    int32_t STDMETHODCALLTYPE RemoveItem(const TagItemKey* key) override;
    int32_t STDMETHODCALLTYPE GetItemCount(uint32_t* count) override;
    // The caller sets info->recordSize to sizeof(TagItemInfo) first, otherwise the plugin refuses
    // the record.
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

  private:
    // Being a reference, it cannot be null or bound to another plugin later.
    TagPlugin& plugin;
};

}  // namespace mp4tag
