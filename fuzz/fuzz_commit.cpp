// Opens arbitrary bytes as a file, sets a few fields and chapter lists chosen by the input,
// commits, and checks the outcome: a failed commit leaves the file as it was; a successful one
// reads back what was set and, for every other field and chapter form, what was there before,
// keeps the play time, and, when the containers were well formed, keeps them well formed and
// keeps every chunk offset pointing at its media.
//
// Input: one byte for the number of operations, 48 bytes of operation script, then the file.
// scripts/fuzz.sh puts such a head in front of the real files it seeds this target with.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "mp4/metadata/ChapterList.h"
#include "server/HostBuffers.h"
#include "tags/TagStore.h"
#include "vocabulary/FieldCatalogue.h"

using namespace mp4tag;

namespace {

// Says which promise broke, so that a finding explains itself, and stops.
[[noreturn]] void Fail(const char* what, uint32_t field = 0) {
    std::fprintf(stderr, "fuzz_commit: %s (field %u)\n", what, field);
    std::abort();
}

struct Input {
    const uint8_t* data;
    size_t size;
    uint8_t Take() {
        if (size == 0)
            return 0;
        --size;
        return *data++;
    }
};

struct Expected {
    uint32_t kind = 0;
    std::vector<uint8_t> bytes;  // empty: the field must be gone
};

std::vector<uint8_t> Utf16Bytes(const std::u16string& text) {
    std::vector<uint8_t> out(text.size() * 2);
    if (!out.empty())
        std::memcpy(out.data(), text.data(), out.size());
    return out;
}

std::u16string Letters(Input& in) {
    const uint8_t length = in.Take() % 24;
    std::u16string text;
    for (uint8_t i = 0; i < length; ++i)
        text.push_back(u'A' + in.Take() % 26);
    return text;
}

std::u16string Ascii(const char* name) {
    return std::u16string(name, name + std::strlen(name));
}

// Drops the terminating zero that a name read from a table index carries.
std::vector<uint8_t> WithoutTrailingZero(std::vector<uint8_t> bytes) {
    if (bytes.size() >= 2 && bytes[bytes.size() - 1] == 0 && bytes[bytes.size() - 2] == 0) {
        bytes.resize(bytes.size() - 2);
    }
    return bytes;
}

void SetText(TagStore& store, std::map<uint32_t, Expected>& expected, uint32_t field,
             const std::u16string& text) {
    const std::vector<uint8_t> bytes = Utf16Bytes(text);
    if (SetFieldFromHost(store, field, DataKindText, bytes.data(), uint32_t(bytes.size())) ==
        TagResultOk) {
        expected[field] = {DataKindText, bytes};
    }
}

void SetNumber(TagStore& store, std::map<uint32_t, Expected>& expected, uint32_t field,
               uint16_t value) {
    std::vector<uint8_t> bytes(2);
    std::memcpy(bytes.data(), &value, 2);
    if (SetFieldFromHost(store, field, DataKindInteger, bytes.data(), 2) == TagResultOk) {
        expected[field] = {DataKindInteger, bytes};
    }
}

void SetBlob(TagStore& store, std::map<uint32_t, Expected>& expected, uint32_t field, Input& in) {
    static const uint32_t kinds[] = {DataKindJpeg, DataKindPng, DataKindBinary};
    const uint32_t kind = kinds[in.Take() % 3];
    std::vector<uint8_t> bytes(20 + in.Take() % 40);
    for (uint8_t& b : bytes)
        b = in.Take();
    if (SetFieldFromHost(store, field, kind, bytes.data(), uint32_t(bytes.size())) == TagResultOk) {
        expected[field] = {kind, bytes};
    }
}

// The chapter lists a commit must leave: for each form (Nero, QuickTime) whether one was set,
// and the list (empty: removed).
struct ExpectedChapters {
    bool set[2] = {false, false};
    std::vector<Chapter> lists[2];
};

// Up to three chapters of rising starts in one form or both; none removes them.
void SetChapters(TagStore& store, ExpectedChapters& expected, Input& in) {
    const uint32_t forms = 1 + in.Take() % 3;
    std::vector<Chapter> list(in.Take() % 4);
    uint64_t start = 0;
    for (Chapter& chapter : list) {
        chapter.startMs = start;
        start += 1 + in.Take() * 4;
        for (const char16_t letter : Letters(in))
            chapter.title.push_back(static_cast<char>(letter));
    }
    if (store.SetChapters(forms, list) != TagResultOk)
        return;
    for (const ChapterForm form : {ChapterFormNero, ChapterFormQuickTime}) {
        if ((forms & form) == 0)
            continue;
        expected.set[form - 1] = true;
        expected.lists[form - 1] = list;
    }
}

void ApplyOperation(TagStore& store, std::map<uint32_t, Expected>& expected,
                    ExpectedChapters& chapters, Input& in) {
    static const uint32_t textFields[] = {FieldTitle, FieldArtist,      FieldAlbum,
                                          FieldYear,  FieldAlbumArtist, FieldComposer};
    const uint8_t op = in.Take() % 11;
    switch (op) {
        case 0:
            SetText(store, expected, textFields[in.Take() % 6], Letters(in));
            break;
        case 1: {
            const uint8_t pick = in.Take();
            const char* name = NameForIndex(pick % 160, FieldGenre);
            SetText(store, expected, FieldGenre, name ? Ascii(name) : Letters(in));
            break;
        }
        case 2: {
            // Index 18 is beyond the mood table: the commit must refuse it.
            const char* name = NameForIndex(1 + in.Take() % 17, FieldMood);
            SetText(store, expected, FieldMood, in.Take() % 8 == 0 ? u"Grumpy" : Ascii(name));
            break;
        }
        case 3:
            SetNumber(store, expected, FieldTrackNumber, uint16_t(in.Take() | in.Take() << 8));
            break;
        case 4:
            SetNumber(store, expected, FieldTempo, in.Take());
            break;
        case 5:
            SetNumber(store, expected, FieldRating, in.Take());
            break;
        case 6:
            SetBlob(store, expected, FieldCoverArt, in);
            break;
        case 7:
            SetBlob(store, expected, FieldPrivateA + in.Take() % 3, in);
            break;
        case 8:
            if (SetFieldFromHost(store, FieldCoverArt, DataKindJpeg, nullptr, 0) == TagResultOk) {
                expected[FieldCoverArt] = {};
            }
            break;
        case 10:
            SetChapters(store, chapters, in);
            break;
        default: {
            std::u16string desc = Letters(in), lyrics = Letters(in);
            LyricsPair pair = {desc.data(), uint32_t(desc.size() * 2), lyrics.data(),
                               uint32_t(lyrics.size() * 2)};
            if (SetFieldFromHost(store, FieldLyrics, DataKindText, &pair, sizeof(pair)) ==
                TagResultOk) {
                expected[1000] = {DataKindText, Utf16Bytes(desc)};
                expected[1001] = {DataKindText, Utf16Bytes(lyrics)};
            }
        }
    }
}

void CheckLyrics(TagStore& store, const std::map<uint32_t, Expected>& expected) {
    if (!expected.count(1000))
        return;
    std::vector<char16_t> desc(64), lyrics(64);
    LyricsPair pair = {desc.data(), 128, lyrics.data(), 128};
    uint32_t kind = 0, length = sizeof(pair);
    if (GetFieldForHost(store, FieldLyrics, &kind, &pair, &length) != TagResultOk)
        Fail("lyrics do not read back");
    // A half that was copied keeps the length given; an empty half is answered with 0.
    const auto& d = expected.at(1000).bytes;
    const auto& l = expected.at(1001).bytes;
    if (pair.descLength != (d.empty() ? 0u : 128u))
        Fail("the lyrics description has another length");
    if (pair.lyricsLength != (l.empty() ? 0u : 128u))
        Fail("the lyrics have another length");
    if (!d.empty() && std::memcmp(desc.data(), d.data(), d.size()) != 0)
        Fail("the lyrics description differs");
    if (!l.empty() && std::memcmp(lyrics.data(), l.data(), l.size()) != 0)
        Fail("the lyrics differ");
}

// A field as the store answers it; genre and mood names lose the zero a table index gives
// them, since the same name may come back from a text box or from an index box.
Expected ReadField(TagStore& store, uint32_t field) {
    Expected value;
    uint32_t length = 0;
    if (GetFieldForHost(store, field, &value.kind, nullptr, &length) != TagResultOk)
        return {};
    value.bytes.resize(length);
    if (length != 0 &&
        GetFieldForHost(store, field, &value.kind, value.bytes.data(), &length) != TagResultOk)
        std::abort();
    if (field == FieldGenre || field == FieldMood)
        value.bytes = WithoutTrailingZero(value.bytes);
    if (value.bytes.empty())
        value.kind = 0;
    return value;
}

bool IsBlob(uint32_t field) {
    return field == FieldCoverArt || field == FieldPrivateA || field == FieldPrivateB ||
           field == FieldPrivateC;
}

constexpr uint32_t kCheckedFields[] = {
    FieldAlbum,       FieldArtist,   FieldGenre,    FieldTitle,       FieldYear,
    FieldTrackNumber, FieldCoverArt, FieldMood,     FieldRating,      FieldTempo,
    FieldPrivateA,    FieldPrivateB, FieldPrivateC, FieldAlbumArtist, FieldComposer};

// Both halves of the lyrics, asked for as the host does: first the lengths, then the text.
// Kept under the keys 1000 (description) and 1001 (lyrics).
void ReadLyrics(TagStore& store, std::map<uint32_t, Expected>& fields) {
    LyricsPair pair = {nullptr, 0, nullptr, 0};
    uint32_t kind = 0;
    uint32_t length = sizeof(pair);
    GetFieldForHost(store, FieldLyrics, &kind, &pair, &length);
    std::vector<char16_t> desc(pair.descLength / 2 + 1), lyrics(pair.lyricsLength / 2 + 1);
    const uint32_t descLength = pair.descLength, lyricsLength = pair.lyricsLength;
    pair = {desc.data(), descLength, lyrics.data(), lyricsLength};
    if (GetFieldForHost(store, FieldLyrics, &kind, &pair, &length) != TagResultOk)
        Fail("the lyrics do not read with the lengths given");
    fields[1000].bytes.assign(reinterpret_cast<uint8_t*>(desc.data()),
                              reinterpret_cast<uint8_t*>(desc.data()) + pair.descLength);
    fields[1001].bytes.assign(reinterpret_cast<uint8_t*>(lyrics.data()),
                              reinterpret_cast<uint8_t*>(lyrics.data()) + pair.lyricsLength);
}

std::map<uint32_t, Expected> Snapshot(TagStore& store) {
    std::map<uint32_t, Expected> fields;
    for (uint32_t field : kCheckedFields)
        fields[field] = ReadField(store, field);
    ReadLyrics(store, fields);
    return fields;
}

void CheckReadBack(TagStore& store, const std::map<uint32_t, Expected>& expected) {
    for (const auto& [field, want] : expected) {
        if (field >= 1000)
            continue;
        const Expected got = ReadField(store, field);
        if (got.bytes != want.bytes)
            Fail("a field set does not read back", field);
        if (want.bytes.empty())
            continue;
        // A new picture box carries its kind; an update that gives no picture kind keeps the
        // stored mark, so only JPEG and PNG are promised.
        const bool promised =
            !IsBlob(field) || want.kind == DataKindJpeg || want.kind == DataKindPng;
        if (promised && got.kind != want.kind)
            Fail("a field set reads back with another kind", field);
    }
    CheckLyrics(store, expected);
}

// Fields that no operation touched read back exactly as they were, kind included.
void CheckUntouched(TagStore& store, const std::map<uint32_t, Expected>& before,
                    const std::map<uint32_t, Expected>& expected) {
    std::map<uint32_t, Expected> lyrics;
    ReadLyrics(store, lyrics);
    for (const auto& [field, was] : before) {
        if (expected.count(field))
            continue;
        const Expected now = field >= 1000 ? lyrics[field] : ReadField(store, field);
        if (now.bytes != was.bytes)
            Fail("an untouched field changed its value", field);
        if (now.kind != was.kind)
            Fail("an untouched field changed its kind", field);
    }
}

// Each form set reads back as set (a removed one as absent), each other as it was. An untouched
// QuickTime list is compared only when `samplesKept`: a text track whose chunks lie outside the
// media data reads bytes that the commit may rightly rewrite.
void CheckChapters(const TagStore& store, const FileChapters& before,
                   const ExpectedChapters& expected, bool samplesKept) {
    for (const ChapterForm form : {ChapterFormNero, ChapterFormQuickTime}) {
        const ChapterList& now = store.Chapters().Of(form);
        if (!expected.set[form - 1] && form == ChapterFormQuickTime && !samplesKept)
            continue;
        if (!expected.set[form - 1]) {
            if (now.present != before.Of(form).present || now.chapters != before.Of(form).chapters)
                Fail(form == ChapterFormNero ? "an untouched Nero chapter list changed"
                                             : "an untouched QuickTime chapter list changed");
            continue;
        }
        const std::vector<Chapter>& want = expected.lists[form - 1];
        if (now.present != !want.empty() || now.chapters != want)
            Fail(form == ChapterFormNero ? "a Nero chapter list set does not read back"
                                         : "a QuickTime chapter list set does not read back");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz::ScratchFile file;
    Input in{data, size};
    const uint8_t operations = in.Take() % 6;
    std::vector<uint8_t> script;
    for (size_t i = 0; i < 48 && in.size > 0; ++i)
        script.push_back(in.Take());
    const std::vector<uint8_t> input(in.data, in.data + in.size);
    file.Write(input.data(), input.size());

    TagResult result = TagResultOk;
    std::map<uint32_t, Expected> expected;
    std::map<uint32_t, Expected> before;
    ExpectedChapters chapters;
    FileChapters chaptersBefore;
    std::vector<uint8_t> original;
    int64_t durationMs = 0;
    {
        std::unique_ptr<TagStore> store;
        result = TagStore::Open(file.Path16().c_str(), store);
        if (result != TagResultOk)
            return 0;
        // An input that ends in a rollback record is mended by the open: the commit's
        // promises hold for the file as the open left it.
        original = file.Read();
        before = Snapshot(*store);
        chaptersBefore = store->Chapters();
        durationMs = store->DurationMs();
        Input ops{script.data(), script.size()};
        for (uint8_t i = 0; i < operations; ++i)
            ApplyOperation(*store, expected, chapters, ops);
        result = store->Save();
    }
    const std::vector<uint8_t> after = file.Read();
    if (result != TagResultOk) {
        if (after != original)
            Fail("a failed commit changed the file", result);
        return 0;
    }
    // A QuickTime list adds or takes out a whole track, chunk tables and all: the tables are
    // compared entry for entry only when the tracks stay.
    const bool tracksStay = !chapters.set[ChapterFormQuickTime - 1];
    if (fuzz::ContainersAreTiled(original)) {
        if (!fuzz::ContainersAreTiled(after))
            Fail("a well-formed file lost its shape");
        if (tracksStay && !fuzz::ChunksFollowed(original, after))
            Fail("a chunk offset lost its media");
    }
    std::unique_ptr<TagStore> reopened;
    result = TagStore::Open(file.Path16().c_str(), reopened);
    if (result != TagResultOk)
        Fail("a committed file does not open", result);
    if (reopened->DurationMs() != durationMs)
        Fail("the play time changed");
    CheckReadBack(*reopened, expected);
    CheckUntouched(*reopened, before, expected);
    CheckChapters(*reopened, chaptersBefore, chapters, fuzz::ChunksInMediaData(original));
    return 0;
}
