/*
 * Passes the calls a host makes on the items table on to the TagPlugin held in `plugin`. The three
 * IUnknown slots go to plugin.Outer(), while the rest call the plugin's method of the same name
 * with the arguments unchanged and return its result as it is. There is no state, argument check
 * or exception handling at this level: the plugin's methods test for null pointers and an open
 * store, and turn exceptions into result codes.
 */
#include "server/ItemsInterface.h"

#include "server/TagPlugin.h"

namespace mp4tag {

// Asking the outer unknown keeps one identity for the object: the same interface is found
// whichever table the host asks.
HRESULT STDMETHODCALLTYPE ItemsInterface::QueryInterface(REFIID iid, void** object) {
    return plugin.Outer()->QueryInterface(iid, object);
}

ULONG STDMETHODCALLTYPE ItemsInterface::AddRef() {
    return plugin.Outer()->AddRef();
}

// The reference is read before the count falls and no member is touched afterwards, which matters
// when this call drops the last count.
ULONG STDMETHODCALLTYPE ItemsInterface::Release() {
    return plugin.Outer()->Release();
}

int32_t STDMETHODCALLTYPE ItemsInterface::GetItem(const TagItemKey* key, uint32_t* kind,
                                                  void* buffer, uint32_t* length) {
    return plugin.GetItem(key, kind, buffer, length);
}

int32_t STDMETHODCALLTYPE ItemsInterface::SetItem(const TagItemKey* key, uint32_t kind,
                                                  const void* data, uint32_t length) {
    return plugin.SetItem(key, kind, data, length);
}

int32_t STDMETHODCALLTYPE ItemsInterface::RemoveItem(const TagItemKey* key) {
    return plugin.RemoveItem(key);
}

// The count bounds the indexes that GetItemInfo, GetItemName and GetItemBox take.
int32_t STDMETHODCALLTYPE ItemsInterface::GetItemCount(uint32_t* count) {
    return plugin.GetItemCount(count);
}

int32_t STDMETHODCALLTYPE ItemsInterface::GetItemInfo(uint32_t index, TagItemInfo* info) {
    return plugin.GetItemInfo(index, info);
}

// The plugin accepts 0 or 1 for `part` and answers TagResultInvalidData for anything higher.
int32_t STDMETHODCALLTYPE ItemsInterface::GetItemName(uint32_t index, uint32_t part,
                                                      TagChar* buffer, uint32_t* length) {
    return plugin.GetItemName(index, part, buffer, length);
}

int32_t STDMETHODCALLTYPE ItemsInterface::GetPictureCount(uint32_t* count) {
    return plugin.GetPictureCount(count);
}

int32_t STDMETHODCALLTYPE ItemsInterface::GetPicture(uint32_t index, uint32_t* kind, void* buffer,
                                                     uint32_t* length) {
    return plugin.GetPicture(index, kind, buffer, length);
}

int32_t STDMETHODCALLTYPE ItemsInterface::SetPicture(uint32_t index, uint32_t kind,
                                                     const void* data, uint32_t length) {
    return plugin.SetPicture(index, kind, data, length);
}

int32_t STDMETHODCALLTYPE ItemsInterface::RemovePicture(uint32_t index) {
    return plugin.RemovePicture(index);
}

int32_t STDMETHODCALLTYPE ItemsInterface::GetPicturePart(uint32_t index, uint32_t offset,
                                                         void* buffer, uint32_t* length) {
    return plugin.GetPicturePart(index, offset, buffer, length);
}

// The plugin sets the field to 0xFFFFFFFF first, so that value with TagResultOk means the picture
// is not the cover field.
int32_t STDMETHODCALLTYPE ItemsInterface::GetPictureField(uint32_t index, uint32_t* field) {
    return plugin.GetPictureField(index, field);
}

int32_t STDMETHODCALLTYPE ItemsInterface::GetItemValue(const TagItemKey* key, uint32_t index,
                                                       uint32_t* kind, void* buffer,
                                                       uint32_t* length) {
    return plugin.GetItemValue(key, index, kind, buffer, length);
}

int32_t STDMETHODCALLTYPE ItemsInterface::AddItemValue(const TagItemKey* key, uint32_t kind,
                                                       const void* data, uint32_t length) {
    return plugin.AddItemValue(key, kind, data, length);
}

int32_t STDMETHODCALLTYPE ItemsInterface::GetItemBox(uint32_t index, void* buffer,
                                                     uint32_t* length) {
    return plugin.GetItemBox(index, buffer, length);
}

// A null box is refused by the plugin before it looks for an open store.
int32_t STDMETHODCALLTYPE ItemsInterface::SetItemBox(const void* box, uint32_t length) {
    return plugin.SetItemBox(box, length);
}

}  // namespace mp4tag
