#pragma once

// The values of the items of the item table as the tool shows them, writes them into
// `show --json` and takes them back from it: texts as text, numbers as numbers, number pairs as
// "N/TOTAL", anything else by kind, size and digest (and, when asked for, its bytes in base64).
// An item of several values (a data box each) is shown as each of them, and as an array in JSON.

#include <cstdint>
#include <string>
#include <vector>

#include "Fields.h"
#include "PluginHost.h"

namespace mp4tag::cli {

struct JsonNode;

// Every value of the item, in stored order: as many as it lists, or only the first from a
// module older than 0.4 of the item table.
int32_t ReadItemValues(PluginFile& opened, const ItemEntry& item,
                       std::vector<ItemValueData>& values);

// The value as show prints it: text as it is, numbers in decimal, a pair as N/TOTAL, bytes as
// "binary, 12 bytes, sha256 HEX".
std::string ValueText(const ItemValueData& value);

// Whether the values are the same, one by one, as show --json writes them: a number of any width
// is its number, a pair given as "N/TOTAL" text the pair, bytes their kind and digest (one answer
// for copy and set alike to "does the file hold these already").
bool SameValues(const std::vector<ItemValueData>& a, const std::vector<ItemValueData>& b);

// The value as show --json writes it: a string, a number, or {kind, bytes, sha256} with
// "data", the bytes in base64, when `withData`. Several values give an array, one gives itself.
std::string ValuesJson(const std::vector<ItemValueData>& values, bool withData);

// A value of show --json taken back for the item: a string is text (which the module takes in
// the form of types that hold numbers, "3/12" for a pair), a number an integer of `width`
// bytes (1, 2, 4 or 8), an object with "data" its bytes. An object with only a digest gives
// `summary` and the digest instead, for a value to be kept as the file holds it. False with
// the reason for anything else. An empty text is taken only with `emptyText` (the fields of a
// udta text).
bool ValueFromJson(const JsonNode& node, uint32_t width, ItemValueData& value, bool& summary,
                   std::string& digest, std::string& message, bool emptyText = false);

// The digest show --json gives a value of bytes.
std::string ValueDigest(const ItemValueData& value);

// Base64 of RFC 4648, with padding; decoding refuses anything else.
std::string Base64(const std::vector<uint8_t>& bytes);
bool FromBase64(const std::string& text, std::vector<uint8_t>& bytes);

}  // namespace mp4tag::cli
