#pragma once

#include <cstdint>
#include <memory>

#include "mp4/boxes/Box.h"
#include "mp4/boxes/TreeBudget.h"
#include "vocabulary/TagResult.h"

namespace mp4tag {

class ByteStream;
class MoovBox;

// The movie box of a file found by the headers of the top-level chain alone, as Mp4File finds
// it (the first moov among at most TreeBudget::kMaxBoxes boxes), and its play time: a read of
// the tags needs no tree. TagResultNotMp4 when the first box cannot be read or there is none.
// The walk also notes a top-level box that ends past the end of the file (a file cut short):
// the movie box itself, or the box the walk could not get past before it; `cut` stays empty
// (size 0) for a whole file.
struct MovieBox {
    BoxHeader header;
    int64_t durationMs = 0;
    BoxHeader cut;
};
TagResult FindMovie(ByteStream& stream, MovieBox& movie);

// The root of one file's box tree: reads the top-level chain and finds the movie box. Must be
// destroyed before its stream.
class Mp4File final {
  public:
    // TagResultNotMp4 when the first box cannot be read or the top-level chain holds no moov;
    // TagResultOutOfMemory when the root cannot be had. `file` is set only on success.
    static TagResult Open(ByteStream& stream, std::unique_ptr<Mp4File>& file);
    ~Mp4File();
    Mp4File(const Mp4File&) = delete;
    Mp4File& operator=(const Mp4File&) = delete;

    ByteStream& Stream() const { return stream; }
    Box* FirstBox() const { return firstBox.get(); }
    MoovBox* Moov() const { return moov; }

    int64_t DurationMs() const;
    // The sound tracks of the movie (0 without one); the boxes are read at the first call.
    uint32_t TrackCount();

  private:
    explicit Mp4File(ByteStream& fileStream) : stream(fileStream) {}
    TagResult ReadTop();

    TreeBudget budget;
    std::unique_ptr<Box> firstBox;
    MoovBox* moov = nullptr;
    ByteStream& stream;
};

}  // namespace mp4tag
