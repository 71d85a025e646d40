#include "mp4/metadata/ChapterReader.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "mp4/boxes/HeaderFields.h"
#include "mp4/io/BigEndian.h"
#include "mp4/io/ByteStream.h"
#include "mp4/metadata/ItemValues.h"
#include "vocabulary/BoxTypes.h"

namespace mp4tag {
namespace {

// A title longer than the length field of a text sample can say is no title.
constexpr uint32_t kLargestTextSample = 2 + 0xFFFF;
// Track references looked at in one tref/chap box.
constexpr uint32_t kMostReferences = 16;

// A failed read of the stream ends the whole read; a box that says too little or too much
// only ends its own list.
bool StreamFailed(TagResult result) {
    return result == TagResultIoError || result == TagResultOutOfMemory;
}

TagResult ReadNero(ByteStream& stream, const BoxHeader& moov, ChapterList& list) {
    BoxHeader udta;
    BoxHeader chpl;
    if (!FindChildHeader(stream, moov, 0, kBoxUdta, BoxMatchLast, udta) ||
        !FindChildHeader(stream, udta, 0, kBoxChpl, BoxMatchFirst, chpl))
        return TagResultOk;
    BoxReader fields(stream, chpl);
    uint8_t version = 0;
    uint32_t flags = 0;
    uint8_t count = 0;
    MP4TAG_TRY(fields.U8(version));
    MP4TAG_TRY(fields.U24(flags));
    // Version 1 has a reserved word in front of the count.
    if (version != 0)
        MP4TAG_TRY(fields.Skip(4));
    MP4TAG_TRY(fields.U8(count));
    list.present = true;
    for (uint32_t i = 0; i < count; ++i) {
        uint64_t start = 0;
        uint8_t length = 0;
        MP4TAG_TRY(fields.U64(start));
        MP4TAG_TRY(fields.U8(length));
        Chapter chapter{NeroUnitsToMs(start), std::string(length, '\0')};
        MP4TAG_TRY(fields.Bytes(chapter.title.data(), length));
        list.chapters.push_back(std::move(chapter));
    }
    return TagResultOk;
}

// The boxes of a text track that place and time its samples.
struct TextTrack {
    uint32_t timescale = 0;
    BoxHeader stts, stsz, stsc, chunks;
    bool wideChunks = false;  // co64 rather than stco
};

bool FindPathHeader(ByteStream& stream, const BoxHeader& from, std::initializer_list<BoxType> path,
                    BoxHeader& found) {
    BoxHeader at = from;
    for (const BoxType type : path) {
        if (!FindChildHeader(stream, at, 0, type, BoxMatchFirst, at))
            return false;
    }
    found = at;
    return true;
}

}  // namespace

TagResult ReadTrackId(ByteStream& stream, const BoxHeader& trak, uint32_t& id) {
    BoxHeader tkhd;
    if (!FindChildHeader(stream, trak, 0, kBoxTkhd, BoxMatchFirst, tkhd))
        return TagResultInvalidData;
    BoxReader fields(stream, tkhd);
    uint8_t version = 0;
    MP4TAG_TRY(fields.U8(version));
    // flags, then the creation and modification times of the version's width
    MP4TAG_TRY(fields.Skip(version == 1 ? 3 + 16 : 3 + 8));
    return fields.U32(id);
}

namespace {

// stco, else co64.
bool FindChunkTable(ByteStream& stream, const BoxHeader& stbl, TextTrack& track) {
    track.wideChunks = false;
    if (FindChildHeader(stream, stbl, 0, kBoxStco, BoxMatchFirst, track.chunks))
        return true;
    track.wideChunks = true;
    return FindChildHeader(stream, stbl, 0, kBoxCo64, BoxMatchFirst, track.chunks);
}

// The tables that place a track's samples, in the track's sample table box; false when the box
// lacks one of them.
bool FindPlacingTables(ByteStream& stream, const BoxHeader& stbl, TextTrack& track) {
    if (!FindChildHeader(stream, stbl, 0, kBoxStsz, BoxMatchFirst, track.stsz) ||
        !FindChildHeader(stream, stbl, 0, kBoxStsc, BoxMatchFirst, track.stsc))
        return false;
    return FindChunkTable(stream, stbl, track);
}

// The text track's tables; false when the track is no text track or lacks one of them.
bool FindTextTrack(ByteStream& stream, const BoxHeader& trak, TextTrack& track) {
    BoxHeader mdia;
    BoxHeader hdlr;
    BoxHeader mdhd;
    BoxHeader stbl;
    BoxType handler = 0;
    uint64_t duration = 0;
    if (!FindChildHeader(stream, trak, 0, kBoxMdia, BoxMatchFirst, mdia) ||
        !FindChildHeader(stream, mdia, 0, kBoxHdlr, BoxMatchFirst, hdlr) ||
        ReadHandlerType(stream, hdlr, handler) != TagResultOk ||
        (handler != kHandlerText && handler != kHandlerSubtitle) ||
        !FindChildHeader(stream, mdia, 0, kBoxMdhd, BoxMatchFirst, mdhd) ||
        ReadMediaTimes(stream, mdhd, track.timescale, duration) != TagResultOk ||
        track.timescale == 0 || !FindPathHeader(stream, mdia, {kBoxMinf, kBoxStbl}, stbl))
        return false;
    return FindChildHeader(stream, stbl, 0, kBoxStts, BoxMatchFirst, track.stts) &&
           FindPlacingTables(stream, stbl, track);
}

// Reads a table's entry count behind the version and flags; the count must fit the box at
// `width` bytes an entry.
TagResult TableCount(BoxReader& fields, uint32_t width, uint32_t& count) {
    MP4TAG_TRY(fields.Skip(4));
    MP4TAG_TRY(fields.U32(count));
    if (count > fields.Remaining() / width)
        return TagResultInvalidData;
    return TagResultOk;
}

// The sizes of the first samples (at most kMostChapters of the `count` the track holds).
TagResult SampleSizes(ByteStream& stream, const TextTrack& track, std::vector<uint32_t>& sizes,
                      uint32_t& count) {
    BoxReader fields(stream, track.stsz);
    uint32_t common = 0;
    MP4TAG_TRY(fields.Skip(4));
    MP4TAG_TRY(fields.U32(common));
    MP4TAG_TRY(fields.U32(count));
    const uint32_t wanted = std::min(count, kMostChapters);
    if (common != 0) {
        sizes.assign(wanted, common);
        return TagResultOk;
    }
    if (count > fields.Remaining() / 4)
        return TagResultInvalidData;
    sizes.resize(wanted);
    for (uint32_t& size : sizes)
        MP4TAG_TRY(fields.U32(size));
    return TagResultOk;
}

// Each sample's start in the track's time units.
TagResult SampleTimes(ByteStream& stream, const TextTrack& track, size_t samples,
                      std::vector<uint64_t>& starts) {
    BoxReader fields(stream, track.stts);
    uint32_t entries = 0;
    MP4TAG_TRY(TableCount(fields, 8, entries));
    uint64_t time = 0;
    for (uint32_t i = 0; i < entries && starts.size() < samples; ++i) {
        uint32_t count = 0;
        uint32_t delta = 0;
        MP4TAG_TRY(fields.U32(count));
        MP4TAG_TRY(fields.U32(delta));
        for (uint32_t k = 0; k < count && starts.size() < samples; ++k) {
            starts.push_back(time);
            time += delta;
        }
    }
    return starts.size() == samples ? TagResultOk : TagResultInvalidData;
}

struct ChunkRun {
    uint32_t firstChunk = 0;
    uint32_t samplesPerChunk = 0;
};

// The first `most` runs of stsc.
TagResult ChunkRuns(ByteStream& stream, const TextTrack& track, uint32_t most,
                    std::vector<ChunkRun>& runs) {
    BoxReader fields(stream, track.stsc);
    uint32_t entries = 0;
    MP4TAG_TRY(TableCount(fields, 12, entries));
    for (uint32_t i = 0; i < entries && i < most; ++i) {
        ChunkRun run;
        MP4TAG_TRY(fields.U32(run.firstChunk));
        MP4TAG_TRY(fields.U32(run.samplesPerChunk));
        MP4TAG_TRY(fields.Skip(4));  // sample description index
        // Runs must start at strictly rising chunks, from the first.
        if (run.firstChunk == 0 || (!runs.empty() && run.firstChunk <= runs.back().firstChunk))
            return TagResultInvalidData;
        runs.push_back(run);
    }
    return TagResultOk;
}

// Walks the samples chunk by chunk in the tables' order: nextSize(size, more) gives the next
// sample's size (more false: no samples are left), place(offset, size) takes each. The runs
// come from `runs`; the walk ends with the chunk table or the samples.
template <typename NextSize, typename Place>
TagResult WalkSamples(ByteStream& stream, const TextTrack& track, const std::vector<ChunkRun>& runs,
                      NextSize nextSize, Place place) {
    BoxReader fields(stream, track.chunks);
    uint32_t chunks = 0;
    MP4TAG_TRY(TableCount(fields, track.wideChunks ? 8 : 4, chunks));
    size_t run = 0;
    uint32_t size = 0;
    bool more = false;
    MP4TAG_TRY(nextSize(size, more));
    for (uint32_t chunk = 1; chunk <= chunks && more; ++chunk) {
        uint64_t at = 0;
        if (track.wideChunks) {
            MP4TAG_TRY(fields.U64(at));
        } else {
            uint32_t narrow = 0;
            MP4TAG_TRY(fields.U32(narrow));
            at = narrow;
        }
        while (run + 1 < runs.size() && runs[run + 1].firstChunk <= chunk)
            ++run;
        if (runs.empty() || runs[run].firstChunk > chunk)
            return TagResultInvalidData;
        for (uint32_t k = 0; k < runs[run].samplesPerChunk && more; ++k) {
            if (size > UINT64_MAX - at)
                return TagResultInvalidData;
            place(at, size);
            at += size;
            MP4TAG_TRY(nextSize(size, more));
        }
    }
    return TagResultOk;
}

// Where each of the first sizes.size() samples lies, chunk by chunk.
TagResult SampleOffsets(ByteStream& stream, const TextTrack& track,
                        const std::vector<uint32_t>& sizes, std::vector<uint64_t>& offsets) {
    std::vector<ChunkRun> runs;
    MP4TAG_TRY(ChunkRuns(stream, track, kMostChapters, runs));
    auto nextSize = [&](uint32_t& size, bool& more) {
        more = offsets.size() < sizes.size();
        if (more)
            size = sizes[offsets.size()];
        return TagResultOk;
    };
    auto place = [&](uint64_t at, uint32_t) { offsets.push_back(at); };
    MP4TAG_TRY(WalkSamples(stream, track, runs, nextSize, place));
    return offsets.size() == sizes.size() ? TagResultOk : TagResultInvalidData;
}

// A text sample: a 16-bit length, then the text (UTF-16 behind a byte order mark, else UTF-8).
TagResult ReadTitle(ByteStream& stream, uint64_t at, uint32_t size, uint64_t fileSize,
                    std::string& title) {
    if (at > fileSize || size > fileSize - at || size > kLargestTextSample)
        return TagResultInvalidData;
    if (size < 2)
        return TagResultOk;  // an empty sample holds an empty title
    std::vector<uint8_t> bytes(size);
    MP4TAG_TRY(stream.ReadAt(at, bytes));
    const uint32_t length = static_cast<uint32_t>(LoadBigEndian({bytes.data(), 2}));
    if (length > size - 2)
        return TagResultInvalidData;
    const uint8_t* text = bytes.data() + 2;
    if (length >= 2 && text[0] == 0xFE && text[1] == 0xFF) {
        std::u16string units;
        for (uint32_t i = 2; i + 1 < length; i += 2)
            units.push_back(static_cast<char16_t>(LoadBigEndian({text + i, 2})));
        if (!Utf16ToUtf8(units.data(), static_cast<uint32_t>(units.size()), title))
            return TagResultInvalidData;
        return TagResultOk;
    }
    title.assign(reinterpret_cast<const char*>(text), length);
    return TagResultOk;
}

TagResult ReadTextSamples(ByteStream& stream, const TextTrack& track, ChapterList& list) {
    std::vector<uint32_t> sizes;
    std::vector<uint64_t> starts;
    std::vector<uint64_t> offsets;
    uint32_t count = 0;
    MP4TAG_TRY(SampleSizes(stream, track, sizes, count));
    MP4TAG_TRY(SampleTimes(stream, track, sizes.size(), starts));
    MP4TAG_TRY(SampleOffsets(stream, track, sizes, offsets));
    const int64_t fileSize = stream.GetSize();
    if (fileSize < 0)
        return TagResultIoError;
    list.present = true;
    for (size_t i = 0; i < sizes.size(); ++i) {
        Chapter chapter;
        chapter.startMs = static_cast<uint64_t>(ScaleDuration(starts[i], track.timescale, 1000));
        MP4TAG_TRY(ReadTitle(stream, offsets[i], sizes[i], static_cast<uint64_t>(fileSize),
                             chapter.title));
        list.chapters.push_back(std::move(chapter));
    }
    return TagResultOk;
}

// The track ids the first tref/chap of the movie names, in its order.
TagResult ChapterReferences(ByteStream& stream, const BoxHeader& moov, std::vector<uint32_t>& ids) {
    BoxHeader trak;
    for (uint64_t at = moov.BodyStart(); ReadBoxHeader(stream, at, moov.End(), 0, trak);
         at = trak.End()) {
        BoxHeader chap;
        if (trak.type != kBoxTrak || !FindPathHeader(stream, trak, {kBoxTref, kBoxChap}, chap))
            continue;
        const uint64_t count = std::min<uint64_t>(chap.BodySize() / 4, kMostReferences);
        BoxReader fields(stream, chap);
        for (uint64_t i = 0; i < count; ++i) {
            uint32_t id = 0;
            MP4TAG_TRY(fields.U32(id));
            ids.push_back(id);
        }
        return TagResultOk;
    }
    return TagResultOk;
}

// An elst entry's media time that stands for an empty edit: nothing of the track plays.
constexpr uint64_t kEmptyEdit = UINT64_MAX;

// The first entry of an edit list: its duration in the movie's units and its media time.
TagResult FirstEdit(ByteStream& stream, const BoxHeader& elst, uint64_t& held, uint64_t& media) {
    BoxReader fields(stream, elst);
    uint8_t version = 0;
    uint32_t entries = 0;
    MP4TAG_TRY(fields.U8(version));
    MP4TAG_TRY(fields.Skip(3));  // flags
    MP4TAG_TRY(fields.U32(entries));
    if (entries == 0)
        return TagResultInvalidData;
    if (version == 1) {
        MP4TAG_TRY(fields.U64(held));
        return fields.U64(media);
    }
    uint32_t narrow = 0;
    MP4TAG_TRY(fields.U32(narrow));
    held = narrow;
    MP4TAG_TRY(fields.U32(narrow));
    media = narrow == UINT32_MAX ? kEmptyEdit : narrow;
    return TagResultOk;
}

// The time an empty first edit holds the track back, in milliseconds (a list whose first
// chapter starts after 0 is written so); 0 without one.
uint64_t EmptyEditMs(ByteStream& stream, const BoxHeader& moov, const BoxHeader& trak) {
    BoxHeader mvhd, elst;
    uint32_t timescale = 0;
    uint64_t duration = 0;
    uint64_t held = 0;
    uint64_t media = 0;
    if (!FindChildHeader(stream, moov, 0, kBoxMvhd, BoxMatchFirst, mvhd) ||
        ReadMediaTimes(stream, mvhd, timescale, duration) != TagResultOk || timescale == 0 ||
        !FindPathHeader(stream, trak, {kBoxEdts, kBoxElst}, elst) ||
        FirstEdit(stream, elst, held, media) != TagResultOk || media != kEmptyEdit)
        return 0;
    const int64_t ms = ScaleDuration(held, timescale, 1000);
    return ms > 0 ? static_cast<uint64_t>(ms) : 0;
}

TagResult ReadQuickTime(ByteStream& stream, const BoxHeader& moov, ChapterList& list) {
    ChapterTrack track;
    MP4TAG_TRY(FindChapterTrack(stream, moov, track));
    if (!track.found)
        return TagResultOk;
    TextTrack tables;
    if (!FindTextTrack(stream, track.trak, tables))
        return TagResultOk;
    MP4TAG_TRY(ReadTextSamples(stream, tables, list));
    const uint64_t held = EmptyEditMs(stream, moov, track.trak);
    for (Chapter& chapter : list.chapters)
        chapter.startMs += held;
    return TagResultOk;
}

}  // namespace

TagResult FindChapterTrack(ByteStream& stream, const BoxHeader& moov, ChapterTrack& found) {
    found = ChapterTrack{};
    std::vector<uint32_t> ids;
    MP4TAG_TRY(ChapterReferences(stream, moov, ids));
    for (const uint32_t wanted : ids) {
        BoxHeader trak;
        for (uint64_t at = moov.BodyStart(); ReadBoxHeader(stream, at, moov.End(), 0, trak);
             at = trak.End()) {
            uint32_t id = 0;
            TextTrack track;
            if (trak.type != kBoxTrak || ReadTrackId(stream, trak, id) != TagResultOk ||
                id != wanted || !FindTextTrack(stream, trak, track))
                continue;
            found.found = true;
            found.trak = trak;
            found.id = id;
            return TagResultOk;
        }
    }
    return TagResultOk;
}

TagResult ChapterSamplePlaces(ByteStream& stream, const BoxHeader& trak,
                              std::vector<SamplePlace>& places) {
    places.clear();
    TextTrack track;
    if (!FindTextTrack(stream, trak, track))
        return TagResultInvalidData;
    std::vector<uint32_t> sizes;
    std::vector<uint64_t> offsets;
    uint32_t count = 0;
    MP4TAG_TRY(SampleSizes(stream, track, sizes, count));
    // Samples past those read would be left behind unaccounted.
    if (count != sizes.size())
        return TagResultInvalidData;
    MP4TAG_TRY(SampleOffsets(stream, track, sizes, offsets));
    for (size_t i = 0; i < sizes.size(); ++i)
        places.push_back({offsets[i], sizes[i]});
    return TagResultOk;
}

namespace {

// Whether [at, at + size) meets one of the stretches (sorted, apart); size is not 0 and at + size
// does not pass 64 bits.
bool Meets(const std::vector<ByteStretch>& stretches, uint64_t at, uint32_t size) {
    const auto next = std::upper_bound(
        stretches.begin(), stretches.end(), at,
        [](uint64_t place, const ByteStretch& stretch) { return place < stretch.to; });
    return next != stretches.end() && (next->from <= at || next->from - at < size);
}

// The sizes of stsz read one by one; `count` of them, each of `common` bytes when that is not 0.
struct SizeTable {
    uint32_t common = 0;
    uint32_t count = 0;
};

TagResult ReadSizeTable(BoxReader& fields, uint64_t fileSize, SizeTable& table) {
    MP4TAG_TRY(fields.Skip(4));
    MP4TAG_TRY(fields.U32(table.common));
    MP4TAG_TRY(fields.U32(table.count));
    // The samples of a track lie apart in the file: that bounds the walk over a common size.
    if (table.common == 0 ? table.count > fields.Remaining() / 4
                          : table.count > fileSize / table.common)
        return TagResultInvalidData;
    return TagResultOk;
}

}  // namespace

TagResult TrackSamplesMeet(ByteStream& stream, const BoxHeader& trak,
                           const std::vector<ByteStretch>& stretches, bool& meets) {
    meets = false;
    BoxHeader stbl;
    TextTrack track;
    // A track without a chunk table places no sample in the file.
    if (!FindPathHeader(stream, trak, {kBoxMdia, kBoxMinf, kBoxStbl}, stbl) ||
        !FindChunkTable(stream, stbl, track))
        return TagResultOk;
    const int64_t fileSize = stream.GetSize();
    if (fileSize < 0)
        return TagResultIoError;
    std::vector<ChunkRun> runs;
    // Without the other tables only each chunk's first byte is known to be the track's.
    SizeTable table{1, UINT32_MAX};
    const bool tables = FindPlacingTables(stream, stbl, track);
    BoxReader fields(stream, track.stsz);
    if (tables) {
        MP4TAG_TRY(ReadSizeTable(fields, static_cast<uint64_t>(fileSize), table));
        MP4TAG_TRY(ChunkRuns(stream, track, UINT32_MAX, runs));
    } else {
        runs.push_back({1, 1});
    }
    uint32_t given = 0;
    auto nextSize = [&](uint32_t& size, bool& more) {
        more = !meets && given < table.count;
        if (!more)
            return TagResultOk;
        ++given;
        size = table.common;
        return table.common != 0 ? TagResultOk : fields.U32(size);
    };
    auto place = [&](uint64_t at, uint32_t size) {
        if (size != 0 && Meets(stretches, at, size))
            meets = true;
    };
    return WalkSamples(stream, track, runs, nextSize, place);
}

uint64_t NeroUnitsToMs(uint64_t units) {
    return units / 10000 + (units % 10000 >= 5000 ? 1 : 0);
}

TagResult ReadChapters(ByteStream& stream, const BoxHeader& moov, FileChapters& chapters) {
    chapters = FileChapters{};
    TagResult result = ReadNero(stream, moov, chapters.nero);
    if (StreamFailed(result))
        return result;
    result = ReadQuickTime(stream, moov, chapters.quickTime);
    return StreamFailed(result) ? result : TagResultOk;
}

}  // namespace mp4tag
