#pragma once

// Helpers for the item writer and commit tests: records, small files with a sound track, a
// box finder over file bytes, and runs of the commit chain over memory.

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "mp4/boxes/Mp4File.h"
#include "mp4/metadata/Commit.h"
#include "mp4/metadata/Reader.h"
#include "support/BoxBuilder.h"
#include "support/MemoryStream.h"
#include "vocabulary/FieldCatalogue.h"

namespace mp4tag::test {

inline std::unique_ptr<TagItem> Record(FieldId field, DataKind kind, const Bytes& data,
                                       uint8_t descFlag = 0) {
    auto item = std::make_unique<TagItem>();
    item->field = field;
    item->kind = kind;
    item->descFlag = descFlag;
    item->length = static_cast<uint32_t>(data.size());
    if (!data.empty())
        std::memcpy(item->data.Allocate(item->length), data.data(), data.size());
    return item;
}

// UTF-16 text in the machine's byte order, as the host passes it.
inline Bytes Utf16(const std::u16string& text) {
    Bytes out(text.size() * 2);
    std::memcpy(out.data(), text.data(), out.size());
    return out;
}

inline std::unique_ptr<TagItem> Text(FieldId field, const std::u16string& text,
                                     uint8_t descFlag = 0) {
    return Record(field, DataKindText, Utf16(text), descFlag);
}

inline std::unique_ptr<TagItem> Number(FieldId field, uint16_t value) {
    Bytes data(2);
    std::memcpy(data.data(), &value, 2);
    return Record(field, DataKindInteger, data);
}

inline std::unique_ptr<TagItem> Cleared(FieldId field, uint8_t descFlag = 0) {
    return Record(field, DataKindText, {}, descFlag);
}

template <typename... Items>
TagItemList List(Items... items) {
    TagItemList list;
    (list.push_back(std::move(items)), ...);
    return list;
}

// The item type ©xyz.
inline std::string C(const std::string& three) {
    return "\xA9" + three;
}

// A box found in file bytes.
struct Found {
    uint64_t offset = 0;
    uint64_t size = 0;
    std::string type;
    uint64_t End() const { return offset + size; }
};

// The children of the box body [from, to) with 8-byte headers.
inline std::vector<Found> Children(const Bytes& bytes, uint64_t from, uint64_t to) {
    std::vector<Found> out;
    while (from + 8 <= to) {
        Found f;
        f.offset = from;
        f.size = U32At(bytes, from);
        f.type.assign(bytes.begin() + from + 4, bytes.begin() + from + 8);
        if (f.size < 8 || f.size > to - from)
            break;
        out.push_back(f);
        from += f.size;
    }
    return out;
}

// Looks up a dotted path from the top level ("moov.udta.meta.ilst"); a meta's children start
// after its version and flags.
inline std::optional<Found> FindBox(const Bytes& bytes, const std::string& path) {
    uint64_t from = 0;
    uint64_t to = bytes.size();
    std::optional<Found> current;
    size_t start = 0;
    while (start < path.size()) {
        const size_t dot = path.find('.', start);
        const std::string type =
            path.substr(start, dot == std::string::npos ? path.npos : dot - start);
        current.reset();
        for (const Found& child : Children(bytes, from, to)) {
            if (child.type == type) {
                current = child;
                break;
            }
        }
        if (!current)
            return std::nullopt;
        from = current->offset + 8 + (type == "meta" ? 4 : 0);
        to = current->End();
        if (dot == std::string::npos)
            break;
        start = dot + 1;
    }
    return current;
}

inline std::vector<Found> IlstChildren(const Bytes& bytes) {
    auto ilst = FindBox(bytes, "moov.udta.meta.ilst");
    if (!ilst)
        return {};
    return Children(bytes, ilst->offset + 8, ilst->End());
}

inline uint32_t SizeOf(const Bytes& bytes, const std::string& path) {
    auto box = FindBox(bytes, path);
    return box ? static_cast<uint32_t>(box->size) : 0;
}

// A movie with one sound track whose single chunk lies in the mdat behind the moov.
// mdatPayload is the media; the chunk offset points at its first byte.
inline Bytes MovieFile(const std::vector<Box>& moovTail,
                       const Bytes& mdatPayload = Str("MEDIA-BYTES")) {
    const Box ftyp("ftyp", Cat({Str("M4A "), U32(0)}));
    auto build = [&](uint32_t chunk) {
        std::vector<Box> moovChildren = {Mvhd(1000, 5000), Trak("soun", {chunk})};
        moovChildren.insert(moovChildren.end(), moovTail.begin(), moovTail.end());
        return Build({ftyp, Box("moov", {}, moovChildren), Box("mdat", mdatPayload)});
    };
    const Bytes first = build(0);
    const uint32_t chunk = static_cast<uint32_t>(first.size() - mdatPayload.size());
    return build(chunk);
}

// The same movie with the media in front of the moov.
inline Bytes MovieFileMoovLast(const std::vector<Box>& moovTail) {
    const Box ftyp("ftyp", Cat({Str("M4A "), U32(0)}));
    const Bytes media = Str("MEDIA-BYTES");
    const uint32_t chunk = 16 + 8;  // behind ftyp (16 bytes) and the mdat header
    std::vector<Box> moovChildren = {Mvhd(1000, 5000), Trak("soun", {chunk})};
    moovChildren.insert(moovChildren.end(), moovTail.begin(), moovTail.end());
    return Build({ftyp, Box("mdat", media), Box("moov", {}, moovChildren)});
}

// The first chunk offset of the first track, and the bytes it points at.
inline uint32_t FirstChunkOffset(const Bytes& bytes) {
    auto stco = FindBox(bytes, "moov.trak.mdia.minf.stbl.stco");
    return stco ? U32At(bytes, stco->offset + 16) : 0;
}

inline std::string MediaAtChunk(const Bytes& bytes, size_t length = 11) {
    const uint32_t at = FirstChunkOffset(bytes);
    if (at + length > bytes.size())
        return {};
    return std::string(bytes.begin() + at, bytes.begin() + at + length);
}

// Runs the commit chain straight over memory (no pending view).
inline TagResult WriteInMemory(Bytes& bytes, const TagItemList& items) {
    MemoryStream stream(bytes);
    TagResult result = TagResultOk;
    {
        std::unique_ptr<Mp4File> file;
        result = Mp4File::Open(stream, file);
        if (result != TagResultOk)
            return result;
        result = WriteItems(*file, items);
    }
    bytes = stream.Bytes();
    return result;
}

// The all-or-nothing commit over memory.
inline TagResult CommitInMemory(Bytes& bytes, const TagItemList& items, uint32_t chunkSize = 64) {
    MemoryStream stream(bytes);
    CommitOptions options;
    options.chunkSize = chunkSize;
    const TagResult result = CommitItems(stream, items, options);
    bytes = stream.Bytes();
    return result;
}

inline TagItemList ReadAll(const Bytes& bytes) {
    MemoryStream stream(bytes);
    TagItemList items;
    TagResult result = TagResultOk;
    std::unique_ptr<Mp4File> file;
    result = Mp4File::Open(stream, file);
    if (result == TagResultOk)
        ReadItems(*file, items);
    return items;
}

inline const TagItem* FirstOf(const TagItemList& items, FieldId field, uint8_t descFlag = 0) {
    for (const auto& item : items)
        if (item->field == field && item->descFlag == descFlag)
            return item.get();
    return nullptr;
}

inline size_t CountOf(const TagItemList& items, FieldId field) {
    size_t n = 0;
    for (const auto& item : items)
        n += item->field == field ? 1 : 0;
    return n;
}

inline std::u16string TextOf(const TagItem* item) {
    if (item == nullptr || item->kind != DataKindText)
        return u"<none>";
    std::u16string out(item->length / 2, u'\0');
    std::memcpy(out.data(), item->data.get(), out.size() * 2);
    while (!out.empty() && out.back() == u'\0')
        out.pop_back();
    return out;
}

inline uint16_t NumberOf(const TagItem* item) {
    uint16_t v = 0;
    if (item != nullptr && item->length >= 2)
        std::memcpy(&v, item->data.get(), 2);
    return v;
}

}  // namespace mp4tag::test
