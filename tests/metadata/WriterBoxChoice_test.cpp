// Which box a record lands on (primary type before alternative, the first of two records),
// the FindItem answers, type indicators of general updates, and bytes a resized item keeps.

#include <gtest/gtest.h>

#include "WriterSupport.h"
#include "mp4/boxes/MetaBox.h"
#include "mp4/boxes/MoovBox.h"
#include "mp4/metadata/FreeSpace.h"
#include "mp4/metadata/ItemWriter.h"
#include "support/FaultStream.h"

namespace mp4tag::test {
namespace {

Bytes FileWithItems(std::vector<Box> items, uint32_t freeSize = 2048) {
    return MovieFile({Udta(std::move(items), freeSize)});
}

std::vector<std::string> TypesOf(const Bytes& file) {
    std::vector<std::string> types;
    for (const Found& f : IlstChildren(file))
        types.push_back(f.type);
    return types;
}

Bytes ItemBytesAt(const Bytes& file, size_t index) {
    const Found f = IlstChildren(file).at(index);
    return Bytes(file.begin() + f.offset, file.begin() + f.End());
}

std::unique_ptr<TagItem> AsText(std::unique_ptr<TagItem> record) {
    record->kind = DataKindText;
    return record;
}

// The tree of a file in memory, with its item list and a writer on it.
class IlstTree {
  public:
    explicit IlstTree(const Bytes& bytes) : stream(bytes) {
        result = Mp4File::Open(stream, file);
        EXPECT_EQ(result, TagResultOk);
        meta = static_cast<MetaBox*>(file->Moov()->Udta()->FindPath("meta"));
        for (mp4tag::Box* child = meta->FirstChild(meta->ChildSkip()); child != nullptr;
             child = child->NextSibling())
            if (child->Type() == FourCC("ilst"))
                ilst = child;
        EXPECT_NE(ilst, nullptr);
        space = std::make_unique<FreeSpace>(*meta);
        writer = std::make_unique<ItemListWriter>(*ilst, *space, 1);
    }
    MemoryStream stream;
    TagResult result = TagResultOk;
    std::unique_ptr<Mp4File> file;
    MetaBox* meta = nullptr;
    mp4tag::Box* ilst = nullptr;
    std::unique_ptr<FreeSpace> space;
    std::unique_ptr<ItemListWriter> writer;
};

TEST(WriterBoxChoice, FindItemAnswers) {
    IlstTree tree(FileWithItems({Item(C("nam"), 1, Str("a")), Item(C("ART"), 1, Str("b")),
                                 Item(C("nam"), 1, Str("c")), Item(C("day"), 1, Str("d"))}));
    EXPECT_EQ(tree.writer->FindItem(0), nullptr);
    // The first box of the type, not a later one.
    EXPECT_EQ(tree.writer->FindItem(FourCC("\xA9nam")), tree.ilst->FirstChild(0));
    EXPECT_EQ(tree.writer->FindItem(FourCC("covr")), nullptr);

    IlstTree empty(FileWithItems({}));
    EXPECT_EQ(empty.writer->FindItem(FourCC("\xA9nam")), nullptr);
}

// With boxes of both types in the file, the primary one is written and the alternative one
// goes: the written box keeps its place behind the middle item.
TEST(WriterBoxChoice, PrimaryTypeIsTakenBeforeTheAlternative) {
    struct Case {
        const char* name;
        std::string alternative;
        std::string primary;
        std::unique_ptr<TagItem> (*make)();
        Bytes alternativePayload;
        Bytes primaryPayload;
        Bytes written;  // payload of the primary box afterwards
    };
    const Bytes track = Cat({U16(0), U16(3), U16(0), U16(1)});
    const Case cases[] = {
        {"album", C("ALB"), C("alb"), [] { return Text(FieldAlbum, u"New"); }, Str("one"),
         Str("two"), Str("New")},
        {"title", C("NAM"), C("nam"), [] { return Text(FieldTitle, u"New"); }, Str("one"),
         Str("two"), Str("New")},
        {"artist", C("art"), C("ART"), [] { return Text(FieldArtist, u"New"); }, Str("one"),
         Str("two"), Str("New")},
        {"track number", C("trk"), "trkn", [] { return Number(FieldTrackNumber, 8); }, track, track,
         Cat({U16(0), U16(8), U16(0), U16(1)})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes file =
            FileWithItems({Item(c.alternative, 1, c.alternativePayload),
                           Item(C("day"), 1, Str("2001")), Item(c.primary, 1, c.primaryPayload)});
        ASSERT_EQ(WriteInMemory(file, List(c.make())), TagResultOk);
        EXPECT_EQ(TypesOf(file), (std::vector<std::string>{C("day"), c.primary}));
        const Bytes item = ItemBytesAt(file, 1);
        EXPECT_EQ(Bytes(item.begin() + 24, item.end()), c.written);
    }
}

// A box found under the alternative type is written under the primary one, also when the
// value read from it is committed unchanged; no second box of the field appears.
TEST(WriterBoxChoice, UnchangedValueInAnAlternativeBoxIsRenamed) {
    struct Case {
        std::string alternative;
        std::string primary;
        FieldId field;
    };
    const Case cases[] = {{C("ALB"), C("alb"), FieldAlbum},
                          {C("NAM"), C("nam"), FieldTitle},
                          {C("art"), C("ART"), FieldArtist}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.primary);
        Bytes file =
            FileWithItems({Item(c.alternative, 1, Str("kept")), Item(C("day"), 1, Str("1"))});
        Bytes expected = file;
        std::copy_n(c.primary.begin(), 4, expected.begin() + IlstChildren(file).at(0).offset + 4);
        const TagItemList read = ReadAll(file);
        ASSERT_EQ(CountOf(read, c.field), 1u);
        ASSERT_EQ(WriteInMemory(file, read), TagResultOk);
        EXPECT_EQ(file, expected);
    }
}

// The new genre box is written first and the other genre box deleted after it: the free box
// shows the order. Inserting gnre (26 bytes) into 270 bytes leaves 244, which makes a
// 2048-byte box; deleting ©gen (30 bytes) then merges into it.
TEST(WriterBoxChoice, GenreBoxIsWrittenBeforeTheOtherIsDeleted) {
    Bytes file =
        FileWithItems({Item(C("gen"), 1, Str("Bluesy")), Item(C("nam"), 1, Str("t"))}, 270);
    const Bytes before = file;
    ASSERT_EQ(WriteInMemory(file, List(Text(FieldGenre, u"Blues"))), TagResultOk);
    EXPECT_EQ(TypesOf(file), (std::vector<std::string>{C("nam"), "gnre"}));
    EXPECT_EQ(file.size(), before.size() + 2048 - 244);
    auto ilst = FindBox(file, "moov.udta.meta.ilst");
    ASSERT_TRUE(ilst);
    EXPECT_EQ(Bytes(file.begin() + ilst->End(), file.begin() + ilst->End() + 8),
              Cat({U32(2048 + 30), Str("free")}));
}

// The tag store shows the first record of a field; only that one reaches the file.
TEST(WriterBoxChoice, FirstOfTwoRecordsOfAFieldIsWritten) {
    struct Case {
        const char* name;
        std::vector<Box> items;
    };
    const Case cases[] = {{"no box yet", {}},
                          {"a box to update", {Item(C("nam"), 1, Str("old title"))}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes file = FileWithItems(c.items);
        ASSERT_EQ(WriteInMemory(file, List(Text(FieldTitle, u"first"), Text(FieldTitle, u"second"),
                                           Cleared(FieldTitle))),
                  TagResultOk);
        const TagItemList read = ReadAll(file);
        EXPECT_EQ(CountOf(read, FieldTitle), 1u);
        EXPECT_EQ(TextOf(FirstOf(read, FieldTitle)), u"first");
    }
}

// The general update path: pictures and text get their label, other kinds and the numeric
// items keep the stored one, tempo always gets 21. Short stored numbers come this way.
TEST(WriterBoxChoice, GeneralUpdateIndicators) {
    struct Case {
        const char* name;
        std::string type;
        uint32_t stored;
        Bytes storedPayload;
        std::unique_ptr<TagItem> (*make)();
        uint32_t written;
    };
    const Case cases[] = {
        {"jpeg over unlabelled", "covr", 0, Str("old"),
         [] { return Record(FieldCoverArt, DataKindJpeg, Str("JPEGBYTES")); }, 13},
        {"png over jpeg", "covr", 13, Str("old"),
         [] { return Record(FieldCoverArt, DataKindPng, Str("PNGBYTES")); }, 14},
        {"text over a wrong label", C("nam"), 0, Str("old"),
         [] { return Text(FieldTitle, u"new title"); }, 1},
        {"kind 0 counts as text", C("day"), 7, Str("old"),
         [] { return Record(FieldYear, DataKind(0), Str("1999")); }, 1},
        {"integer kind keeps the label", "vulm", 7, Str("old"),
         [] { return Record(FieldPrivateA, DataKindInteger, Zeros(24)); }, 7},
        {"short tempo", "tmpo", 0, U8(1), [] { return Number(FieldTempo, 100); }, 21},
        // Numbers set as text: the item type, not the kind, keeps the stored label.
        {"short rating", "rate", 5, U8(1), [] { return AsText(Number(FieldRating, 100)); }, 5},
        {"short track number", "trkn", 3, U16(2),
         [] { return AsText(Number(FieldTrackNumber, 4)); }, 3},
        {"short mood", "mood", 9, U8(1), [] { return Text(FieldMood, u"Sad"); }, 9},
        {"short genre", "gnre", 9, U8(1), [] { return Text(FieldGenre, u"Rock"); }, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes file = FileWithItems({Item(c.type, c.stored, c.storedPayload)});
        ASSERT_EQ(WriteInMemory(file, List(c.make())), TagResultOk);
        const Bytes item = ItemBytesAt(file, 0);
        EXPECT_EQ(std::string(item.begin() + 4, item.begin() + 8), c.type);
        EXPECT_EQ(U32At(item, 16) & 0xFFFFFFu, c.written);
    }
}

// A grown item keeps the version and the four bytes behind the indicator that its data box
// held: only the sizes, the type, the indicator and the payload are rewritten.
TEST(WriterBoxChoice, ResizedItemKeepsItsDataBoxVersionAndLocale) {
    const Box stored(C("nam"), {},
                     {Box("data", Cat({U8(0),            // version
                                       U24(1),           // type indicator: text
                                       U32(0x00000409),  // locale word
                                       Str("abc")}))});
    for (const std::u16string& title : {std::u16string(u"abcdefgh"), std::u16string(u"ab")}) {
        Bytes file = FileWithItems({stored, Item(C("day"), 1, Str("2020"))});
        ASSERT_EQ(WriteInMemory(file, List(Text(FieldTitle, title))), TagResultOk);
        const Bytes item = ItemBytesAt(file, 0);
        const Bytes expected = Cat({U32(uint32_t(24 + title.size())), Str(C("nam")),
                                    U32(uint32_t(16 + title.size())), Str("data"), U8(0), U24(1),
                                    U32(0x00000409), Str(std::string(title.begin(), title.end()))});
        EXPECT_EQ(item, expected);
        EXPECT_EQ(TextOf(FirstOf(ReadAll(file), FieldYear)), u"2020");
    }
}

// A new track number counts the sound tracks of the movie, not its other tracks.
TEST(WriterBoxChoice, NewTrackNumberCountsTheSoundTracks) {
    const Box ftyp("ftyp", Cat({Str("M4A "), U32(0)}));
    Bytes file = Build({ftyp, Box("moov", {},
                                  {Mvhd(1000, 5000), Trak("soun", {}), Trak("vide", {}),
                                   Trak("soun", {}), Udta({}, 2048)})});
    ASSERT_EQ(WriteInMemory(file, List(Number(FieldTrackNumber, 7))), TagResultOk);
    const Bytes item = ItemBytesAt(file, 0);
    EXPECT_EQ(item, Cat({U32(32), Str("trkn"), U32(24), Str("data"), U32(0), U32(0),  // header
                         U16(0), U16(7), U16(0), U16(2)}));  // 0, track, 0, sound tracks
}

// A writer on an item list that is not its meta's own: the free box is not behind it, and
// nothing is written.
TEST(WriterBoxChoice, ItemListOutsideItsMetaIsRefused) {
    const std::vector<Box> items = {Item(C("nam"), 1, Str("abc"))};
    Box udta = Udta(items, 2048);
    udta.children.push_back(Box("ilst", {}, items));
    const Bytes before = MovieFile({udta});
    IlstTree tree(before);
    mp4tag::Box* stray = tree.file->Moov()->Udta()->FindPath("ilst");
    ASSERT_NE(stray, nullptr);
    ItemListWriter writer(*stray, *tree.space, 1);
    mp4tag::Box* box = stray->FirstChild(0);
    ASSERT_NE(box, nullptr);
    const auto longer = Text(FieldTitle, u"a longer title");
    EXPECT_EQ(writer.UpdateItem(*longer, *box), TagResultInvalidData);
    EXPECT_EQ(writer.InsertItem(*Text(FieldYear, u"2024")), TagResultInvalidData);
    EXPECT_EQ(writer.DeleteItem(*box), TagResultInvalidData);
    EXPECT_EQ(tree.stream.Bytes(), before);
}

TEST(WriterBoxChoice, BoxesOutsideTheListAndFieldsWithoutTypeAreInvalidData) {
    IlstTree tree(FileWithItems({Item(C("nam"), 1, Str("abc"))}));
    const auto title = Text(FieldTitle, u"x");
    EXPECT_EQ(tree.writer->UpdateItem(*title, *tree.ilst), TagResultInvalidData);
    EXPECT_EQ(tree.writer->DeleteItem(*tree.ilst), TagResultInvalidData);
    EXPECT_EQ(tree.writer->InsertItem(*Record(FieldDuration, DataKindInteger, Zeros(8))),
              TagResultInvalidData);
    EXPECT_EQ(tree.stream.Bytes(), FileWithItems({Item(C("nam"), 1, Str("abc"))}));
}

// Records that have nothing to do touch the stream not at all: no write and no flush.
TEST(WriterBoxChoice, RecordsPassedOverNeitherWriteNorFlush) {
    MemoryStream memory(FileWithItems({Item(C("nam"), 1, Str("abc"))}));
    FaultStream stream(memory);
    std::unique_ptr<Mp4File> file;
    ASSERT_EQ(Mp4File::Open(stream, file), TagResultOk);
    TagItemList items = List(Cleared(FieldAlbum), Record(FieldDuration, DataKindInteger, Zeros(8)),
                             Cleared(FieldLyrics, 1));
    items.insert(items.begin() + 1, nullptr);  // an empty entry of the list
    stream.ResetCount();
    ASSERT_EQ(WriteItems(*file, items), TagResultOk);
    EXPECT_EQ(stream.Count(FaultOp::Write), 0u);
    EXPECT_EQ(stream.Count(FaultOp::Flush), 0u);
    EXPECT_EQ(stream.Count(FaultOp::MoveTail), 0u);
}

}  // namespace
}  // namespace mp4tag::test
