// Prints every item of a file as TagLib reads it, one "key=value" a line, for the interop
// tests: pairs as "n/total", flags and numbers as digits, texts as their values joined by
// "|", pictures as "format:bytes" for each one.

#include <cstdio>
#include <string>

#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/tstring.h>

namespace {

std::string Value(const TagLib::String& key, const TagLib::MP4::Item& item) {
    if (key == "covr") {
        std::string out;
        for (const TagLib::MP4::CoverArt& cover : item.toCoverArtList()) {
            if (!out.empty())
                out += '|';
            out += std::to_string(cover.format()) + ":" + std::to_string(cover.data().size());
        }
        return out;
    }
    if (key == "trkn" || key == "disk") {
        const TagLib::MP4::Item::IntPair pair = item.toIntPair();
        return std::to_string(pair.first) + "/" + std::to_string(pair.second);
    }
    // Each integer as the width TagLib gives its item type (its other widths are not set).
    if (key == "cpil" || key == "pgap" || key == "pcst" || key == "shwm")
        return item.toBool() ? "1" : "0";
    if (key == "stik" || key == "rtng" || key == "akID" || key == "hdvd")
        return std::to_string(item.toByte());
    if (key == "tvsn" || key == "tves")
        return std::to_string(item.toUInt());
    if (item.toStringList().isEmpty())
        return std::to_string(item.toInt());
    std::string out;
    for (const TagLib::String& text : item.toStringList()) {
        if (!out.empty())
            out += '|';
        out += text.to8Bit(true);
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2)
        return 2;
    TagLib::MP4::File file(argv[1]);
    if (!file.isValid() || file.tag() == nullptr)
        return 1;
    for (const auto& entry : file.tag()->itemMap())
        std::printf("%s=%s\n", entry.first.to8Bit(true).c_str(),
                    Value(entry.first, entry.second).c_str());
    return 0;
}
