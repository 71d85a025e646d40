#include "mp4/boxes/Mp4File.h"

#include <algorithm>
#include <new>

#include "mp4/boxes/MoovBox.h"
#include "mp4/io/ByteStream.h"
#include "vocabulary/BoxTypes.h"

namespace mp4tag {
namespace {

// The top-level headers the walk reads first (the ftyp, then the movie's or the media's) lie in
// the first page of nearly every file; the movie box says how far its own reads go.
constexpr uint64_t kFirstHeaders = 4096;

// The boxes MPEG-4 and QuickTime files hold at their top level: one of them ending past the
// file's end makes a file cut short, where any other four bytes make a file of another kind.
constexpr BoxType kTopLevelTypes[] = {
    FourCC("ftyp"), FourCC("moov"), FourCC("mdat"), FourCC("free"), FourCC("skip"),
    FourCC("wide"), FourCC("uuid"), FourCC("moof"), FourCC("mfra"), FourCC("meta"),
    FourCC("pdin"), FourCC("styp"), FourCC("sidx"), FourCC("pnot")};

bool IsTopLevelType(BoxType type) {
    return std::find(std::begin(kTopLevelTypes), std::end(kTopLevelTypes), type) !=
           std::end(kTopLevelTypes);
}

// A top-level box that ends past the end of the file.
bool IsCut(const BoxHeader& box, uint64_t fileSize) {
    return box.End() > fileSize && IsTopLevelType(box.type);
}

}  // namespace

TagResult FindMovie(ByteStream& stream, MovieBox& movie) {
    stream.ExpectReadsBefore(kFirstHeaders);
    BoxHeader box;
    if (!ReadFirstHeader(stream, box))
        return TagResultNotMp4;
    const uint64_t fileSize = static_cast<uint64_t>(std::max<int64_t>(stream.GetSize(), 0));
    for (uint32_t count = 1; box.type != kBoxMoov; ++count) {
        if (IsCut(box, fileSize))
            movie.cut = box;
        if (count >= TreeBudget::kMaxBoxes ||
            !ReadBoxHeader(stream, box.End(), kMaxStreamPosition, 0, box))
            return TagResultNotMp4;
    }
    if (IsCut(box, fileSize))
        movie.cut = box;
    movie.header = box;
    movie.durationMs = ReadMovieStart(stream, box);
    return TagResultOk;
}

TagResult Mp4File::Open(ByteStream& stream, std::unique_ptr<Mp4File>& file) {
    file.reset();
    std::unique_ptr<Mp4File> opened(new (std::nothrow) Mp4File(stream));
    if (opened == nullptr)
        return TagResultOutOfMemory;
    MP4TAG_TRY(opened->ReadTop());
    file = std::move(opened);
    return TagResultOk;
}

TagResult Mp4File::ReadTop() {
    stream.ExpectReadsBefore(kFirstHeaders);
    firstBox = ReadTopLevel(stream, &budget);
    if (firstBox == nullptr)
        return TagResultNotMp4;
    // Only top-level boxes count; the first moov is the movie (as FindMovie finds it).
    for (Box* box = firstBox.get(); box != nullptr; box = box->NextSibling()) {
        if (box->Type() == kBoxMoov) {
            moov = static_cast<MoovBox*>(box);
            return TagResultOk;
        }
    }
    return TagResultNotMp4;
}

Mp4File::~Mp4File() {
    firstBox.reset();
}

int64_t Mp4File::DurationMs() const {
    return moov != nullptr ? moov->DurationMs() : 0;
}

uint32_t Mp4File::TrackCount() {
    return moov != nullptr ? moov->TrackCount() : 0;
}

}  // namespace mp4tag
