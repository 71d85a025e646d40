// The chapter text track: taking it out with its references and samples, and writing a new one.
// Each step reads the file afresh from the view: a step moves boxes the one before it knew.

#include "mp4/metadata/ChapterTrackWriter.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string_view>

#include "mp4/boxes/HeaderFields.h"
#include "mp4/boxes/MoovBox.h"
#include "mp4/boxes/Mp4File.h"
#include "mp4/io/BigEndian.h"
#include "mp4/io/BoxReader.h"
#include "mp4/io/ByteStream.h"
#include "mp4/metadata/ChapterReader.h"
#include "vocabulary/BoxTypes.h"

namespace mp4tag {
namespace {

// The track counts in milliseconds, as the chapters do.
constexpr uint32_t kTrackTimescale = 1000;
// "und", three letters of five bits each, less 0x60.
constexpr uint16_t kUndetermined = (21 << 10) | (14 << 5) | 4;
// encd's value: the samples' text is UTF-8.
constexpr uint32_t kTextIsUtf8 = 0x100;
constexpr uint32_t kFixedOne = 0x10000;
// The unity matrix of tkhd and of gmhd's text box.
constexpr uint32_t kUnity[9] = {kFixedOne, 0, 0, 0, kFixedOne, 0, 0, 0, 0x40000000};
// The most trak boxes a movie is looked through for references.
constexpr uint32_t kMostTracks = 4096;

// Box bytes built in order; a box is opened, filled and closed, which writes its size.
class Builder final {
  public:
    void Put(uint64_t value, size_t width) {
        uint8_t buffer[8];
        StoreBigEndian(value, {buffer, width});
        bytes.insert(bytes.end(), buffer, buffer + width);
    }
    void Zeros(size_t count) { bytes.insert(bytes.end(), count, 0); }
    void Text(std::string_view text) { bytes.insert(bytes.end(), text.begin(), text.end()); }
    size_t Open(BoxType type) {
        const size_t at = bytes.size();
        Put(0, 4);
        Put(type, 4);
        return at;
    }
    // A full box: version and flags behind the type.
    size_t Open(BoxType type, uint8_t version, uint32_t flags) {
        const size_t at = Open(type);
        Put((uint32_t{version} << 24) | flags, 4);
        return at;
    }
    void Close(size_t at) { StoreBigEndian(bytes.size() - at, {bytes.data() + at, 4}); }
    size_t Size() const { return bytes.size(); }

    std::vector<uint8_t> bytes;
};

// What the new track is made from.
struct TrackPlan {
    uint32_t id = 0;
    uint32_t movieTimescale = 0;
    uint64_t movieDuration = 0;  // in the movie's units
    uint64_t durationMs = 0;
    bool wideOffsets = false;  // co64 rather than stco
};

// A sample: the 16-bit length, the UTF-8 title, and an encd box that says it is UTF-8.
void PutSample(Builder& out, const Chapter& chapter) {
    out.Put(chapter.title.size(), 2);
    out.Text(chapter.title);
    const size_t encd = out.Open(kBoxEncd);
    out.Put(kTextIsUtf8, 4);
    out.Close(encd);
}

void PutMatrix(Builder& out) {
    for (const uint32_t value : kUnity)
        out.Put(value, 4);
}

// Version 1 of the boxes with times, for values past 32 bits.
uint8_t VersionFor(uint64_t value) {
    return value > UINT32_MAX ? 1 : 0;
}

void PutTrackHeader(Builder& out, const TrackPlan& plan) {
    const uint8_t version = VersionFor(plan.movieDuration);
    const size_t width = version == 1 ? 8 : 4;
    // Flags 0: the track is not played, only read for its chapters.
    const size_t tkhd = out.Open(kBoxTkhd, version, 0);
    out.Zeros(2 * width);  // creation and modification times
    out.Put(plan.id, 4);
    out.Zeros(4);
    out.Put(plan.movieDuration, width);
    out.Zeros(8);      // reserved
    out.Zeros(2 + 2);  // layer, alternate group
    out.Zeros(2 + 2);  // volume (none: no sound), reserved
    PutMatrix(out);
    out.Zeros(4 + 4);  // width and height: nothing is shown
    out.Close(tkhd);
}

// A first chapter that starts after 0 is held back by an empty edit, the rest plays as is.
void PutEdits(Builder& out, const TrackPlan& plan, uint64_t heldMs) {
    const int64_t scaled = ScaleDuration(heldMs, kTrackTimescale, plan.movieTimescale);
    const uint64_t held = std::min<uint64_t>(scaled > 0 ? uint64_t(scaled) : 0, plan.movieDuration);
    const uint8_t version = VersionFor(plan.movieDuration);
    const size_t width = version == 1 ? 8 : 4;
    const size_t edts = out.Open(kBoxEdts);
    const size_t elst = out.Open(kBoxElst, version, 0);
    out.Put(2, 4);
    out.Put(held, width);
    out.Put(version == 1 ? UINT64_MAX : UINT32_MAX, width);  // empty: no media
    out.Put(kFixedOne, 4);
    out.Put(plan.movieDuration - held, width);
    out.Put(0, width);  // the media from its start
    out.Put(kFixedOne, 4);
    out.Close(elst);
    out.Close(edts);
}

void PutMediaHeaders(Builder& out, uint64_t mediaMs) {
    const uint8_t version = VersionFor(mediaMs);
    const size_t width = version == 1 ? 8 : 4;
    const size_t mdhd = out.Open(kBoxMdhd, version, 0);
    out.Zeros(2 * width);
    out.Put(kTrackTimescale, 4);
    out.Put(mediaMs, width);
    out.Put(kUndetermined, 2);
    out.Zeros(2);
    out.Close(mdhd);
    const size_t hdlr = out.Open(kBoxHdlr, 0, 0);
    out.Zeros(4);
    out.Put(kHandlerText, 4);
    out.Zeros(12);
    out.Text("Chapters");
    out.Zeros(1);
    out.Close(hdlr);
}

// The text media's header: graphics mode copy with a neutral colour, and the text's matrix.
void PutTextMediaHeader(Builder& out) {
    const size_t gmhd = out.Open(kBoxGmhd);
    const size_t gmin = out.Open(kBoxGmin, 0, 0);
    out.Put(0x0040, 2);  // graphics mode: copy
    for (int i = 0; i < 3; ++i)
        out.Put(0x8000, 2);  // operation colour
    out.Zeros(2 + 2);        // balance, reserved
    out.Close(gmin);
    const size_t text = out.Open(kBoxText);
    PutMatrix(out);
    out.Close(text);
    out.Close(gmhd);
    const size_t dinf = out.Open(kBoxDinf);
    const size_t dref = out.Open(kBoxDref, 0, 0);
    out.Put(1, 4);
    const size_t url = out.Open(kBoxUrl, 0, 1);  // flag 1: the media is in this file
    out.Close(url);
    out.Close(dref);
    out.Close(dinf);
}

// One text sample description: no display flags, left justified, black on black in a box of
// no size, the default font, no name.
void PutSampleDescription(Builder& out) {
    const size_t stsd = out.Open(kBoxStsd, 0, 0);
    out.Put(1, 4);
    const size_t entry = out.Open(kBoxText);
    out.Zeros(6);
    out.Put(1, 2);     // data reference index
    out.Zeros(4 + 4);  // display flags, justification
    out.Zeros(6);      // background colour
    out.Zeros(8);      // default text box
    out.Zeros(8);      // reserved
    out.Zeros(2 + 2);  // font number, font face
    out.Zeros(1 + 2);  // reserved
    out.Zeros(6);      // foreground colour
    out.Zeros(1);      // the font's name, an empty Pascal string
    out.Close(entry);
    out.Close(stsd);
}

// The sample tables: one sample per chapter, all in one chunk whose offset is left 0 here and
// written once the samples have their place (chunkField: where it is in the bytes).
void PutSampleTables(Builder& out, const std::vector<Chapter>& chapters,
                     const std::vector<uint32_t>& sizes, const TrackPlan& plan,
                     size_t& chunkField) {
    const size_t stbl = out.Open(kBoxStbl);
    PutSampleDescription(out);
    const size_t stts = out.Open(kBoxStts, 0, 0);
    out.Put(chapters.size(), 4);
    for (size_t i = 0; i < chapters.size(); ++i) {
        const uint64_t end = i + 1 < chapters.size() ? chapters[i + 1].startMs : plan.durationMs;
        out.Put(1, 4);
        out.Put(end - chapters[i].startMs, 4);
    }
    out.Close(stts);
    const size_t stsc = out.Open(kBoxStsc, 0, 0);
    out.Put(1, 4);
    out.Put(1, 4);  // from the first chunk,
    out.Put(chapters.size(), 4);
    out.Put(1, 4);  // with the first description
    out.Close(stsc);
    const size_t stsz = out.Open(kBoxStsz, 0, 0);
    out.Put(0, 4);  // sizes differ
    out.Put(sizes.size(), 4);
    for (const uint32_t size : sizes)
        out.Put(size, 4);
    out.Close(stsz);
    const size_t chunks = out.Open(plan.wideOffsets ? kBoxCo64 : kBoxStco, 0, 0);
    out.Put(1, 4);
    chunkField = out.Size();
    out.Zeros(plan.wideOffsets ? 8 : 4);
    out.Close(chunks);
    out.Close(stbl);
}

// The samples one behind the other, and the size of each.
void BuildSamples(const std::vector<Chapter>& chapters, Builder& samples,
                  std::vector<uint32_t>& sizes) {
    for (const Chapter& chapter : chapters) {
        const size_t before = samples.Size();
        PutSample(samples, chapter);
        sizes.push_back(static_cast<uint32_t>(samples.Size() - before));
    }
}

// The trak that describes the samples.
void BuildTrack(const std::vector<Chapter>& chapters, const std::vector<uint32_t>& sizes,
                const TrackPlan& plan, Builder& trak, size_t& chunkField) {
    const uint64_t heldMs = chapters.front().startMs;
    const size_t box = trak.Open(kBoxTrak);
    PutTrackHeader(trak, plan);
    if (heldMs > 0)
        PutEdits(trak, plan, heldMs);
    const size_t mdia = trak.Open(kBoxMdia);
    PutMediaHeaders(trak, plan.durationMs - heldMs);
    const size_t minf = trak.Open(kBoxMinf);
    PutTextMediaHeader(trak);
    PutSampleTables(trak, chapters, sizes, plan, chunkField);
    trak.Close(minf);
    trak.Close(mdia);
    trak.Close(box);
}

TagResult ReadMovie(ByteStream& view, BoxHeader& moov) {
    MovieBox movie;
    MP4TAG_TRY(FindMovie(view, movie));
    moov = movie.header;
    return TagResultOk;
}

// Moves every chunk offset at or behind `from` by change, through a tree read afresh.
TagResult ShiftOffsets(ByteStream& view, uint64_t from, int64_t change) {
    int32_t delta = 0;
    MP4TAG_TRY(Delta32(change, delta));
    std::unique_ptr<Mp4File> tree;
    MP4TAG_TRY(Mp4File::Open(view, tree));
    return tree->Moov()->ShiftChunkOffsetsFrom(from, delta);
}

// The node of the box whose header is at `offset`, along the path of types from the movie.
Box* NodeAt(Box& parent, uint64_t offset) {
    for (Box* child = parent.FirstChild(0); child != nullptr; child = child->NextSibling()) {
        if (child->Offset() == offset)
            return child;
        if (child->Offset() < offset && offset < child->End() &&
            (child->Type() == kBoxTrak || child->Type() == kBoxTref))
            return NodeAt(*child, offset);
    }
    return nullptr;
}

// Takes [from, to) out of the file. `holder`, a box of the movie holding the stretch (none: the
// stretch is whole top-level boxes), shrinks with its ancestors; offsets behind it move.
TagResult Cut(ByteStream& view, uint64_t holder, uint64_t from, uint64_t to) {
    {
        std::unique_ptr<Mp4File> tree;
        MP4TAG_TRY(Mp4File::Open(view, tree));
        int32_t delta = 0;
        MP4TAG_TRY(Delta32(-static_cast<int64_t>(to - from), delta));
        if (holder != 0) {
            Box* node =
                holder == tree->Moov()->Offset() ? tree->Moov() : NodeAt(*tree->Moov(), holder);
            if (node == nullptr)
                return TagResultInvalidData;
            MP4TAG_TRY(node->AdjustSizeUpward(delta));
        }
        MP4TAG_TRY(view.MoveTail(to, from));
    }
    return ShiftOffsets(view, to, -static_cast<int64_t>(to - from));
}

// Puts bytes in at `at`, inside the box of the movie whose header is at `holder`.
TagResult Insert(ByteStream& view, uint64_t holder, uint64_t at,
                 const std::vector<uint8_t>& bytes) {
    {
        std::unique_ptr<Mp4File> tree;
        MP4TAG_TRY(Mp4File::Open(view, tree));
        int32_t delta = 0;
        MP4TAG_TRY(Delta32(static_cast<int64_t>(bytes.size()), delta));
        Box* node = holder == tree->Moov()->Offset() ? tree->Moov() : NodeAt(*tree->Moov(), holder);
        if (node == nullptr)
            return TagResultInvalidData;
        MP4TAG_TRY(node->AdjustSizeUpward(delta));
        MP4TAG_TRY(view.MoveTail(at, at + bytes.size()));
        MP4TAG_TRY(view.WriteAt(at, bytes));
    }
    return ShiftOffsets(view, at, static_cast<int64_t>(bytes.size()));
}

// The top-level box holding [from, to): it must be an mdat.
TagResult MediaDataHolding(ByteStream& view, uint64_t from, uint64_t to, BoxHeader& mdat) {
    const int64_t size = view.GetSize();
    if (size < 0)
        return TagResultIoError;
    BoxHeader box;
    if (!ReadFirstHeader(view, box))
        return TagResultInvalidData;
    for (uint32_t count = 0; count < kMostTracks; ++count) {
        if (box.offset <= from && to <= box.End())
            break;
        if (!ReadBoxHeader(view, box.End(), kMaxStreamPosition, uint64_t(size), box))
            return TagResultInvalidData;
    }
    if (box.type != kBoxMdat || from < box.BodyStart() || to > box.End())
        return TagResultInvalidData;
    mdat = box;
    return TagResultOk;
}

// The samples' places as stretches, from the last to the first, touching ones joined.
std::vector<ByteStretch> Stretches(std::vector<SamplePlace> places) {
    std::sort(places.begin(), places.end(),
              [](const SamplePlace& a, const SamplePlace& b) { return a.offset < b.offset; });
    std::vector<ByteStretch> stretches;
    for (const SamplePlace& place : places) {
        const uint64_t end = place.offset + place.size;
        if (!stretches.empty() && place.offset <= stretches.back().to)
            stretches.back().to = std::max(stretches.back().to, end);
        else if (place.size != 0)
            stretches.push_back({place.offset, end});
    }
    std::reverse(stretches.begin(), stretches.end());
    return stretches;
}

// Refuses (TagResultInvalidData) when a sample of a track but the chapter track lies on a byte
// of the stretches: cutting them would take that track's media too.
TagResult RefuseSharedBytes(ByteStream& view, const BoxHeader& moov, const BoxHeader& chapters,
                            const std::vector<ByteStretch>& stretches) {
    const std::vector<ByteStretch> sorted(stretches.rbegin(), stretches.rend());
    BoxHeader trak;
    uint32_t count = 0;
    for (uint64_t at = moov.BodyStart(); ReadBoxHeader(view, at, moov.End(), 0, trak);
         at = trak.End()) {
        if (trak.type != kBoxTrak || trak.offset == chapters.offset)
            continue;
        // Each trak is looked through: one past the bound is a track left unchecked.
        if (++count > kMostTracks)
            return TagResultInvalidData;
        bool meets = false;
        MP4TAG_TRY(TrackSamplesMeet(view, trak, sorted, meets));
        if (meets)
            return TagResultInvalidData;
    }
    return TagResultOk;
}

// Takes one stretch of samples out of its mdat; an mdat left holding nothing goes too.
TagResult CutSamples(ByteStream& view, const ByteStretch& stretch) {
    BoxHeader mdat;
    MP4TAG_TRY(MediaDataHolding(view, stretch.from, stretch.to, mdat));
    if (stretch.from == mdat.BodyStart() && stretch.to == mdat.End() && mdat.sizeField != 0)
        return Cut(view, 0, mdat.offset, mdat.End());
    // The mdat is a top-level box: its size is written in place.
    {
        std::unique_ptr<Mp4File> tree;
        MP4TAG_TRY(Mp4File::Open(view, tree));
        Box* node = tree->FirstBox();
        for (uint32_t count = 0;
             node != nullptr && node->Offset() != mdat.offset && count < kMostTracks; ++count)
            node = node->NextSibling();
        if (node == nullptr || node->Offset() != mdat.offset)
            return TagResultInvalidData;
        int32_t delta = 0;
        MP4TAG_TRY(Delta32(-static_cast<int64_t>(stretch.to - stretch.from), delta));
        MP4TAG_TRY(node->AdjustSize(delta));
        MP4TAG_TRY(view.MoveTail(stretch.to, stretch.from));
    }
    return ShiftOffsets(view, stretch.to, -static_cast<int64_t>(stretch.to - stretch.from));
}

// The ids of a chap box.
TagResult ReadReferences(ByteStream& view, const BoxHeader& chap, std::vector<uint32_t>& ids) {
    BoxReader fields(view, chap);
    ids.resize(chap.BodySize() / 4);
    for (uint32_t& id : ids)
        MP4TAG_TRY(fields.U32(id));
    return TagResultOk;
}

// Takes the id out of the first tref/chap that names it; `done` when none does.
TagResult DropOneReference(ByteStream& view, uint32_t id, bool& done) {
    BoxHeader moov;
    MP4TAG_TRY(ReadMovie(view, moov));
    BoxHeader trak;
    uint32_t count = 0;
    for (uint64_t at = moov.BodyStart();
         count < kMostTracks && ReadBoxHeader(view, at, moov.End(), 0, trak); at = trak.End()) {
        ++count;
        BoxHeader tref, chap;
        std::vector<uint32_t> ids;
        if (trak.type != kBoxTrak ||
            !FindChildHeader(view, trak, 0, kBoxTref, BoxMatchFirst, tref) ||
            !FindChildHeader(view, tref, 0, kBoxChap, BoxMatchFirst, chap))
            continue;
        MP4TAG_TRY(ReadReferences(view, chap, ids));
        const auto kept = std::remove(ids.begin(), ids.end(), id);
        if (kept == ids.end())
            continue;
        const size_t left = static_cast<size_t>(kept - ids.begin());
        done = false;
        if (left == 0 && tref.BodySize() == chap.size)
            return Cut(view, trak.offset, tref.offset, tref.End());
        if (left == 0)
            return Cut(view, tref.offset, chap.offset, chap.End());
        std::vector<uint8_t> bytes(left * 4);
        for (size_t i = 0; i < left; ++i)
            StoreBigEndian(ids[i], {bytes.data() + 4 * i, 4});
        MP4TAG_TRY(view.WriteAt(chap.BodyStart(), bytes));
        return Cut(view, chap.offset, chap.BodyStart() + bytes.size(), chap.End());
    }
    done = true;
    return TagResultOk;
}

// Takes the id out of every tref/chap that names it.
TagResult DropReferences(ByteStream& view, uint32_t id) {
    for (uint32_t i = 0; i < kMostTracks; ++i) {
        bool done = false;
        MP4TAG_TRY(DropOneReference(view, id, done));
        if (done)
            return TagResultOk;
    }
    return TagResultInvalidData;
}

BoxType HandlerOf(ByteStream& view, const BoxHeader& trak) {
    BoxHeader mdia, hdlr;
    BoxType handler = 0;
    if (!FindChildHeader(view, trak, 0, kBoxMdia, BoxMatchFirst, mdia) ||
        !FindChildHeader(view, mdia, 0, kBoxHdlr, BoxMatchFirst, hdlr) ||
        ReadHandlerType(view, hdlr, handler) != TagResultOk)
        return 0;
    return handler;
}

// Takes out a text track that holds chapters: its samples, its trak and every reference to it.
TagResult RemoveTextTrack(ByteStream& view, ChapterTrack track) {
    BoxHeader moov;
    MP4TAG_TRY(ReadMovie(view, moov));
    std::vector<SamplePlace> places;
    MP4TAG_TRY(ChapterSamplePlaces(view, track.trak, places));
    const std::vector<ByteStretch> stretches = Stretches(std::move(places));
    MP4TAG_TRY(RefuseSharedBytes(view, moov, track.trak, stretches));
    // Every stretch is checked before any is cut: a refusal leaves the view as it was.
    for (const ByteStretch& stretch : stretches) {
        BoxHeader mdat;
        MP4TAG_TRY(MediaDataHolding(view, stretch.from, stretch.to, mdat));
    }
    // The last first: the places of those in front stay where they were.
    for (const ByteStretch& stretch : stretches)
        MP4TAG_TRY(CutSamples(view, stretch));
    // The samples' cuts may have moved the movie box: the track is found again.
    const uint32_t id = track.id;
    MP4TAG_TRY(ReadMovie(view, moov));
    MP4TAG_TRY(FindChapterTrack(view, moov, track));
    if (!track.found || track.id != id)
        return TagResultIoError;
    MP4TAG_TRY(Cut(view, moov.offset, track.trak.offset, track.trak.End()));
    return DropReferences(view, track.id);
}

// Takes out every track the reader would take for the chapters, until it finds none. Only a
// text track is the chapters' own: a track of another kind that a tref/chap names (a subtitle
// track, say) is media the user did not ask to lose, so only the references to it go and the
// track plays on as before.
TagResult RemoveTrack(ByteStream& view) {
    for (uint32_t i = 0; i < kMostTracks; ++i) {
        BoxHeader moov;
        MP4TAG_TRY(ReadMovie(view, moov));
        ChapterTrack track;
        MP4TAG_TRY(FindChapterTrack(view, moov, track));
        if (!track.found)
            return TagResultOk;
        if (HandlerOf(view, track.trak) == kHandlerText)
            MP4TAG_TRY(RemoveTextTrack(view, track));
        else
            MP4TAG_TRY(DropReferences(view, track.id));
    }
    return TagResultInvalidData;
}

// The movie's header fields the new track needs, and where its next track id is kept.
struct MovieFacts {
    BoxHeader moov;
    uint32_t timescale = 0;
    uint64_t duration = 0;
    uint32_t nextTrackId = 0;
    uint64_t nextIdAt = 0;
};

TagResult ReadMovieFacts(ByteStream& view, MovieFacts& facts) {
    MP4TAG_TRY(ReadMovie(view, facts.moov));
    BoxHeader mvhd, mvex;
    // A movie of fragments would need the chapter samples in a fragment of their own.
    if (FindChildHeader(view, facts.moov, 0, kBoxMvex, BoxMatchFirst, mvex) ||
        !FindChildHeader(view, facts.moov, 0, kBoxMvhd, BoxMatchFirst, mvhd))
        return TagResultInvalidData;
    MP4TAG_TRY(ReadMediaTimes(view, mvhd, facts.timescale, facts.duration));
    if (facts.timescale == 0 || facts.duration == 0)
        return TagResultInvalidData;
    uint8_t version = 0;
    MP4TAG_TRY(view.ReadAt(mvhd.BodyStart(), {&version, 1}));
    // Behind the times, rate, volume, reserved bytes, matrix and pre-defined words.
    const uint64_t at = version == 1 ? 108 : 96;
    if (mvhd.BodySize() < at + 4)
        return TagResultInvalidData;
    facts.nextIdAt = mvhd.BodyStart() + at;
    BoxReader fields(view, mvhd);
    MP4TAG_TRY(fields.SeekBody(at));
    return fields.U32(facts.nextTrackId);
}

// The track that refers to the chapters (the first sound track, else the first video track),
// the last trak, and an id no track has.
struct Tracks {
    BoxHeader referring;
    BoxHeader last;
    uint32_t freeId = 0;
};

TagResult ReadTracks(ByteStream& view, const MovieFacts& facts, Tracks& tracks) {
    BoxHeader trak, video;
    bool sound = false;
    bool anyVideo = false;
    uint32_t highest = 0;
    std::vector<uint32_t> used;
    uint32_t count = 0;
    for (uint64_t at = facts.moov.BodyStart();
         count < kMostTracks && ReadBoxHeader(view, at, facts.moov.End(), 0, trak);
         at = trak.End()) {
        if (trak.type != kBoxTrak)
            continue;
        ++count;
        tracks.last = trak;
        uint32_t id = 0;
        MP4TAG_TRY(ReadTrackId(view, trak, id));
        used.push_back(id);
        highest = std::max(highest, id);
        const BoxType handler = HandlerOf(view, trak);
        if (handler == kHandlerSound && !sound) {
            sound = true;
            tracks.referring = trak;
        } else if (handler == kHandlerVideo && !anyVideo) {
            anyVideo = true;
            video = trak;
        }
    }
    if (!sound && !anyVideo)
        return TagResultInvalidData;
    if (!sound)
        tracks.referring = video;
    const uint32_t next = facts.nextTrackId;
    if (next != 0 && next != UINT32_MAX && std::find(used.begin(), used.end(), next) == used.end())
        tracks.freeId = next;
    else if (highest < UINT32_MAX - 1)
        tracks.freeId = highest + 1;
    else
        return TagResultInvalidData;
    return TagResultOk;
}

// True when the box's children, walked from its body, end exactly where it ends.
bool ChildrenTile(ByteStream& view, const BoxHeader& box) {
    uint64_t position = box.BodyStart();
    BoxHeader next;
    while (position < box.End() && ReadBoxHeader(view, position, box.End(), 0, next))
        position = next.End();
    return position == box.End();
}

// The referring track names the chapter track: one id more in its chap, a chap in its tref, or
// a tref behind its tkhd. A tref whose children cannot be walked is refused: a chap put behind
// them would be read by no one.
TagResult AddReference(ByteStream& view, const BoxHeader& trak, uint32_t id) {
    BoxHeader tref, chap, tkhd;
    std::vector<uint8_t> bytes(4);
    StoreBigEndian(id, {bytes.data(), 4});
    if (FindChildHeader(view, trak, 0, kBoxTref, BoxMatchFirst, tref)) {
        if (FindChildHeader(view, tref, 0, kBoxChap, BoxMatchFirst, chap))
            return Insert(view, chap.offset, chap.End(), bytes);
        if (!ChildrenTile(view, tref))
            return TagResultInvalidData;
        Builder box;
        const size_t at = box.Open(kBoxChap);
        box.Put(id, 4);
        box.Close(at);
        return Insert(view, tref.offset, tref.End(), box.bytes);
    }
    if (!FindChildHeader(view, trak, 0, kBoxTkhd, BoxMatchFirst, tkhd))
        return TagResultInvalidData;
    Builder box;
    const size_t outer = box.Open(kBoxTref);
    const size_t inner = box.Open(kBoxChap);
    box.Put(id, 4);
    box.Close(inner);
    box.Close(outer);
    return Insert(view, trak.offset, tkhd.End(), box.bytes);
}

// Where the samples' mdat goes: in front of a movie box that ends the file (nothing moves but
// the movie box), else behind the last box. False when the boxes do not reach the file's end
// exactly, or the last runs to it by a size of 0 (bytes behind it would be taken for its own).
bool SamplesPlace(ByteStream& view, const BoxHeader& moov, uint64_t& at) {
    const int64_t size = view.GetSize();
    if (size < 0)
        return false;
    const uint64_t end = static_cast<uint64_t>(size);
    if (moov.End() == end) {
        at = moov.offset;
        return true;
    }
    BoxHeader box = moov;
    for (uint32_t count = 0; box.End() < end && count < kMostTracks; ++count) {
        if (!ReadBoxHeader(view, box.End(), end, 0, box))
            return false;
    }
    at = end;
    return box.End() == end;
}

TagResult AddTrack(ByteStream& view, const std::vector<Chapter>& chapters) {
    MovieFacts facts;
    MP4TAG_TRY(ReadMovieFacts(view, facts));
    Tracks tracks;
    MP4TAG_TRY(ReadTracks(view, facts, tracks));
    TrackPlan plan;
    plan.id = tracks.freeId;
    plan.movieTimescale = facts.timescale;
    plan.movieDuration = facts.duration;
    const int64_t durationMs = ScaleDuration(facts.duration, facts.timescale, kTrackTimescale);
    if (durationMs <= 0 || chapters.back().startMs >= static_cast<uint64_t>(durationMs))
        return TagResultInvalidData;
    plan.durationMs = static_cast<uint64_t>(durationMs);
    for (size_t i = 0; i < chapters.size(); ++i) {
        const uint64_t end = i + 1 < chapters.size() ? chapters[i + 1].startMs : plan.durationMs;
        if (end - chapters[i].startMs > UINT32_MAX)
            return TagResultInvalidData;
    }
    Builder samples;
    std::vector<uint32_t> sizes;
    BuildSamples(chapters, samples, sizes);
    const int64_t size = view.GetSize();
    if (size < 0)
        return TagResultIoError;
    // Offsets of 32 bits while every byte the file will have can be told by one: the track
    // with 64-bit offsets is the larger, and a reference adds at most a tref of 20 bytes.
    Builder trak;
    size_t chunkField = 0;
    plan.wideOffsets = true;
    BuildTrack(chapters, sizes, plan, trak, chunkField);
    const uint64_t grown = uint64_t(size) + trak.Size() + 20 + 8 + samples.Size();
    if (grown <= UINT32_MAX) {
        plan.wideOffsets = false;
        trak = Builder{};
        BuildTrack(chapters, sizes, plan, trak, chunkField);
    }

    MP4TAG_TRY(AddReference(view, tracks.referring, plan.id));
    // The reference moved what lay behind it: the last trak is found again.
    MP4TAG_TRY(ReadMovieFacts(view, facts));
    MP4TAG_TRY(ReadTracks(view, facts, tracks));
    const uint64_t placed = tracks.last.End() - facts.moov.offset;
    MP4TAG_TRY(Insert(view, facts.moov.offset, tracks.last.End(), trak.bytes));

    MP4TAG_TRY(ReadMovie(view, facts.moov));
    uint64_t at = 0;
    if (!SamplesPlace(view, facts.moov, at))
        return TagResultInvalidData;
    Builder mdat;
    const size_t box = mdat.Open(kBoxMdat);
    mdat.bytes.insert(mdat.bytes.end(), samples.bytes.begin(), samples.bytes.end());
    mdat.Close(box);
    // Nothing that points at media lies at or behind `at`: no chunk offset moves.
    MP4TAG_TRY(view.MoveTail(at, at + mdat.Size()));
    MP4TAG_TRY(view.WriteAt(at, mdat.bytes));

    MP4TAG_TRY(ReadMovieFacts(view, facts));
    const uint64_t field = facts.moov.offset + placed + chunkField;
    const uint64_t first = at + 8;
    uint8_t offset[8];
    const size_t width = plan.wideOffsets ? 8 : 4;
    StoreBigEndian(first, {offset, width});
    MP4TAG_TRY(view.WriteAt(field, {offset, width}));
    uint8_t next[4];
    StoreBigEndian(plan.id + 1, {next, 4});
    return view.WriteAt(facts.nextIdAt, next);
}

}  // namespace

TagResult WriteQuickTimeChapters(ByteStream& view, const std::vector<Chapter>& chapters) {
    MP4TAG_TRY(RemoveTrack(view));
    if (chapters.empty())
        return TagResultOk;
    return AddTrack(view, chapters);
}

}  // namespace mp4tag
