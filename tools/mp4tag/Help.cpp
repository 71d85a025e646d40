/*
 * Holds the help of the tool as fixed text and returns the one that belongs to a command. A
 * command's own text comes first, followed by the sections it shares with others: the names of
 * items, the options for files and the exit status. HelpText joins these once, on its first call,
 * and hands out views of the joined strings. Each piece ends with a line break and each shared
 * section starts with one, so a blank line appears between them without any code adding it. The
 * texts are written by hand, so a change to an option, a limit or a JSON key has to be repeated
 * here.
 */
#include "Help.h"

#include <string>

namespace mp4tag::cli {
namespace {

// Closes the general help and that of each command that takes files, so an edit here shows in all
// of them. The line break right after the opening parenthesis is part of the text and makes the
// blank line before "Exit status:". The range 0-65535 is the one LargestNumber gives for entries
// narrower than four bytes; the wider ones go up to 4294967295, which the help of set states
// beside the options concerned.
constexpr std::string_view kExitCodes = R"(
Exit status:
  0  done
  1  a file failed: a media file missing, not MPEG-4, truncated (show prints
     what it could read first), busy or not writable, a picture, blob or text
     file unreadable or of the wrong kind, a failed commit, output that could
     not be written; with many files, any of them
  2  usage error: unknown command, option or field, a missing value, a number
     outside 0-65535, a mood outside the table, text that is not valid UTF-8,
     a value the plug-in refuses, JSON that cannot be read back
  3  the plug-in module could not be loaded or refused to start
  Ctrl-C (SIGINT, SIGTERM, SIGHUP) during a commit takes effect once the file
  is written; the status is then the usual one for the signal.
)";

// The general text, also returned when no command was recognised. It starts directly after the
// parenthesis, because a line break there would print an empty line first. The list of commands
// has to follow the cases of HelpText: a command added to the switch but not here would have help
// that this list does not lead to. The options for files are left to the help of the single
// commands, since HelpText joins only the exit status to this text.
constexpr std::string_view kTool = R"(Usage: mp4tag [--plugin PATH] COMMAND [ARGS...]

Reads and writes the tags of MPEG-4 files (.m4a, .mp4, .mov, .m4b, .m4v, .3gp)
through the mp4tag plug-in module.

Commands:
  show [--json] [-r] FILE|DIR...       print the tags of each file
  set [OPTIONS] [-r] FILE|DIR...       change tags, one commit per file
  set --from-json FILE|-               apply tags edited in show --json's output
  cover [-r] FILE|DIR... OUT|DIR|-     write cover pictures out
  chapters [--json] [-r] FILE|DIR...   list each file's chapters
  chapters FILE... --set LIST|-        replace them (--from-json, --remove)
  copy [OPTIONS] SOURCE DEST|DIR...    every tag of SOURCE onto each DEST
  strip [OPTIONS] [-r] FILE|DIR...     remove every tag
  rename --to PATTERN [-r] FILE|DIR... name files after their tags
  genres, moods                        the names of the genre and mood tables
  help [COMMAND]                       this text, or a command's

Options:
  --plugin PATH   the plug-in module to load; else $MP4TAG_PLUGIN, else
                  mp4tag_plugin beside this executable, or where an install puts it
  -h, --help      this text; COMMAND --help describes a command
  --version       the tool's version and the module's
)";

// Goes between a command's text and the exit status. Only commands that take media files get it,
// so an option described here must hold for each of them; one that differs by command belongs in
// that command's own text. The leading line break separates it from the piece before, as in the
// exit status.
constexpr std::string_view kFiles = R"(
  -r, --recursive  take folders: the files under them whose names end in one of
                   the module's media patterns or .m4b, .m4v, .3gp (any case),
                   in name order; links to folders are not followed
  -q, --quiet      no progress line and no closing summary
  -h, --help       this text
  --               everything after it is a file name
On Windows the tool expands * and ? in the last part of a file name itself, in
name order; a pattern that matches nothing stays as given. A file that fails is
reported on its own line (name, what failed and why) and the others go on.
Progress is shown on standard error when it is a terminal.
)";

constexpr std::string_view kShow =
    R"(Usage: mp4tag show [--json [--binary]] [-j N] [-r] [-q] FILE|DIR...

Prints each file's fields that have a value, as soon as the file is read: title,
artist, album, album artist, composer, year, genre, mood, track number and
total, disc number and total, tempo, rating, lyrics, description, cover (kind
and size), the private blobs A, B and C (size), comment, grouping, copyright,
compilation, the sort names, the encoder, the items of audiobooks, classical
music, TV and podcasts, and the play time; then every further
picture of the cover item (Cover 2, ...) and every other item by its type (or
----:MEAN:NAME) with its value: text, a number, N/TOTAL, or bytes by kind, size
and SHA-256. A value of several (two artists) is one line each. Names that are
not UTF-8 are printed with \xNN for each byte that is not.

  --json   a JSON array with one object per file. Keys, present only when the
           file has a value: file, durationMs, title, artist, album,
           albumArtist, composer, year, genre, mood, trackNumber, trackTotal,
           discNumber, discTotal, tempo, rating, lyrics, description, cover
           {kind: jpeg|png|binary, bytes, sha256}, privateA, privateB, privateC
           {bytes, sha256}, comment, grouping, copyright, compilation (true or
           false), sortTitle, sortArtist, sortAlbum, sortAlbumArtist,
           sortComposer, encoder, narrator, publisher, work, movement,
           movementNumber, movementTotal, showMovement, mediaKind (its name,
           or its number without one), show, season, episode, episodeId,
           network, longDescription, podcast, podcastUrl, category, keywords,
           hd, gapless, advisory, purchaseDate; covers, every picture {kind, bytes, sha256};
           items, every item as stored {type, mean and name for ----,
           dataType, dataCount, bytes, value: a text, a number, "N/TOTAL",
           {kind, bytes, sha256} for bytes, an array for several values}. A
           text field of several values is an array too. A file that cannot be
           read gives {file, error} with the plug-in's result (NotMp4,
           IoError, ...). A byte of a file name that is not UTF-8 is written
           as \udc80-\udcff, which set --from-json reads back.
  --binary every picture, blob and value of bytes carries "data", its bytes in
           base64, so that set --from-json can write them onto another file
  -j N, --jobs N
           read up to N files at once (1 to 64); the reports still come in
           the order of the files. Default: one file after another, then
           as many threads as the rest keeps busy (up to the hardware
           threads, at most 8) once the first files show that it is worth
           them.
)";

// The part on --from-json describes what FromJson.cpp does and has to change with it: null as
// removal, the refusal to remove a private blob, durationMs passed over, "error" as a failed file.
// The limits are typed in as well: 65535 and 4294967295 come from LargestNumber, 255 for the media
// kind from ChoiceEdit. Double quotes are harmless in the raw literal, but a closing parenthesis
// directly followed by one would end it; the last line is written with the quote first for that
// reason or by luck, and must keep that order.
constexpr std::string_view kSet = R"(Usage: mp4tag set [OPTIONS] [-r] [-q] FILE|DIR...
       mp4tag set --from-json FILE|- [--dry-run] [--no-sync] [-q]

Applies the same changes to every file, one commit each. Only the fields whose
value differs from what a file holds are written; a file that already holds
every value is left untouched. Texts are UTF-8; an empty text removes the field.

  --title T  --artist T  --album T  --album-artist T  --composer T  --year T
  --genre T          a name of the genre table ("Rock") is stored as an index,
                     any other text as text (mp4tag genres lists the names)
  --mood T           a name of the mood table, in any letter case (mp4tag moods)
  --track N[/TOTAL]  --disc N[/TOTAL]  --track-total N  --disc-total N
  --tempo N  --rating N                 numbers 0 to 65535
  --comment T  --grouping T  --copyright T  --encoder T
  --sort-title T  --sort-artist T  --sort-album T  --sort-album-artist T
  --sort-composer T  the names the file is sorted by
  --compilation yes|no
  --narrator T  --publisher T            audiobooks
  --work T  --movement T  --movement-number N[/TOTAL]  --movement-total N
  --show-movement yes|no                 classical music (numbers 0 to 65535)
  --media-kind K     music, audiobook, music-video, movie, tv-show, booklet,
                     ringtone or podcast (stored as iTunes numbers them; a
                     number 0 to 255 for another)
  --show T  --season N  --episode N  --episode-id T  --network T
                     TV (season and episode 0 to 4294967295)
  --long-description T  --purchase-date T  --hd yes|no  --gapless yes|no
  --podcast yes|no  --podcast-url T  --category T  --keywords T
  --advisory clean|explicit|none
  --item TYPE=VALUE  any item by its four-character type (cpil, ©too, stik):
                     the value is text, or a number or N/TOTAL for the types
                     that hold numbers; an empty VALUE removes the item
  --item mdta:KEY=VALUE
                     a QuickTime keyed item by its key
                     (com.apple.quicktime.location.ISO6709), as UTF-8 text; an
                     empty VALUE removes the key
  --item udta:BOX[:LANGUAGE]=VALUE
                     a text of the movie's udta: a 3GPP asset box (titl, auth,
                     albm, yrrc, kywd, loci...) or a QuickTime text (©nam,
                     ©day...), in a language (left out: that of the file's
                     box, else und); repeated for the fields of one box; an
                     empty VALUE removes it
  --freeform [MEAN:]NAME=VALUE
                     a ---- item with its mean (com.apple.iTunes when left out)
                     and name, as UTF-8 text; an empty VALUE removes it
  --add-cover IMAGE  a further picture behind those of the cover item
  --remove-cover N   the cover item's N-th picture (from 1), as show lists them
                     before the call
  --lyrics T         the lyrics half of the lyrics pair; the description stays
  --description T    the description half; the lyrics stay
  --lyrics-file F  --description-file F
                     the text of a half from a UTF-8 file (a leading byte order
                     mark is dropped); F - reads standard input
  --cover IMAGE      a JPEG or PNG picture, or a BMP stored as binary: replaces
                     the first picture and keeps the others (--remove cover
                     removes every one). The picture options apply in the
                     order given: --cover A --add-cover B leaves A, then B
  --private-a FILE  --private-b FILE  --private-c FILE
                     opaque blobs of at least 20 bytes
  --replace 'FIELD=s/PATTERN/REPLACEMENT/FLAGS'
                     replaces what a text field holds, file by file: PATTERN
                     an ECMAScript regular expression, REPLACEMENT with $1,
                     $& ...; FLAGS g (every match, not the first only) and i
                     (ASCII letter case ignored); any character after the s
                     separates the parts (\ before it in PATTERN or
                     REPLACEMENT stands for it)
  --number-tracks    track N of TOTAL for each file, in the order given (name
                     order under a folder with -r); with --number-discs,
                     within each disc
  --number-discs     disc N of TOTAL by folder, in the order the folders come
  --from-name PATTERN
                     fields read out of each file's name (without its
                     extension; with as many of its folders before it as
                     PATTERN has /), as in '{track} {title}' or
                     '{artist}/{album}/{track} - {title}': numbers must be
                     digits; a file whose name does not match fails, the
                     others go on (see mp4tag rename --help for PATTERN)
  --remove NAME      remove a field; NAME is an option name (album-artist,
                     track, ...) or a key of show --json (albumArtist,
                     trackNumber, ...). The private blobs cannot be removed,
                     only replaced: the plug-in keeps no value shorter than
                     20 bytes for them.
  --from-json F      the changes from an array as show --json writes it (F - is
                     standard input): each object's "file" names the file, a key
                     present sets its field, null removes it, a key left out
                     leaves it; a text of several values takes an array. cover
                     and the private blobs take the path of a file, or the
                     object show --json wrote: with "data" its bytes, else its
                     digest, which keeps the file's value. items sets each item
                     listed to its "value" (null removes it), covers the
                     pictures in order (a digest stands for the file's picture
                     of those bytes); the fields' keys are set after them and
                     win. chapters replaces the chapters in both forms in the
                     same commit ([] removes them; without the key they stay),
                     with the checks of chapters --set, a start past the file's
                     end found when it is opened. durationMs is ignored; an
                     object with "error" (a file show could not read) is
                     reported as failed. Relative names are taken from the
                     current folder.
A text option given more than once (--artist A --artist B; also --item and
--freeform for one item) writes one item with a value each.
  --dry-run          print, for each file that would change, each field's old
                     and new value, and write nothing; the summary counts the
                     files that would not change
  --no-sync          do not wait for each commit to reach the disk: faster for
                     batch work, but a power cut may lose or tear a commit

A value may also be given as --option=VALUE. Each field may be named once.
A value the plug-in refuses (--item trkn=abc) is a usage error naming it; the
run stops there.
With more than one file or a folder, a closing summary follows on standard
error ("12 files changed, 1 failed").
)";

// Two usage lines, because the last argument changes its meaning: a file or - for a single source,
// a folder for several. The text names -r and -q only in the usage lines and leaves their
// description to the section on files that HelpText adds after it.
constexpr std::string_view kCover = R"(Usage: mp4tag cover [-r] [-q] [--index N] FILE OUT|-
       mp4tag cover [-r] [-q] [--index N] FILE|DIR... FOLDER

Writes the bytes of a cover picture, as stored. For one file, to OUT, or to
standard output with -; given an existing folder, or more than one file, into
the folder as NAME.jpg, .png or .bmp after each media file's name. A picture is
written under a temporary name and renamed into place, and never over the media
file it comes from (by identity: a link to it is refused as well). A file
without a cover is an error (status 1) and nothing is written for it.

  --index N   the N-th picture of the cover item (from 1) instead of the first
)";

// The listing and the editing form share one text, as both belong to the same command. --from-json
// takes the array of chapters alone here, whereas in set the same kind of array sits under the key
// "chapters" of an object that also names the file. The two meet in the rule that an empty list
// means removal: in FromJson.cpp an empty array still fills the optional list, and only a missing
// key leaves the chapters as they are.
constexpr std::string_view kChapters = R"(Usage: mp4tag chapters [--json] [-r] [-q] FILE|DIR...
       mp4tag chapters [--set LIST|- | --from-json JSON|- | --remove]
                       [--form both|nero|quicktime] [--dry-run] [--no-sync] [-r] [-q]
                       FILE|DIR...

Lists each file's chapters, one a line as START TITLE, the start written
HH:MM:SS.mmm (the chapter text form other chapter tools read and write). A file
keeps chapters in two forms: a chpl box (Nero chapters, which most players and
tag editors read) and a text track that the sound track refers to (QuickTime
chapters, which Apple's players read). When both are there and agree, or only
one is, one list is shown; when they differ, a warning says so and both lists
are shown, each behind a line "# nero" or "# quicktime". With more than one
file, each file's list follows a line "# FILE".

  --json   a JSON array of {"start", "startMs", "title", "form"}, the form being
           "both", "nero" or "quicktime"; with more than one file, an array of
           {"file", "chapters"}

  --set LIST       replaces each file's chapters in both forms, in the one
                   commit of the file, by the list in LIST (- for standard
                   input): a chapter a line as above; blank lines and lines
                   starting with # are passed over
  --from-json JSON the same from a JSON array as --json gives it
  --remove         removes the chapters: the chpl box, and the text track with
                   its samples and the sound track's reference to it
  --form F         the forms written or removed: both (the default, as ffmpeg
                   writes them), nero or quicktime; the other keeps its list
  --dry-run        prints the list each file would get and changes nothing
  --no-sync        does not wait for the disk after each commit
A list whose starts do not rise, a chapter without a title, a start at or past
the end of the file, a title longer than 255 bytes or more than 255 chapters is
a usage error (status 2) naming the line, and nothing is written.
)";

// Explains the placeholder F of --only, --except and --keep, so it is joined to the help of copy
// and strip alone. In the help of set, F stands for a file to read, and this section would
// contradict it there. HelpText places it straight after the command's options, before the section
// on files, so that the explanation stands near its use.
constexpr std::string_view kItemNames = R"(
F is a name of set's options or a key of show --json (title, album-artist,
albumArtist, cover, comment, ...: the items that hold the field), an item type
(©too, stik) or ----:MEAN:NAME; several are separated by commas.
)";

// Uses F without explaining it, which relies on HelpText adding the section on item names behind
// this text. The usage starts on a line of its own in the source only to keep the line short; the
// literal still begins with "Usage:", so nothing is printed before it.
constexpr std::string_view kCopy =
    R"(Usage: mp4tag copy [--only F,...|--except F,...] [--dry-run] [--no-sync]
                   [-r] [-q] SOURCE DEST|DIR...

Copies every item of SOURCE as it is stored onto each DEST, one commit each:
every field, every picture of the cover item, every freeform and named item,
each with all its values, data types and locales. An item DEST holds that
SOURCE lacks is removed, so that DEST's tags then equal SOURCE's. Items DEST
already holds as SOURCE does are not written; the media is not touched. SOURCE
named again among the DESTs is passed over.

  --only F,...    copy (and remove) only these items; the others stay
  --except F,...  copy (and remove) every item but these
  --dry-run       print, for each DEST that would change, each item's old and
                  new value, and write nothing
  --no-sync       do not wait for each commit to reach the disk
)";

// --keep names what stays, the reverse of copy's --only, though both take the same list of names.
// That list is explained in the shared section on item names, so a new way to name an item is
// described there once and holds for both commands.
constexpr std::string_view kStrip =
    R"(Usage: mp4tag strip [--keep F,...] [--dry-run] [--no-sync] [-r] [-q]
                    FILE|DIR...

Removes every item of each file's item list, one commit each: fields,
pictures, freeform and named items. The media and every box that is no item
stay as they are.

  --keep F,...  keep these items
  --dry-run     print, for each file that would change, each item that would
                go, and write nothing
  --no-sync     do not wait for each commit to reach the disk
)";

// The braces are plain characters of the text. It has to be printed as it is and not used as a
// format string, where {track:02} would be taken for a field and {{ would shrink to a single
// brace. By the rule given for widths, track 7 becomes 07 with :02, and two spaces and a 7 with
// :3.
constexpr std::string_view kRename =
    R"(Usage: mp4tag rename --to PATTERN [--dry-run] [-r] [-q] FILE|DIR...

Names each file after its tags: PATTERN with fields in braces, as in
'{track:02} {title}' or '{album artist}/{album}/{disc}-{track:02} {title}'.
A field is named as set's option (album-artist), as show --json's key
(albumArtist) or by its label (album artist), texts and numbers only; a width
after a colon pads it (:02 with zeros, :3 with spaces); {{ and }} stand for
the braces. The new name is taken from the file's folder, / in PATTERN makes
folders as needed, and the file keeps its extension. Characters file systems
refuse (/ \ : * ? " < > | and control characters) become _, and the dots and
spaces at a name's end go. A file whose new name exists already is never
written over: it fails, and the others go on; so does a file without a value
for a field of PATTERN.

  --to PATTERN  the new names
  --dry-run     print OLD -> NEW for each file that would be renamed
)";

// Complete in itself: the command takes no files, so HelpText returns it without the sections on
// files and exit status. A section added to the others does not show up here.
constexpr std::string_view kGenres = R"(Usage: mp4tag genres

Lists the names of the genre table, one a line; the line number is the index
the module stores. set --genre stores one of them as its index, any other text
as text.
)";

// Returned alone like the text on genres. The difference between the two tables is what a reader
// needs from it: a genre outside its table is kept as text, a mood outside its table is refused,
// which the exit status section counts as a usage error.
constexpr std::string_view kMoods = R"(Usage: mp4tag moods

Lists the names of the mood table, one a line; the line number is the index
the module stores. set --mood takes only these (in any letter case).
)";

}  // namespace

// Returns a view and not a copy, so what it points to must outlive the call: the joined texts are
// static strings, and the texts on genres and moods are literals. A view of an ordinary local
// string would dangle as soon as the function returned. The texts end with a line break of their
// own, so a caller that prints one need not add another.
std::string_view HelpText(Command command) {
    // The first call builds all the joined strings, whichever command was asked for; later calls
    // only choose one. The language makes this first initialisation safe between threads. The
    // pieces are constexpr and so ready before any code runs. Each is turned into a std::string
    // first, because two string views cannot be joined with +.
    static const std::string tool = std::string(kTool) + std::string(kExitCodes);
    static const std::string show =
        std::string(kShow) + std::string(kFiles) + std::string(kExitCodes);
    static const std::string set =
        std::string(kSet) + std::string(kFiles) + std::string(kExitCodes);
    static const std::string cover =
        std::string(kCover) + std::string(kFiles) + std::string(kExitCodes);
    static const std::string chapters =
        std::string(kChapters) + std::string(kFiles) + std::string(kExitCodes);
    // The item names come first, as they explain the F in the options directly above; the files
    // and the exit status then follow in the same order as for the other commands.
    static const std::string copy = std::string(kCopy) + std::string(kItemNames) +
                                    std::string(kFiles) + std::string(kExitCodes);
    static const std::string rename =
        std::string(kRename) + std::string(kFiles) + std::string(kExitCodes);
    static const std::string strip = std::string(kStrip) + std::string(kItemNames) +
                                     std::string(kFiles) + std::string(kExitCodes);
    // There is no default case, so a compiler that checks switches over enums can point out a
    // command added without its help. At run time such a value would leave the switch and get the
    // general text.
    switch (command) {
        case CommandShow:
            return show;
        case CommandSet:
            return set;
        case CommandCover:
            return cover;
        case CommandChapters:
            return chapters;
        case CommandCopy:
            return copy;
        case CommandStrip:
            return strip;
        case CommandRename:
            return rename;
        // These literals are returned directly: nothing is joined to them, and a literal lives as
        // long as the program, so no static string is needed.
        case CommandGenres:
            return kGenres;
        case CommandMoods:
            return kMoods;
        // Asking for help on help, and naming no command at all, both end at the general text
        // below.
        case CommandHelp:
        case CommandNone:
            break;
    }
    return tool;
}

}  // namespace mp4tag::cli
