#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "vocabulary/FieldCatalogue.h"

namespace mp4tag {

// The bytes of a record's value, owned like the std::unique_ptr<uint8_t[]> it stands for. A
// short value (most texts, every number) is kept inside the object, so that reading a file
// allocates no buffer per item; a move copies those bytes along. A value may also be lent:
// bytes its owner keeps for longer than the record (the item list a store holds), which the
// record only points to.
class ValueBytes final {
  public:
    static constexpr uint32_t kInlineBytes = 48;

    ValueBytes() = default;
    ValueBytes(std::nullptr_t) {}
    ValueBytes(std::unique_ptr<uint8_t[]> bytes) : heap(std::move(bytes)) {}
    ValueBytes(ValueBytes&& other) noexcept { Take(other); }
    ValueBytes& operator=(ValueBytes&& other) noexcept {
        if (this != &other)
            Take(other);
        return *this;
    }
    ValueBytes& operator=(std::unique_ptr<uint8_t[]> bytes) noexcept {
        reset();
        heap = std::move(bytes);
        return *this;
    }
    ValueBytes& operator=(std::nullptr_t) noexcept {
        reset();
        return *this;
    }
    // Bytes that stay where they are for as long as the record reads them.
    static ValueBytes Lent(const uint8_t* bytes) {
        ValueBytes value;
        value.lent = bytes;
        return value;
    }

    // Room for length bytes (at least one), inside the object when they fit; none without
    // memory, and then the object holds nothing.
    uint8_t* Allocate(uint32_t length);
    uint8_t* get() const {
        if (inlineLength != 0)
            return const_cast<uint8_t*>(inlineBytes);
        return lent != nullptr ? const_cast<uint8_t*>(lent) : heap.get();
    }
    void reset(uint8_t* bytes = nullptr) noexcept {
        heap.reset(bytes);
        lent = nullptr;
        inlineLength = 0;
    }
    explicit operator bool() const { return get() != nullptr; }
    friend bool operator==(const ValueBytes& value, std::nullptr_t) { return !value; }

  private:
    void Take(ValueBytes& other) noexcept {
        heap = std::move(other.heap);
        lent = other.lent;
        inlineLength = other.inlineLength;
        if (inlineLength != 0)
            std::memcpy(inlineBytes, other.inlineBytes, inlineLength);
        other.lent = nullptr;
        other.inlineLength = 0;
    }

    std::unique_ptr<uint8_t[]> heap;
    const uint8_t* lent = nullptr;
    uint32_t inlineLength = 0;  // bytes held inline; 0 when none are
    uint8_t inlineBytes[kInlineBytes];
};

// One value of one field. A record has a value when data is present and length is not 0;
// a record without a value asks the writer to remove the field from the file.
struct TagItem {
    int32_t marker = 1;
    FieldId field = FieldAlbum;
    DataKind kind = DataKindText;
    uint32_t length = 0;
    ValueBytes data;
    uint8_t descFlag = 0;

    bool HasValue() const { return data != nullptr && length != 0; }
    // The value's bytes; none without a value.
    std::span<const uint8_t> Bytes() const {
        return HasValue() ? std::span<const uint8_t>(data.get(), length)
                          : std::span<const uint8_t>();
    }
};

using TagItemList = std::vector<std::unique_ptr<TagItem>>;

}  // namespace mp4tag
