/*
 * Turns a body of counted, language-tagged texts into entries and back. Read loads the body
 * through a BoxReader and hands it to Parse, which works on memory alone; Build goes the other way
 * and produces a complete box with an 8-byte header. The two directions share the entry layout and
 * the body limit, so a change to either must be made in both.
 */
#include "mp4/boxes/UserTextBox.h"

#include "mp4/io/BigEndian.h"

namespace mp4tag {

constexpr uint32_t kEntryHeaderBytes = 4;

TagResult UserTextBox::Read(ByteStream& stream, const BoxHeader& header,
                            std::vector<UserTextEntry>& entries) {
    // Checked before the allocation, since the size comes from the file.
    if (header.BodySize() > kLargestBody)
        return TagResultInvalidData;
    std::vector<uint8_t> body(static_cast<size_t>(header.BodySize()));
    BoxReader reader(stream, header);
    MP4TAG_TRY(reader.Bytes(body.data(), static_cast<uint32_t>(body.size())));
    return Parse(body, entries);
}

TagResult UserTextBox::Parse(std::span<const uint8_t> body, std::vector<UserTextEntry>& entries) {
    entries.clear();
    size_t at = 0;
    while (at < body.size()) {
        if (body.size() - at < kEntryHeaderBytes)
            return TagResultInvalidData;
        const size_t length = static_cast<size_t>(LoadBigEndian(body.subspan(at, 2)));
        UserTextEntry entry;
        entry.language = static_cast<uint16_t>(LoadBigEndian(body.subspan(at + 2, 2)));
        at += kEntryHeaderBytes;
        // At least four bytes were left above, so the subtraction cannot wrap. A body of 00 02 00
        // 00 68 69 gives length 2 with 2 bytes left: one entry. A length of 0 is an entry with
        // empty text.
        if (length > body.size() - at)
            return TagResultInvalidData;
        entry.text.assign(body.begin() + at, body.begin() + at + length);
        at += length;
        entries.push_back(std::move(entry));
    }
    return entries.empty() ? TagResultInvalidData : TagResultOk;
}

TagResult UserTextBox::Build(BoxType type, const std::vector<UserTextEntry>& entries,
                             std::vector<uint8_t>& box) {
    box.assign(8, 0);
    StoreBigEndian(type, std::span<uint8_t>(box.data() + 4, 4));
    for (const UserTextEntry& entry : entries) {
        if (entry.text.size() > 0xFFFF || box.size() - 8 > kLargestBody)
            return TagResultInvalidData;
        uint8_t head[kEntryHeaderBytes];
        StoreBigEndian(entry.text.size(), std::span<uint8_t>(head, 2));
        StoreBigEndian(entry.language, std::span<uint8_t>(head + 2, 2));
        box.insert(box.end(), head, head + kEntryHeaderBytes);
        box.insert(box.end(), entry.text.begin(), entry.text.end());
    }
    if (entries.empty() || box.size() - 8 > kLargestBody)
        return TagResultInvalidData;
    // The size is known only now; until here the field holds zeros.
    StoreBigEndian(box.size(), std::span<uint8_t>(box.data(), 4));
    return TagResultOk;
}

}  // namespace mp4tag
