/*
 * Checks MP4 files held in memory and provides a temporary file for code that needs a path. The
 * chunk offset checks walk the raw bytes with a small box reader of their own, so they do not
 * depend on how Mp4File parses the file. ReadBox validates one box, ForEachBox steps along a chain
 * of them, and CollectTables descends to the offset tables on top of both. The tiling check does
 * the opposite: it opens the file through Mp4File and tests the box tree that it reports.
 */
#include "FuzzSupport.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>

#include "mp4/boxes/Box.h"
#include "mp4/boxes/Mp4File.h"
#include "support/MemoryStream.h"

namespace mp4tag::fuzz {
namespace {

// Types outside this list count as leaves, and their contents are not checked for tiling.
bool IsContainer(BoxType type) {
    for (BoxType t : {FourCC("moov"), FourCC("trak"), FourCC("mdia"), FourCC("minf"),
                      FourCC("stbl"), FourCC("udta"), FourCC("meta"), FourCC("ilst")}) {
        if (t == type)
            return true;
    }
    return false;
}

// Walks the children of box (or the top-level chain from first) and checks that they end
// exactly where the parent ends.
bool ChainTiles(Box* first, uint64_t start, uint64_t end, int depth);

bool BoxTiles(Box* box, int depth) {
    if (!IsContainer(box->Type()))
        return true;
    // The children of meta follow four bytes of version and flags: for a meta at 100 with an
    // 8-byte header, the first child belongs at 112.
    const uint32_t skip = box->Type() == FourCC("meta") ? 4 : 0;
    const uint64_t start = box->Offset() + box->HeaderSize() + skip;
    // A box too small for its header and the skipped bytes has no room for children, so it is
    // rejected before they are asked for.
    if (box->Size() < box->HeaderSize() + skip)
        return false;
    return ChainTiles(box->FirstChild(skip), start, box->End(), depth + 1);
}

bool ChainTiles(Box* first, uint64_t start, uint64_t end, int depth) {
    // Bounds the recursion on deeply nested input; anything below this depth is accepted
    // unexamined.
    if (depth > 32)
        return true;
    uint64_t position = start;
    for (Box* box = first; box != nullptr; box = box->NextSibling()) {
        // Each box must start where the previous one ended, so a gap fails just as an overlap
        // does.
        if (box->Offset() != position)
            return false;
        if (!BoxTiles(box, depth))
            return false;
        position = box->End();
    }
    // Leftover bytes after the last box fail here. An empty chain passes only if the range is
    // empty too.
    return position == end;
}

// Does no bounds check: the caller makes sure that at + width lies within the file. The bytes 00
// 00 01 0A give 266.
uint64_t BigEndian(const std::vector<uint8_t>& file, uint64_t at, uint32_t width) {
    uint64_t value = 0;
    for (uint32_t i = 0; i < width; ++i)
        value = (value << 8) | file[at + i];
    return value;
}

// Absolute file positions of a box: start is its header, body the first byte after the header, and
// end one past its last byte.
struct Span {
    uint64_t start = 0;
    uint64_t body = 0;
    uint64_t end = 0;
    uint32_t type = 0;
};

// The box at `at`, which must end by `limit`; size 0 reaches to limit.
bool ReadBox(const std::vector<uint8_t>& file, uint64_t at, uint64_t limit, Span& box) {
    // The order matters: at must not exceed limit, or the unsigned subtraction would wrap to a
    // huge value.
    if (at > limit || limit - at < 8)
        return false;
    uint64_t size = BigEndian(file, at, 4);
    box.type = static_cast<uint32_t>(BigEndian(file, at + 4, 4));
    uint64_t header = 8;
    // Size 1 announces a 64-bit size after the type, which makes the header 16 bytes long.
    if (size == 1) {
        if (limit - at < 16)
            return false;
        size = BigEndian(file, at + 8, 8);
        header = 16;
    } else if (size == 0) {
        size = limit - at;
    }
    // An accepted box is at least as long as its header, which guarantees that ForEachBox moves
    // forward. Comparing with limit - at avoids the overflow that at + size could cause.
    if (size < header || size > limit - at)
        return false;
    box.start = at;
    box.body = at + header;
    box.end = at + size;
    return true;
}

// Visits boxes until the visitor returns false or ReadBox rejects one. A malformed box ends the
// walk quietly, and those before it have already been visited.
template <typename Visit>
void ForEachBox(const std::vector<uint8_t>& file, uint64_t from, uint64_t to, Visit&& visit) {
    Span box;
    for (uint64_t at = from; ReadBox(file, at, to, box); at = box.end) {
        if (!visit(box))
            return;
    }
}

// The depth selects the type to follow: 0 to 3 step through trak, mdia, minf and stbl, and at 4
// the children of stbl are examined. Offsets of several tracks are appended in file order.
void CollectTables(const std::vector<uint8_t>& file, const Span& box, int depth,
                   std::vector<uint64_t>& offsets) {
    static const BoxType path[] = {FourCC("trak"), FourCC("mdia"), FourCC("minf"), FourCC("stbl")};
    ForEachBox(file, box.body, box.end, [&](const Span& child) {
        if (depth < 4) {
            if (child.type == path[depth])
                CollectTables(file, child, depth + 1, offsets);
            return true;
        }
        const uint32_t width = child.type == FourCC("stco")   ? 4
                               : child.type == FourCC("co64") ? 8
                                                              : 0;
        if (width == 0 || child.end - child.body < 8)
            return true;
        const uint64_t count = BigEndian(file, child.body + 4, 4);
        // The stored count is not taken at its word: an stco body of 20 bytes has room for (20 -
        // 8) / 4 = 3 entries, even if it claims 1000.
        const uint64_t fits = (child.end - child.body - 8) / width;
        for (uint64_t i = 0; i < count && i < fits; ++i)
            offsets.push_back(BigEndian(file, child.body + 8 + i * width, width));
        return true;
    });
}

}  // namespace

// Stops at the first moov, so a later one is ignored.
ChunkMap ReadChunkMap(const std::vector<uint8_t>& file) {
    ChunkMap map;
    ForEachBox(file, 0, file.size(), [&](const Span& box) {
        if (box.type != FourCC("moov"))
            return true;
        map.found = true;
        map.moovStart = box.start;
        map.moovEnd = box.end;
        CollectTables(file, box, 0, map.offsets);
        return false;
    });
    return map;
}

// Pairs the offsets by index and compares the eight bytes each one points to before and after the
// edit. A file that had no moov to begin with passes, as there is nothing to follow.
bool ChunksFollowed(const std::vector<uint8_t>& before, const std::vector<uint8_t>& after) {
    constexpr uint64_t kWindow = 8;
    const ChunkMap old = ReadChunkMap(before);
    const ChunkMap now = ReadChunkMap(after);
    if (!old.found)
        return true;
    if (!now.found || now.offsets.size() != old.offsets.size())
        return false;
    for (size_t i = 0; i < old.offsets.size(); ++i) {
        const uint64_t was = old.offsets[i];
        // The bytes looked at must lie wholly outside the moov, whose own bytes change.
        const bool outside =
            (was <= old.moovStart && old.moovStart - was >= kWindow) || was >= old.moovEnd;
        // With a moov from 100 to 400, the offsets 92 and 400 are compared, while 93 to 399 are
        // skipped. Offsets with fewer than eight bytes left in the old file are skipped too.
        if (!outside || was > before.size() || before.size() - was < kWindow)
            continue;
        const uint64_t is = now.offsets[i];
        if (is > after.size() || after.size() - is < kWindow)
            return false;
        if (!std::equal(before.begin() + was, before.begin() + was + kWindow, after.begin() + is))
            return false;
    }
    return true;
}

// Tests where each chunk starts, not how far it reaches. A file without offsets passes; one with
// offsets but no mdat fails.
bool ChunksInMediaData(const std::vector<uint8_t>& file) {
    std::vector<Span> media;
    ForEachBox(file, 0, file.size(), [&](const Span& box) {
        if (box.type == FourCC("mdat"))
            media.push_back(box);
        return true;
    });
    const ChunkMap map = ReadChunkMap(file);
    return std::all_of(map.offsets.begin(), map.offsets.end(), [&](uint64_t offset) {
        return std::any_of(media.begin(), media.end(),
                           [&](const Span& box) { return offset >= box.body && offset < box.end; });
    });
}

ScratchFile::ScratchFile() {
    // Prefers the memory-backed directory when it is writable. The process id keeps parallel
    // processes apart, but two objects in one process would share the same file.
    const char* dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    path = std::string(dir) + "/mp4tag-fuzz-" + std::to_string(getpid()) + ".m4a";
    path16.assign(path.begin(), path.end());
}

ScratchFile::~ScratchFile() {
    std::remove(path.c_str());
}

// Truncation removes what a longer earlier input left behind, and the stream is closed on return,
// so the data can then be read through the path.
void ScratchFile::Write(const uint8_t* data, size_t size) const {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

std::vector<uint8_t> ScratchFile::Read() const {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// A file that Mp4File refuses to open counts as not tiled.
bool ContainersAreTiled(const std::vector<uint8_t>& file) {
    test::MemoryStream stream(file);
    std::unique_ptr<Mp4File> mp4;
    if (Mp4File::Open(stream, mp4) != TagResultOk)
        return false;
    return ChainTiles(mp4->FirstBox(), 0, file.size(), 0);
}

}  // namespace mp4tag::fuzz
