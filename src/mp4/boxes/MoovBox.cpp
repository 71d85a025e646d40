#include "mp4/boxes/MoovBox.h"

#include <initializer_list>

#include "mp4/boxes/ChunkOffsets.h"
#include "mp4/boxes/HdlrBox.h"
#include "mp4/boxes/HeaderFields.h"
#include "mp4/io/ByteStream.h"
#include "vocabulary/BoxTypes.h"

namespace mp4tag {

namespace {

// A trak whose handler says "soun".
bool IsSoundTrack(Box& trak) {
    const Box* hdlr = trak.FindPath("mdia.hdlr");
    return hdlr != nullptr && static_cast<const HdlrBox*>(hdlr)->HandlerType() == kHandlerSound;
}

}  // namespace

int64_t ReadMovieStart(ByteStream& stream, const BoxHeader& moov) {
    stream.ExpectReadsBefore(moov.End());
    BoxHeader mvhd;
    if (!FindChildHeader(stream, moov, 0, kBoxMvhd, BoxMatchFirst, mvhd))
        return 0;
    uint32_t timescale = 0;
    uint64_t duration = 0;
    if (ReadMediaTimes(stream, mvhd, timescale, duration) != TagResultOk)
        return 0;
    // A fragmented movie whose header leaves the time at 0 gives it in its extends header.
    BoxHeader mvex, mehd;
    if (duration == 0 && FindChildHeader(stream, moov, 0, kBoxMvex, BoxMatchFirst, mvex) &&
        FindChildHeader(stream, mvex, 0, kBoxMehd, BoxMatchFirst, mehd) &&
        ReadFragmentDuration(stream, mehd, duration) != TagResultOk)
        duration = 0;
    return ScaleDuration(duration, timescale, 1000);
}

// The movie makes no node when it is read, so that reading tags costs no node per box of the
// movie.
MoovBox::MoovBox(const BoxHeader& header, const BoxLinks& links) : Box(header, links) {
    if (Stream() != nullptr)
        durationMs = ReadMovieStart(*Stream(), header);
}

Box* MoovBox::Udta() {
    if (udtaFound)
        return udta;
    udtaFound = true;
    for (Box* child = FirstChild(0); child != nullptr; child = child->NextSibling()) {
        if (child->Type() == kBoxUdta)
            udta = child;  // the last one wins
    }
    return udta;
}

MoovBox::~MoovBox() = default;

uint32_t MoovBox::TrackCount() {
    if (tracksCounted)
        return soundTracks;
    tracksCounted = true;
    for (Box* child = FirstChild(0); child != nullptr; child = child->NextSibling()) {
        if (child->Type() == kBoxTrak && IsSoundTrack(*child))
            ++soundTracks;
    }
    return soundTracks;
}

TagResult MoovBox::ShiftChunkOffsets(const int32_t& delta) {
    if (Udta() == nullptr)
        return TagResultOk;
    return ShiftChunkOffsetsFrom(udta->Offset() + 1, delta);
}

TagResult MoovBox::ShiftChunkOffsetsFrom(uint64_t from, const int32_t& delta) {
    if (delta == 0 || from == 0 || Stream() == nullptr)
        return TagResultOk;
    // The tables are found afresh: boxes of the moov behind the udta have moved with it since
    // the tree was read, while the moov's own offset and recorded size are current.
    const BoxHeader moov = Header();
    // Media behind the moov moves with the change, so every table must be found, and a walk
    // cut short by a malformed box refuses the commit. With the moov last nothing behind it
    // moves, and a box that cannot be walked hides no offset that needs to change.
    const int64_t fileSize = Stream()->GetSize();
    const bool mediaMoves = fileSize < 0 || static_cast<uint64_t>(fileSize) != End();
    // A table that a tolerant reader finds and the walk along the tree does not would keep
    // pointing at the old places: such a move is refused.
    std::vector<PlacingBox> used;
    for (const OffsetShifter::Mode mode : {OffsetShifter::ModeCheck, OffsetShifter::ModeWrite}) {
        OffsetShifter shifter(*Stream(), from - 1, delta, mode, false, mediaMoves);
        const bool compare = mode == OffsetShifter::ModeCheck && mediaMoves;
        if (compare)
            shifter.NoteBoxesIn(&used);
        MP4TAG_TRY(shifter.MovieTables(moov));
        MP4TAG_TRY(shifter.FragmentTables());
        if (compare)
            MP4TAG_TRY(SameAsLenientWalk(*Stream(), std::move(used)));
    }
    return TagResultOk;
}

}  // namespace mp4tag
