/*
 * Builds the audio files that the benchmarks read and commit. PrepareFixtures names the paths and
 * has the originals generated by ffmpeg and the engine, a step skipped when a stamp file shows
 * that the cache fits the configuration; the many-file sets have a stamp of their own. The copies
 * that commits will change are made afresh in each run, after the originals they come from.
 * RestoreMoveFile later undoes a commit on a move file, using the head and offsets that were
 * recorded during preparation.
 */
#include "Fixtures.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "EngineOps.h"

namespace mp4tag::bench {
namespace {

// Has the same length as every SmallTitle and must occur exactly once in the tagged file, as the
// small files are made by overwriting its digits in place.
constexpr const char* kBaseTitle = "Bench Title 0000";
constexpr uint32_t kTitleDigits = 4;
// Part of the stamp text, so a change here makes the cached originals be built again.
constexpr const char* kStampVersion = "fixtures 1";

// Index 7 gives dir/0007.m4a. The four digits are a minimum width, so larger indexes still get
// names of their own.
std::string Numbered(const std::string& dir, uint32_t index) {
    char name[32];
    std::snprintf(name, sizeof name, "/%04u.m4a", index);
    return dir + name;
}

// Holds the settings that shape the cached originals. Counts such as durableFiles and coverFiles
// are absent because those copies are made in each run. A new setting that changes an original
// must be added here, or a stale cache would be taken as current.
std::string StampText(const BenchConfig& config) {
    char text[160];
    std::snprintf(text, sizeof text, "%s %u %u %lld %lld %lld\n", kStampVersion, config.smallFiles,
                  config.commitFiles, static_cast<long long>(config.smallLarge),
                  static_cast<long long>(config.bigLarge),
                  static_cast<long long>(config.moveMedia));
    return text;
}

// An unreadable stamp counts as a mismatch and so leads to a rebuild.
bool StampMatches(const std::string& path, const std::string& text) {
    Bytes bytes;
    return ReadWholeFile(path, bytes) && std::string(bytes.begin(), bytes.end()) == text;
}

// A faststart file with every tag the benchmarks read and a cover picture; no free box
// behind its item list.
bool MakeTaggedFile(const std::string& dir, std::string& error) {
    const std::string cover = dir + "/cover.png";
    if (!RunTool({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=500x500",
                  "-frames:v", "1", cover})) {
        error = "ffmpeg could not make the cover picture";
        return false;
    }
    // The picture is copied in as PNG and marked as an attached picture, which makes it the cover
    // instead of a video track. Faststart puts the moov box ahead of the media, so an item list
    // that outgrows its room has to push the media back.
    const std::vector<std::string> command = {"ffmpeg",
                                              "-v",
                                              "error",
                                              "-y",
                                              "-f",
                                              "lavfi",
                                              "-i",
                                              "sine=frequency=440:duration=3",
                                              "-i",
                                              cover,
                                              "-map",
                                              "0",
                                              "-map",
                                              "1",
                                              "-c:a",
                                              "aac",
                                              "-b:a",
                                              "64k",
                                              "-c:v",
                                              "copy",
                                              "-disposition:v",
                                              "attached_pic",
                                              "-fflags",
                                              "+bitexact",
                                              "-metadata",
                                              std::string("title=") + kBaseTitle,
                                              "-metadata",
                                              "artist=Bench Artist",
                                              "-metadata",
                                              "album=Bench Album",
                                              "-metadata",
                                              "album_artist=Various Artists",
                                              "-metadata",
                                              "composer=Bench Composer",
                                              "-metadata",
                                              "date=2024",
                                              "-metadata",
                                              "genre=Nu Jazz",
                                              "-metadata",
                                              "track=3/12",
                                              "-metadata",
                                              "lyrics=La la la, the words of the benchmark song",
                                              "-movflags",
                                              "+faststart",
                                              dir + "/tagged_nofree.m4a"};
    if (!RunTool(command)) {
        error = "ffmpeg could not make the tagged file";
        return false;
    }
    return true;
}

// The tagged file after one commit that grows the title and one that restores it: the item
// list now has a free box behind it, as after any first commit.
bool MakeFileWithFreeBox(const std::string& dir, std::string& error) {
    const std::string path = dir + "/tagged.m4a";
    const std::u16string title = Utf16(kBaseTitle);
    // The order matters: the longer title makes the list grow, and going back to the short one
    // leaves the title as MakeSmallFiles expects to find it.
    if (!CopyFile(dir + "/tagged_nofree.m4a", path) ||
        EngineSetTitle(path, title + u" (edited)", false) != TagResultOk ||
        EngineSetTitle(path, title, false) != TagResultOk) {
        error = "the engine could not commit the title of " + path;
        return false;
    }
    Bytes image;
    // An unreadable file yields an empty span and fails the same test. The free box is looked for
    // inside meta, among its children, not at the top level of the file.
    const BoxSpan meta = ReadWholeFile(path, image) ? FindPath(image, "moov.udta.meta") : BoxSpan{};
    if (!meta.found || !FindBox(image, meta.content, meta.offset + meta.size, "free").found) {
        error = "no free box behind the item list of " + path;
        return false;
    }
    return true;
}

bool MakeSmallFiles(const BenchConfig& config, Fixtures& fixtures, std::string& error) {
    Bytes image;
    const int64_t at =
        ReadWholeFile(fixtures.dir + "/tagged.m4a", image) ? FindUnique(image, kBaseTitle) : -1;
    if (at < 0) {
        error = "the title does not occur exactly once in tagged.m4a";
        return false;
    }
    // Points at the last four of the title's 16 characters, at + 12. For i = 7 the bytes there
    // become 0007. Nothing changes length, so box sizes and chunk offsets stay valid, and one
    // image serves all files because each round overwrites the same four bytes.
    const size_t digits = static_cast<size_t>(at) + std::strlen(kBaseTitle) - kTitleDigits;
    for (uint32_t i = 0; i < config.smallFiles; ++i) {
        const std::string title = SmallTitle(i);
        std::memcpy(&image[digits], title.data() + title.size() - kTitleDigits, kTitleDigits);
        if (!WriteWholeFile(fixtures.small[i], image)) {
            error = "cannot write " + fixtures.small[i];
            return false;
        }
    }
    return true;
}

// Grows the mdat at the end of the image to `total` file bytes; the new media bytes are a
// hole when `fill` is false and a generated pattern otherwise.
bool WriteWithMedia(Bytes image, int64_t total, bool fill, const std::string& path) {
    // The mdat box must end the file: growing it then moves no other box and leaves the chunk
    // offsets right. Its size is kept in a 32-bit field, so header and media together may reach at
    // most 4294967295 bytes. A total below the image's length is refused, since this function does
    // not shrink files.
    const BoxSpan mdat = FindPath(image, "mdat");
    const auto length = static_cast<int64_t>(image.size());
    if (!mdat.found || mdat.offset + mdat.size != image.size() || total < length ||
        total - static_cast<int64_t>(mdat.offset) > int64_t{0xFFFFFFFF})
        return false;
    // The image was passed by value, so the caller's copy keeps its old size field and can be used
    // for the next file.
    WriteU32(&image[mdat.offset], static_cast<uint32_t>(total - static_cast<int64_t>(mdat.offset)));
    if (!WriteWholeFile(path, image))
        return false;
    // Extending by truncate writes no media, so a large file costs little time and, where the file
    // system supports holes, little disk space.
    if (!fill)
        return ::truncate(path.c_str(), static_cast<off_t>(total)) == 0;
    Bytes chunk(1 << 20);
    for (size_t i = 0; i < chunk.size(); ++i)
        chunk[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
    // Each write starts at the beginning of the chunk, so the pattern repeats every 1 MiB and the
    // last write may be shorter. The smoke run's 4 MiB of media takes four full writes.
    for (int64_t at = length; at < total;) {
        const auto count = static_cast<size_t>(std::min<int64_t>(total - at, chunk.size()));
        if (!WriteAt(path, at, chunk.data(), count))
            return false;
        at += static_cast<int64_t>(count);
    }
    return true;
}

bool MakeLargeFiles(const BenchConfig& config, const Fixtures& fixtures, std::string& error) {
    Bytes tagged;
    Bytes bare;
    // The two large files come from the file with a free box and are given as total sizes. The
    // move file comes from the one without, so that a longer title does not fit and the media must
    // move; its moveMedia is added to the existing length.
    if (!ReadWholeFile(fixtures.dir + "/tagged.m4a", tagged) ||
        !ReadWholeFile(fixtures.dir + "/tagged_nofree.m4a", bare) ||
        !WriteWithMedia(tagged, config.smallLarge, false, fixtures.largeSmall) ||
        !WriteWithMedia(tagged, config.bigLarge, false, fixtures.largeBig) ||
        !WriteWithMedia(bare, static_cast<int64_t>(bare.size()) + config.moveMedia, true,
                        fixtures.moveBase)) {
        error = "cannot write the large files";
        return false;
    }
    return true;
}

bool Generate(const BenchConfig& config, Fixtures& fixtures, std::string& error) {
    // The stamp is deleted before the work and written last, so a run that breaks off leaves none
    // and the next run starts over instead of using half-made files.
    const std::string stamp = fixtures.dir + "/stamp";
    const std::string text = StampText(config);
    if (StampMatches(stamp, text))
        return true;
    ::unlink(stamp.c_str());
    // The steps build on each other: the tagged file, its copy with a free box, then the small and
    // large files made from these. The first failure stops the chain.
    if (!MakeDirectories(fixtures.dir + "/small") || !MakeTaggedFile(fixtures.dir, error) ||
        !MakeFileWithFreeBox(fixtures.dir, error) || !MakeSmallFiles(config, fixtures, error) ||
        !MakeLargeFiles(config, fixtures, error))
        return false;
    return WriteWholeFile(stamp, Bytes(text.begin(), text.end()));
}

bool LoadMoveLayout(Fixtures& fixtures) {
    // The head of the file is enough for moov and the item list, which spares reading all the
    // media; mdat is looked up in the file itself further down.
    Bytes head(256 << 10);
    const int descriptor = ::open(fixtures.moveBase.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return false;
    const ssize_t got = ::pread(descriptor, head.data(), head.size(), 0);
    ::close(descriptor);
    if (got <= 0)
        return false;
    head.resize(static_cast<size_t>(got));
    const BoxSpan moov = FindBox(head, 0, head.size(), "moov");
    const BoxSpan ilst = FindPath(head, "moov.udta.meta.ilst");
    if (!moov.found || !ilst.found)
        return false;
    // Cuts after moov, so moveHead is everything from the start of the file to the end of moov, in
    // its state before any commit.
    head.resize(moov.offset + moov.size);
    fixtures.moveHead = head;
    // The end of the item list: bytes from here on have to shift when the list grows in place.
    fixtures.moveFrom = ilst.offset + ilst.size;
    const BoxSpan mdat = FindTopLevel(fixtures.moveBase, "mdat");
    fixtures.moveMdat = mdat.offset;
    // RestoreMoveFile puts a free box between moov and mdat, so there must be room for at least
    // its 8-byte header.
    return mdat.found && mdat.offset >= head.size() + 8;
}

bool MakeWorkCopies(const BenchConfig& config, Fixtures& fixtures, std::string& error) {
    const std::string work = fixtures.dir + "/work";
    if (!MakeDirectories(work + "/engine") || !MakeDirectories(work + "/taglib")) {
        error = "cannot make " + work;
        return false;
    }
    // Engine and TagLib get separate copies of the same files, so neither starts from a layout the
    // other left. Indexing small[i] relies on the count check in PrepareFixtures.
    for (uint32_t i = 0; i < config.commitFiles; ++i) {
        fixtures.commitEngine.push_back(Numbered(work + "/engine", i));
        fixtures.commitTagLib.push_back(Numbered(work + "/taglib", i));
        if (!CopyFile(fixtures.small[i], fixtures.commitEngine[i]) ||
            !CopyFile(fixtures.small[i], fixtures.commitTagLib[i])) {
            error = "cannot copy the commit files";
            return false;
        }
    }
    fixtures.moveEngine = work + "/move_engine.m4a";
    fixtures.moveTagLib = work + "/move_taglib.m4a";
    fixtures.moveCopy = work + "/move_copy.m4a";
    // This path is only named here; the copies below do not create the file.
    fixtures.moveProbe = work + "/move_probe.m4a";
    fixtures.moveMutagen = work + "/move_mutagen.m4a";
    if (!CopyFile(fixtures.moveBase, fixtures.moveEngine) ||
        !CopyFile(fixtures.moveBase, fixtures.moveTagLib) ||
        !CopyFile(fixtures.moveBase, fixtures.moveMutagen) ||
        !CopyFile(fixtures.moveBase, fixtures.moveCopy) || !LoadMoveLayout(fixtures)) {
        error = "cannot copy the move files";
        return false;
    }
    return true;
}

// Makes one set of copies for each way of committing durably and finds the spot where the floor
// writes its title bytes.
bool MakeDurableCopies(const BenchConfig& config, Fixtures& fixtures, std::string& error) {
    const std::string work = fixtures.dir + "/work/durable";
    const std::pair<const char*, std::vector<std::string>*> sets[] = {
        {"/engine", &fixtures.durableEngine},
        {"/taglib", &fixtures.durableTagLib},
        {"/floor", &fixtures.durableFloor}};
    for (const auto& [name, paths] : sets) {
        if (!MakeDirectories(work + name)) {
            error = "cannot make " + work + name;
            return false;
        }
        for (uint32_t i = 0; i < config.durableFiles; ++i) {
            paths->push_back(Numbered(work + name, i));
            if (!CopyFile(fixtures.small[i], paths->back())) {
                error = "cannot copy the durable commit files";
                return false;
            }
        }
    }
    Bytes image;
    // Small file 0 still has the base title, so it can be searched for. The offset found holds for
    // every durable copy, because the small files differ only in their title digits.
    const int64_t at =
        ReadWholeFile(fixtures.small.front(), image) ? FindUnique(image, kBaseTitle) : -1;
    if (at < 0) {
        error = "the title does not occur exactly once in " + fixtures.small.front();
        return false;
    }
    fixtures.titleAt = static_cast<uint64_t>(at);
    return true;
}

// The first small file with a cover of config.coverBytes (JPEG's first bytes, then generated
// ones) set by the engine, copied for every cover file.
bool MakeCoverFiles(const BenchConfig& config, Fixtures& fixtures, std::string& error) {
    const std::string dir = fixtures.dir + "/work/covers";
    const std::string first = Numbered(dir, 0);
    if (!MakeDirectories(dir) || !CopyFile(fixtures.small.front(), first)) {
        error = "cannot make " + dir;
        return false;
    }
    Bytes cover(config.coverBytes);
    // The byte i * 151 alone would repeat every 256 bytes; adding i >> 10 shifts the pattern by
    // one for each KiB. Byte 4 is 92 and byte 1028 is 93.
    for (size_t i = 0; i < cover.size(); ++i)
        cover[i] = static_cast<uint8_t>(i * 151 + (i >> 10));
    // Start of image and the first marker of a JPEG, to match the kind under which the engine
    // stores the cover. The cover needs room for these four bytes.
    const uint8_t jpeg[] = {0xFF, 0xD8, 0xFF, 0xE0};
    std::copy(std::begin(jpeg), std::end(jpeg), cover.begin());
    if (EngineSetCover(first, cover) != TagResultOk) {
        error = "cannot give " + first + " its cover";
        return false;
    }
    // File 0 is the one the engine has just written, so the loop copies from number 1 on.
    fixtures.covered.push_back(first);
    for (uint32_t i = 1; i < config.coverFiles; ++i) {
        fixtures.covered.push_back(Numbered(dir, i));
        if (!CopyFile(first, fixtures.covered.back())) {
            error = "cannot copy the cover files";
            return false;
        }
    }
    return true;
}

// Like Numbered, but with at least five digits: index 7 gives dir/00007.m4a.
std::string ManyName(const std::string& dir, uint32_t index) {
    char name[32];
    std::snprintf(name, sizeof name, "/%05u.m4a", index);
    return dir + name;
}

// The first small file with its cover set to `cover` bytes (none: removed) by the engine.
bool MakeCoverVariant(const Fixtures& fixtures, const std::string& path, uint32_t coverBytes) {
    // A size of 0 skips the JPEG bytes and passes an empty cover on; any other size must be at
    // least 4 to hold them.
    Bytes cover(coverBytes);
    for (size_t i = 0; i < cover.size(); ++i)
        cover[i] = static_cast<uint8_t>(i * 151 + (i >> 10));
    const uint8_t jpeg[] = {0xFF, 0xD8, 0xFF, 0xE0};
    if (!cover.empty())
        std::copy(std::begin(jpeg), std::end(jpeg), cover.begin());
    return CopyFile(fixtures.small.front(), path) && EngineSetCover(path, cover) == TagResultOk;
}

// The many-file sets, made once into the cache: copies, so that every file is one of its own.
bool MakeManyFiles(const BenchConfig& config, Fixtures& fixtures, std::string& error) {
    const std::string dir = fixtures.dir + "/many";
    const std::pair<const char*, std::vector<std::string>*> sets[] = {
        {"/small", &fixtures.manySmall},
        {"/plain", &fixtures.manyPlain},
        {"/covered", &fixtures.manyCovered}};
    // The paths are filled in before the stamp is looked at, because the benchmarks need them even
    // when the files are already there.
    for (const auto& [name, paths] : sets)
        for (uint32_t i = 0; i < config.manyFiles; ++i)
            paths->push_back(ManyName(dir + name, i));
    char text[64];
    // A separate stamp lets a change of these two settings rebuild the many-file sets without
    // generating the originals again.
    std::snprintf(text, sizeof text, "many 1 %u %u\n", config.manyFiles, config.manyCoverBytes);
    const std::string stamp = dir + "/stamp";
    if (StampMatches(stamp, text))
        return true;
    ::unlink(stamp.c_str());
    const std::string plain = dir + "/plain.m4a";
    const std::string covered = dir + "/covered.m4a";
    if (!MakeDirectories(dir + "/small") || !MakeDirectories(dir + "/plain") ||
        !MakeDirectories(dir + "/covered") || !MakeCoverVariant(fixtures, plain, 0) ||
        !MakeCoverVariant(fixtures, covered, config.manyCoverBytes)) {
        error = "cannot make the many-file sets in " + dir;
        return false;
    }
    for (uint32_t i = 0; i < config.manyFiles; ++i) {
        // The small files are used in turn when there are fewer of them: with 20 small files,
        // number 25 is a copy of small file 5.
        if (!CopyFile(fixtures.small[i % fixtures.small.size()], fixtures.manySmall[i]) ||
            !CopyFile(plain, fixtures.manyPlain[i]) ||
            !CopyFile(covered, fixtures.manyCovered[i])) {
            error = "cannot copy the many-file sets";
            return false;
        }
    }
    // Written after the last copy, so an interrupted run does not pass for a complete set.
    return WriteWholeFile(stamp, Bytes(text, text + std::strlen(text)));
}

}  // namespace

// Brings back the old tags without copying the media back: the media stays where the commit left
// it, the saved head is adjusted to that place, and a free box covers the space between. With a
// head of 50000 bytes and mdat moved from 50008 to 54104, the chunk offsets grow by 4096 and the
// free box is 4104 bytes long.
bool RestoreMoveFile(const Fixtures& fixtures, const std::string& path) {
    const BoxSpan mdat = FindTopLevel(path, "mdat");
    Bytes head = fixtures.moveHead;
    // Would wrap around if mdat began before the end of the head, so the value is used only after
    // the test below has ruled that out.
    const uint64_t gap = mdat.offset - head.size();
    if (!mdat.found || mdat.offset < head.size() + 8 || gap > 0xFFFFFFFF ||
        !ShiftChunkOffsets(head, static_cast<int64_t>(mdat.offset - fixtures.moveMdat)))
        return false;
    // The size is left zero here and filled in once the header stands at the end of the head. What
    // lies between this header and mdat keeps its old bytes, which readers skip as the content of
    // a free box.
    const uint8_t free[8] = {0, 0, 0, 0, 'f', 'r', 'e', 'e'};
    head.insert(head.end(), free, free + 8);
    WriteU32(&head[head.size() - 8], static_cast<uint32_t>(gap));
    return WriteAt(path, 0, head.data(), head.size());
}

// Apart from the directory, every setting keeps the default from BenchConfig.
BenchConfig FullConfig(const std::string& cacheDir) {
    BenchConfig config;
    config.cacheDir = cacheDir;
    return config;
}

// Smaller counts and sizes for a quick run; settings not named here, such as smallLarge, keep
// their defaults. The commit and durable counts must not exceed smallFiles, here 10 each against
// 20.
BenchConfig SmokeConfig(const std::string& cacheDir) {
    BenchConfig config;
    config.smoke = true;
    config.cacheDir = cacheDir;
    config.smallFiles = 20;
    config.commitFiles = 10;
    config.bigLarge = int64_t{32} << 20;
    config.moveMedia = int64_t{4} << 20;
    config.durableFiles = 10;
    config.manyFiles = 40;
    config.coverFiles = 5;
    config.coverBytes = uint32_t{256} << 10;
    config.repetitions = 1;
    return config;
}

// The remainder keeps the title at 16 characters, which patching in place depends on: index 12345
// gives Bench Title 2345. Titles therefore repeat after 10000 files, and index 0 gives kBaseTitle.
std::string SmallTitle(uint32_t index) {
    char title[32];
    std::snprintf(title, sizeof title, "Bench Title %04u", index % 10000);
    return title;
}

bool PrepareFixtures(const BenchConfig& config, Fixtures& fixtures, std::string& error) {
    // The steps below append to the path lists, so a second call must start from empty ones. Smoke
    // and full runs use separate directories, so neither invalidates the other's cache.
    fixtures = {};
    fixtures.dir = config.cacheDir + (config.smoke ? "/smoke" : "/full");
    for (uint32_t i = 0; i < config.smallFiles; ++i)
        fixtures.small.push_back(Numbered(fixtures.dir + "/small", i));
    fixtures.largeSmall = fixtures.dir + "/large_small.m4a";
    fixtures.largeBig = fixtures.dir + "/large_big.m4a";
    fixtures.moveBase = fixtures.dir + "/move_base.m4a";
    // The commit and durable copies take small[i] by index, so a larger count would read past the
    // end of the list.
    if (config.commitFiles > config.smallFiles || config.durableFiles > config.smallFiles) {
        error = "more commit files than small files";
        return false;
    }
    if (!MakeDirectories(fixtures.dir) || !Generate(config, fixtures, error))
        return false;
    // These need the small files and the move file on disk, hence after Generate. A failing step
    // ends the preparation, with the paths filled in so far left in fixtures.
    return MakeWorkCopies(config, fixtures, error) && MakeDurableCopies(config, fixtures, error) &&
           MakeCoverFiles(config, fixtures, error) && MakeManyFiles(config, fixtures, error);
}

}  // namespace mp4tag::bench
