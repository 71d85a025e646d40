#pragma once

// The asset boxes a .3gp file keeps in its movie's udta: titl, auth, perf, dscp, cprt, gnre,
// albm, yrrc, kywd, loci, rtng and clsf. Each is a full box (version 0) whose fields follow
// one layout per type, most of them a packed language code and a string; AssetBox reads and
// builds those fields and knows nothing of what they mean to a tag.

#include <cstdint>
#include <span>
#include <vector>

#include "mp4/io/BoxReader.h"
#include "vocabulary/FourCC.h"
#include "vocabulary/TagResult.h"

namespace mp4tag {

// How a string field is stored: UTF-8, or UTF-16 behind its byte order mark.
enum AssetEncoding : uint8_t { AssetEncodingUtf8, AssetEncodingUtf16Big, AssetEncodingUtf16Little };

enum AssetFieldKind : uint8_t {
    AssetFieldText,    // a string; `bytes` as stored without its mark and terminator
    AssetFieldNumber,  // an unsigned number of 8 or 16 bits
    AssetFieldCode,    // four bytes, an entity or criteria code; `bytes` holds them
    AssetFieldFixed,   // a signed 16.16 fixed-point number, `number` as its 32 bits
};

struct AssetField {
    AssetFieldKind kind = AssetFieldText;
    std::vector<uint8_t> bytes;
    AssetEncoding encoding = AssetEncodingUtf8;
    uint32_t number = 0;
};

// The fields of one box in the order a reader takes them: its main string first (the title,
// the album, the rating's text, the place's name; each keyword of kywd), then its other
// fields in the box's order (albm's track number; loci's role, longitude, latitude, altitude,
// body and notes; rtng's entity and criteria; clsf's entity and table). yrrc holds its year.
struct AssetFields {
    bool hasLanguage = false;
    uint16_t language = 0;  // packed ISO 639-2/T, three 5-bit letters
    std::vector<AssetField> values;
};

class AssetBox final {
  public:
    // Bodies larger than this are not read.
    static constexpr uint32_t kLargestBody = 64u << 10;

    static bool IsAssetType(BoxType type);
    static bool HasLanguage(BoxType type);
    // The kind of the value at `index` of a box of the type; false past the last it can hold
    // (kywd holds up to 255 keywords, albm one track number or none).
    static bool ValueKind(BoxType type, uint32_t index, AssetFieldKind& kind);
    // The fewest values a box of the type holds.
    static uint32_t LeastValues(BoxType type);

    // The box at header, read whole; TagResultInvalidData for a body that does not follow
    // its type's layout (or is larger than kLargestBody).
    static TagResult Read(ByteStream& stream, const BoxHeader& header, AssetFields& fields);
    // The fields of a body (what follows the 8-byte header).
    static TagResult Parse(BoxType type, std::span<const uint8_t> body, AssetFields& fields);
    // The whole box, header included; TagResultInvalidData when the values do not fit the
    // type's layout.
    static TagResult Build(BoxType type, const AssetFields& fields, std::vector<uint8_t>& box);
};

}  // namespace mp4tag
