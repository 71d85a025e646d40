// A one-file program through TagLib, the yardstick of the tool's one-file processes. Like
// `mp4tag show`, it reads the audio properties and prints every item.
//
//   mp4tag_taglib_tool show FILE...       every item, one a line, and the play time
//   mp4tag_taglib_tool set FILE TITLE     sets the title and saves

#include <cstdio>
#include <cstring>

#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/tstring.h>

namespace {

void PrintItem(const TagLib::String& key, const TagLib::MP4::Item& item) {
    const std::string name = key.to8Bit(true);
    if (key == "covr") {
        for (const TagLib::MP4::CoverArt& cover : item.toCoverArtList())
            std::printf("  %s: %u bytes\n", name.c_str(), cover.data().size());
    } else if (key == "trkn" || key == "disk") {
        const TagLib::MP4::Item::IntPair pair = item.toIntPair();
        std::printf("  %s: %d/%d\n", name.c_str(), pair.first, pair.second);
    } else if (key == "tmpo" || key == "rtng" || key == "cpil") {
        std::printf("  %s: %d\n", name.c_str(), item.toInt());
    } else {
        for (const TagLib::String& text : item.toStringList())
            std::printf("  %s: %s\n", name.c_str(), text.toCString(true));
    }
}

int Show(const char* path) {
    TagLib::MP4::File file(path, true, TagLib::AudioProperties::Fast);
    if (!file.isValid() || file.tag() == nullptr)
        return 1;
    std::printf("%s\n", path);
    if (file.audioProperties() != nullptr)
        std::printf("  duration: %d ms\n", file.audioProperties()->lengthInMilliseconds());
    for (const auto& entry : file.tag()->itemMap())
        PrintItem(entry.first, entry.second);
    return 0;
}

int Set(const char* path, const char* title) {
    TagLib::MP4::File file(path, true, TagLib::AudioProperties::Fast);
    if (!file.isValid() || file.tag() == nullptr)
        return 1;
    file.tag()->setTitle(TagLib::String(title, TagLib::String::UTF8));
    return file.save() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "show") == 0) {
        int status = 0;
        for (int i = 2; i < argc; ++i)
            status |= Show(argv[i]);
        return status;
    }
    if (argc == 4 && std::strcmp(argv[1], "set") == 0)
        return Set(argv[2], argv[3]);
    std::fprintf(stderr, "usage: mp4tag_taglib_tool show FILE... | set FILE TITLE\n");
    return 2;
}
