#pragma once

// Files and edits that between them make a commit do every kind of step: skeletons created,
// a free box made, tails moved up and down by less than a chunk, records removed, the real files
// made with ffmpeg, exiftool's keyed file, whose keyed title is rewritten beside the list's, and
// a list behind a keyed meta, which moves in front of it.
// Shared by the sweeps that break commits.

#include <filesystem>
#include <string>
#include <vector>

#include "metadata/WriterSupport.h"
#include "support/TempFile.h"

namespace mp4tag::test {

inline const std::filesystem::path kData = MP4TAG_TEST_DATA_DIR;

struct Layout {
    std::string name;
    Bytes file;
    TagItemList (*records)();
};

inline TagItemList Title400() {
    return List(Text(FieldTitle, std::u16string(400, u'n')));
}

inline TagItemList NewArtist() {
    return List(Text(FieldArtist, u"someone"));
}

// A 60-byte item into a 300-byte free box leaves 240 bytes: the tail moves.
inline TagItemList SixtyByteItem() {
    return List(Text(FieldArtist, std::u16string(36, u'a')));
}

inline TagItemList Deletions() {
    return List(Cleared(FieldArtist), Cleared(FieldGenre), Number(FieldTempo, 90));
}

inline TagItemList EveryKind() {
    return List(Text(FieldTitle, std::u16string(3000, u'\u00e9')), Text(FieldGenre, u"Jazz"),
                Number(FieldTrackNumber, 4), Record(FieldCoverArt, DataKindPng, Str("png-bytes")),
                Text(FieldLyrics, u"la la"), Cleared(FieldAlbum), Text(FieldMood, u"Happy"));
}

// ffmpeg's keyed meta (keys named as its tags) in front of the list's meta in one udta: the
// commit puts the list's meta first and rewrites the keyed title beside it.
inline Box KeyedInFrontOfTheList() {
    const std::string key = "title";
    const Box keyed("meta", FullHeader(),
                    {Box("hdlr", Cat({FullHeader(), U32(0), Str("mdta"), Zeros(12), U8(0)})),
                     Box("keys", Cat({FullHeader(), U32(1), U32(8 + uint32_t(key.size())),
                                      Str("mdta"), Str(key)})),  // one key: size, namespace, name
                     Box("ilst", {},
                         {Box(std::string("\0\0\0\1", 4), {},  // the item of key 1
                              {Box("data", Cat({U32(1), U32(0), Str("Keyed")}))})})});
    const Box list("meta", FullHeader(),
                   {MetadataHandler(), Box("ilst", {}, {Item(C("nam"), 1, Str("Listed"))})});
    return Box("udta", {}, {keyed, list});
}

inline std::vector<Layout> Layouts() {
    std::vector<Layout> layouts;
    for (const char* name : {"aac_moov_first.m4a", "aac_moov_last.m4a", "aac_tagged.m4a",
                             "video_audio.mp4", "keyed_exiftool.mp4"}) {
        TempFile copy = TempFile::CopyOf(kData / name);
        layouts.push_back({name, copy.Read(), EveryKind});
    }
    const Box title = Item(C("nam"), 1, Str("abc"));
    layouts.push_back({"no udta", MovieFile({}), Title400});
    layouts.push_back({"no udta, moov last", MovieFileMoovLast({}), Title400});
    layouts.push_back(
        {"no meta", MovieFile({Box("udta", {}, {Box("name", Str("x"))})}), NewArtist});
    layouts.push_back({"free box created", MovieFile({Udta({title})}), NewArtist});
    layouts.push_back({"tail move", MovieFile({Udta({title}, 300)}), SixtyByteItem});
    layouts.push_back({"growing update", MovieFile({Udta({title}, 300)}), Title400});
    layouts.push_back(
        {"list behind a keyed meta", MovieFile({KeyedInFrontOfTheList()}), EveryKind});
    layouts.push_back({"deletion",
                       MovieFile({Udta({Item(C("ART"), 1, Str("who")), title,
                                        Item("gnre", 0, U16(3)), Item("tmpo", 21, U16(120))},
                                       2048)}),
                       Deletions});
    return layouts;
}

}  // namespace mp4tag::test
