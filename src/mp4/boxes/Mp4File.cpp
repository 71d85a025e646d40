#include "mp4/boxes/Mp4File.h"

#include "mp4/boxes/MoovBox.h"
#include "mp4/io/ByteStream.h"
#include "vocabulary/BoxTypes.h"

namespace mp4tag {
namespace {

// The top-level headers the walk reads first (the ftyp, then the movie's or the media's) lie in
// the first page of nearly every file; the movie box says how far its own reads go.
constexpr uint64_t kFirstHeaders = 4096;

}  // namespace

TagResult FindMovie(ByteStream& stream, MovieBox& movie) {
    stream.ExpectReadsBefore(kFirstHeaders);
    BoxHeader box;
    if (!ReadFirstHeader(stream, box))
        return TagResultNotMp4;
    for (uint32_t count = 1; box.type != kBoxMoov; ++count) {
        if (count >= TreeBudget::kMaxBoxes ||
            !ReadBoxHeader(stream, box.End(), kMaxStreamPosition, 0, box))
            return TagResultNotMp4;
    }
    movie.header = box;
    movie.durationMs = ReadMovieStart(stream, box);
    return TagResultOk;
}

Mp4File::Mp4File(ByteStream& fileStream, TagResult& err) : stream(fileStream) {
    err = TagResultOk;
    stream.ExpectReadsBefore(kFirstHeaders);
    firstBox = ReadTopLevel(stream, &budget);
    if (firstBox == nullptr) {
        err = TagResultNotMp4;
        return;
    }
    // Only top-level boxes count; the first moov is the movie (as FindMovie finds it).
    for (Box* box = firstBox.get(); box != nullptr; box = box->NextSibling()) {
        if (box->Type() == kBoxMoov) {
            moov = static_cast<MoovBox*>(box);
            return;
        }
    }
    err = TagResultNotMp4;
    firstBox.reset();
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
