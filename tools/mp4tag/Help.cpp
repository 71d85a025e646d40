#include "Help.h"

namespace mp4tag::cli {
namespace {

constexpr std::string_view kExitCodes = R"(
Exit status:
  0  done
  1  a file failed: a media file missing, not MPEG-4 or not writable, a picture or
     blob file unreadable or of the wrong kind, a failed commit
  2  usage error: unknown command, option or key, a missing value, a number outside
     0-65535, text that is not valid UTF-8
  3  the plug-in module could not be loaded or refused to start
)";

constexpr std::string_view kTool = R"(Usage: mp4tag [--plugin PATH] COMMAND [ARGS...]

Reads and writes the tags of MPEG-4 files (.m4a, .mp4, .mov) through the mp4tag
plug-in module.

Commands:
  show [--json] FILE...   print every tag that has a value
  set FILE [OPTIONS...]   change tags and write them to the file once
  cover FILE OUT          write the cover picture's bytes to OUT

Options:
  --plugin PATH   the plug-in module to load; otherwise $MP4TAG_PLUGIN, otherwise
                  mp4tag_plugin beside this executable, or where an install puts it
  --help          this text; COMMAND --help describes a command
  --version       the tool's version
)";

constexpr std::string_view kShow = R"(Usage: mp4tag show [--json] FILE...

Prints every field that has a value: title, artist, album, album artist, composer,
year, genre, mood, track number, tempo, rating, lyrics, description, cover (kind and
size), the private blobs A, B and C (size) and the play time. A file that cannot be
read is reported on stderr; the other files are still shown.

  --json   a JSON array with one object per file. Keys, present only when the file
           has a value: file, durationMs, title, artist, album, albumArtist,
           composer, year, genre, mood, trackNumber, tempo, rating, lyrics,
           description, cover {kind: jpeg|png|binary, bytes, sha256}, privateA,
           privateB, privateC {bytes, sha256}. A file that cannot be read gives
           {file, error} with the plug-in's result (NotMp4, IoError, ...).
)";

constexpr std::string_view kSet = R"(Usage: mp4tag set FILE [OPTIONS...]

Sets the given fields and commits once. Texts are UTF-8; an empty text removes the
field. Numbers are 0 to 65535.

  --title T  --artist T  --album T  --album-artist T  --composer T  --year T
  --genre T          a name of the genre table ("Rock") is stored as an index,
                     any other text as text
  --mood T           one of the mood table's names
  --track N  --tempo N  --rating N
  --lyrics T         the lyrics half of the lyrics pair; the description stays
  --description T    the description half; the lyrics stay
  --cover IMAGE      a JPEG or PNG picture, or a BMP stored as binary
  --private-a FILE  --private-b FILE  --private-c FILE
                     opaque blobs of at least 20 bytes
  --remove KEY       remove a field; KEY is a JSON key of show --json (title,
                     albumArtist, trackNumber, lyrics, cover, ...). The private
                     blobs cannot be removed, only replaced: the plug-in keeps no
                     value shorter than 20 bytes for them.

A value may also be given as --option=VALUE. Each field may be named once.
)";

constexpr std::string_view kCover = R"(Usage: mp4tag cover FILE OUT

Writes the bytes of FILE's cover picture, as stored, to OUT. A file without a cover
is an error (status 1) and OUT is not created.
)";

}  // namespace

std::string_view HelpText(Command command) {
    static const std::string tool = std::string(kTool) + std::string(kExitCodes);
    static const std::string show = std::string(kShow) + std::string(kExitCodes);
    static const std::string set = std::string(kSet) + std::string(kExitCodes);
    static const std::string cover = std::string(kCover) + std::string(kExitCodes);
    switch (command) {
        case CommandShow:
            return show;
        case CommandSet:
            return set;
        case CommandCover:
            return cover;
        case CommandNone:
            break;
    }
    return tool;
}

}  // namespace mp4tag::cli
