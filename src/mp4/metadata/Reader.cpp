// Turns the item list (moov > udta > meta > ilst) into TagItem records.

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "mp4/boxes/IlstAtom.h"
#include "mp4/boxes/MetaAtom.h"
#include "mp4/boxes/MoovAtom.h"
#include "mp4/boxes/Mp4File.h"
#include "mp4/boxes/UdtaAtom.h"
#include "mp4/io/ByteStream.h"
#include "mp4/metadata/ItemPayload.h"
#include "platform/Text.h"

namespace mp4tag {

namespace {

// What the data box of one item says, after its header has been checked.
struct Payload {
    uint64_t position = 0;  // first payload byte in the file
    uint32_t length = 0;    // payload bytes, all inside the item box and the stream
    uint32_t typeIndicator = 0;
};

bool IsDataType(const uint8_t (&type)[4]) {
    static const char kData[] = "data";
    for (int i = 0; i < 4; ++i) {
        const uint8_t lower = (type[i] >= 'A' && type[i] <= 'Z') ? type[i] + ('a' - 'A') : type[i];
        if (lower != static_cast<uint8_t>(kData[i]))
            return false;
    }
    return true;
}

// Reads and checks the data box header of the item box. False when the item is to be passed
// over: the header cannot be read, it is no data box, it holds no payload (a size below 16), or
// it claims bytes beyond its item box or beyond the end of the stream.
bool ReadPayloadHeader(const Atom& item, ByteStream& stream, Payload& payload) {
    const uint64_t start = item.Offset();
    if (item.Size() < kItemHeaderBytes)
        return false;
    const uint64_t room = item.Size() - kItemHeaderBytes;
    int32_t err = 0;
    stream.SetPosition(static_cast<int64_t>(start + kItemHeaderBytes), err);
    const uint32_t dataSize = stream.ReadU32(err);
    uint8_t type[4] = {};
    stream.Read(type, sizeof(type), err);
    if (err != 0 || !IsDataType(type))
        return false;
    if (dataSize < kDataHeaderBytes || dataSize > room)
        return false;
    stream.ReadU8(err);
    payload.typeIndicator = stream.ReadU24(err);
    if (err != 0)
        return false;
    payload.position = start + kItemHeaderBytes + kDataHeaderBytes;
    payload.length = dataSize - kDataHeaderBytes;
    const int64_t streamSize = stream.GetSize();
    if (streamSize < 0 || payload.position > static_cast<uint64_t>(streamSize) ||
        payload.length > static_cast<uint64_t>(streamSize) - payload.position) {
        return false;
    }
    stream.SetPosition(static_cast<int64_t>(payload.position), err);
    return err == 0;
}

// The payload bytes, or none when they cannot be had.
std::unique_ptr<uint8_t[]> ReadBytes(ByteStream& stream, uint32_t count) {
    std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[count]);
    if (!bytes)
        return nullptr;
    int32_t err = 0;
    stream.Read(bytes.get(), count, err);
    if (err != 0)
        return nullptr;
    return bytes;
}

std::unique_ptr<TagItem> NewItem(const ReadRule& rule, DataKind kind) {
    std::unique_ptr<TagItem> item(new (std::nothrow) TagItem);
    if (!item)
        return nullptr;
    item->marker = 1;
    item->field = rule.field;
    item->kind = kind;
    item->descFlag = rule.descFlag;
    return item;
}

// UTF-16 units converted from 8-bit text in the code page, or none when there are none.
std::unique_ptr<TagItem> WideTextItem(const ReadRule& rule, platform::CodePage codePage,
                                      const char* text, int textLength) {
    const int units = platform::MultiByteToWide(codePage, text, textLength, nullptr, 0);
    if (units <= 0)
        return nullptr;
    const size_t bytes = static_cast<size_t>(units) * sizeof(char16_t);
    if (bytes > UINT32_MAX)
        return nullptr;
    std::unique_ptr<uint8_t[]> wide(new (std::nothrow) uint8_t[bytes]);
    if (!wide)
        return nullptr;
    std::memset(wide.get(), 0, bytes);
    const int written = platform::MultiByteToWide(codePage, text, textLength,
                                                  reinterpret_cast<char16_t*>(wide.get()), units);
    if (written <= 0)
        return nullptr;
    std::unique_ptr<TagItem> item = NewItem(rule, DataKindText);
    if (!item)
        return nullptr;
    item->length = static_cast<uint32_t>(written) * sizeof(char16_t);
    item->data = std::move(wide);
    return item;
}

std::unique_ptr<TagItem> IntegerItem(const ReadRule& rule, uint16_t value) {
    std::unique_ptr<uint8_t[]> data(new (std::nothrow) uint8_t[sizeof(value)]);
    if (!data)
        return nullptr;
    std::memcpy(data.get(), &value, sizeof(value));
    std::unique_ptr<TagItem> item = NewItem(rule, DataKindInteger);
    if (!item)
        return nullptr;
    item->length = sizeof(value);
    item->data = std::move(data);
    return item;
}

std::unique_ptr<TagItem> ReadText(const ReadRule& rule, ByteStream& stream,
                                  const Payload& payload) {
    if (payload.length == 0 || payload.length > static_cast<uint32_t>(INT32_MAX))
        return nullptr;
    std::unique_ptr<uint8_t[]> bytes = ReadBytes(stream, payload.length);
    if (!bytes)
        return nullptr;
    return WideTextItem(rule, platform::CodePageUtf8, reinterpret_cast<const char*>(bytes.get()),
                        static_cast<int>(payload.length));
}

std::unique_ptr<TagItem> ReadTableIndex(const ReadRule& rule, ByteStream& stream,
                                        const Payload& payload) {
    if (payload.length < sizeof(uint16_t))
        return nullptr;
    int32_t err = 0;
    const uint16_t index = stream.ReadU16(err);
    if (err != 0)
        return nullptr;
    const char* name = NameForIndex(index, rule.field);
    if (name == nullptr)
        return nullptr;
    // The name is taken with its terminating zero.
    return WideTextItem(rule, platform::CodePageAnsi, name, -1);
}

std::unique_ptr<TagItem> ReadTrackNumber(const ReadRule& rule, ByteStream& stream,
                                         const Payload& payload) {
    if (payload.length < 4 * sizeof(uint16_t))
        return nullptr;
    int32_t err = 0;
    uint16_t values[4] = {};
    for (uint16_t& value : values)
        value = stream.ReadU16(err);
    if (err != 0)
        return nullptr;
    return IntegerItem(rule, values[1]);
}

std::unique_ptr<TagItem> ReadInteger16(const ReadRule& rule, ByteStream& stream,
                                       const Payload& payload) {
    if (payload.length < sizeof(uint16_t))
        return nullptr;
    int32_t err = 0;
    const uint16_t value = stream.ReadU16(err);
    if (err != 0)
        return nullptr;
    return IntegerItem(rule, value);
}

std::unique_ptr<TagItem> ReadBlob(const ReadRule& rule, ByteStream& stream,
                                  const Payload& payload) {
    const DataKind kind = payload.typeIndicator == kIndicatorJpeg  ? DataKindJpeg
                          : payload.typeIndicator == kIndicatorPng ? DataKindPng
                                                                   : DataKindBinary;
    std::unique_ptr<TagItem> item = NewItem(rule, kind);
    if (!item || payload.length == 0)
        return item;
    item->data = ReadBytes(stream, payload.length);
    if (!item->data)
        return nullptr;
    item->length = payload.length;
    return item;
}

// One record for the item box, or none when the item is dropped or passed over.
std::unique_ptr<TagItem> ReadItem(const Atom& box, ByteStream& stream) {
    const ReadRule* rule = FindReadRule(box.Type());
    if (rule == nullptr)
        return nullptr;
    Payload payload;
    if (!ReadPayloadHeader(box, stream, payload))
        return nullptr;
    switch (rule->path) {
        case ReadPathText:
            return ReadText(*rule, stream, payload);
        case ReadPathTableIndex:
            return ReadTableIndex(*rule, stream, payload);
        case ReadPathTrackNumber:
            return ReadTrackNumber(*rule, stream, payload);
        case ReadPathInteger16:
            return ReadInteger16(*rule, stream, payload);
        case ReadPathBlob:
            return ReadBlob(*rule, stream, payload);
    }
    return nullptr;
}

}  // namespace

TagResult Mp4File::ReadItems(TagItemList& items) {
    if (moov == nullptr)
        return TagResultNotMp4;
    return moov->ReadItems(items);
}

TagResult MoovAtom::ReadItems(TagItemList& items) {
    auto* box = dynamic_cast<UdtaAtom*>(Udta());
    if (box == nullptr)
        return TagResultOk;
    return box->ReadItems(items);
}

TagResult UdtaAtom::ReadItems(TagItemList& items) {
    auto* meta = dynamic_cast<MetaAtom*>(FindPath("meta"));
    if (meta == nullptr)
        return TagResultOk;
    return meta->ReadItems(items);
}

TagResult MetaAtom::ReadItems(TagItemList& items) {
    for (Atom* child = FirstChild(kChildSkip); child != nullptr; child = child->NextSibling()) {
        if (child->Type() != FourCC("ilst"))
            continue;
        auto* list = dynamic_cast<IlstAtom*>(child);
        return list != nullptr ? list->ReadItems(items) : TagResultOk;
    }
    return TagResultOk;
}

// A problem inside one item drops that item only; the records that could be read are kept.
TagResult IlstAtom::ReadItems(TagItemList& items) {
    ByteStream* stream = Stream();
    if (stream == nullptr)
        return TagResultIoError;
    int32_t err = 0;
    stream->SetPosition(static_cast<int64_t>(Offset() + HeaderSize()), err);
    if (err != 0)
        return TagResultIoError;
    for (Atom* child = FirstChild(0); child != nullptr; child = child->NextSibling()) {
        std::unique_ptr<TagItem> item = ReadItem(*child, *stream);
        if (item)
            items.push_back(std::move(item));
    }
    return TagResultOk;
}

}  // namespace mp4tag
