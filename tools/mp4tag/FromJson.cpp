#include "FromJson.h"

#include "JsonInput.h"
#include "Tables.h"

namespace mp4tag::cli {
namespace {

std::string KnownKeys() {
    std::string keys = "file";
    for (const FieldInfo& info : AllFields())
        keys += ", " + std::string(info.key);
    return keys;
}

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
    if (value.type == JsonNode::TypeNumber)
        return NumberEdit(value, 0xFF, edit, message);
    if (value.type == JsonNode::TypeString && ChoiceNumber(info.item, value.text, edit.number)) {
        edit.value = value.text;
        return true;
    }
    message = "needs one of " + ChoiceNames(info.item) + ", a number from 0 to 255, or null";
    return false;
}

// A picture or blob: the path of a file, or the digest of the value to keep.
bool BlobEdit(const JsonNode& value, Edit& edit, std::string& message) {
    if (value.type == JsonNode::TypeString && !value.text.empty()) {
        edit.value = value.text;
        return true;
    }
    const JsonNode* digest = value.type == JsonNode::TypeObject ? value.Member("sha256") : nullptr;
    if (digest == nullptr || digest->type != JsonNode::TypeString) {
        message = "needs the path of a file, or the object show --json wrote";
        return false;
    }
    edit.summary = true;
    edit.value = digest->text;
    return true;
}

bool FieldEdit(const FieldInfo& info, const JsonNode& value, Edit& edit, std::string& message) {
    edit.info = &info;
    if (value.type == JsonNode::TypeNull) {
        edit.remove = true;
        if (info.type != ValueTypeBlob)
            return true;
        message = "a private blob cannot be removed, only replaced";
        return false;
    }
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
    for (const auto& [key, value] : object.members) {
        // The play time cannot be set; the item and cover listings show the file as stored,
        // and their changes take the keys of the fields or the options of set.
        if (key == "file" || key == "durationMs" || key == "items" || key == "covers")
            continue;
        if (key == "error") {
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
