// Inputs that the fuzz targets found breaking a promise, each kept with its bytes.

#include <gtest/gtest.h>

#include "metadata/WriterSupport.h"
#include "support/TempFile.h"
#include "tags/TagStore.h"

namespace mp4tag::test {
namespace {

uint16_t TrackNumberOf(TagStore& store) {
    uint16_t value = 0;
    uint32_t kind = 0;
    uint32_t length = sizeof value;
    if (store.GetField(FieldTrackNumber, &kind, &value, &length) != TagResultOk)
        return 0;
    return value;
}

// A trkn box with only four payload bytes is not a track number to the reader, so the number
// came from the ©trk box behind it. Committing another field rewrote the number into the short
// trkn box in place and deleted the ©trk box: the track number was gone.
TEST(FuzzFindings, ShortStoredTrackNumberIsRewrittenWhole) {
    const Bytes file = MovieFile({Udta({Item(C("trk"), 0, Cat({U16(0), U16(7), U16(0), U16(0)})),
                                        Item("trkn", 0, Cat({U16(0), U16(5)}))},  // 4 bytes
                                       2048)});
    TempFile temp(file);
    TagResult result = TagResultOk;
    {
        TagStore store(temp.Path16().c_str(), result);
        ASSERT_EQ(result, TagResultOk);
        ASSERT_EQ(TrackNumberOf(store), 7);
        const Bytes title = Utf16(u"ABC");
        ASSERT_EQ(store.SetField(FieldTitle, DataKindText, title.data(), uint32_t(title.size())),
                  TagResultOk);
        ASSERT_EQ(store.Save(), TagResultOk);
    }
    TagStore reopened(temp.Path16().c_str(), result);
    ASSERT_EQ(result, TagResultOk);
    EXPECT_EQ(TrackNumberOf(reopened), 7);
    const TagItemList items = ReadAll(temp.Read());
    EXPECT_EQ(CountOf(items, FieldTrackNumber), 1u);
}

}  // namespace
}  // namespace mp4tag::test
