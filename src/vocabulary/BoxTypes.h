#pragma once

// Every box and item type the engine names, once. Item types whose first byte is 0xA9 are
// written © in comments.

#include "vocabulary/FourCC.h"

namespace mp4tag {

// Boxes of the file structure.
constexpr BoxType kBoxMoov = FourCC("moov");
constexpr BoxType kBoxMvhd = FourCC("mvhd");
constexpr BoxType kBoxTrak = FourCC("trak");
constexpr BoxType kBoxTkhd = FourCC("tkhd");
constexpr BoxType kBoxMdia = FourCC("mdia");
constexpr BoxType kBoxMdhd = FourCC("mdhd");
constexpr BoxType kBoxHdlr = FourCC("hdlr");
constexpr BoxType kBoxMinf = FourCC("minf");
constexpr BoxType kBoxEdts = FourCC("edts");
constexpr BoxType kBoxDinf = FourCC("dinf");
constexpr BoxType kBoxStbl = FourCC("stbl");
constexpr BoxType kBoxStco = FourCC("stco");
constexpr BoxType kBoxCo64 = FourCC("co64");
constexpr BoxType kBoxUdta = FourCC("udta");
constexpr BoxType kBoxMeta = FourCC("meta");
constexpr BoxType kBoxIlst = FourCC("ilst");
constexpr BoxType kBoxFree = FourCC("free");
constexpr BoxType kBoxData = FourCC("data");
constexpr BoxType kBoxMoof = FourCC("moof");
constexpr BoxType kBoxTraf = FourCC("traf");
constexpr BoxType kBoxTfhd = FourCC("tfhd");
constexpr BoxType kBoxMfra = FourCC("mfra");
constexpr BoxType kBoxTfra = FourCC("tfra");
constexpr BoxType kBoxMvex = FourCC("mvex");
constexpr BoxType kBoxMehd = FourCC("mehd");
constexpr BoxType kBoxMdat = FourCC("mdat");

// Chapters: the chpl box of the movie's udta, and the text track a tref/chap names with the
// boxes that describe and place its samples.
constexpr BoxType kBoxChpl = FourCC("chpl");
constexpr BoxType kBoxTref = FourCC("tref");
constexpr BoxType kBoxChap = FourCC("chap");
constexpr BoxType kBoxElst = FourCC("elst");
constexpr BoxType kBoxGmhd = FourCC("gmhd");
constexpr BoxType kBoxGmin = FourCC("gmin");
constexpr BoxType kBoxText = FourCC("text");
constexpr BoxType kBoxDref = FourCC("dref");
constexpr BoxType kBoxUrl = FourCC("url ");
constexpr BoxType kBoxStsd = FourCC("stsd");
constexpr BoxType kBoxStts = FourCC("stts");
constexpr BoxType kBoxStsc = FourCC("stsc");
constexpr BoxType kBoxStsz = FourCC("stsz");
constexpr BoxType kBoxEncd = FourCC("encd");

// Handler types.
constexpr BoxType kHandlerSound = FourCC("soun");
constexpr BoxType kHandlerVideo = FourCC("vide");
constexpr BoxType kHandlerText = FourCC("text");
constexpr BoxType kHandlerSubtitle = FourCC("sbtl");
// The meta box of QuickTime's keyed items (a keys box and an ilst of key indices), which is not
// the item list.
constexpr BoxType kHandlerKeyedItems = FourCC("mdta");

// An item type whose first byte is 0xA9 (written ©), followed by three letters.
constexpr BoxType CopyrightType(const char (&letters)[4]) {
    return FourCC({'\xA9', letters[0], letters[1], letters[2], 0});
}

// Items of the item list.
constexpr BoxType kItemAlbum = CopyrightType("alb");
constexpr BoxType kItemAlbumUpper = CopyrightType("ALB");
constexpr BoxType kItemArtist = CopyrightType("ART");
constexpr BoxType kItemArtistLower = CopyrightType("art");
constexpr BoxType kItemTitle = CopyrightType("nam");
constexpr BoxType kItemTitleUpper = CopyrightType("NAM");
constexpr BoxType kItemYear = CopyrightType("day");
constexpr BoxType kItemGenreText = CopyrightType("gen");
constexpr BoxType kItemGenreIndex = FourCC("gnre");
constexpr BoxType kItemTrackNumber = FourCC("trkn");
constexpr BoxType kItemTrackText = CopyrightType("trk");
constexpr BoxType kItemCover = FourCC("covr");
constexpr BoxType kItemLyrics = CopyrightType("lyr");
constexpr BoxType kItemDescription = FourCC("desc");
constexpr BoxType kItemMood = FourCC("mood");
constexpr BoxType kItemRating = FourCC("rate");
constexpr BoxType kItemTempo = FourCC("tmpo");
constexpr BoxType kItemPrivateA = FourCC("vulm");
constexpr BoxType kItemPrivateB = FourCC("qiro");
constexpr BoxType kItemPrivateC = FourCC("pexa");
constexpr BoxType kItemAlbumArtist = FourCC("aART");
constexpr BoxType kItemComposer = CopyrightType("wrt");
constexpr BoxType kItemComment = CopyrightType("cmt");
constexpr BoxType kItemCopyright = FourCC("cprt");

}  // namespace mp4tag
