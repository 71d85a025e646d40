#include "mp4/boxes/LenientWalk.h"

#include <algorithm>

#include "mp4/io/BoxReader.h"
#include "vocabulary/BoxTypes.h"

namespace mp4tag {
namespace {

// Far beyond any real file (a fragmented hour holds some ten thousand boxes), and small enough
// that a file built of nothing but nested headers is walked in moments.
constexpr uint64_t kMostBoxes = uint64_t{1} << 22;
constexpr uint32_t kDeepest = 32;

// The containers a tolerant reader opens wherever it meets them.
bool IsContainer(BoxType type) {
    switch (type) {
        case kBoxMoov:
        case kBoxTrak:
        case kBoxEdts:
        case kBoxMdia:
        case kBoxMinf:
        case kBoxDinf:
        case kBoxStbl:
        case kBoxUdta:
        case kBoxMvex:
        case kBoxMoof:
        case kBoxTraf:
        case kBoxMfra:
            return true;
        default:
            return false;
    }
}

class LenientWalk final {
  public:
    LenientWalk(ByteStream& stream, std::vector<PlacingBox>& found) : stream(stream), found(found) {
        const int64_t size = stream.GetSize();
        fileEnd = size > 0 ? static_cast<uint64_t>(size) : 0;
    }

    TagResult Run() { return Children(0, fileEnd, 0); }

  private:
    // The boxes from `start` until `end`, the end the container's own size gives. A child may
    // run past it up to the end of the file, and a size field of 0 reaches to `end`. The walk of
    // a container ends quietly at bytes that are no box, as a tolerant reader's does.
    TagResult Children(uint64_t start, uint64_t end, uint32_t depth) {
        if (depth > kDeepest)
            return TagResultInvalidData;
        BoxHeader box;
        for (uint64_t position = start;
             position < end && ReadBoxHeader(stream, position, fileEnd, end, box);
             position = box.End()) {
            if (++boxes > kMostBoxes)
                return TagResultInvalidData;
            if (PlacesMedia(box.type))
                found.push_back(PlacingBox{box.offset, box.type});
            if (IsContainer(box.type))
                MP4TAG_TRY(Children(box.BodyStart(), box.End(), depth + 1));
        }
        return TagResultOk;
    }

    ByteStream& stream;
    std::vector<PlacingBox>& found;
    uint64_t fileEnd = 0;
    uint64_t boxes = 0;
};

void SortUnique(std::vector<PlacingBox>& boxes) {
    std::sort(boxes.begin(), boxes.end());
    boxes.erase(std::unique(boxes.begin(), boxes.end()), boxes.end());
}

}  // namespace

bool PlacesMedia(BoxType type) {
    switch (type) {
        case kBoxTrak:
        case kBoxStbl:
        case kBoxStco:
        case kBoxCo64:
        case kBoxMoof:
        case kBoxTraf:
        case kBoxTfhd:
        case kBoxMfra:
        case kBoxTfra:
            return true;
        default:
            return false;
    }
}

TagResult FindPlacingBoxes(ByteStream& stream, std::vector<PlacingBox>& found) {
    found.clear();
    MP4TAG_TRY(LenientWalk(stream, found).Run());
    SortUnique(found);
    return TagResultOk;
}

TagResult SameAsLenientWalk(ByteStream& stream, std::vector<PlacingBox> used) {
    std::vector<PlacingBox> found;
    MP4TAG_TRY(FindPlacingBoxes(stream, found));
    SortUnique(used);
    return used == found ? TagResultOk : TagResultInvalidData;
}

}  // namespace mp4tag
