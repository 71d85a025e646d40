// A stream that fails at any step of a commit's work: the commit reports an I/O error, never
// another result, and the file keeps every byte.

#include <gtest/gtest.h>

#include "WriterSupport.h"
#include "mp4/io/PendingStream.h"
#include "support/FaultStream.h"

namespace mp4tag::test {
namespace {

TagItemList Records() {
    return List(Text(FieldTitle, std::u16string(400, u'n')), Cleared(FieldGenre),
                Number(FieldTempo, 90), Text(FieldArtist, u"who"), Number(FieldTrackNumber, 3));
}

// The stream operations the commit's work takes before its changes are applied.
uint64_t OperationsBeforeApply(const Bytes& original) {
    MemoryStream memory(original);
    FaultStream fault(memory);
    PendingStream pending(fault);
    std::unique_ptr<Mp4File> tree;
    EXPECT_EQ(Mp4File::Open(pending, tree), TagResultOk);
    EXPECT_EQ(WriteItems(*tree, Records()), TagResultOk);
    return fault.Count();
}

TEST(WriterStreamFailures, StreamFailureIsAnIoErrorAndChangesNothing) {
    const Bytes media(3000, 0x42);
    struct Case {
        const char* name;
        Bytes file;
    };
    const Case cases[] = {
        {"items and a small free box",
         MovieFile({Udta({Item(C("nam"), 1, Str("abc")), Item("gnre", 0, U16(3)),
                          Item("trkn", 0, Cat({U16(0), U16(1), U16(0), U16(1)}))},
                         300)},
                   media)},
        {"no udta", MovieFile({}, media)},
        {"udta without meta", MovieFile({Box("udta", {}, {Box("cprt", Str("(c)"))})}, media)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint64_t operations = OperationsBeforeApply(c.file);
        ASSERT_GT(operations, 0u);
        for (uint64_t k = 1; k <= operations; ++k) {
            SCOPED_TRACE(k);
            MemoryStream memory(c.file);
            FaultStream fault(memory);
            fault.FailAt(k);
            EXPECT_EQ(CommitItems(fault, Records()), TagResultIoError);
            EXPECT_EQ(memory.Bytes(), c.file);
        }
    }
}

}  // namespace
}  // namespace mp4tag::test
