/*
 * Turns the text of a JSON array into one JsonTagging for each object, without opening a media
 * file. TaggingsFromJson parses the text and hands each object to TaggingFrom, which sends each
 * key to the code for items, covers, chapters or a single field; those fill an Edit from the
 * node's type. The first error ends the run, and its message is built from the inside out: the
 * innermost function says what is wrong, its callers put the key and then the line before it. A
 * path or a digest is only recorded here, as text in the Edit.
 */
#include "FromJson.h"

#include "ItemValues.h"
#include "JsonInput.h"
#include "Tables.h"

namespace mp4tag::cli {
namespace {

// Serves the message for an unknown key. The keys TaggingFrom handles itself are written out by
// hand, as AllFields() holds fields only; a new special key has to be added here too.
std::string KnownKeys() {
    std::string keys = "file";
    for (const FieldInfo& info : AllFields())
        keys += ", " + std::string(info.key);
    return keys + ", items, covers, chapters";
}

// Checks an integer against 0 to `largest` and keeps it both as a number and as text. The
// comparison is made in 64 bits, so the limit 4294967295 of a four-byte item fits. With the limit
// 65535, 70000 is refused with "the closest is 65535" and -3 with "the closest is 0"; 1.5 is
// refused without a proposal.
bool NumberEdit(const JsonNode& value, uint32_t largest, Edit& edit, std::string& message) {
    if (value.type != JsonNode::TypeNumber || !value.integral || value.integer < 0 ||
        value.integer > int64_t{largest}) {
        const std::string top = std::to_string(largest);
        std::string closest;
        if (value.type == JsonNode::TypeNumber)
            closest = value.integer < 0 ? "; the closest is 0" : "; the closest is " + top;
        message = "is not a number from 0 to " + top + (value.integral ? closest : "");
        return false;
    }
    edit.number = static_cast<uint32_t>(value.integer);
    edit.value = std::to_string(value.integer);
    return true;
}

// A name of the choices, or the number show --json writes for a kind without a name.
bool ChoiceEdit(const FieldInfo& info, const JsonNode& value, Edit& edit, std::string& message) {
    // A choice is stored as a one-byte integer, hence the limit 255 whatever the width of the
    // entry.
    if (value.type == JsonNode::TypeNumber)
        return NumberEdit(value, 0xFF, edit, message);
    // ChoiceNumber writes the number straight into the edit: "audiobook" leaves number 2 and the
    // value "audiobook".
    if (value.type == JsonNode::TypeString && ChoiceNumber(info.item, value.text, edit.number)) {
        edit.value = value.text;
        return true;
    }
    message = "needs one of " + ChoiceNames(info.item) + ", a number from 0 to 255, or null";
    return false;
}

// A picture or blob: the path of a file, its bytes (show --json --binary), or the digest of
// the value to keep.
bool BlobEdit(const JsonNode& value, Edit& edit, std::string& message) {
    if (value.type == JsonNode::TypeString && !value.text.empty()) {
        edit.value = value.text;
        return true;
    }
    const JsonNode* digest = value.type == JsonNode::TypeObject ? value.Member("sha256") : nullptr;
    // "data" is looked at before the digest, so an object that carries both is taken by its bytes
    // and its "sha256" is not compared here.
    if (value.type == JsonNode::TypeObject && value.Member("data") != nullptr) {
        ItemValueData bytes;
        bool summary = false;
        std::string kept;
        if (!ValueFromJson(value, 0, bytes, summary, kept, message))
            return false;
        edit.values.push_back(std::move(bytes));
        return true;
    }
    if (digest == nullptr || digest->type != JsonNode::TypeString) {
        message = "needs the path of a file, or the object show --json wrote";
        return false;
    }
    // `summary` marks `value` as a digest; without it the same member holds a path, as set above
    // for a string.
    edit.summary = true;
    edit.value = digest->text;
    return true;
}

// A text field of several values, given as an array of texts.
bool TextsEdit(const FieldInfo& info, const JsonNode& value, Edit& edit, std::string& message) {
    // Item type 0 means the field keeps one value, so an array is refused even when it holds a
    // single text.
    if (ListItemOf(info) == 0) {
        message = "holds one text only";
        return false;
    }
    // An empty array has the same effect as null: the field is removed.
    if (value.items.empty()) {
        edit.remove = true;
        return true;
    }
    for (const JsonNode& text : value.items) {
        if (text.type != JsonNode::TypeString || text.escapedBytes || text.text.empty()) {
            message = "needs texts that are not empty in its array";
            return false;
        }
        // Each text is checked in an edit of its own, so that the field's rules apply to it alone
        // and the real edit is filled only with texts that passed.
        Edit one;
        one.value = text.text;
        std::string checked;
        if (!CheckFieldValue(info, one, checked)) {
            message = checked.substr(checked.find(": ") + 2);
            return false;
        }
        // The first text goes to `value` and the others to `more`, in order: ["A", "B", "C"] gives
        // value "A" and more {"B", "C"}. Comparing addresses finds the first element even when a
        // later text is equal to it.
        if (&text == &value.items.front())
            edit.value = one.value;
        else
            edit.more.push_back(one.value);
    }
    return true;
}

// The width of an integer as the listing shows it stored: the payload of a one-value item.
uint32_t StoredWidth(const JsonNode& entry) {
    // Returns 0 when the width cannot be told: a key is absent or not an integer, or the item
    // holds several values, whose sizes "bytes" does not separate. With "dataCount" 1 and "bytes"
    // 26 the result is 2.
    const JsonNode* bytes = entry.Member("bytes");
    const JsonNode* count = entry.Member("dataCount");
    if (bytes == nullptr || count == nullptr || !bytes->integral || !count->integral ||
        count->integer != 1)
        return 0;
    return static_cast<uint32_t>(bytes->integer - 24);
}

// The values of one item of "items", or the pictures of "covers"; null removes the item.
bool ItemValuesEdit(const JsonNode& value, uint32_t width, Edit& edit, std::string& message) {
    if (value.type == JsonNode::TypeNull) {
        edit.remove = true;
        return true;
    }
    // A lone value is wrapped in a vector so that the loop below serves both forms. `values` is
    // only a reference, so `one` has to live as long as the loop.
    const std::vector<JsonNode> one = {value};
    const std::vector<JsonNode>& values = value.type == JsonNode::TypeArray ? value.items : one;
    if (values.empty()) {
        edit.remove = true;
        return true;
    }
    for (const JsonNode& node : values) {
        ItemValueData data;
        bool summary = false;
        std::string digest;
        if (!ValueFromJson(node, width, data, summary, digest, message,
                           edit.itemType == kItemUserData))
            return false;
        edit.values.push_back(std::move(data));
        // `keep` runs parallel to `values`: entry N is the digest of value N, or empty when the
        // node brought the value itself. Both must grow together, or a digest would be matched to
        // another picture.
        edit.keep.push_back(summary ? digest : std::string());
    }
    return true;
}

// One entry of "items": {type, mean and name for ----, value}. An entry without a value (an
// item the module could not read) and the cover item (its pictures are "covers") are passed
// over: `edit.info` stays none.
bool ItemEdit(const JsonNode& entry, Edit& edit, std::string& message) {
    const JsonNode* type = entry.type == JsonNode::TypeObject ? entry.Member("type") : nullptr;
    if (type == nullptr || type->type != JsonNode::TypeString ||
        !ParseItemType(type->text, edit.itemType)) {
        message = "each entry needs its \"type\", four characters";
        return false;
    }
    // An absent "value" and a null one differ: the first skips the entry, the second is a node of
    // its own and reaches ItemValuesEdit, which removes the item.
    const JsonNode* value = entry.Member("value");
    if (value == nullptr || edit.itemType == kItemCover)
        return true;
    if (edit.itemType == kItemKeyed) {
        const JsonNode* name = entry.Member("name");
        if (name == nullptr || name->type != JsonNode::TypeString || name->text.empty()) {
            message = "an mdta entry needs its \"name\", the key";
            return false;
        }
        edit.name = name->text;
    } else if (edit.itemType == kItemFreeform) {
        const JsonNode* mean = entry.Member("mean");
        const JsonNode* name = entry.Member("name");
        if (name == nullptr || name->type != JsonNode::TypeString || name->text.empty() ||
            (mean != nullptr && mean->type != JsonNode::TypeString)) {
            message = "a ---- entry needs its \"name\" (and \"mean\")";
            return false;
        }
        // An absent mean and an empty one are treated alike, both giving the default.
        edit.mean = mean != nullptr && !mean->text.empty() ? mean->text : "com.apple.iTunes";
        edit.name = name->text;
    }
    if (edit.itemType == kItemUserData) {
        const JsonNode* name = entry.Member("name");
        const JsonNode* language = entry.Member("language");
        if (name == nullptr || name->type != JsonNode::TypeString || name->text.empty() ||
            (language != nullptr && language->type != JsonNode::TypeString)) {
            message = "a udta entry needs its \"name\" (and \"language\")";
            return false;
        }
        edit.name = name->text;
        // The language travels in `mean`, as the item table names these texts. It stays empty when
        // the entry gives none; no default is filled in at this point.
        edit.mean = language != nullptr ? language->text : "";
    }
    // Set only once the entry is known to be complete, because ItemsEdits takes an edit without
    // `info` as one to drop.
    edit.info = &JsonItemInfo();
    return ItemValuesEdit(*value, StoredWidth(entry), edit, message);
}

// Appends the edits of "items" or "covers" to the tagging. Error messages already start with the
// key when this returns, so TaggingFrom passes them on unchanged. An empty array adds no edit.
bool ItemsEdits(const std::string& key, const JsonNode& value, JsonTagging& tagging,
                std::string& message) {
    if (value.type != JsonNode::TypeArray) {
        message = key + ": needs an array, as show --json writes it";
        return false;
    }
    for (const JsonNode& entry : value.items) {
        Edit edit;
        if (key == "covers") {
            edit.info = &JsonItemInfo();
            edit.itemType = kItemCover;
            if (!ItemValuesEdit(entry, 0, edit, message)) {
                message = "covers: " + message;
                return false;
            }
            // The pictures are one item: its values, in order.
            if (tagging.edits.empty() || tagging.edits.back().itemType != kItemCover ||
                tagging.edits.back().info != &JsonItemInfo()) {
                tagging.edits.push_back(std::move(edit));
            } else {
                // Each element of "covers" is read as an edit of its own and then joined to the
                // one before: two pictures end as one edit with two values and two `keep` entries.
                // Separate edits would each stand for the whole cover item.
                Edit& cover = tagging.edits.back();
                cover.values.insert(cover.values.end(), edit.values.begin(), edit.values.end());
                cover.keep.insert(cover.keep.end(), edit.keep.begin(), edit.keep.end());
            }
            continue;
        }
        if (!ItemEdit(entry, edit, message)) {
            message = "items: " + message;
            return false;
        }
        if (edit.info != nullptr)
            tagging.edits.push_back(std::move(edit));
    }
    return true;
}

// Fills an edit from a field's key. Null and arrays of texts are settled before the switch, so the
// cases after it see single values, and an array given for any other type fails that type's own
// check.
bool FieldEdit(const FieldInfo& info, const JsonNode& value, Edit& edit, std::string& message) {
    edit.info = &info;
    if (value.type == JsonNode::TypeNull) {
        edit.remove = true;
        if (info.type != ValueTypeBlob)
            return true;
        message = "a private blob cannot be removed, only replaced";
        return false;
    }
    if (value.type == JsonNode::TypeArray &&
        (info.type == ValueTypeText || info.type == ValueTypeItemText))
        return TextsEdit(info, value, edit, message);
    switch (info.type) {
        case ValueTypeNumber:
        case ValueTypeItemNumber:
        case ValueTypeItemInteger:
            return NumberEdit(value, LargestNumber(info), edit, message);
        case ValueTypeItemChoice:
            return ChoiceEdit(info, value, edit, message);
        case ValueTypeItemFlag:
            if (value.type != JsonNode::TypeBool) {
                message = "needs true, false or null";
                return false;
            }
            // The number is what a one-byte flag needs, the word is the same value as text; both
            // are set, as NumberEdit does.
            edit.number = value.boolean ? 1 : 0;
            edit.value = value.boolean ? "yes" : "no";
            return true;
        case ValueTypePicture:
        case ValueTypeBlob:
            return BlobEdit(value, edit, message);
        case ValueTypeText:
        case ValueTypeItemText:
        case ValueTypeLyrics:
            break;
    }
    if (value.type != JsonNode::TypeString || value.escapedBytes) {
        message = "needs a text or null";
        return false;
    }
    edit.value = value.text;
    std::string checked;
    if (CheckFieldValue(info, edit, checked))
        return true;
    // The message names the option; here the key is named already.
    message = checked.substr(checked.find(": ") + 2);
    return false;
}

bool TaggingFrom(const JsonNode& object, JsonTagging& tagging, std::string& message) {
    const JsonNode* file = object.Member("file");
    if (object.type != JsonNode::TypeObject || file == nullptr ||
        file->type != JsonNode::TypeString || file->text.empty()) {
        message = "each item must be an object with the file's name as \"file\"";
        return false;
    }
    tagging.file = file->text;
    // Edits are appended in the order in which the members are walked.
    for (const auto& [key, value] : object.members) {
        // The play time cannot be set.
        if (key == "file" || key == "durationMs")
            continue;
        if (key == "items" || key == "covers") {
            if (!ItemsEdits(key, value, tagging, message))
                return false;
            continue;
        }
        if (key == "chapters") {
            // The optional is filled before the list is read, so that an empty list still counts
            // as present and asks for removal, while an absent key leaves it without a value.
            tagging.chapters.emplace();
            if (!ChaptersFromJson(value, *tagging.chapters, message)) {
                message = "chapters: " + message;
                return false;
            }
            continue;
        }
        if (key == "error") {
            // The fixed words in front keep `problem` non-empty even when "error" holds an empty
            // text, and non-empty is what marks the object as failed. The loop goes on, so the
            // remaining keys are still checked.
            tagging.problem = "the JSON holds no tags for it: " +
                              (value.type == JsonNode::TypeString ? value.text : "error");
            continue;
        }
        const FieldInfo* info = FieldByKey(key);
        if (info == nullptr) {
            message = "unknown key '" + key + "'; the keys are " + KnownKeys();
            return false;
        }
        Edit edit;
        if (!FieldEdit(*info, value, edit, message)) {
            message = key + ": " + message;
            return false;
        }
        tagging.edits.push_back(std::move(edit));
    }
    return true;
}

}  // namespace

bool TaggingsFromJson(const std::string& text, std::vector<JsonTagging>& taggings,
                      std::string& message) {
    JsonNode root;
    if (!ParseJson(text, root, message))
        return false;
    if (root.type != JsonNode::TypeArray) {
        message = "line " + std::to_string(root.line) +
                  ": expected an array of objects, as show --json writes";
        return false;
    }
    // Cleared only after the text has parsed as an array. If an object fails later, the vector
    // holds the objects before it, so the result is complete only when this returns true.
    taggings.clear();
    for (const JsonNode& item : root.items) {
        JsonTagging tagging;
        if (!TaggingFrom(item, tagging, message)) {
            message = "line " + std::to_string(item.line) + ": " + message;
            return false;
        }
        taggings.push_back(std::move(tagging));
    }
    return true;
}

}  // namespace mp4tag::cli
