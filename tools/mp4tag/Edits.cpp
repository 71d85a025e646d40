/*
 * Turns the edits of a command line or a JSON document into values ready to store, and applies
 * those to an open media file. PrepareEdits runs once, reads the picture, blob and text files the
 * edits name and puts the edits in their working order; ApplyEdits then takes the prepared list to
 * a file and leaves it unaltered. Each apply step reads what the file holds, does nothing when
 * that equals what is wanted, and otherwise records a FieldChange and, outside a dry run, writes.
 * A failing step returns a result code, and the text in `what` names the step or explains the
 * error. Nothing here commits the file; the writes stay with the PluginFile object until its owner
 * does so.
 */
#include "Edits.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "Chapters.h"
#include "Failure.h"
#include "ImageKind.h"
#include "ItemValues.h"
#include "Json.h"
#include "Paths.h"
#include "PluginHost.h"
#include "Report.h"
#include "Sha256.h"
#include "TextCodec.h"
#include "platform/File.h"
#include "platform/Text.h"

namespace mp4tag::cli {
namespace {

// Reads the first two bytes in host order; on a little-endian machine the bytes 02 01 give 258.
// The number starts at zero, so an empty vector gives 0 and a single byte leaves the other half
// zero, and bytes past the second are ignored.
uint32_t RecordNumber(const std::vector<uint8_t>& bytes) {
    uint16_t number = 0;
    if (!bytes.empty())
        std::memcpy(&number, bytes.data(), std::min(bytes.size(), sizeof number));
    return number;
}

constexpr uint64_t kLargestValue = 0xFFFFFFFFu;  // a value's length is 32 bits at the interface

std::string ReadFailure(const std::string& name, int errorNumber) {
    return "cannot read " + Printable(name) + ": " + SystemReason(errorNumber);
}

// Appends to `bytes` rather than replacing them, and counts what is already there against the
// limit, so the caller clears the vector first, as ReadWholeFile does. The length of a pipe is not
// known ahead, hence the reading in chunks.
bool ReadStandardInput(std::vector<uint8_t>& bytes, std::string& reason) {
    char chunk[65536];
    for (size_t got; (got = std::fread(chunk, 1, sizeof chunk, stdin)) > 0;) {
        // Checked before the chunk is added, so the vector stays within the limit and the unsigned
        // subtraction cannot wrap. Adding first and comparing afterwards could overflow where
        // size_t has 32 bits.
        if (got > kLargestValue - bytes.size()) {
            reason = "standard input holds more than 4 GiB";
            return false;
        }
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    // fread gives 0 both at the end of the input and on an error; without this test a broken read
    // would pass as a shorter but complete value.
    if (std::ferror(stdin) != 0) {
        reason = "cannot read standard input";
        return false;
    }
    return true;
}

// The units go out in host byte order and without a terminator: "ab" becomes 4 bytes. An empty
// text becomes an empty vector, which the apply steps take as a removal. The test for empty keeps
// memcpy away from the null pointers an empty vector may give.
std::vector<uint8_t> BytesOf(const std::u16string& text) {
    std::vector<uint8_t> bytes(text.size() * sizeof(char16_t));
    if (!bytes.empty())
        std::memcpy(bytes.data(), text.data(), bytes.size());
    return bytes;
}

// The content decides the kind, not the file's extension. When the file cannot be read, the reason
// is the one ReadWholeFile gave, without the option's name in front.
bool PreparePicture(const Edit& edit, PreparedEdit& prepared, std::string& reason) {
    if (!ReadWholeFile(edit.value, prepared.bytes, reason))
        return false;
    switch (SniffImage(prepared.bytes)) {
        case ImageKindJpeg:
            prepared.kind = DataKindJpeg;
            return true;
        case ImageKindPng:
            prepared.kind = DataKindPng;
            return true;
        // A BMP picture travels under the binary kind, so a later comparison of kinds sees it as
        // different from a JPEG or PNG of the same size.
        case ImageKindBmp:
            prepared.kind = DataKindBinary;
            return true;
        case ImageKindUnknown:
            break;
    }
    reason = "--" + std::string(edit.info->option) + ": " + Printable(edit.value) +
             " is not a JPEG, PNG or BMP picture";
    return false;
}

bool PrepareBlob(const Edit& edit, PreparedEdit& prepared, std::string& reason) {
    if (!ReadWholeFile(edit.value, prepared.bytes, reason))
        return false;
    prepared.kind = DataKindBinary;
    // Checking the size while preparing makes a blob that is too short fail before any edit is
    // applied to a media file.
    if (prepared.bytes.size() >= size_t(TagSmallestPrivateBlob))
        return true;
    reason = "--" + std::string(edit.info->option) + ": " + Printable(edit.value) + " holds " +
             std::to_string(prepared.bytes.size()) + " bytes; the plug-in keeps only blobs of " +
             std::to_string(size_t(TagSmallestPrivateBlob)) + " bytes or more";
    return false;
}

// The text of --lyrics-file and --description-file: UTF-8, a leading byte order mark dropped.
bool PrepareTextFile(const Edit& edit, PreparedEdit& prepared, std::string& reason) {
    std::vector<uint8_t> bytes;
    if (!ReadWholeFile(edit.value, bytes, reason))
        return false;
    std::string text(bytes.begin(), bytes.end());
    // compare clips to the text's length, so a file of fewer than three bytes is just unequal here
    // and an empty file passes through as an empty text.
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0)
        text.erase(0, 3);
    if (!IsValidUtf8(text)) {
        // The suffix is added by hand because the edit carries the FieldInfo of the plain option,
        // whose name lacks "-file".
        reason = "--" + std::string(edit.info->option) + "-file: " +
                 (edit.value == "-" ? std::string("standard input") : Printable(edit.value)) +
                 " is not UTF-8 text";
        return false;
    }
    prepared.text = platform::Utf8ToUtf16(text);
    return true;
}

// The order of the branches matters. A replacement comes first because its value depends on the
// text of each media file and can only be worked out later; removals follow because they have no
// value to read; text from a file comes before the general cases, which would take the file's name
// for the value itself. Returns false with the reason when a file cannot be read or its content
// does not fit the option.
bool PrepareEdit(const Edit& edit, PreparedEdit& prepared, std::string& reason) {
    prepared.info = edit.info;
    prepared.remove = edit.remove;
    prepared.itemType = edit.itemType;
    prepared.mean = edit.mean;
    prepared.name = edit.name;
    prepared.position = edit.position;
    prepared.given = edit.value;
    if (edit.replace) {
        auto flags = std::regex::ECMAScript;
        if (edit.ignoreCase)
            flags |= std::regex::icase;
        // Compiled once here and shared, so copying a PreparedEdit copies a pointer and not the
        // expression. The constructor throws std::regex_error on a malformed pattern, so the
        // pattern must already be known to compile.
        prepared.pattern = std::make_shared<const std::regex>(edit.pattern, flags);
        prepared.replacement = edit.value;
        prepared.global = edit.global;
        return true;
    }
    // Removing a picture by number needs only the position copied above; without this return its
    // empty or unrelated value would go on to the steps that interpret values.
    if (edit.remove || edit.info == &RemoveCoverInfo())
        return true;
    if (edit.fromFile)
        return PrepareTextFile(edit, prepared, reason);
    if (edit.info == &AddCoverInfo())
        return PreparePicture(edit, prepared, reason);
    for (const std::string& value : edit.more)
        prepared.more.push_back(BytesOf(platform::Utf8ToUtf16(value)));
    prepared.values = edit.values;
    prepared.keep = edit.keep;
    // An item from the JSON is complete with its values and its digests to keep; ApplyJsonItem
    // needs both vectors, where keep[i] belongs to values[i].
    if (edit.info == &JsonItemInfo())
        return true;
    // A picture or blob the JSON carries itself.
    if (!edit.values.empty() &&
        (edit.info->type == ValueTypePicture || edit.info->type == ValueTypeBlob)) {
        // Only the first value is used. A blob is binary whatever kind the JSON gave, while a
        // picture keeps its own kind, which SameValue later compares.
        prepared.kind = edit.info->type == ValueTypeBlob ? DataKindBinary : edit.values[0].kind;
        prepared.bytes = edit.values[0].bytes;
        return true;
    }
    switch (edit.info->type) {
        case ValueTypeText:
        case ValueTypeItemText:
            prepared.bytes = BytesOf(platform::Utf8ToUtf16(edit.value));
            return true;
        case ValueTypeLyrics:
            prepared.text = platform::Utf8ToUtf16(edit.value);
            return true;
        // These three types share a two-byte form. SameValue compares exactly two bytes of it, and
        // WriteItemEntry reads it back with RecordNumber, so the width has to stay the same in all
        // three places.
        case ValueTypeItemNumber:
        case ValueTypeItemFlag:
        case ValueTypeNumber: {
            // The fields take 16 bits.
            const uint16_t number = static_cast<uint16_t>(edit.number);
            prepared.kind = DataKindInteger;
            prepared.bytes.resize(sizeof number);
            std::memcpy(prepared.bytes.data(), &number, sizeof number);
            return true;
        }
        case ValueTypeItemInteger:
        case ValueTypeItemChoice:
            prepared.kind = DataKindInteger;
            prepared.bytes.resize(sizeof edit.number);
            std::memcpy(prepared.bytes.data(), &edit.number, sizeof edit.number);
            return true;
        case ValueTypePicture:
        case ValueTypeBlob:
            // Here the edit's value is not a path but a SHA-256 digest. It cannot be turned back
            // into bytes, so ApplyField only checks it against what the file holds.
            if (edit.summary) {
                prepared.summary = true;
                prepared.sha256 = edit.value;
                return true;
            }
            return edit.info->type == ValueTypePicture ? PreparePicture(edit, prepared, reason)
                                                       : PrepareBlob(edit, prepared, reason);
    }
    return false;
}

// What a field holds now, for comparing and showing.
struct Current {
    // Means "has a value to show", which is narrower than "is stored": an empty text or a zero
    // half of a number pair is read as not present, so removing it counts as no change.
    bool present = false;
    uint32_t kind = 0;
    std::vector<uint8_t> bytes;
};

// A number the tool passes or the module gives as 4 bytes (a wider one as its low half).
uint32_t Number32(const std::vector<uint8_t>& bytes) {
    uint32_t number = 0;
    std::memcpy(&number, bytes.data(), std::min(bytes.size(), sizeof number));
    return number;
}

// Drops an odd last byte and any trailing NULs, so 5 bytes give at most 2 units and a text stored
// with a terminator equals the same text without one. A NUL between other characters stays. Both
// sides of a text comparison go through here; trimming only one would report changes that are
// none.
std::u16string UnitsOf(const std::vector<uint8_t>& bytes) {
    std::u16string units(bytes.size() / 2, u'\0');
    if (!units.empty())
        std::memcpy(units.data(), bytes.data(), units.size() * sizeof(char16_t));
    while (!units.empty() && units.back() == u'\0')
        units.pop_back();
    return units;
}

// Gives the text for the change list, before and after. Lyrics give an empty string because
// ApplyLyrics formats its two halves itself.
std::string Shown(const FieldInfo& info, bool present, uint32_t kind,
                  const std::vector<uint8_t>& bytes) {
    if (!present)
        return "(none)";
    switch (info.type) {
        case ValueTypeText:
        case ValueTypeItemText:
            return JsonString(platform::Utf16ToUtf8(UnitsOf(bytes)));
        case ValueTypeItemFlag:
            // Looks at both bytes of the two-byte form, so 00 01 is a yes as well as 01 00, and a
            // single byte or an empty vector is still handled within bounds.
            return bytes.size() >= 1 && (bytes[0] != 0 || (bytes.size() > 1 && bytes[1] != 0))
                       ? "yes"
                       : "no";
        case ValueTypeItemNumber:
        case ValueTypeNumber: {
            uint16_t number = 0;
            std::memcpy(&number, bytes.data(), std::min(bytes.size(), sizeof number));
            return std::to_string(number);
        }
        case ValueTypeItemInteger:
            return std::to_string(Number32(bytes));
        case ValueTypeItemChoice: {
            // A code without a name in the table is shown as its number, so an unknown value in a
            // file stays visible in the change list.
            const std::string_view name = ChoiceName(info.item, Number32(bytes));
            return name.empty() ? std::to_string(Number32(bytes)) : std::string(name);
        }
        case ValueTypePicture:
            return std::string(PictureKindName(kind)) + ", " + std::to_string(bytes.size()) +
                   " bytes";
        case ValueTypeBlob:
            return std::to_string(bytes.size()) + " bytes";
        case ValueTypeLyrics:
            break;
    }
    return {};
}

// Decides whether a write can be skipped, with a rule per type: texts ignore trailing NULs, 32-bit
// numbers ignore a difference in width, and 16-bit numbers and flags compare two bytes. Pictures
// and blobs must agree in kind too. The edit must carry a value, since memcmp reads two bytes of
// it without a check; ApplyField therefore asks only when it is not removing.
bool SameValue(const FieldInfo& info, const Current& current, const PreparedEdit& edit) {
    if (info.type == ValueTypeText || info.type == ValueTypeItemText)
        return UnitsOf(current.bytes) == UnitsOf(edit.bytes);
    if (info.type == ValueTypeItemInteger || info.type == ValueTypeItemChoice)
        return Number32(current.bytes) == Number32(edit.bytes);
    if (info.type == ValueTypeNumber || info.type == ValueTypeItemNumber ||
        info.type == ValueTypeItemFlag)
        return current.bytes.size() >= 2 &&
               std::memcmp(current.bytes.data(), edit.bytes.data(), 2) == 0;
    return current.kind == edit.kind && current.bytes == edit.bytes;
}

// Clamps instead of cutting off the high bits: 70000 becomes 65535, where a plain cast would give
// 4464 and could make a large stored number look equal to a small wanted one.
std::vector<uint8_t> Number16Bytes(uint32_t value) {
    const uint16_t number = static_cast<uint16_t>(value > 0xFFFF ? 0xFFFF : value);
    std::vector<uint8_t> bytes(sizeof number);
    std::memcpy(bytes.data(), &number, sizeof number);
    return bytes;
}

// The number pair of an item; 0 and 0 when it has none.
int32_t ReadPair(PluginFile& opened, uint32_t type, uint32_t (&pair)[2]) {
    // Zeroed before the read, so that the pair is defined on every way out: item missing, value of
    // another kind, or value of an unexpected size. A missing item is not an error here, because a
    // caller that sets one half has to start from some pair.
    pair[0] = pair[1] = 0;
    uint32_t kind = 0;
    std::vector<uint8_t> bytes;
    const int32_t result = opened.GetItem(type, {}, {}, kind, bytes);
    if (result == TagResultNotFound || (result == TagResultOk && kind != DataKindNumberPair))
        return TagResultOk;
    if (result == TagResultOk && bytes.size() == sizeof pair)
        std::memcpy(pair, bytes.data(), sizeof pair);
    return result;
}

// An item entry's value in a field's shape: text units, or a 16-bit number.
int32_t ReadItemEntry(PluginFile& opened, const FieldInfo& info, Current& current) {
    if (info.type == ValueTypeItemNumber) {
        uint32_t pair[2];
        MP4TAG_CLI_TRY(ReadPair(opened, info.item, pair));
        // Zero means the half is not set. With a stored pair of 3 and 0, part 0 is present as 3
        // and part 1 is absent, although the item itself exists.
        current.present = pair[info.part] != 0;
        current.bytes = Number16Bytes(pair[info.part]);
        return TagResultOk;
    }
    // On a missing item the function returns without touching `present`, so the caller hands in a
    // fresh Current whose flag is still false.
    const int32_t result = opened.GetItem(info.item, {}, {}, current.kind, current.bytes);
    if (result == TagResultNotFound)
        return TagResultOk;
    if (result != TagResultOk)
        return result;
    if (info.type == ValueTypeItemFlag) {
        uint32_t value = 0;
        // A flag counts as present only as a four-byte integer. Unlike a number pair's half, a
        // stored zero is present and shows as "no", so setting a flag to no on a file without it
        // is a change. The value is then narrowed to the two-byte form that SameValue expects.
        current.present = current.kind == DataKindInteger && current.bytes.size() == sizeof value;
        if (current.present)
            std::memcpy(&value, current.bytes.data(), sizeof value);
        current.bytes = Number16Bytes(value);
        return TagResultOk;
    }
    if (info.type == ValueTypeItemInteger || info.type == ValueTypeItemChoice) {
        current.present = current.kind == DataKindInteger && current.bytes.size() >= 4;
        return TagResultOk;
    }
    // An item that exists but holds an empty text, or only NULs, is treated as having no value,
    // just as ReadCurrent does for text fields.
    current.present = current.kind == DataKindText && !UnitsOf(current.bytes).empty();
    return TagResultOk;
}

// Writes one item entry in the form its type uses. An empty value stands for removal in SetItem,
// which is why the branches pass kNone when removing.
int32_t WriteItemEntry(PluginFile& opened, const FieldInfo& info, bool removing,
                       const PreparedEdit& edit) {
    static const std::vector<uint8_t> kNone;
    switch (info.type) {
        case ValueTypeItemNumber: {
            uint32_t pair[2];
            // The pair is one item shared by two entries, so the other half is read first and
            // written back. With 3 and 12 stored, setting part 0 to 5 writes 5 and 12; removing
            // part 1 then writes 5 and 0. Writing without reading would wipe the other half.
            MP4TAG_CLI_TRY(ReadPair(opened, info.item, pair));
            pair[info.part] = removing ? 0 : RecordNumber(edit.bytes);
            std::vector<uint8_t> bytes(sizeof pair);
            std::memcpy(bytes.data(), pair, sizeof pair);
            // Once both halves are zero the whole item is removed instead of being kept as a pair
            // of zeros.
            const bool none = pair[0] == 0 && pair[1] == 0;
            return opened.SetItem(info.item, {}, {}, DataKindNumberPair, none ? kNone : bytes);
        }
        case ValueTypeItemFlag: {
            // The prepared flag has two bytes but is written as one, reduced to 0 or 1.
            const std::vector<uint8_t> flag{static_cast<uint8_t>(RecordNumber(edit.bytes) != 0)};
            return opened.SetItem(info.item, {}, {}, DataKindInteger, removing ? kNone : flag);
        }
        case ValueTypeItemInteger:
        case ValueTypeItemChoice:
            return opened.SetItem(info.item, {}, {}, DataKindInteger,
                                  removing ? kNone : edit.bytes);
        default:
            return opened.SetItem(info.item, {}, {}, DataKindText, removing ? kNone : edit.bytes);
    }
}

// Single entry for reading a value, from the item table or from the host's field. A missing value
// is a success with `present` false, so callers need to treat other results as real read errors
// only.
int32_t ReadCurrent(PluginFile& opened, const FieldInfo& info, Current& current) {
    if (IsItemEntry(info))
        return ReadItemEntry(opened, info, current);
    const int32_t result = opened.GetField(info.field, current.kind, current.bytes);
    if (result != TagResultOk && result != TagResultNotFound)
        return result;
    current.present =
        result == TagResultOk &&
        (info.type == ValueTypeText ? !UnitsOf(current.bytes).empty() : !current.bytes.empty());
    return TagResultOk;
}

// The text with the expression's matches replaced; false, with `what` saying why, when the
// expression cannot be applied or the result is not UTF-8.
bool Replaced(const PreparedEdit& edit, const std::string& text, std::string& result,
              std::string& what) {
    // With "a" replaced by "b", the text "aaa" becomes "bbb" under global and "baa" otherwise.
    // Both flags use the ECMAScript replacement syntax, so $1 and $& in the replacement refer to
    // the match.
    const auto flags = edit.global ? std::regex_constants::format_default
                                   : std::regex_constants::format_first_only;
    // Matching can throw as well as compiling, for instance when an expression grows too complex
    // for the text, so an expression that compiled may still fail on one file.
    try {
        result = std::regex_replace(text, *edit.pattern, edit.replacement, flags);
    } catch (const std::regex_error& error) {
        what = "--replace " + std::string(edit.info->key) + ": " + error.what();
        return false;
    }
    // The expression works on UTF-8 bytes, not characters, so it can split one. In "é", which is
    // C3 A9, replacing the first "." by "x" leaves 78 A9, which is no longer UTF-8 and must not
    // reach the conversion to UTF-16.
    if (IsValidUtf8(result))
        return true;
    what = "--replace " + std::string(edit.info->key) + ": the result is not valid UTF-8";
    return false;
}

// The edit that --replace makes of what a text field holds; the field's own edit otherwise.
int32_t ReplacementEdit(const PreparedEdit& edit, const Current& current, PreparedEdit& made,
                        std::string& what) {
    // The copy without its pattern is an ordinary edit, so the rest of ApplyField needs no case
    // for replacements. If the replacement leaves an empty text, the empty bytes make ApplyField
    // remove the field.
    made = edit;
    made.pattern.reset();
    if (!current.present) {
        made.remove = true;  // nothing to replace in: stays without a value
        return TagResultOk;
    }
    std::string text;
    if (!Replaced(edit, platform::Utf16ToUtf8(UnitsOf(current.bytes)), text, what))
        return kResultExplained;
    made.bytes = BytesOf(platform::Utf8ToUtf16(text));
    made.kind = DataKindText;
    made.given = text;
    return TagResultOk;
}

// A value the plug-in refuses on setting is the command line's error; `what` names it.
int32_t Refused(int32_t result, const std::string& option, const PreparedEdit& edit,
                std::string& what) {
    // Other results pass through with `what` as the caller set it, so a write error still reads as
    // "setting" the field and is not blamed on the value.
    if (result != TagResultInvalidData)
        return result;
    what = option + ": the plug-in refuses the value '" + edit.given + "'";
    return kResultRefused;
}

// The values of a text as UTF-16 units, in the order they are stored or given.
using TextList = std::vector<std::u16string>;

// The first value sits in `bytes` and the further ones in `more`, so the list has at least one
// entry, possibly an empty text.
TextList WantedTexts(const PreparedEdit& edit) {
    TextList texts{UnitsOf(edit.bytes)};
    for (const std::vector<uint8_t>& more : edit.more)
        texts.push_back(UnitsOf(more));
    return texts;
}

std::string ShownList(const TextList& texts) {
    std::string out = "[";
    // More than one character in the output means an entry already follows the bracket, which is
    // when a comma is due: two texts give ["a", "b"].
    for (const std::u16string& text : texts)
        out += (out.size() > 1 ? ", " : "") + JsonString(platform::Utf16ToUtf8(text));
    return out + "]";
}

// The item that holds a text field in the file, of the type the field's writer would use;
// `type` stays the one to write when the file has none.
int32_t FindListItem(PluginFile& opened, const FieldInfo& info, ItemEntry& found, bool& present) {
    present = false;
    std::vector<ItemEntry> items;
    MP4TAG_CLI_TRY(opened.ListItems(items));
    // The first match wins and `found` is written only then, so the caller must fill in the type
    // and field to write beforehand. The gnre item is passed over because it holds a genre as a
    // number, not as texts that could be listed.
    for (const ItemEntry& item : items)
        if (IsItemEntry(info)
                ? item.type == info.item
                : item.field == uint32_t(info.field) && item.type != ItemType("gnre")) {
            found = item;
            present = true;
            return TagResultOk;
        }
    return TagResultOk;
}

// The texts the item holds; none when it holds another kind of value.
int32_t ReadTexts(PluginFile& opened, const ItemEntry& item, TextList& texts) {
    texts.clear();
    std::vector<ItemValueData> values;
    MP4TAG_CLI_TRY(ReadItemValues(opened, item, values));
    for (const ItemValueData& value : values)
        if (value.kind == DataKindText)
            texts.push_back(UnitsOf(value.bytes));
    return TagResultOk;
}

// The values as one item with a data box each; a genre leaves no index item beside it.
int32_t WriteTexts(PluginFile& opened, const ItemEntry& item, const TextList& texts) {
    // The first text is set and the later ones are added behind it, so the order of the calls is
    // the order of the values. A failure part way returns at once and leaves the texts written so
    // far in the object.
    for (size_t i = 0; i < texts.size(); ++i) {
        const std::vector<uint8_t> bytes = BytesOf(texts[i]);
        MP4TAG_CLI_TRY(
            i == 0 ? opened.SetItem(item.type, item.mean, item.name, DataKindText, bytes)
                   : opened.AddItemValue(item.type, item.mean, item.name, DataKindText, bytes));
    }
    // If the number item stayed, the file would carry two statements of the genre that could
    // disagree. The empty value removes it, and it is looked up first so that nothing is removed
    // where there is none.
    if (item.field == FieldGenre) {
        uint32_t kind = 0;
        std::vector<uint8_t> index;
        if (opened.GetItem(ItemType("gnre"), {}, {}, kind, index) == TagResultOk)
            return opened.SetItem(ItemType("gnre"), {}, {}, DataKindInteger, {});
    }
    return TagResultOk;
}

// A text of several values, or one that replaces several: written as one item through the
// item table. done stays false for a single value over at most one, which the field's own
// path writes as it always has.
int32_t ApplyTextList(PluginFile& opened, const PreparedEdit& edit, bool dryRun, bool& done,
                      std::vector<FieldChange>& changes) {
    done = false;
    const FieldInfo& info = *edit.info;
    // Leaves to the field's own path a field without a list item, a removal, an empty value and a
    // module without item values. A --replace edit also ends here, because its bytes are still
    // empty until ReplacementEdit has seen the current text.
    if (ListItemOf(info) == 0 || edit.remove || edit.bytes.empty() || !opened.HasItemValues())
        return TagResultOk;
    ItemEntry item;
    item.type = ListItemOf(info);
    // An item entry has no host field; the all-ones number marks that, and keeps WriteTexts from
    // taking it for the genre.
    item.field = IsItemEntry(info) ? 0xFFFFFFFFu : uint32_t(info.field);
    bool present = false;
    MP4TAG_CLI_TRY(FindListItem(opened, info, item, present));
    TextList current;
    if (present)
        MP4TAG_CLI_TRY(ReadTexts(opened, item, current));
    const TextList wanted = WantedTexts(edit);
    if (wanted.size() == 1 && current.size() <= 1)
        return TagResultOk;
    // Set before the comparison, so that a list which is already right also stops ApplyField from
    // going on and handling the first value alone.
    done = true;
    if (current == wanted)
        return TagResultOk;
    changes.push_back(
        {&info, current.empty() ? "(none)" : ShownList(current), ShownList(wanted), {}});
    if (dryRun)
        return TagResultOk;
    if (wanted.size() > 1)
        return WriteTexts(opened, item, wanted);
    // One value in place of several is written anew as the field always writes one (a genre of
    // the table as its index).
    MP4TAG_CLI_TRY(opened.SetItem(item.type, item.mean, item.name, DataKindText, {}));
    if (IsItemEntry(info))
        return WriteItemEntry(opened, info, false, edit);
    return opened.SetField(info.field, edit.kind, edit.bytes);
}

int32_t ApplyField(PluginFile& opened, const PreparedEdit& given, bool dryRun,
                   std::vector<FieldChange>& changes, std::string& what) {
    const FieldInfo& info = *given.info;
    // `what` is set ahead of each step, so whichever call fails, the caller already has the text
    // that names it.
    what = "reading " + std::string(info.key);
    bool listed = false;
    MP4TAG_CLI_TRY(ApplyTextList(opened, given, dryRun, listed, changes));
    if (listed)
        return TagResultOk;
    Current current;
    MP4TAG_CLI_TRY(ReadCurrent(opened, info, current));
    PreparedEdit replaced;
    if (given.pattern != nullptr)
        MP4TAG_CLI_TRY(ReplacementEdit(given, current, replaced, what));
    const PreparedEdit& edit = given.pattern != nullptr ? replaced : given;
    if (edit.summary) {
        // Only a digest is known, so the one possible success is that the file already holds those
        // bytes. Neither outcome records a change or writes.
        const bool same = current.present &&
                          Sha256::Hex(current.bytes.data(), current.bytes.size()) == edit.sha256;
        what = std::string(info.key) +
               ": the JSON gives the digest of bytes the file does not hold; give the path of "
               "a file to set it";
        return same ? TagResultOk : kResultExplained;
    }
    // An empty text removes the field, as an explicit removal does.
    const bool removing =
        edit.remove ||
        ((info.type == ValueTypeText || info.type == ValueTypeItemText) && edit.bytes.empty());
    // Removing what is absent and setting what is already there both end here, without an entry in
    // the change list and without a write.
    if (removing ? !current.present : current.present && SameValue(info, current, edit))
        return TagResultOk;
    // Recorded before the write, so after a failed write the list still contains the change that
    // was attempted; the result code, not the list, tells whether it was made.
    changes.push_back({&info,
                       Shown(info, current.present, current.kind, current.bytes),
                       Shown(info, !removing, edit.kind, edit.bytes),
                       {}});
    if (dryRun)
        return TagResultOk;
    what = "setting " + std::string(info.key);
    const std::string option = "--" + std::string(info.option);
    if (IsItemEntry(info))
        return Refused(WriteItemEntry(opened, info, removing, edit), option, edit, what);
    static const std::vector<uint8_t> kNone;
    return Refused(opened.SetField(info.field, edit.kind, removing ? kNone : edit.bytes), option,
                   edit, what);
}

// --item and --freeform: the text given, which the module takes in the form the type uses.
int32_t ApplyNamedItem(PluginFile& opened, const PreparedEdit& edit, bool dryRun,
                       std::vector<FieldChange>& changes, std::string& what) {
    const std::string label = ItemLabel(edit.itemType, edit.mean, edit.name);
    what = "reading " + label;
    if (!edit.more.empty()) {
        ItemEntry item;
        item.type = edit.itemType;
        item.mean = edit.mean;
        item.name = edit.name;
        TextList current;
        uint32_t firstKind = 0;
        std::vector<uint8_t> first;
        // Asked before listing, so that an error other than "not found" ends the edit instead of
        // being taken for an item without values.
        const int32_t found = opened.GetItem(item.type, item.mean, item.name, firstKind, first);
        if (found != TagResultOk && found != TagResultNotFound)
            return found;
        if (found == TagResultOk) {
            std::vector<ItemEntry> items;
            MP4TAG_CLI_TRY(opened.ListItems(items));
            for (const ItemEntry& listed : items)
                if (listed.type == item.type && listed.mean == item.mean &&
                    listed.name == item.name)
                    MP4TAG_CLI_TRY(ReadTexts(opened, listed, current));
        }
        const TextList wanted = WantedTexts(edit);
        if (current == wanted)
            return TagResultOk;
        changes.push_back(
            {edit.info, current.empty() ? "(none)" : ShownList(current), ShownList(wanted), label});
        what = "setting " + label;
        return dryRun ? TagResultOk : WriteTexts(opened, item, wanted);
    }
    uint32_t kind = 0;
    std::vector<uint8_t> bytes;
    const std::string option = "--" + std::string(edit.info->option) + " " +
                               (edit.itemType == kItemFreeform ? edit.name : label);
    const int32_t result = opened.GetItem(edit.itemType, edit.mean, edit.name, kind, bytes);
    // A key the plug-in does not take (a udta box it has no layout for) is refused as a value.
    if (result == TagResultInvalidData) {
        what = option + ": the plug-in takes no such item";
        return kResultRefused;
    }
    if (result != TagResultOk && result != TagResultNotFound)
        return result;
    const std::string before = ItemValueShown(result, kind, bytes);
    const bool removing = edit.remove || edit.bytes.empty();
    const std::string text = platform::Utf16ToUtf8(UnitsOf(edit.bytes));
    // A text is quoted, but when the file holds another kind the new value is left bare so that it
    // can match ItemValueShown. If an integer 120 is stored, `before` is 120 and a given 120
    // compares equal, so nothing is written; with quotes it would look like a change on each run.
    // Against a stored text both sides are quoted.
    const std::string after = removing                                        ? "(none)"
                              : result == TagResultOk && kind != DataKindText ? text
                                                                              : JsonString(text);
    if (before == after)
        return TagResultOk;
    changes.push_back({edit.info, before, after, label});
    if (dryRun)
        return TagResultOk;
    what = "setting " + label;
    static const std::vector<uint8_t> kNone;
    return Refused(opened.SetItem(edit.itemType, edit.mean, edit.name, DataKindText,
                                  removing ? kNone : edit.bytes),
                   option, edit, what);
}

// One picture of the cover item while the picture options are applied: one the file held
// (its position there from 0) or one an option gave.
struct PictureSlot {
    // Counts from 0, while the positions users give count from 1. It stays as it was when earlier
    // removals shift the slots, which keeps a position tied to the picture the file started with.
    uint32_t original = 0;
    bool given = false;
    uint32_t kind = 0;
    uint32_t size = 0;
    // Points into the PreparedEdit and owns nothing, so the edits must outlive the slots. It is
    // null for a picture the file held.
    const std::vector<uint8_t>* bytes = nullptr;  // an option's picture
};

std::string PictureShown(uint32_t kind, uint32_t size) {
    return std::string(PictureKindName(kind)) + ", " + std::to_string(size) + " bytes";
}

// As show lists the pictures: the first is the cover.
std::string PictureLabel(size_t index) {
    return index == 0 ? "Cover" : "Cover " + std::to_string(index + 1);
}

std::string PositionLabel(const PreparedEdit& edit) {
    return "--remove-cover " + std::to_string(edit.position);
}

// Whether the file's picture at `index` holds the bytes of an option's.
int32_t HoldsPicture(PluginFile& opened, uint32_t index, const PictureSlot& held,
                     const PreparedEdit& edit, bool& same) {
    same = false;
    // Kind and size are already known from ReadSlots, so the picture's bytes are fetched only when
    // both agree and the comparison could succeed.
    if (held.given || held.kind != edit.kind || held.size != edit.bytes.size())
        return TagResultOk;
    uint32_t kind = 0;
    std::vector<uint8_t> bytes;
    MP4TAG_CLI_TRY(opened.GetPicture(index, kind, bytes));
    same = bytes == edit.bytes;
    return TagResultOk;
}

// The pictures as the file holds them, by kind and size.
int32_t ReadSlots(PluginFile& opened, std::vector<PictureSlot>& slots) {
    uint32_t count = 0;
    MP4TAG_CLI_TRY(opened.PictureCount(count));
    slots.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
        slots[i].original = i;
        MP4TAG_CLI_TRY(opened.GetPictureSize(i, slots[i].kind, slots[i].size));
    }
    return TagResultOk;
}

// One picture option applied to the slots, and with `write` to the file.
int32_t ApplyPictureEdit(PluginFile& opened, const PreparedEdit& edit, bool write,
                         std::vector<PictureSlot>& slots, std::string& what) {
    static const std::vector<uint8_t> kNone;
    const PictureSlot given{0, true, edit.kind, static_cast<uint32_t>(edit.bytes.size()),
                            &edit.bytes};
    if (edit.info == &RemoveCoverInfo()) {
        const auto found = std::find_if(slots.begin(), slots.end(), [&](const PictureSlot& slot) {
            return !slot.given && slot.original + 1 == edit.position;
        });
        if (found == slots.end()) {
            const auto held = std::count_if(slots.begin(), slots.end(),
                                            [](const PictureSlot& slot) { return !slot.given; });
            what = PositionLabel(edit) + ": the file holds " +
                   (held == 0   ? std::string("no pictures")
                    : held == 1 ? std::string("only 1 picture")
                                : "only " + std::to_string(held) + " pictures");
            return kResultExplained;
        }
        // The picture is found by its place in the original file but removed by its current index.
        // With three pictures, --remove-cover 1 and then --remove-cover 2 finds the second picture
        // at index 0 by then, so the second call is RemovePicture(0). The index has to be taken
        // before erase invalidates the iterator.
        const uint32_t index = static_cast<uint32_t>(found - slots.begin());
        slots.erase(found);
        what = "removing picture " + std::to_string(edit.position);
        return write ? opened.RemovePicture(index) : TagResultOk;
    }
    if (edit.remove) {
        // --remove cover: the whole item goes, through the item table, which the options after
        // it build on.
        const bool had = !slots.empty();
        slots.clear();
        what = "removing the cover";
        // Without pictures there is no item to remove, so the write is skipped and the option
        // succeeds as a removal of nothing.
        return write && had ? opened.SetItem(kItemCover, {}, {}, DataKindJpeg, kNone) : TagResultOk;
    }
    // --cover on a file without pictures, or after they were all removed, has no first picture to
    // replace and so becomes an addition at index 0.
    if (edit.info == &AddCoverInfo() || slots.empty()) {
        slots.push_back(given);
        what = "adding a picture";
        const uint32_t index = static_cast<uint32_t>(slots.size() - 1);
        return write ? opened.SetPicture(index, edit.kind, edit.bytes) : TagResultOk;
    }
    bool same = false;
    MP4TAG_CLI_TRY(HoldsPicture(opened, 0, slots[0], edit, same));
    if (same)
        return TagResultOk;
    // The replaced picture keeps its position, so that --remove-cover 1 still names it.
    slots[0] = PictureSlot{slots[0].original, true, edit.kind, given.size, &edit.bytes};
    what = "setting the cover";
    return write ? opened.SetPicture(0, edit.kind, edit.bytes) : TagResultOk;
}

// The picture options in the order given: --cover replaces the first picture (and keeps the
// others), --add-cover adds one behind them, --remove-cover N takes out the file's N-th
// picture as show lists it, --remove cover takes every one. Every position whose picture
// changes is listed.
int32_t ApplyPictures(PluginFile& opened, const std::vector<const PreparedEdit*>& edits,
                      bool dryRun, std::vector<FieldChange>& changes, std::string& what) {
    if (edits.empty())
        return TagResultOk;
    what = "reading the pictures";
    std::vector<PictureSlot> before;
    MP4TAG_CLI_TRY(ReadSlots(opened, before));
    // Worked out first without writing, so that a position the file does not hold fails before
    // any change and a file left as it is is not written.
    std::vector<PictureSlot> slots = before;
    for (const PreparedEdit* edit : edits)
        MP4TAG_CLI_TRY(ApplyPictureEdit(opened, *edit, false, slots, what));
    const size_t listed = changes.size();
    const size_t positions = std::max(before.size(), slots.size());
    // Compares by position, not by picture. For a file with pictures A, B and C, --remove-cover 1
    // gives three changes: A to B, B to C, and C to none. A position is unchanged only when it
    // still has the file's own picture from that same place.
    for (size_t i = 0; i < positions; ++i) {
        const bool had = i < before.size(), has = i < slots.size();
        if (had && has && !slots[i].given && slots[i].original == i)
            continue;
        changes.push_back(
            {&AddCoverInfo(), had ? PictureShown(before[i].kind, before[i].size) : "(none)",
             has ? PictureShown(slots[i].kind, slots[i].size) : "(none)", PictureLabel(i)});
    }
    // `changes` may already hold entries from the JSON items, so the count is compared with the
    // one taken before the loop rather than with zero.
    if (dryRun || changes.size() == listed)
        return TagResultOk;
    // The trial pass altered the slots; the writing pass starts again from the file's state, so
    // that its indexes follow the file step by step.
    slots = before;
    for (const PreparedEdit* edit : edits)
        MP4TAG_CLI_TRY(ApplyPictureEdit(opened, *edit, true, slots, what));
    return TagResultOk;
}

std::string JsonItemLabel(const PreparedEdit& edit) {
    if (edit.itemType == kItemCover)
        return "Covers";
    return ItemLabel(edit.itemType, edit.mean, edit.name);
}

// The values the item of the key holds now; none without it.
int32_t CurrentValues(PluginFile& opened, const PreparedEdit& edit,
                      std::vector<ItemValueData>& values) {
    values.clear();
    std::vector<ItemEntry> items;
    MP4TAG_CLI_TRY(opened.ListItems(items));
    // A key is the type, mean and name together; the same type under another mean or name is a
    // different item. The first match is used, and no match leaves the list empty with a
    // successful result.
    for (const ItemEntry& item : items)
        if (item.type == edit.itemType && item.mean == edit.mean && item.name == edit.name)
            return ReadItemValues(opened, item, values);
    return TagResultOk;
}

}  // namespace

// Replaces the values of one item by the list given. The list must have at least one value, since
// the first is looked at without a check. Nothing is undone on failure: values written before the
// refused one stay in the object.
int32_t WriteItemValues(PluginFile& opened, uint32_t type, const std::string& mean,
                        const std::string& name, const std::vector<ItemValueData>& values,
                        std::string* refused) {
    // An empty first value (a udta place without a name) cannot be set, which would remove the
    // item: the item goes, and every value is added to a new one.
    const bool addAll = values[0].bytes.empty();
    if (addAll)
        MP4TAG_CLI_TRY(opened.SetItem(type, mean, name, DataKindText, {}));
    for (size_t i = 0; i < values.size(); ++i) {
        const int32_t result =
            i == 0 && !addAll
                ? opened.SetItem(type, mean, name, values[i].kind, values[i].bytes)
                : opened.AddItemValue(type, mean, name, values[i].kind, values[i].bytes);
        if (result == TagResultInvalidData) {
            // The caller may pass null when it has no use for the refused value. ValuesJson
            // formats only that value, so the message can name it even in a long list.
            if (refused != nullptr)
                *refused = ValuesJson({values[i]}, false);
            return kResultRefused;
        }
        MP4TAG_CLI_TRY(result);
    }
    return TagResultOk;
}

namespace {

// An item of "items" or the pictures of "covers" in set --from-json: the values given, each
// kept value the file's of its digest, written as one item of a data box each.
int32_t ApplyJsonItem(PluginFile& opened, const PreparedEdit& edit, bool dryRun,
                      std::vector<FieldChange>& changes, std::string& what) {
    const std::string label = JsonItemLabel(edit);
    what = "reading " + label;
    std::vector<ItemValueData> current;
    MP4TAG_CLI_TRY(CurrentValues(opened, edit, current));
    std::vector<ItemValueData> wanted = edit.values;
    // `keep` runs parallel to the values and must be at least as long. An empty entry means the
    // JSON gave the value itself; any other is the digest of a value that has to be found in the
    // file.
    for (size_t i = 0; i < wanted.size(); ++i) {
        if (edit.keep[i].empty())
            continue;
        // Texts are left out of the search, so a digest can be satisfied only by a value of
        // another kind.
        const auto held = std::find_if(current.begin(), current.end(), [&](const auto& value) {
            return value.kind != DataKindText && ValueDigest(value) == edit.keep[i];
        });
        if (held == current.end()) {
            what = label +
                   ": the JSON gives the digest of bytes the file does not hold; "
                   "show --json --binary writes the bytes themselves";
            return kResultExplained;
        }
        // The stored value is copied in full before anything is written, because WriteItemValues
        // rebuilds the item and the kept bytes would be gone by the time they were needed.
        wanted[i] = *held;
    }
    if (edit.remove ? current.empty() : SameValues(current, wanted))
        return TagResultOk;
    changes.push_back({edit.info, current.empty() ? "(none)" : ValuesJson(current, false),
                       edit.remove ? "(none)" : ValuesJson(wanted, false), label});
    if (dryRun)
        return TagResultOk;
    what = "setting " + label;
    if (edit.remove)
        return opened.SetItem(edit.itemType, edit.mean, edit.name, DataKindText, {});
    std::string refused;
    const int32_t result =
        WriteItemValues(opened, edit.itemType, edit.mean, edit.name, wanted, &refused);
    if (result == kResultRefused)
        what = label + ": the plug-in refuses the value " + refused;
    return result;
}

bool IsNamedItemEdit(const PreparedEdit& edit) {
    return edit.info == &ItemOptionInfo() || edit.info == &FreeformOptionInfo();
}

// The options that change the cover item's pictures; a digest from the JSON changes nothing.
bool IsPictureEdit(const PreparedEdit& edit) {
    // A picture known only by its digest is left out and goes to ApplyField, whose digest check
    // does not need the slots.
    return edit.info == &AddCoverInfo() || edit.info == &RemoveCoverInfo() ||
           (edit.info->type == ValueTypePicture && !edit.summary);
}

// Sets both halves of the lyrics pair: the halves asked for change, the others stay.
int32_t ApplyLyrics(PluginFile& opened, const std::vector<PreparedEdit>& edits, bool dryRun,
                    std::vector<FieldChange>& changes, std::string& what) {
    const PreparedEdit* halves[2] = {nullptr, nullptr};  // lyrics, description
    // The last edit for a half wins, since a later one overwrites the pointer. A null pointer
    // afterwards means that half was not asked to change.
    for (const PreparedEdit& edit : edits)
        if (edit.info->type == ValueTypeLyrics)
            halves[edit.info->descHalf ? 1 : 0] = &edit;
    if (halves[0] == nullptr && halves[1] == nullptr)
        return TagResultOk;
    std::u16string current[2];
    what = "reading the lyrics";
    // The plug-in's calls take the description first and the lyrics second, the reverse of the
    // arrays here; SetLyrics below swaps them in the same way. Mixing up the order would exchange
    // the two texts.
    const int32_t result = opened.GetLyrics(current[1], current[0]);
    if (result != TagResultOk)
        return result;
    // Starts as a copy of what is stored because both halves are written in one call; a half
    // nobody asked to change is thereby written back as it was.
    std::u16string wanted[2] = {current[0], current[1]};
    for (int half = 0; half < 2; ++half) {
        if (halves[half] == nullptr)
            continue;
        wanted[half] = halves[half]->remove ? std::u16string() : halves[half]->text;
        std::string text;
        if (halves[half]->pattern != nullptr) {
            if (!Replaced(*halves[half], platform::Utf16ToUtf8(current[half]), text, what))
                return kResultExplained;
            wanted[half] = platform::Utf8ToUtf16(text);
        }
        // The round trip through BytesOf and UnitsOf strips trailing NULs from both texts, so a
        // difference in terminators alone is not listed as a change.
        const std::u16string before = UnitsOf(BytesOf(current[half]));
        const std::u16string after = UnitsOf(BytesOf(wanted[half]));
        if (before == after)
            continue;
        auto shown = [](const std::u16string& text) {
            return text.empty() ? std::string("(none)") : JsonString(platform::Utf16ToUtf8(text));
        };
        changes.push_back({halves[half]->info, shown(before), shown(after), {}});
    }
    if (dryRun || (wanted[0] == current[0] && wanted[1] == current[1]))
        return TagResultOk;
    what = "setting the lyrics";
    return opened.SetLyrics(wanted[1], wanted[0]);
}

}  // namespace

int32_t ApplyChapters(PluginFile& opened, const ChapterInput& input, bool dryRun,
                      std::vector<FieldChange>& changes, std::string& what) {
    what = "reading the chapters";
    ChapterLists lists;
    const int32_t read = opened.ReadChapters(lists);
    if (read == TagResultNotImplemented) {
        what = "the plug-in module writes no chapters (it is older than 0.5)";
        return kResultExplained;
    }
    MP4TAG_CLI_TRY(read);
    // An empty answer means the chapters fit the duration. The check stands before the comparison
    // and the dry run's return, so a dry run reports a list that runs past the end as a real run
    // does.
    const std::string past = PastTheEnd(input, ReadDuration(opened));
    if (!past.empty()) {
        what = "chapters: " + past;
        return kResultRefused;
    }
    const uint32_t both = TagChapterFormNero | TagChapterFormQuickTime;
    if (HoldsAlready(lists, both, input.chapters))
        return TagResultOk;
    // Chapters have no entry in the field table, so the info pointer is null and the label
    // "Chapters" identifies the change; code that reads the list must allow for that. An empty
    // input list shows as a removal.
    changes.push_back({nullptr, lists.forms == 0 ? "(none)" : ChaptersSummary(lists),
                       input.chapters.empty()
                           ? "(none)"
                           : std::to_string(input.chapters.size()) + " (Nero and QuickTime)",
                       "Chapters"});
    if (dryRun)
        return TagResultOk;
    what = "setting the chapters";
    const int32_t result = opened.SetChapters(both, input.chapters);
    if (result == TagResultInvalidData) {
        what = "chapters: the plug-in refuses the list";
        return kResultRefused;
    }
    return result;
}

// ApplyNamedItem compares this text to decide whether to write, so a change of format here also
// changes what counts as equal. Kind and size together pick the form: 8 bytes are one integer or a
// pair such as 3/12 depending on the kind, and a combination not listed is shown by its size
// alone.
std::string ItemValueShown(int32_t result, uint32_t kind, const std::vector<uint8_t>& bytes) {
    if (result != TagResultOk || bytes.empty())
        return "(none)";
    if (kind == DataKindText)
        return JsonString(platform::Utf16ToUtf8(UnitsOf(bytes)));
    if (kind == DataKindInteger && bytes.size() == 4) {
        uint32_t value = 0;
        std::memcpy(&value, bytes.data(), 4);
        return std::to_string(value);
    }
    if (kind == DataKindInteger && bytes.size() == 8) {
        uint64_t value = 0;
        std::memcpy(&value, bytes.data(), 8);
        return std::to_string(value);
    }
    if (kind == DataKindNumberPair && bytes.size() == 8) {
        uint32_t pair[2];
        std::memcpy(pair, bytes.data(), 8);
        return std::to_string(pair[0]) + "/" + std::to_string(pair[1]);
    }
    return std::to_string(bytes.size()) + " bytes";
}

// An empty optional with a successful result means the field has no value; a failure leaves it
// empty too, so the result has to be looked at first. Types other than text are read as a 16-bit
// number, which suits number fields and not pictures, blobs or wide integers.
int32_t ReadFieldText(PluginFile& opened, const FieldInfo& info, std::optional<std::string>& text) {
    Current current;
    text.reset();
    MP4TAG_CLI_TRY(ReadCurrent(opened, info, current));
    if (!current.present)
        return TagResultOk;
    if (info.type == ValueTypeText || info.type == ValueTypeItemText)
        text = platform::Utf16ToUtf8(UnitsOf(current.bytes));
    else
        text = std::to_string(RecordNumber(current.bytes));
    return TagResultOk;
}

// Reads a named file or, for "-", standard input, with the same size limit for both. On failure
// the content of `bytes` is not to be used, as it may be partly filled.
bool ReadWholeFile(const std::string& name, std::vector<uint8_t>& bytes, std::string& reason) {
    bytes.clear();
    if (name == "-")
        return ReadStandardInput(bytes, reason);
    std::error_code error;
    // Directories are sorted out first so that they get a clear reason whatever opening one would
    // do on the platform. The error_code overload does not throw, and a name that cannot be
    // examined simply goes on to Open, which reports it.
    if (std::filesystem::is_directory(NativePath(name), error)) {
        reason = ReadFailure(name, EISDIR);
        return false;
    }
    // Clears what an earlier call left behind, so that a nonzero number read below belongs to this
    // file; zero then means there is no system reason to quote.
    platform::ClearLastError();
    std::unique_ptr<platform::File> file(platform::File::Open(ModulePath(name).c_str(), false));
    int64_t size = 0;
    if (file == nullptr || !file->QuerySize(size)) {
        const int number = platform::LastError();
        reason = number != 0 ? ReadFailure(name, number) : "cannot read " + Printable(name);
        return false;
    }
    // The sign is tested first because a negative size turned into an unsigned number would be
    // huge, and the limit is tested before resize so that no such amount of memory is asked for.
    if (size < 0 || uint64_t(size) > kLargestValue) {
        reason = Printable(name) + " is too large";
        return false;
    }
    bytes.resize(size_t(size));
    size_t done = 0;
    // `got` starts at 1 only to enter the loop. Short reads are continued: for 10 bytes, a read of
    // 6 is followed by one asking for 4. A read of 0 ends the loop, and `done` then falls short if
    // the file shrank after its size was taken.
    for (size_t got = 1; done < bytes.size() && got > 0; done += got)
        got = file->Read(bytes.data() + done, bytes.size() - done);
    if (done != bytes.size()) {
        const int number = platform::LastError();
        reason = number != 0 ? ReadFailure(name, number) : "cannot read " + Printable(name);
        return false;
    }
    return true;
}

// Stops at the first edit that cannot be prepared. The list then ends with a partly filled entry,
// so it must be dropped when the result is false.
bool PrepareEdits(const std::vector<Edit>& edits, std::vector<PreparedEdit>& prepared,
                  std::string& reason) {
    // Named items first and then the picture options, each as given (the pictures change one
    // option after another); then the item entries and last the fields, each in the order of
    // the field table, so that every file gets its changes the same way and a field set over
    // an item of its type (--track over --track-total) wins.
    prepared.clear();
    auto isPicture = [](const Edit& edit) {
        return edit.info == &AddCoverInfo() || edit.info == &RemoveCoverInfo() ||
               edit.info->type == ValueTypePicture;
    };
    std::vector<const Edit*> order;
    for (const Edit& edit : edits)
        if (edit.info == &JsonItemInfo())
            order.push_back(&edit);
    for (const Edit& edit : edits)
        if (edit.info == &ItemOptionInfo() || edit.info == &FreeformOptionInfo())
            order.push_back(&edit);
    for (const Edit& edit : edits)
        if (isPicture(edit))
            order.push_back(&edit);
    // The first pass collects item entries and the second the host's fields. The innermost loop
    // runs over the edits, so several edits of one field keep the order they were given in.
    // Pictures are excluded because an earlier loop has placed them already, and would otherwise
    // be applied twice.
    for (bool items : {true, false})
        for (const FieldInfo& info : AllFields())
            for (const Edit& edit : edits)
                if (edit.info == &info && IsItemEntry(info) == items && !isPicture(edit))
                    order.push_back(&edit);
    for (const Edit* edit : order) {
        // Filled in place at the back of the list, so large picture bytes are not copied on their
        // way in.
        prepared.emplace_back();
        if (!PrepareEdit(*edit, prepared.back(), reason))
            return false;
    }
    return true;
}

namespace {

// A udta text named without its language takes the language of the file's first box of its
// type, so that the title of a .3gp ffmpeg tagged in "eng" is the one set; "und" when the file
// has none.
bool NeedsLanguage(const PreparedEdit& edit) {
    // The language sits in `mean`, so an empty one means the user named none. A yrrc box has no
    // language field and is left as it is.
    return edit.itemType == kItemUserData && edit.mean.empty() && edit.name != "yrrc";
}

// Works on a copy made for one file, because the language found depends on that file and must not
// carry over to the next one.
int32_t ResolveLanguage(PluginFile& opened, PreparedEdit& edit) {
    if (!NeedsLanguage(edit))
        return TagResultOk;
    std::vector<ItemEntry> items;
    MP4TAG_CLI_TRY(opened.ListItems(items));
    const auto first = std::find_if(items.begin(), items.end(), [&](const ItemEntry& item) {
        return item.type == kItemUserData && item.name == edit.name;
    });
    edit.mean = UserDataLanguage(edit.name, first != items.end() ? first->mean : "");
    return TagResultOk;
}

}  // namespace

int32_t ApplyEdits(PluginFile& opened, const std::vector<PreparedEdit>& given, bool dryRun,
                   std::vector<FieldChange>& changes, std::string& what) {
    // Copied only when a language is to be found (the edits may hold large pictures).
    std::vector<PreparedEdit> resolved;
    if (std::any_of(given.begin(), given.end(), NeedsLanguage)) {
        resolved = given;
        for (PreparedEdit& edit : resolved)
            MP4TAG_CLI_TRY(ResolveLanguage(opened, edit));
    }
    // An empty copy is a reliable sign that none was needed: had an edit asked for a language,
    // `given` would have at least that edit and so would the copy.
    const std::vector<PreparedEdit>& edits = resolved.empty() ? given : resolved;
    changes.clear();
    // Without the item table the cover is only the host's field.
    const bool pictures = opened.HasItems();
    // The items of the JSON first: a field's key, and the cover's, win over them.
    for (const PreparedEdit& edit : edits)
        if (edit.info == &JsonItemInfo())
            MP4TAG_CLI_TRY(ApplyJsonItem(opened, edit, dryRun, changes, what));
    // The pointers, and the slots ApplyPictures builds from them, refer into `edits`, which must
    // therefore not be changed until that call is done.
    std::vector<const PreparedEdit*> pictureEdits;
    for (const PreparedEdit& edit : edits)
        if (pictures && IsPictureEdit(edit))
            pictureEdits.push_back(&edit);
    MP4TAG_CLI_TRY(ApplyPictures(opened, pictureEdits, dryRun, changes, what));
    for (const PreparedEdit& edit : edits) {
        if (edit.info->type == ValueTypeLyrics || (pictures && IsPictureEdit(edit)) ||
            edit.info == &JsonItemInfo())
            continue;
        // Reached by these two options only without the item table, since with it the check above
        // has skipped them. They have no counterpart among the host's fields and so end as not
        // implemented, while a plain cover edit goes on to ApplyField.
        const bool pictureOption = edit.info == &AddCoverInfo() || edit.info == &RemoveCoverInfo();
        if (pictureOption)
            what = "reading the pictures";
        const int32_t result = IsNamedItemEdit(edit)
                                   ? ApplyNamedItem(opened, edit, dryRun, changes, what)
                               : pictureOption ? TagResultNotImplemented
                                               : ApplyField(opened, edit, dryRun, changes, what);
        // The first failure ends the run for this file. Edits applied before it remain in the
        // object, so the caller should commit only after a successful result.
        if (result != TagResultOk)
            return result;
    }
    // Lyrics come last and as one call over the whole list, because the two halves may come from
    // separate edits but are stored together.
    return ApplyLyrics(opened, edits, dryRun, changes, what);
}

}  // namespace mp4tag::cli
