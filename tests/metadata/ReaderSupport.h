#pragma once

// Shared by the reader tests: a movie around an item list, and reading it back.

#include <cstring>
#include <string>
#include <vector>

#include "mp4/boxes/Mp4File.h"
#include "mp4/metadata/Commit.h"
#include "mp4/metadata/Reader.h"
#include "support/BoxBuilder.h"
#include "support/MemoryStream.h"
#include "vocabulary/FieldCatalogue.h"

namespace mp4tag::test {

struct ReadOutcome {
    TagResult opened = TagResultOk;
    TagResult result = TagResultOk;
    TagItemList items;
};

inline ReadOutcome ReadThrough(ByteStream& stream) {
    ReadOutcome out;
    Mp4File file(stream, out.opened);
    out.result = ReadItems(file, out.items);
    return out;
}

inline ReadOutcome ReadBytes(const Bytes& bytes) {
    MemoryStream stream(bytes);
    return ReadThrough(stream);
}

// ftyp, then a movie of 5 seconds whose udta holds the given boxes.
inline Bytes MovieWith(std::vector<Box> udtaChildren) {
    std::vector<Box> moovChildren = {Mvhd(1000, 5000)};
    if (!udtaChildren.empty())
        moovChildren.push_back(Box("udta", {}, std::move(udtaChildren)));
    return Build({Box("ftyp", Str("M4A ")), Box("moov", {}, std::move(moovChildren))});
}

// ftyp, then a movie of 5 seconds whose item list holds the given item boxes.
inline Bytes MovieWithItems(std::vector<Box> items) {
    return Build(
        {Box("ftyp", Str("M4A ")), Box("moov", {}, {Mvhd(1000, 5000), Udta(std::move(items))})});
}

inline Bytes Utf16(const std::u16string& text) {
    Bytes out(text.size() * 2);
    std::memcpy(out.data(), text.data(), out.size());
    return out;
}

inline Bytes NativeU16(uint16_t value) {
    Bytes out(2);
    std::memcpy(out.data(), &value, 2);
    return out;
}

inline Bytes DataOf(const TagItem& item) {
    return item.data ? Bytes(item.data.get(), item.data.get() + item.length) : Bytes();
}

inline std::string Copyright(const char* letters) {
    return std::string("\xA9") + letters;
}

}  // namespace mp4tag::test
