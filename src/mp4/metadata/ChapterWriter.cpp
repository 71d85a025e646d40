/*
 * Turns a chapter list into a chpl box and puts it into the movie's udta. The list is checked and
 * the box built in memory before the file is touched, so a refused list changes nothing. Adding,
 * replacing and removing all become one MovieEdit, which ReplaceInMovie carries out.
 */
#include "mp4/metadata/ChapterWriter.h"

#include <limits>

#include "mp4/boxes/MoovBox.h"
#include "mp4/boxes/Mp4File.h"
#include "mp4/io/BigEndian.h"
#include "mp4/metadata/MovieRoom.h"
#include "vocabulary/BoxTypes.h"

namespace mp4tag {
namespace {

constexpr uint64_t kNeroUnitsPerMs = 10000;

// Appends value as width big-endian bytes; width must not exceed the 8-byte buffer.
void Put(std::vector<uint8_t>& out, uint64_t value, size_t width) {
    uint8_t bytes[8];
    StoreBigEndian(value, {bytes, width});
    out.insert(out.end(), bytes, bytes + width);
}

Box* FindNeroBox(Box& udta) {
    for (Box* child = udta.FirstChild(0); child != nullptr; child = child->NextSibling())
        if (child->Type() == kBoxChpl)
            return child;
    return nullptr;
}

}  // namespace

TagResult CheckChapterList(const std::vector<Chapter>& chapters, int64_t durationMs) {
    if (chapters.size() > kMostNeroChapters)
        return TagResultInvalidData;
    for (size_t i = 0; i < chapters.size(); ++i) {
        const Chapter& chapter = chapters[i];
        // Dividing the limit keeps the later multiplication by kNeroUnitsPerMs from wrapping.
        if (chapter.title.size() > kLongestNeroTitle ||
            chapter.startMs > std::numeric_limits<uint64_t>::max() / kNeroUnitsPerMs)
            return TagResultInvalidData;
        // Equal starts are refused too.
        if (i > 0 && chapter.startMs <= chapters[i - 1].startMs)
            return TagResultInvalidData;
        if (durationMs > 0 && chapter.startMs >= static_cast<uint64_t>(durationMs))
            return TagResultInvalidData;
    }
    return TagResultOk;
}

TagResult BuildNeroBox(const std::vector<Chapter>& chapters, std::vector<uint8_t>& box) {
    // Duration 0 skips the end check; the one-byte count and title lengths below rely on the other
    // limits.
    MP4TAG_TRY(CheckChapterList(chapters, 0));
    box.clear();
    Put(box, 0, 4);  // the size, written last
    Put(box, kBoxChpl, 4);
    Put(box, 0x01000000, 4);  // version 1, no flags
    Put(box, 0, 4);           // reserved
    Put(box, chapters.size(), 1);
    for (const Chapter& chapter : chapters) {
        Put(box, chapter.startMs * kNeroUnitsPerMs, 8);
        Put(box, chapter.title.size(), 1);
        box.insert(box.end(), chapter.title.begin(), chapter.title.end());
    }
    // Titles "A" and "BC" give 17 + 10 + 11 = 38 bytes.
    StoreBigEndian(box.size(), {box.data(), 4});
    return TagResultOk;
}

TagResult WriteNeroChapters(Mp4File& file, const std::vector<Chapter>& chapters) {
    MoovBox* moov = file.Moov();
    if (moov == nullptr)
        return TagResultNotMp4;
    Box* udta = moov->Udta();
    if (udta == nullptr || udta->Stream() == nullptr)
        return TagResultIoError;
    std::vector<uint8_t> bytes;
    // An empty list leaves bytes empty, which makes the edit below a removal.
    if (!chapters.empty())
        MP4TAG_TRY(BuildNeroBox(chapters, bytes));
    Box* old = FindNeroBox(*udta);
    if (old == nullptr && bytes.empty())
        return TagResultOk;
    // Size 0 means pure insertion; with an old box, the edit spans it whole, header included.
    MovieEdit edit{udta, 0, 0, bytes};
    if (old != nullptr) {
        edit.at = old->Offset();
        edit.size = old->Size();
    } else {
        MP4TAG_TRY(PlaceNewChild(*udta, 0, true, edit.at));
    }
    return ReplaceInMovie(*moov, edit);
}

}  // namespace mp4tag
