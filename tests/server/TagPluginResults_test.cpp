// The plug-in object's result codes where several rules meet: refused fields against values
// the store holds, the open-file check against the data checks, the play time's length rules,
// and the state after Close.

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "PluginHost.h"
#include "support/BoxBuilder.h"

namespace mp4tag::test {
namespace {

// Written over a file that is already open, these bytes make a commit with a pending change fail.
Bytes NoMovie() {
    return Build({Box("ftyp", Str("M4A ")), Box("free", Zeros(8))});
}

// A movie header with the given timescale and duration, a title item and nothing else.
Bytes TitledMovie(uint32_t timescale, uint32_t duration) {
    return Build({Box("ftyp", Str("M4A ")),
                  Box("moov", {},
                      {Mvhd(timescale, duration), Udta({Item("\xA9nam", 1, Str("Song"))}, 64)})});
}

using TagPluginResults = PluginTest;

TEST_F(TagPluginResults, RefusedFieldsStayRefusedWithValuesSetForThem) {
    TempFile file(TitledMovie(1000, 4000));
    ASSERT_EQ(Open(file), TagResultOk);
    const uint16_t value = 9;
    for (uint32_t field : {2u, 8u, 9u, 12u, 14u, 17u, 23u, 30u}) {
        SCOPED_TRACE(field);
        // The store keeps the value, but GetField refuses the field before asking the store.
        ASSERT_EQ(plugin->SetField(field, DataKindInteger, &value, sizeof(value)), TagResultOk);
        // The start values are unlike anything a successful call would give for this field, so
        // they show that a refusal leaves the kind, the length and the buffer untouched.
        uint32_t kind = 77;
        uint32_t length = 5;
        uint16_t buffer = 0;
        EXPECT_EQ(plugin->GetField(field, &kind, &buffer, &length), TagResultUnsupportedField);
        EXPECT_EQ(kind, 77u);
        EXPECT_EQ(length, 5u);
        EXPECT_EQ(buffer, 0u);
    }
}

TEST_F(TagPluginResults, PlayTimeSetByTheHostIsNeverAnswered) {
    TempFile file(TitledMovie(1000, 4000));
    ASSERT_EQ(Open(file), TagResultOk);
    const int64_t set = 1234;
    // The store accepts the value, even with a kind other than the integer kind GetField reports.
    // The answer below still comes from the movie header: 4000 units at 1000 per second, so 4000
    // ms and not 1234.
    ASSERT_EQ(plugin->SetField(FieldDuration, DataKindBinary, &set, sizeof(set)), TagResultOk);
    uint32_t kind = 0;
    int64_t duration = 0;
    uint32_t length = sizeof(duration);
    EXPECT_EQ(plugin->GetField(FieldDuration, &kind, &duration, &length), TagResultOk);
    EXPECT_EQ(kind, DataKindInteger);
    EXPECT_EQ(duration, 4000);
}

TEST_F(TagPluginResults, WithoutAFileSetFieldIsNotFoundBeforeItsDataIsChecked) {
    // The data in these calls is unfit in different ways: null, too short for a pair, or a short
    // binary value. They all get TagResultNotFound, so the check for an open file has to come
    // before the checks of the data.
    const PluginLyricsPair pair{};
    const Bytes shortBlob(19, 0x11);
    EXPECT_EQ(plugin->SetField(FieldLyrics, DataKindText, nullptr, 0), TagResultNotFound);
    EXPECT_EQ(plugin->SetField(FieldLyrics, DataKindText, &pair, 15), TagResultNotFound);
    EXPECT_EQ(plugin->SetField(FieldPrivateB, DataKindBinary, shortBlob.data(), 19),
              TagResultNotFound);
    EXPECT_EQ(plugin->SetField(40, DataKindText, nullptr, 0), TagResultNotFound);
    // Nothing was marked, so Commit has nothing to do.
    EXPECT_EQ(plugin->Commit(), TagResultOk);
}

TEST_F(TagPluginResults, PlayTimeLengthRules) {
    struct Case {
        const char* name;
        uint32_t timescale;
        uint32_t duration;
        bool withBuffer;
        uint32_t lengthIn;
        int32_t result;
        int64_t copied;  // what the buffer holds afterwards
    };
    // This value differs from each result in the table, including 0 and -1, so a copy into the
    // buffer cannot go unnoticed.
    const int64_t untouched = -77;
    // The rows also fix the order of the checks. A zero play time with a buffer of length 0 gives
    // TagResultBufferTooSmall, so the length is judged before the zero. Without a buffer the
    // length is not judged at all, and the same zero gives TagResultNotFound.
    const Case cases[] = {
        {"size query ignores the length", 1000, 2000, false, 0, TagResultOk, untouched},
        {"size query of a zero play time", 1000, 0, false, 3, TagResultNotFound, untouched},
        {"seven bytes are too few", 1000, 2000, true, 7, TagResultBufferTooSmall, untouched},
        {"no bytes are too few", 1000, 0, true, 0, TagResultBufferTooSmall, untouched},
        {"eight bytes are enough", 1000, 2000, true, 8, TagResultOk, 2000},
        {"a longer buffer gets eight", 1000, 2000, true, 64, TagResultOk, 2000},
        {"zero is copied and not found", 1000, 0, true, 8, TagResultNotFound, 0},
        {"no timescale is copied as -1", 0, 2000, true, 8, TagResultOk, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFile file(TitledMovie(c.timescale, c.duration));
        ASSERT_EQ(Open(file), TagResultOk);
        // Eight elements make 64 bytes, which really covers the largest length offered. The second
        // element then shows whether more than eight bytes were written.
        int64_t buffer[8];
        for (int64_t& b : buffer)
            b = untouched;
        uint32_t kind = 0;
        uint32_t length = c.lengthIn;
        EXPECT_EQ(plugin->GetField(FieldDuration, &kind, c.withBuffer ? buffer : nullptr, &length),
                  c.result);
        // The kind and the needed length are filled in whatever the result code is, also when the
        // buffer was too small or the play time is zero.
        EXPECT_EQ(kind, DataKindInteger);
        EXPECT_EQ(length, 8u);
        EXPECT_EQ(buffer[0], c.copied);
        EXPECT_EQ(buffer[1], untouched);
        EXPECT_EQ(plugin->Close(), TagResultOk);
    }
}

TEST_F(TagPluginResults, CloseReportsNoCommitFailureAndLeavesNoFileOpen) {
    TempFile file(TitledMovie(1000, 4000));
    ASSERT_EQ(Open(file), TagResultOk);
    const std::u16string title = u"Changed";
    ASSERT_EQ(plugin->SetField(FieldTitle, DataKindText, title.data(), ByteLength(title)),
              TagResultOk);
    // The commit inside Close meets a file without a movie and fails.
    file.Write(NoMovie());
    // Close drops the result of its own commit. A host that needs to know whether the values
    // reached the file has to call Commit first and check what it returns.
    EXPECT_EQ(plugin->Close(), TagResultOk);
    EXPECT_EQ(file.Read(), NoMovie());

    uint32_t kind = 0;
    uint32_t length = 0;
    // The title was in the original file and a new one was set, yet neither is answered now: Close
    // lets go of the values along with the file, even when its commit failed.
    EXPECT_EQ(plugin->GetField(FieldTitle, &kind, nullptr, &length), TagResultNotFound);
    EXPECT_EQ(plugin->GetField(FieldDuration, &kind, nullptr, &length), TagResultNotFound);
    EXPECT_EQ(plugin->SetField(FieldTitle, DataKindText, title.data(), ByteLength(title)),
              TagResultNotFound);
}

}  // namespace
}  // namespace mp4tag::test
