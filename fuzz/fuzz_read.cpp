// Opens arbitrary bytes as a file and reads every field the host can ask for.

#include <cstdint>
#include <vector>

#include "FuzzSupport.h"
#include "server/HostBuffers.h"
#include "tags/TagStore.h"

using namespace mp4tag;

namespace {

// Every item of the item table and every picture, as a host lists them.
void ReadItemTable(TagStore& store) {
    uint32_t count = 0;
    if (store.ItemCount(count) != TagResultOk)
        return;
    for (uint32_t i = 0; i < count; ++i) {
        const StoredItem* item = nullptr;
        std::u16string name;
        // An item whose entry or name cannot be had is skipped, and the walk goes on with the next
        // index.
        if (store.ItemAt(i, item) != TagResultOk || store.ItemName(i, 1, name) != TagResultOk)
            continue;
        uint32_t kind = 0;
        uint32_t length = 0;
        if (GetItemForHost(store, item->key, &kind, nullptr, &length) != TagResultOk)
            continue;
        // The spare byte keeps data() non-null for an empty value, so the second call still gets a
        // real buffer; length itself stays as the first call reported it.
        std::vector<uint8_t> buffer(length + 1);
        GetItemForHost(store, item->key, &kind, buffer.data(), &length);
    }
    uint32_t pictures = 0;
    if (store.PictureCount(pictures) != TagResultOk)
        return;
    // Pictures are asked only for kind and length; no bytes are copied.
    for (uint32_t i = 0; i < pictures; ++i) {
        uint32_t kind = 0;
        uint32_t length = 0;
        GetPictureForHost(store, i, &kind, nullptr, &length);
    }
}

}  // namespace

// Results are ignored throughout, since a refused read is a normal outcome for arbitrary bytes;
// only a crash or a sanitizer report counts as a finding.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz::ScratchFile file;
    file.Write(data, size);
    std::unique_ptr<TagStore> store;
    if (TagStore::Open(file.Path16().c_str(), store) != TagResultOk)
        return 0;
    // Runs over the gaps in the numbering and two numbers past FieldComposer (22), so the refusal
    // of unknown fields is exercised too.
    for (uint32_t field = 0; field <= 24; ++field) {
        uint32_t kind = 0;
        uint32_t length = 0;
        if (field == FieldLyrics) {
            LyricsPair pair = {nullptr, 0, nullptr, 0};
            GetFieldForHost(*store, field, &kind, &pair, &length);
            // Lengths are in bytes: 7 bytes give 7 / 2 + 1 = 4 units, enough for an odd length,
            // and an empty half still gets one unit.
            std::vector<char16_t> desc(pair.descLength / 2 + 1), lyrics(pair.lyricsLength / 2 + 1);
            pair.descText = desc.data();
            pair.lyricsText = lyrics.data();
            length = sizeof(pair);
            GetFieldForHost(*store, field, &kind, &pair, &length);
            continue;
        }
        if (GetFieldForHost(*store, field, &kind, nullptr, &length) != TagResultOk)
            continue;
        std::vector<uint8_t> buffer(length + 1);
        GetFieldForHost(*store, field, &kind, buffer.data(), &length);
    }
    ReadItemTable(*store);
    return 0;
}
