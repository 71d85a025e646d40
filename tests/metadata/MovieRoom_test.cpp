// A stretch of the movie rewritten with its room taken from the free box nearest to it (in the
// list's meta, in the udta, in the movie, or behind the movie), the media staying where it is;
// the rest of the file moves only when no free box is enough.

#include "mp4/metadata/MovieRoom.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "metadata/WriterSupport.h"
#include "mp4/boxes/MoovBox.h"
#include "mp4/metadata/FreeSpace.h"

namespace mp4tag::test {
namespace {

const Bytes kMedia = Str("MEDIA-BYTES");

Box Free(uint32_t size) {
    return Box("free", Zeros(size - 8));
}

// A box of `size` bytes whose body is a run of one letter.
Box Filler(const std::string& type, uint32_t size, char letter) {
    return Box(type, Bytes(size - 8, static_cast<uint8_t>(letter)));
}

Box ListMeta(uint32_t freeSize) {
    return Box(
        "meta", FullHeader(),
        {MetadataHandler(), Box("ilst", {}, {Item(C("nam"), 1, Str("abc"))}), Free(freeSize)});
}

// ftyp, a movie with a sound track and the udta's children given, the top-level boxes given
// behind the movie, then the media its one chunk offset points at.
Bytes Movie(const std::vector<Box>& udta, const std::vector<Box>& behind = {}) {
    auto build = [&](uint32_t chunk) {
        std::vector<Box> top = {
            Box("ftyp", Cat({Str("M4A "), U32(0)})),
            Box("moov", {}, {Mvhd(1000, 5000), Trak("soun", {chunk}), Box("udta", {}, udta)})};
        top.insert(top.end(), behind.begin(), behind.end());
        top.push_back(Box("mdat", kMedia));
        return Build(top);
    };
    return build(static_cast<uint32_t>(build(0).size() - kMedia.size()));
}

Bytes MovieMoovLast(const std::vector<Box>& udta) {
    const uint32_t chunk = 16 + 8;  // behind ftyp (16 bytes) and the mdat header
    return Build(
        {Box("ftyp", Cat({Str("M4A "), U32(0)})), Box("mdat", kMedia),
         Box("moov", {}, {Mvhd(1000, 5000), Trak("soun", {chunk}), Box("udta", {}, udta)})});
}

// True when every container's children fill it exactly, down from the top level.
bool Fills(const Bytes& bytes, uint64_t from, uint64_t to) {
    uint64_t at = from;
    for (const Found& box : Children(bytes, from, to)) {
        const bool meta = box.type == "meta";
        if ((box.type == "moov" || box.type == "udta" || box.type == "trak" || meta) &&
            !Fills(bytes, box.offset + 8 + (meta ? 4 : 0), box.End()))
            return false;
        at = box.End();
    }
    return at == to;
}

struct Edit {
    const char* name;
    Bytes file;
    std::string replaced;  // the udta child rewritten; empty: the bytes go behind its children
    Bytes bytes;
    bool mediaMoves;
    int64_t fileGrowth;    // bytes the file grows by
    std::string freePath;  // the free box that took or gave the room, and its size afterwards
    uint64_t freeSize;
    uint64_t keepBefore = 0;
};

void PrintTo(const Edit& edit, std::ostream* out) {
    *out << edit.name;
}

TagResult Apply(Bytes& file, const Edit& edit) {
    MemoryStream stream(file);
    TagResult result = TagResultOk;
    {
        std::unique_ptr<Mp4File> tree;
        result = Mp4File::Open(stream, tree);
        if (result != TagResultOk)
            return result;
        mp4tag::Box* udta = tree->Moov()->Udta();
        MovieEdit change{udta, udta->End(), 0, edit.bytes, edit.keepBefore};
        if (!edit.replaced.empty()) {
            mp4tag::Box* old = udta->FindChild(U32At(Str(edit.replaced), 0));
            if (old == nullptr)
                return TagResultNotFound;
            change.at = old->Offset();
            change.size = old->Size();
        }
        result = ReplaceInMovie(*tree->Moov(), change);
    }
    file = stream.Bytes();
    return result;
}

class MovieRoomEdits : public testing::TestWithParam<Edit> {};

// The file stays well formed, the new bytes stand where the old ones stood (or behind the
// udta's children), the media is where its chunk offset points, and it moved only when no free
// box could take the change.
TEST_P(MovieRoomEdits, TakeTheRoomBesideThemOrMoveTheMediaOnce) {
    const Edit& edit = GetParam();
    Bytes file = edit.file;
    const Found mdatBefore = *FindBox(file, "mdat");
    ASSERT_EQ(Apply(file, edit), TagResultOk);
    ASSERT_TRUE(Fills(file, 0, file.size()));
    EXPECT_EQ(MediaAtChunk(file), "MEDIA-BYTES");
    const Found mdat = *FindBox(file, "mdat");
    EXPECT_EQ(mdat.offset != mdatBefore.offset, edit.mediaMoves);
    EXPECT_EQ(static_cast<int64_t>(file.size() - edit.file.size()), edit.fileGrowth);
    const std::string type(edit.bytes.begin() + 4, edit.bytes.begin() + 8);
    const std::optional<Found> written = FindBox(file, "moov.udta." + type);
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(Bytes(file.begin() + written->offset, file.begin() + written->End()), edit.bytes);
    if (edit.freePath.empty())
        return;
    const std::optional<Found> free = FindBox(file, edit.freePath);
    ASSERT_EQ(free.has_value(), edit.freeSize != 0);
    if (free) {
        EXPECT_EQ(free->size, edit.freeSize);
    }
}

const Bytes kGrown = Build(Filler("abcd", 56, 'n'));   // 40 bytes more than the old one
const Bytes kShrunk = Build(Filler("abcd", 16, 's'));  // 40 bytes fewer

INSTANTIATE_TEST_SUITE_P(
    Layouts, MovieRoomEdits,
    testing::Values(
        Edit{"list_free_in_front", Movie({ListMeta(200), Filler("abcd", 16, 'o')}), "abcd", kGrown,
             false, 0, "moov.udta.meta.free", 160},
        Edit{"udta_free_behind", Movie({Filler("abcd", 16, 'o'), Free(100)}), "abcd", kGrown, false,
             0, "moov.udta.free", 60},
        // A box between the stretch and the free box moves with the change, whole.
        Edit{"udta_free_behind_another_box",
             Movie({Filler("abcd", 16, 'o'), Filler("name", 30, 'x'), Free(100)}), "abcd", kGrown,
             false, 0, "moov.udta.free", 60},
        Edit{"free_behind_the_movie", Movie({Filler("abcd", 16, 'o')}, {Free(300)}), "abcd", kGrown,
             false, 0, "free", 260},
        Edit{"free_used_up", Movie({Filler("abcd", 16, 'o'), Free(40)}), "abcd", kGrown, false, 0,
             "moov.udta.free", 0},
        // 4 bytes would be left, too few for a box: the media moves, a free box behind the
        // movie for the next change.
        Edit{"free_too_small", Movie({Filler("abcd", 16, 'o'), Free(44)}), "abcd", kGrown, true,
             40 + 2048, "free", FreeSpace::kTailFreeSize},
        // ffmpeg's 8-byte free box behind the movie grows to the room left.
        Edit{"small_free_behind_the_movie_grows", Movie({Filler("abcd", 16, 'o')}, {Free(8)}),
             "abcd", kGrown, true, 40 + 2040, "free", FreeSpace::kTailFreeSize},
        Edit{"nearest_free_wins",
             Movie({ListMeta(200), Filler("name", 30, 'x'), Filler("abcd", 16, 'o'), Free(100)}),
             "abcd", kGrown, false, 0, "moov.udta.free", 60},
        Edit{"shrink_gives_back_to_the_list_free", Movie({ListMeta(200), Filler("abcd", 56, 'o')}),
             "abcd", kShrunk, false, 0, "moov.udta.meta.free", 240},
        Edit{"shrink_without_free_leaves_one", Movie({Filler("abcd", 56, 'o')}), "abcd", kShrunk,
             false, 0, "moov.udta.free", 40},
        Edit{"shrink_by_too_little_for_a_box_moves_the_media", Movie({Filler("abcd", 20, 'o')}),
             "abcd", kShrunk, true, -4 + 2048, "free", FreeSpace::kTailFreeSize},
        Edit{"insert_behind_the_children", Movie({Free(100)}), "", kGrown, false, 0,
             "moov.udta.free", 44},
        // A free box in front of keepBefore stays as it is.
        Edit{"free_in_front_of_keep_before", Movie({Free(100), Filler("abcd", 16, 'o')}), "abcd",
             kGrown, true, 40 + 2048, "free", FreeSpace::kTailFreeSize, /*keepBefore=*/1000},
        // With the movie last only the movie's own bytes move, and no room is left behind it.
        Edit{"moov_last", MovieMoovLast({Filler("abcd", 16, 'o')}), "abcd", kGrown, false, 40,
             "free", 0}),
    [](const testing::TestParamInfo<Edit>& info) { return std::string(info.param.name); });

// The bytes between the stretch and the free box keep their order and content.
TEST(MovieRoom, TheBoxesBetweenMoveWhole) {
    const Box between = Filler("name", 30, 'x');
    Bytes file = Movie({ListMeta(200), between, Filler("abcd", 16, 'o')});
    ASSERT_EQ(Apply(file, Edit{"", {}, "abcd", kGrown, false, 0, "", 0}), TagResultOk);
    const std::optional<Found> name = FindBox(file, "moov.udta.name");
    ASSERT_TRUE(name.has_value());
    EXPECT_EQ(Bytes(file.begin() + name->offset, file.begin() + name->End()), Build(between));
    EXPECT_EQ(name->End(), FindBox(file, "moov.udta.abcd")->offset);
    EXPECT_EQ(SizeOf(file, "moov.udta.meta"),
              SizeOf(Movie({ListMeta(200)}), "moov.udta.meta") - 40);
}

}  // namespace
}  // namespace mp4tag::test
