#pragma once

// Builds file images from a nested description of boxes, so that a test states its layout in
// a few lines:
//
//   Bytes file = Build({Box("ftyp", Str("M4A ")), Box("moov", {}, {Mvhd(1000, 5000)})});

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace mp4tag::test {

using Bytes = std::vector<uint8_t>;

inline void Append(Bytes& out, const Bytes& more) {
    out.insert(out.end(), more.begin(), more.end());
}

inline Bytes U8(uint8_t v) {
    return {v};
}
inline Bytes U16(uint16_t v) {
    return {uint8_t(v >> 8), uint8_t(v)};
}
inline Bytes U24(uint32_t v) {
    return {uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}
inline Bytes U32(uint32_t v) {
    return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}
inline Bytes U64(uint64_t v) {
    Bytes out = U32(uint32_t(v >> 32));
    Append(out, U32(uint32_t(v)));
    return out;
}
// The big-endian 32-bit number at `at`.
inline uint32_t U32At(const Bytes& bytes, size_t at) {
    return (uint32_t(bytes.at(at)) << 24) | (uint32_t(bytes.at(at + 1)) << 16) |
           (uint32_t(bytes.at(at + 2)) << 8) | uint32_t(bytes.at(at + 3));
}

// The bytes of a string as they stand, without a terminating zero.
inline Bytes Str(const std::string& s) {
    return Bytes(s.begin(), s.end());
}
inline Bytes Zeros(size_t n) {
    return Bytes(n, 0);
}
inline Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts)
        Append(out, p);
    return out;
}

struct Box {
    std::string type;  // four bytes; "\xA9nam" for ©nam
    Bytes payload;     // bytes right behind the header (a full box's version and flags go here)
    std::vector<Box> children;             // written behind the payload
    bool largeSize = false;                // size field 1 and a 64-bit size
    std::optional<uint64_t> sizeOverride;  // stored size instead of the real one
    Bytes trailer;                         // bytes behind the children, inside the box

    Box(std::string t, Bytes p = {}, std::vector<Box> c = {})
        : type(std::move(t)), payload(std::move(p)), children(std::move(c)) {}
    Box& Large() {
        largeSize = true;
        return *this;
    }
    Box& StoredSize(uint64_t s) {
        sizeOverride = s;
        return *this;
    }
    Box& Trailer(Bytes t) {
        trailer = std::move(t);
        return *this;
    }
};

inline Bytes Build(const Box& box);
inline Bytes Build(const std::vector<Box>& boxes) {
    Bytes out;
    for (const Box& b : boxes)
        Append(out, Build(b));
    return out;
}
inline Bytes Build(const Box& box) {
    Bytes body = box.payload;
    Append(body, Build(box.children));
    Append(body, box.trailer);
    Bytes type(box.type.begin(), box.type.end());
    type.resize(4, ' ');
    Bytes out;
    if (box.largeSize) {
        uint64_t size = box.sizeOverride.value_or(16 + body.size());
        out = Cat({U32(1), type, U64(size)});
    } else {
        uint64_t size = box.sizeOverride.value_or(8 + body.size());
        out = Cat({U32(uint32_t(size)), type});
    }
    Append(out, body);
    return out;
}

// A full box's version and flags.
inline Bytes FullHeader(uint8_t version = 0, uint32_t flags = 0) {
    return Cat({U8(version), U24(flags)});
}

// An item of the item list: the item box with one data box of the given type indicator.
inline Box Item(const std::string& itemType, uint32_t typeIndicator, const Bytes& payload) {
    return Box(itemType, {}, {Box("data", Cat({FullHeader(0, typeIndicator), U32(0), payload}))});
}

// Version-0 movie header with the given timescale and duration.
inline Box Mvhd(uint32_t timescale, uint32_t duration) {
    return Box("mvhd",
               Cat({FullHeader(), U32(0), U32(0), U32(timescale), U32(duration), Zeros(80)}));
}

// A track whose handler is `handler`, with a chunk offset table holding `offsets`.
inline Box Trak(const std::string& handler, const std::vector<uint32_t>& offsets) {
    Bytes table = Cat({FullHeader(), U32(uint32_t(offsets.size()))});
    for (uint32_t o : offsets)
        Append(table, U32(o));
    Box hdlr("hdlr", Cat({FullHeader(), U32(0), Str(handler), Zeros(12), U8(0)}));
    Box stbl("stbl", {}, {Box("stco", table)});
    return Box("trak", {}, {Box("mdia", {}, {hdlr, Box("minf", {}, {stbl})})});
}

// The handler of an item list's meta box: "mdir", made by "appl", with an empty name.
inline Box MetadataHandler() {
    return Box("hdlr", Cat({FullHeader(), U32(0), Str("mdir"), Str("appl"), Zeros(8), U8(0)}));
}

// The first box of an .m4a file.
inline Box Ftyp() {
    return Box("ftyp", Str("M4A "));
}

// udta > meta > (hdlr mdir) ilst(items) [free of freeSize bytes when not 0].
inline Box Udta(std::vector<Box> items, uint32_t freeSize = 0) {
    std::vector<Box> metaChildren = {MetadataHandler(), Box("ilst", {}, std::move(items))};
    if (freeSize >= 8)
        metaChildren.push_back(Box("free", Zeros(freeSize - 8)));
    return Box("udta", {}, {Box("meta", FullHeader(), std::move(metaChildren))});
}

// Version-1 movie header: 64-bit times and a 64-bit duration.
inline Box MvhdV1(uint32_t timescale, uint64_t duration) {
    return Box("mvhd",
               Cat({FullHeader(1), U64(0), U64(0), U32(timescale), U64(duration), Zeros(80)}));
}

// A chunk offset table box: "stco" with 32-bit entries or "co64" with 64-bit entries.
inline Box ChunkTable(const std::string& type, const std::vector<uint64_t>& offsets) {
    Bytes table = Cat({FullHeader(), U32(uint32_t(offsets.size()))});
    for (uint64_t o : offsets)
        Append(table, type == "co64" ? U64(o) : U32(uint32_t(o)));
    return Box(type, table);
}

// A track whose handler is `handler` with the given table box in mdia/minf/stbl.
inline Box TrakWithTable(const std::string& handler, const Box& table) {
    Box hdlr("hdlr", Cat({FullHeader(), U32(0), Str(handler), Zeros(12), U8(0)}));
    Box stbl("stbl", {}, {table});
    return Box("trak", {}, {Box("mdia", {}, {hdlr, Box("minf", {}, {stbl})})});
}

// A track fragment header: flags 0x000001 carries the 64-bit base data offset.
inline Box Tfhd(uint32_t trackId, std::optional<uint64_t> baseDataOffset) {
    if (!baseDataOffset)
        return Box("tfhd", Cat({FullHeader(0, 0x020000), U32(trackId)}));
    return Box("tfhd", Cat({FullHeader(0, 0x000001), U32(trackId), U64(*baseDataOffset)}));
}

// moof > traf > tfhd, one traf per header.
inline Box Moof(const std::vector<Box>& headers) {
    std::vector<Box> trafs;
    for (const Box& h : headers)
        trafs.push_back(Box("traf", {}, {h}));
    return Box("moof", {}, trafs);
}

// A track fragment random-access table of the given version with one-byte traf, trun and
// sample numbers; each entry points at a moof.
inline Box Tfra(uint8_t version, uint32_t trackId, const std::vector<uint64_t>& moofOffsets) {
    Bytes body =
        Cat({FullHeader(version), U32(trackId), U32(0), U32(uint32_t(moofOffsets.size()))});
    for (uint64_t o : moofOffsets) {
        if (version == 1) {
            Append(body, Cat({U64(0), U64(o)}));
        } else {
            Append(body, Cat({U32(0), U32(uint32_t(o))}));
        }
        Append(body, Cat({U8(1), U8(1), U8(1)}));  // traf, trun and sample number
    }
    return Box("tfra", body);
}

}  // namespace mp4tag::test
