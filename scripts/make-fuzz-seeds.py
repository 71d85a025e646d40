#!/usr/bin/env python3
"""Writes the small hand-made files in fuzz/seeds: layouts the engine must handle (no udta, no
meta, slack of every size, duplicates, 64-bit sizes, co64 tables) and hostile ones (short data
boxes, boxes past their parent, zero sizes). Run from the repository root."""
import os
import struct

OUT = "fuzz/seeds"


def box(kind, *parts, size=None, large=False):
    body = b"".join(parts)
    kind = kind.encode("latin-1") if isinstance(kind, str) else kind
    if large:
        return struct.pack(">I4sQ", 1, kind, size if size is not None else 16 + len(body)) + body
    return struct.pack(">I4s", size if size is not None else 8 + len(body), kind) + body


def full(kind, version_flags, *parts, **kw):
    return box(kind, struct.pack(">I", version_flags), *parts, **kw)


def data(payload, indicator=1, data_type="data", size=None):
    return box(data_type, struct.pack(">I", indicator), b"\0\0\0\0", payload, size=size)


def item(kind, payload, indicator=1, **kw):
    return box(kind, data(payload, indicator, **kw))


def mvhd():
    # version 0: times, timescale 1000, duration 1000, rate, volume, reserved, matrix, next id
    return full("mvhd", 0, struct.pack(">IIII", 0, 0, 1000, 1000), b"\0\1\0\0\1\0", b"\0" * 70,
                struct.pack(">I", 2))


def trak(handler, table, extra=b""):
    hdlr = full("hdlr", 0, b"\0\0\0\0", handler.encode(), b"\0" * 12, b"\0")
    mdhd = full("mdhd", 0, struct.pack(">IIII", 0, 0, 44100, 44100), b"\0\0\0\0")
    tkhd = full("tkhd", 7, struct.pack(">IIIII", 0, 0, 1, 0, 1000), b"\0" * 60)
    return box("trak", tkhd, extra, box("mdia", mdhd, hdlr, box("minf", box("stbl", table))))


def stco(*offsets):
    return full("stco", 0, struct.pack(">I", len(offsets)), *(struct.pack(">I", o) for o in offsets))


def co64(*offsets):
    return full("co64", 0, struct.pack(">I", len(offsets)), *(struct.pack(">Q", o) for o in offsets))


def meta_hdlr():
    return full("hdlr", 0, b"\0\0\0\0mdirzelk", b"\0" * 8, b"\0\0\0\0")


def udta(*items, slack=2048, trailer=b""):
    ilst = box("ilst", *items)
    free = box("free", b"\0" * (slack - 8)) if slack else b""
    return box("udta", full("meta", 0, meta_hdlr(), ilst, free, trailer))


FTYP = box("ftyp", b"M4A \0\0\0\0M4A mp42isom")
MEDIA = bytes(range(64))


def moov_first(*udta_boxes, table=stco, tracks=("soun",), trak_extra=b""):
    """ftyp, moov, mdat with chunk offsets that point at the mdat's bytes."""
    def build(offset):
        traks = [trak(h, table(offset, offset + 16), trak_extra) for h in tracks]
        return box("moov", mvhd(), *traks, *udta_boxes)
    first = build(0)
    start = len(FTYP) + len(first) + 8
    return FTYP + build(start) + box("mdat", MEDIA)


def moov_last(*udta_boxes):
    start = len(FTYP) + 8
    return FTYP + box("mdat", MEDIA) + box("moov", mvhd(), trak("soun", stco(start, start + 16)),
                                           *udta_boxes)


TEXT = [item("\xa9nam", b"Title"), item("\xa9ART", b"Artist"), item("\xa9alb", b"Album")]
SEEDS = {
    "no_udta.m4a": moov_first(),
    "no_udta_moov_last.m4a": moov_last(),
    "udta_without_meta.m4a": moov_first(box("udta", box("name", b"x"))),
    "empty_udta.m4a": moov_first(box("udta")),
    "meta_without_ilst.m4a": moov_first(box("udta", full("meta", 0, meta_hdlr()))),
    "ilst_last_no_free.m4a": moov_first(udta(*TEXT, slack=0)),
    "free_2048.m4a": moov_first(udta(*TEXT)),
    "free_300.m4a": moov_first(udta(*TEXT, slack=300)),
    "free_256.m4a": moov_first(udta(*TEXT, slack=256)),
    "free_8.m4a": moov_first(udta(*TEXT, slack=8)),
    "box_behind_free.m4a": moov_first(udta(*TEXT, slack=300, trailer=box("xtra", b"keep"))),
    "every_item.m4a": moov_first(udta(
        item("\xa9nam", b"T"), item("trkn", b"\0\0\0\5\0\x0c\0\0", 0), item("gnre", b"\0\x11", 0),
        item("tmpo", b"\0\x78", 21), item("rate", b"\0\x50", 21), item("mood", b"\0\3", 0),
        item("covr", b"\xff\xd8\xff\xe0" + b"\0" * 12, 13), item("desc", b"Lyrics"),
        item("\xa9lyr", b"la la"), item("vulm", b"v" * 20, 0), item("cpil", b"\1", 21))),
    "duplicates.m4a": moov_first(udta(
        item("\xa9NAM", b"Upper"), item("\xa9nam", b"Lower"), item("\xa9gen", b"Rock"),
        item("gnre", b"\0\1", 0), item("\xa9trk", b"\0\0\0\7\0\0\0\0", 0), item("trkn", b"\0\0\0\5"))),
    "many_duplicates.m4a": moov_first(udta(
        item("\xa9nam", b"1"), item("\xa9NAM", b"2"), item("\xa9ART", b"a"), item("\xa9nam", b"3"),
        item("gnre", b"\0\2", 0), item("\xa9gen", b"Jazz"), item("\xa9gen", b"Funk"),
        item("gnre", b"\0\3", 0), item("\xa9NAM", b"4"), slack=300)),
    "short_data_boxes.m4a": moov_first(udta(
        box("\xa9nam", box("data", size=8)), item("tmpo", b"", size=12), item("trkn", b"\0\1", 0),
        item("covr", b"", 14), item("\xa9alb", b"X", data_type="DATA"), box("\xa9ART", box("mean", b"x")),
        item("gnre", b"\0\0", 0, size=1))),
    "large_sizes.m4a": FTYP + box("moov", mvhd(), trak("soun", stco(0)),
                                  udta(*TEXT), large=True) + box("mdat", MEDIA, large=True),
    "co64_tracks.m4a": moov_first(udta(*TEXT), table=co64, tracks=("soun", "vide")),
    "mdat_size_zero.m4a": moov_first(udta(*TEXT)) + struct.pack(">I4s", 0, b"mdat") + MEDIA,
    "child_past_parent.m4a": moov_first(box("udta", full("meta", 0, meta_hdlr(),
                                                        box("ilst", *TEXT, size=400)))),
    "box_past_file.m4a": moov_first(udta(*TEXT)) + box("mdat", size=0x7FFFFFFF),
    "tiny_sizes.m4a": FTYP + box("moov", mvhd(), box("udta", box("meta", size=2), size=3), size=5),
    "large_size_zero.m4a": FTYP + struct.pack(">I4sQ", 1, b"moov", 0) + mvhd(),
    "huge_counts.m4a": FTYP + box("moov", mvhd(), trak("soun", full("stco", 0, b"\xff\xff\xff\xff")),
                                  udta(item("covr", b"", 13, size=0xFFFFFFFF))),
    "nested_meta.m4a": moov_first(box("udta", full("meta", 0, meta_hdlr(),
                                                   box("ilst", box("\xa9nam", box("ilst", *TEXT)))))),
    # One size field that overruns its parent: a move of the media must be refused, as the
    # walk for chunk and fragment offsets cannot see the tables behind it.
    "edts_past_trak.m4a": moov_first(udta(*TEXT), trak_extra=box("edts", b"\0" * 16, size=4096)),
    "stco_past_stbl.m4a": moov_first(udta(*TEXT), table=lambda *o: full(
        "stco", 0, struct.pack(">I", len(o)), *(struct.pack(">I", x) for x in o), size=4096)),
    "traf_past_moof.m4a": moov_first(udta(*TEXT)) + box("moof", box(
        "traf", full("tfhd", 1, struct.pack(">IQ", 1, 100)), size=4096)),
}

os.makedirs(OUT, exist_ok=True)
for name, content in SEEDS.items():
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(content)
print(len(SEEDS), "seeds written to", OUT)
