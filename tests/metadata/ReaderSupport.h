#pragma once

// Shared by the reader tests: a movie around an item list, and reading it back.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "mp4/boxes/MoovBox.h"
#include "mp4/boxes/Mp4File.h"
#include "mp4/io/BufferStream.h"
#include "mp4/metadata/Commit.h"
#include "mp4/metadata/Reader.h"
#include "mp4/metadata/StoredItems.h"
#include "support/BoxBuilder.h"
#include "support/MemoryStream.h"
#include "vocabulary/FieldCatalogue.h"

namespace mp4tag::test {

struct ReadOutcome {
    TagResult opened = TagResultOk;
    TagResult result = TagResultOk;
    TagItemList items;
};

inline Bytes DataOf(const TagItem& item) {
    return item.data ? Bytes(item.data.get(), item.data.get() + item.length) : Bytes();
}

// A list walked in the file gives the item table in the same walk, and a list kept in memory
// the headers of its items, from which the store makes the table (its items lending their bodies
// from listBytes): either way the same items, keys, places, shapes and children as a read of
// the table on its own gives.
inline void ExpectTheTableOfItsOwnRead(ByteStream& stream, const BoxHeader& list,
                                       const uint8_t* listBytes,
                                       const std::vector<BoxHeader>& directory,
                                       StoredItemList table) {
    if (list.size == 0) {
        EXPECT_TRUE(table.empty());
        EXPECT_TRUE(directory.empty());
        return;
    }
    if (listBytes != nullptr) {
        EXPECT_TRUE(table.empty());
        BufferStream memory(listBytes, list.BodySize());
        for (const BoxHeader& header : directory)
            table.push_back(ReadStoredItem(memory, header, list.BodyStart(), nullptr, listBytes));
    } else {
        EXPECT_TRUE(directory.empty());
    }
    StoredItemList alone;
    ASSERT_EQ(ReadStoredItems(stream, list.BodyStart(), list.End(), 0, alone), TagResultOk);
    ASSERT_EQ(table.size(), alone.size());
    for (size_t i = 0; i < table.size(); ++i) {
        SCOPED_TRACE(i);
        const StoredItem& a = *table[i];
        const StoredItem& b = *alone[i];
        EXPECT_TRUE(a.key == b.key);
        EXPECT_EQ(a.offset, b.offset);
        EXPECT_EQ(a.size, b.size);
        EXPECT_EQ(a.deferred, b.deferred);
        EXPECT_EQ(a.readable, b.readable);
        ASSERT_EQ(a.deferredValues.size(), b.deferredValues.size());
        for (size_t v = 0; v < a.deferredValues.size(); ++v) {
            EXPECT_EQ(a.deferredValues[v].indicator, b.deferredValues[v].indicator);
            EXPECT_EQ(a.deferredValues[v].length, b.deferredValues[v].length);
            EXPECT_EQ(a.deferredValues[v].at, b.deferredValues[v].at);
        }
        EXPECT_EQ(Bytes(a.Body().begin(), a.Body().end()), Bytes(b.Body().begin(), b.Body().end()));
    }
}

// The store finds the movie by its headers, reads a small list whole and decodes it in memory,
// its pictures and blobs pointing into the bytes it keeps; every reader test checks that this
// gives what the tree and a read item by item from the stream give: the same outcome, the same
// play time and the same records (field, kind, length and bytes).
inline void ExpectTheSameReadWhole(ByteStream& stream, const ReadOutcome& byItem) {
    MovieBox movie;
    const TagResult opened = FindMovie(stream, movie);
    TagItemList whole;
    std::vector<StoredValue> stored;
    std::unique_ptr<uint8_t[]> listBytes;
    BoxHeader list;
    StoredItemList table;
    ItemBodies tableBytes;
    std::vector<BoxHeader> directory;
    const TagResult result = opened == TagResultOk
                                 ? ReadItemsDeferred(stream, movie.header, whole, stored, listBytes,
                                                     list, table, tableBytes, directory)
                                 : opened;
    EXPECT_EQ(opened, byItem.opened);
    EXPECT_EQ(result, byItem.result);
    if (opened == TagResultOk) {
        std::unique_ptr<Mp4File> tree;
        ASSERT_EQ(Mp4File::Open(stream, tree), TagResultOk);
        EXPECT_EQ(movie.durationMs, tree->DurationMs());
        EXPECT_EQ(movie.header.offset, tree->Moov()->Offset());
    }
    ExpectTheTableOfItsOwnRead(stream, list, listBytes.get(), directory, std::move(table));
    if (!stored.empty())
        return;  // a large picture left in the file: its record has no bytes
    ASSERT_EQ(whole.size(), byItem.items.size());
    for (size_t i = 0; i < whole.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(whole[i]->field, byItem.items[i]->field);
        EXPECT_EQ(whole[i]->kind, byItem.items[i]->kind);
        EXPECT_EQ(whole[i]->descFlag, byItem.items[i]->descFlag);
        EXPECT_EQ(whole[i]->length, byItem.items[i]->length);
        EXPECT_EQ(DataOf(*whole[i]), DataOf(*byItem.items[i]));
    }
}

inline ReadOutcome ReadThrough(ByteStream& stream) {
    ReadOutcome out;
    {
        std::unique_ptr<Mp4File> file;
        out.opened = Mp4File::Open(stream, file);
        out.result = file != nullptr ? ReadItems(*file, out.items) : out.opened;
    }
    ExpectTheSameReadWhole(stream, out);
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

inline std::string Copyright(const char* letters) {
    return std::string("\xA9") + letters;
}

}  // namespace mp4tag::test
