#include "mp4/boxes/AssetBox.h"

#include <algorithm>
#include <cstring>

#include "mp4/io/BigEndian.h"

namespace mp4tag {
namespace {

enum AssetStep : uint8_t {
    StepLanguage,  // pad bit and three 5-bit letters
    StepText,      // a string up to its terminator
    StepU8,
    StepOptionalU8,  // a byte when the box has one left
    StepU16,
    StepCode,      // four bytes
    StepFixed,     // 16.16
    StepKeywords,  // a count, then a sized string each
};

struct AssetLayout {
    BoxType type;
    uint8_t stepCount;
    AssetStep steps[8];
};

constexpr AssetLayout kLayouts[] = {
    {FourCC("titl"), 2, {StepLanguage, StepText}},
    {FourCC("auth"), 2, {StepLanguage, StepText}},
    {FourCC("perf"), 2, {StepLanguage, StepText}},
    {FourCC("dscp"), 2, {StepLanguage, StepText}},
    {FourCC("cprt"), 2, {StepLanguage, StepText}},
    {FourCC("gnre"), 2, {StepLanguage, StepText}},
    {FourCC("albm"), 3, {StepLanguage, StepText, StepOptionalU8}},
    {FourCC("yrrc"), 1, {StepU16}},
    {FourCC("kywd"), 2, {StepLanguage, StepKeywords}},
    {FourCC("loci"),
     8,
     {StepLanguage, StepText, StepU8, StepFixed, StepFixed, StepFixed, StepText, StepText}},
    {FourCC("rtng"), 4, {StepCode, StepCode, StepLanguage, StepText}},
    {FourCC("clsf"), 4, {StepCode, StepU16, StepLanguage, StepText}},
};

constexpr uint32_t kFullBoxBytes = 4;
constexpr uint32_t kMostKeywords = 255;

const AssetLayout* LayoutOf(BoxType type) {
    for (const AssetLayout& layout : kLayouts)
        if (layout.type == type)
            return &layout;
    return nullptr;
}

AssetFieldKind KindOf(AssetStep step) {
    switch (step) {
        case StepText:
        case StepKeywords:
            return AssetFieldText;
        case StepCode:
            return AssetFieldCode;
        case StepFixed:
            return AssetFieldFixed;
        default:
            return AssetFieldNumber;
    }
}

// The step of the layout whose string comes first among the values; stepCount when none.
uint32_t MainTextStep(const AssetLayout& layout) {
    for (uint32_t i = 0; i < layout.stepCount; ++i)
        if (layout.steps[i] == StepText || layout.steps[i] == StepKeywords)
            return i;
    return layout.stepCount;
}

// The value steps in the order of the values: the main string, then the rest in box order.
uint32_t ValueSteps(const AssetLayout& layout, uint32_t (&order)[8]) {
    uint32_t count = 0;
    const uint32_t main = MainTextStep(layout);
    if (main < layout.stepCount)
        order[count++] = main;
    for (uint32_t i = 0; i < layout.stepCount; ++i)
        if (i != main && layout.steps[i] != StepLanguage)
            order[count++] = i;
    return count;
}

// Reads fields from a body in memory; every read is checked against what is left.
class BodyCursor final {
  public:
    explicit BodyCursor(std::span<const uint8_t> body) : body(body) {}

    size_t Left() const { return body.size() - at; }
    bool Number(uint32_t width, uint32_t& value) {
        if (Left() < width)
            return false;
        value = static_cast<uint32_t>(LoadBigEndian(body.subspan(at, width)));
        at += width;
        return true;
    }
    bool Raw(uint32_t count, std::vector<uint8_t>& out) {
        if (Left() < count)
            return false;
        out.assign(body.begin() + at, body.begin() + at + count);
        at += count;
        return true;
    }
    // A string up to its terminator, or to the end of what is left when it has none.
    void Text(AssetField& field) { TextIn(body.subspan(at), field, at); }

    static void TextIn(std::span<const uint8_t> room, AssetField& field, size_t& advance) {
        field.kind = AssetFieldText;
        size_t start = 0;
        uint32_t unit = 1;
        field.encoding = AssetEncodingUtf8;
        if (room.size() >= 2 && room[0] == 0xFE && room[1] == 0xFF) {
            field.encoding = AssetEncodingUtf16Big;
            start = 2;
            unit = 2;
        } else if (room.size() >= 2 && room[0] == 0xFF && room[1] == 0xFE) {
            field.encoding = AssetEncodingUtf16Little;
            start = 2;
            unit = 2;
        }
        size_t end = start;
        while (room.size() - end >= unit && !(room[end] == 0 && (unit == 1 || room[end + 1] == 0)))
            end += unit;
        field.bytes.assign(room.begin() + start, room.begin() + end);
        const size_t terminated = room.size() - end >= unit ? end + unit : room.size();
        advance += terminated;
    }

  private:
    std::span<const uint8_t> body;
    size_t at = 0;
};

bool ParseKeywords(BodyCursor& cursor, std::vector<AssetField>& values) {
    uint32_t count = 0;
    if (!cursor.Number(1, count))
        return false;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t size = 0;
        std::vector<uint8_t> keyword;
        if (!cursor.Number(1, size) || !cursor.Raw(size, keyword))
            return false;
        AssetField field;
        size_t ignored = 0;
        BodyCursor::TextIn(keyword, field, ignored);
        values.push_back(std::move(field));
    }
    return true;
}

bool ParseStep(AssetStep step, BodyCursor& cursor, AssetFields& fields,
               std::vector<AssetField>& values) {
    AssetField field;
    field.kind = KindOf(step);
    switch (step) {
        case StepLanguage: {
            uint32_t packed = 0;
            if (!cursor.Number(2, packed))
                return false;
            fields.hasLanguage = true;
            fields.language = static_cast<uint16_t>(packed & 0x7FFF);
            return true;
        }
        case StepText:
            cursor.Text(field);
            break;
        case StepOptionalU8:
            if (cursor.Left() == 0)
                return true;
            [[fallthrough]];
        case StepU8:
            if (!cursor.Number(1, field.number))
                return false;
            break;
        case StepU16:
            if (!cursor.Number(2, field.number))
                return false;
            break;
        case StepCode:
            if (!cursor.Raw(4, field.bytes))
                return false;
            break;
        case StepFixed:
            if (!cursor.Number(4, field.number))
                return false;
            break;
        case StepKeywords:
            return ParseKeywords(cursor, values);
    }
    values.push_back(std::move(field));
    return true;
}

void AppendNumber(std::vector<uint8_t>& out, uint32_t width, uint32_t value) {
    uint8_t bytes[4];
    StoreBigEndian(value, std::span<uint8_t>(bytes, width));
    out.insert(out.end(), bytes, bytes + width);
}

void AppendText(std::vector<uint8_t>& out, const AssetField& field) {
    if (field.encoding == AssetEncodingUtf16Big)
        out.insert(out.end(), {0xFE, 0xFF});
    else if (field.encoding == AssetEncodingUtf16Little)
        out.insert(out.end(), {0xFF, 0xFE});
    out.insert(out.end(), field.bytes.begin(), field.bytes.end());
    out.push_back(0);
    if (field.encoding != AssetEncodingUtf8)
        out.push_back(0);
}

bool BuildStep(AssetStep step, const AssetFields& fields, const std::vector<AssetField>& values,
               uint32_t& next, std::vector<uint8_t>& out) {
    if (step == StepLanguage) {
        AppendNumber(out, 2, fields.language & 0x7FFFu);
        return true;
    }
    if (step == StepKeywords) {
        if (values.size() - next > kMostKeywords)
            return false;
        out.push_back(static_cast<uint8_t>(values.size() - next));
        for (; next < values.size(); ++next) {
            std::vector<uint8_t> keyword;
            AppendText(keyword, values[next]);
            if (keyword.size() > 255)
                return false;
            out.push_back(static_cast<uint8_t>(keyword.size()));
            out.insert(out.end(), keyword.begin(), keyword.end());
        }
        return true;
    }
    if (next >= values.size())
        return step == StepOptionalU8;
    const AssetField& field = values[next++];
    if (field.kind != KindOf(step))
        return false;
    switch (step) {
        case StepText:
            AppendText(out, field);
            return true;
        case StepU8:
        case StepOptionalU8:
            if (field.number > 0xFF)
                return false;
            AppendNumber(out, 1, field.number);
            return true;
        case StepU16:
            if (field.number > 0xFFFF)
                return false;
            AppendNumber(out, 2, field.number);
            return true;
        case StepCode:
            if (field.bytes.size() != 4)
                return false;
            out.insert(out.end(), field.bytes.begin(), field.bytes.end());
            return true;
        default:
            AppendNumber(out, 4, field.number);
            return true;
    }
}

}  // namespace

bool AssetBox::IsAssetType(BoxType type) {
    return LayoutOf(type) != nullptr;
}

bool AssetBox::HasLanguage(BoxType type) {
    const AssetLayout* layout = LayoutOf(type);
    return layout != nullptr && std::find(layout->steps, layout->steps + layout->stepCount,
                                          StepLanguage) != layout->steps + layout->stepCount;
}

bool AssetBox::ValueKind(BoxType type, uint32_t index, AssetFieldKind& kind) {
    const AssetLayout* layout = LayoutOf(type);
    if (layout == nullptr)
        return false;
    uint32_t order[8];
    const uint32_t count = ValueSteps(*layout, order);
    if (count > 0 && layout->steps[order[0]] == StepKeywords) {
        kind = AssetFieldText;
        return index < kMostKeywords;
    }
    if (index >= count)
        return false;
    kind = KindOf(layout->steps[order[index]]);
    return true;
}

uint32_t AssetBox::LeastValues(BoxType type) {
    const AssetLayout* layout = LayoutOf(type);
    if (layout == nullptr)
        return 0;
    uint32_t order[8];
    uint32_t count = ValueSteps(*layout, order);
    while (count > 0 && (layout->steps[order[count - 1]] == StepOptionalU8 ||
                         layout->steps[order[count - 1]] == StepKeywords))
        --count;
    return count;
}

TagResult AssetBox::Read(ByteStream& stream, const BoxHeader& header, AssetFields& fields) {
    if (header.BodySize() > kLargestBody)
        return TagResultInvalidData;
    std::vector<uint8_t> body(static_cast<size_t>(header.BodySize()));
    BoxReader reader(stream, header);
    MP4TAG_TRY(reader.Bytes(body.data(), static_cast<uint32_t>(body.size())));
    return Parse(header.type, body, fields);
}

TagResult AssetBox::Parse(BoxType type, std::span<const uint8_t> body, AssetFields& fields) {
    fields = AssetFields{};
    const AssetLayout* layout = LayoutOf(type);
    // Version 0 is the only layout there is; flags carry nothing.
    if (layout == nullptr || body.size() < kFullBoxBytes || body[0] != 0)
        return TagResultInvalidData;
    BodyCursor cursor(body.subspan(kFullBoxBytes));
    std::vector<AssetField> inBoxOrder;
    uint32_t mainAt = UINT32_MAX;
    for (uint32_t i = 0; i < layout->stepCount; ++i) {
        const AssetStep step = layout->steps[i];
        if (i == MainTextStep(*layout))
            mainAt = static_cast<uint32_t>(inBoxOrder.size());
        if (!ParseStep(step, cursor, fields, inBoxOrder))
            return TagResultInvalidData;
    }
    // The main string goes first; the others keep their order.
    if (mainAt != UINT32_MAX && mainAt < inBoxOrder.size() &&
        layout->steps[MainTextStep(*layout)] == StepText)
        std::rotate(inBoxOrder.begin(), inBoxOrder.begin() + mainAt,
                    inBoxOrder.begin() + mainAt + 1);
    fields.values = std::move(inBoxOrder);
    return TagResultOk;
}

TagResult AssetBox::Build(BoxType type, const AssetFields& fields, std::vector<uint8_t>& box) {
    box.clear();
    const AssetLayout* layout = LayoutOf(type);
    if (layout == nullptr || fields.values.size() < LeastValues(type))
        return TagResultInvalidData;
    box.assign(8 + kFullBoxBytes, 0);
    StoreBigEndian(type, std::span<uint8_t>(box.data() + 4, 4));
    // The values in box order: the main string stands where the layout has it.
    const uint32_t main = MainTextStep(*layout);
    const bool mainFirst = main < layout->stepCount && layout->steps[main] == StepText;
    std::vector<AssetField> inBoxOrder = fields.values;
    if (mainFirst && !inBoxOrder.empty()) {
        uint32_t before = 0;
        for (uint32_t i = 0; i < main; ++i)
            before += layout->steps[i] != StepLanguage ? 1 : 0;
        before = std::min<uint32_t>(before, static_cast<uint32_t>(inBoxOrder.size() - 1));
        std::rotate(inBoxOrder.begin(), inBoxOrder.begin() + 1, inBoxOrder.begin() + before + 1);
    }
    uint32_t next = 0;
    for (uint32_t i = 0; i < layout->stepCount; ++i)
        if (!BuildStep(layout->steps[i], fields, inBoxOrder, next, box))
            return TagResultInvalidData;
    if (next != inBoxOrder.size() || box.size() - 8 > kLargestBody)
        return TagResultInvalidData;
    StoreBigEndian(static_cast<uint32_t>(box.size()), std::span<uint8_t>(box.data(), 4));
    return TagResultOk;
}

}  // namespace mp4tag
