#pragma once

// Shared by the tag store tests: files built from item boxes, and text helpers.

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "server/HostBuffers.h"
#include "support/BoxBuilder.h"
#include "support/TempFile.h"
#include "tags/TagStore.h"

namespace mp4tag::test {

inline std::string Copyright(const char* letters) {
    return std::string("\xA9") + letters;
}

// ftyp, a movie of 5 seconds with the given item boxes, and some media data.
inline Bytes FileWithItems(std::vector<Box> items) {
    return Build({Box("ftyp", Str("M4A ")),
                  Box("moov", {}, {Mvhd(1000, 5000), Udta(std::move(items), 512)}),
                  Box("mdat", Zeros(64))});
}

// The bytes at the first chunk offset of the file's first stco, as long as `media`: the media
// where the offset table points at it (empty when the offset points past the file).
inline Bytes ChunkOf(const Bytes& file, const Bytes& media) {
    const std::string stco = "stco";
    const auto at = std::search(file.begin(), file.end(), stco.begin(), stco.end());
    if (at == file.end() || size_t(file.end() - at) < 16)
        return {};
    const uint32_t offset = U32At(file, size_t(at - file.begin()) + 12);
    if (offset > file.size() || media.size() > file.size() - offset)
        return {};
    return Bytes(file.begin() + offset, file.begin() + offset + media.size());
}

// A store loaded from a temporary file; the file lives as long as the fixture.
struct LoadedStore {
    explicit LoadedStore(const Bytes& bytes) : file(bytes) {
        const std::u16string path = file.Path16();
        result = TagStore::Open(path.c_str(), store);
    }
    TempFile file;
    TagResult result = TagResultIoError;
    std::unique_ptr<TagStore> store;
};

inline Bytes BytesOf(const std::u16string& text) {
    Bytes out(text.size() * 2);
    std::memcpy(out.data(), text.data(), out.size());
    return out;
}

inline uint32_t ByteLength(const std::u16string& text) {
    return uint32_t(text.size() * 2);
}

// The value of a field as the host would get it: result, kind and bytes.
struct Answer {
    TagResult result = TagResultOk;
    uint32_t kind = 0;
    Bytes bytes;
};

inline Answer Get(TagStore& store, uint32_t field) {
    Answer answer;
    uint32_t length = 0;
    answer.result = GetFieldForHost(store, field, &answer.kind, nullptr, &length);
    if (answer.result != TagResultOk)
        return answer;
    answer.bytes.resize(length);
    answer.result = GetFieldForHost(store, field, &answer.kind, answer.bytes.data(), &length);
    answer.bytes.resize(length);
    return answer;
}

inline std::u16string TextOf(const Answer& answer) {
    std::u16string text(answer.bytes.size() / 2, u'\0');
    std::memcpy(text.data(), answer.bytes.data(), text.size() * 2);
    return text;
}

inline TagResult SetText(TagStore& store, uint32_t field, const std::u16string& text) {
    return SetFieldFromHost(store, field, DataKindText, text.data(), ByteLength(text));
}

}  // namespace mp4tag::test
