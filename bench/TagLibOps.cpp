/*
 * Does the yardstick's share of the benchmarks through TagLib: reading all the items of a file, or
 * changing its title. Both readers go through ReadItems, which opens the file, passes each item to
 * TakeItem by key and sums sizes and counts into the caller's digest. Each call opens the file
 * anew, so no state is kept between calls.
 */
#include "TagLibOps.h"

#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/tstring.h>

namespace mp4tag::bench {
namespace {

// Counts two bytes per character unit, so "Title" adds 10 bytes and one value.
void TakeTexts(const TagLib::StringList& texts, TagDigest& digest) {
    for (const TagLib::String& text : texts) {
        digest.valueBytes += text.size() * sizeof(char16_t);
        digest.values += 1;
    }
}

void TakeItem(const TagLib::String& key, const TagLib::MP4::Item& item, TagDigest& digest) {
    if (key == "covr") {
        for (const TagLib::MP4::CoverArt& cover : item.toCoverArtList()) {
            // Overwritten by each cover while valueBytes adds up: covers of 300 and 500 bytes
            // leave 500 here and add 800 there.
            digest.coverBytes = cover.data().size();
            digest.valueBytes += cover.data().size();
            digest.values += 1;
        }
    } else if (key == "trkn" || key == "disk") {
        const TagLib::MP4::Item::IntPair pair = item.toIntPair();
        // Only the first number decides the size: 3 of 12 adds 2 bytes, 0 adds none, and either
        // counts as one value.
        digest.valueBytes += pair.first != 0 ? 2 : 0;
        digest.values += 1;
    } else if (key == "tmpo" || key == "rtng" || key == "cpil") {
        digest.valueBytes += item.toInt() != 0 ? 2 : 0;
        digest.values += 1;
    } else {
        TakeTexts(item.toStringList(), digest);
    }
}

bool ReadItems(const std::string& path, bool properties, TagDigest& digest) {
    // Clears the digest first, so a file that fails to open leaves no figures from an earlier one.
    digest = {};
    TagLib::MP4::File file(path.c_str(), properties, TagLib::AudioProperties::Fast);
    if (!file.isValid() || file.tag() == nullptr)
        return false;
    for (const auto& entry : file.tag()->itemMap())
        TakeItem(entry.first, entry.second, digest);
    const TagLib::String title = file.tag()->title();
    const std::wstring wide = title.toWString();
    digest.title.assign(wide.begin(), wide.end());
    // Null when the file was opened without properties, in which case the duration keeps its
    // initial value.
    if (file.audioProperties() != nullptr)
        digest.durationMs = file.audioProperties()->lengthInMilliseconds();
    return true;
}

}  // namespace

bool TagLibReadAll(const std::string& path, TagDigest& digest) {
    return ReadItems(path, true, digest);
}

bool TagLibReadTagsOnly(const std::string& path, TagDigest& digest) {
    return ReadItems(path, false, digest);
}

bool TagLibSetTitle(const std::string& path, const std::string& utf8Title) {
    TagLib::MP4::File file(path.c_str(), true, TagLib::AudioProperties::Fast);
    if (!file.isValid() || file.tag() == nullptr)
        return false;
    file.tag()->setTitle(TagLib::String(utf8Title, TagLib::String::UTF8));
    return file.save();
}

}  // namespace mp4tag::bench
