// Helper of peak-memory.sh. "make FILE MiB" writes a faststart-like file: a moov with one sound
// track and an item list with no free box behind it, then MiB mebibytes of media. "commit FILE"
// sets a longer title, which moves the whole media, and prints the result.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mp4/io/FileStream.h"
#include "mp4/metadata/Commit.h"

namespace {

using Bytes = std::vector<uint8_t>;

void Put32(Bytes& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(v >> shift));
}
// Appends the characters without the terminating zero, so a box type passed here must be exactly
// four characters long.
void PutText(Bytes& out, const char* text) {
    out.insert(out.end(), text, text + std::strlen(text));
}
// The size field counts its own eight header bytes as well as the body, so a 12-byte body gives a
// box of size 20. Nested calls build a tree from the inside out, and each parent's size is right
// because its children are already complete.
Bytes BoxOf(const char* type, const Bytes& body) {
    Bytes out;
    Put32(out, static_cast<uint32_t>(body.size() + 8));
    PutText(out, type);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}
Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}
Bytes Zeros(size_t n) {
    return Bytes(n, 0);
}

// The result has the same length for every chunk value, because the offset is stored in a fixed
// 32-bit field. Make relies on this when it measures the moov before it knows the offset.
Bytes Moov(uint32_t chunk) {
    Bytes mvhd = Zeros(100);
    mvhd[15] = 0x03;  // timescale 1000
    mvhd[14] = 0xE8;
    Bytes hdlr = Zeros(8);
    PutText(hdlr, "soun");
    hdlr.resize(hdlr.size() + 13, 0);
    // Body of the chunk offset table: version and flags, an entry count of 1, then the single
    // absolute file offset.
    Bytes stco = Zeros(4);
    Put32(stco, 1);
    Put32(stco, chunk);
    const Bytes trak =
        BoxOf("trak", BoxOf("mdia", Join({BoxOf("hdlr", hdlr),
                                          BoxOf("minf", BoxOf("stbl", BoxOf("stco", stco)))})));
    Bytes metaHdlr = Zeros(8);
    PutText(metaHdlr, "mdir");
    metaHdlr.resize(metaHdlr.size() + 13, 0);
    Bytes data = Zeros(8);
    // Type indicator 1 marks the value as UTF-8 text; the four zero bytes after it are the locale.
    data[3] = 1;
    PutText(data, "short");
    const Bytes ilst = BoxOf("ilst", BoxOf("\xA9nam", BoxOf("data", data)));
    // The four zeros are the version and flags that meta carries ahead of its child boxes.
    const Bytes meta = BoxOf("meta", Join({Zeros(4), BoxOf("hdlr", metaHdlr), ilst}));
    return BoxOf("moov", Join({BoxOf("mvhd", mvhd), trak, BoxOf("udta", meta)}));
}

int Make(const char* path, long mebibytes) {
    Bytes ftyp = BoxOf("ftyp", Join({Bytes{'M', '4', 'A', ' '}, Zeros(4)}));
    // Offset of the first media byte, just past the mdat header: 16 bytes of ftyp, 291 of moov and
    // 8 of header give 315. The moov is then built again with that value.
    const size_t head = ftyp.size() + Moov(0).size() + 8;
    const Bytes front = Join({ftyp, Moov(static_cast<uint32_t>(head))});
    FILE* out = std::fopen(path, "wb");
    if (out == nullptr)
        return 1;
    const uint64_t media = static_cast<uint64_t>(mebibytes) << 20;
    Bytes mdat;
    // For 256 MiB the field holds 268435456 + 8 = 268435464.
    Put32(mdat, static_cast<uint32_t>(media + 8));
    PutText(mdat, "mdat");
    std::fwrite(front.data(), 1, front.size(), out);
    std::fwrite(mdat.data(), 1, mdat.size(), out);
    // One block is written over and over, so memory use here stays near 1 MiB whatever the file
    // size.
    Bytes block(1 << 20);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<uint8_t>(i * 31);
    for (long i = 0; i < mebibytes; ++i)
        std::fwrite(block.data(), 1, block.size(), out);
    return std::fclose(out) == 0 ? 0 : 1;
}

int Commit(const char* path) {
    const std::u16string title(200, u'T');
    auto record = std::make_unique<mp4tag::TagItem>();
    record->field = mp4tag::FieldTitle;
    record->kind = mp4tag::DataKindText;
    // The length is in bytes, not characters: 200 UTF-16 units make 400.
    record->length = static_cast<uint32_t>(title.size() * 2);
    record->data = std::make_unique<uint8_t[]>(record->length);
    std::memcpy(record->data.get(), title.data(), record->length);
    mp4tag::TagItemList items;
    items.push_back(std::move(record));
    const std::string name(path);
    // Widens char by char, which is exact for ASCII paths.
    const std::u16string wide(name.begin(), name.end());
    std::unique_ptr<mp4tag::FileStream> stream;
    mp4tag::Failure failure;
    if (mp4tag::FileStream::Open(wide.c_str(), mp4tag::FileMode::Update, stream, failure) !=
        mp4tag::TagResultOk)
        return 1;
    const mp4tag::TagResult result = mp4tag::CommitItems(*stream, items);
    std::printf("commit: %s\n", mp4tag::TagResultName(result));
    return result == mp4tag::TagResultOk ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "make") == 0)
        return Make(argv[2], std::atol(argv[3]));
    if (argc == 3 && std::strcmp(argv[1], "commit") == 0)
        return Commit(argv[2]);
    std::fprintf(stderr, "usage: %s make FILE MiB | commit FILE\n", argv[0]);
    return 2;
}
