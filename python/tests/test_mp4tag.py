"""Tests of the Python module against the built or installed plug-in module, with mutagen as the
second reader of what it writes and the writer of what it reads.

    PYTHONPATH=python MP4TAG_PLUGIN=build/bin/mp4tag_plugin.so python3 -m unittest discover python/tests

The module is the one mp4tag.module_path() finds; the samples are those of the source tree."""

import errno
import hashlib
import os
import pathlib
import shutil
import tempfile
import unittest

import mp4tag
from mutagen.mp4 import MP4, MP4Cover, MP4FreeForm

SAMPLES = pathlib.Path(__file__).resolve().parents[2] / "samples"
TEST_DATA = SAMPLES.parent / "tests" / "data"
JPEG = (SAMPLES / "cover.jpg").read_bytes()
PNG = (SAMPLES / "cover.png").read_bytes()


def digest(path):
    return hashlib.sha256(pathlib.Path(path).read_bytes()).hexdigest()


class Case(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="mp4tag-python-")
        self.path = os.path.join(self.folder, "song.m4a")
        shutil.copyfile(SAMPLES / "sample.m4a", self.path)

    def tearDown(self):
        shutil.rmtree(self.folder)

    def mutagen(self):
        return MP4(self.path).tags


class Fields(Case):
    # name, value set through mp4tag, mutagen's key, the value mutagen reads.
    TABLE = [
        ("title", "Tïtle ☃", "\xa9nam", ["Tïtle ☃"]),
        ("artist", "An artist", "\xa9ART", ["An artist"]),
        ("album", "An album", "\xa9alb", ["An album"]),
        ("album_artist", "Various", "aART", ["Various"]),
        ("composer", "A composer", "\xa9wrt", ["A composer"]),
        ("year", "1999", "\xa9day", ["1999"]),
        ("genre", "Jazz", "\xa9gen", ["Jazz"]),  # of the table: an index mutagen names
        ("genre", "Nu shoegaze", "\xa9gen", ["Nu shoegaze"]),
        ("track", 7, "trkn", [(7, 0)]),
        ("tempo", 128, "tmpo", [128]),
        ("lyrics", "La la la\nla", "\xa9lyr", ["La la la\nla"]),
        ("cover", JPEG, "covr", [JPEG]),
    ]

    def test_every_field_set_is_read_back_and_by_mutagen(self):
        for name, value, key, expected in self.TABLE:
            with self.subTest(field=name, value=value):
                with mp4tag.open(self.path) as tags:
                    tags[name] = value
                    tags.save()
                with mp4tag.open(self.path) as tags:
                    self.assertEqual(tags[name], value)
                stored = self.mutagen()
                self.assertEqual(list(stored[key]), expected)

    def test_fields_mutagen_wrote_are_read(self):
        song = MP4(self.path)
        song["\xa9nam"] = "From mutagen"
        song["\xa9alb"] = "Album ✓"
        song["trkn"] = [(4, 12)]
        song["tmpo"] = [90]
        song["covr"] = [MP4Cover(PNG, MP4Cover.FORMAT_PNG)]
        song.save()
        with mp4tag.open(self.path) as tags:
            self.assertEqual(tags["title"], "From mutagen")
            self.assertEqual(tags["album"], "Album ✓")
            self.assertEqual(tags["track"], 4)
            self.assertEqual(tags["tempo"], 90)
            self.assertEqual(tags["cover"], PNG)
            self.assertEqual(tags["duration"], 2000)
            self.assertEqual(tags.items["trkn"], (4, 12))

    def test_mood_rating_and_blobs_round_trip(self):
        blob = bytes(range(40))
        with mp4tag.open(self.path) as tags:
            tags["mood"] = "Warm"
            tags["rating"] = 3
            tags["private_b"] = blob
            tags.save()
        with mp4tag.open(self.path) as tags:
            self.assertEqual((tags["mood"], tags["rating"], tags["private_b"]), ("Warm", 3, blob))
            self.assertEqual(tags.read_part("private_b", 30, 100), blob[30:])

    def test_lyrics_pair_keeps_its_description(self):
        with mp4tag.open(self.path) as tags:
            tags.set_lyrics("First", description="Verse")
            tags.save()
        with mp4tag.open(self.path) as tags:
            tags["lyrics"] = "Second"
            tags.save()
        with mp4tag.open(self.path) as tags:
            self.assertEqual(tags.lyrics(), ("Verse", "Second"))
        self.assertEqual(list(self.mutagen()["\xa9lyr"]), ["Second"])
        self.assertEqual(list(self.mutagen()["desc"]), ["Verse"])

    def test_removed_field_is_gone_for_mutagen(self):
        with mp4tag.open(self.path) as tags:
            self.assertEqual(tags["title"], "Sample tone")
            del tags["title"]
            tags.save()
        self.assertNotIn("\xa9nam", self.mutagen())
        with mp4tag.open(self.path) as tags:
            self.assertNotIn("title", tags)
            self.assertIsNone(tags.get("title"))
            with self.assertRaises(KeyError):
                tags["title"]

    def test_unknown_field_name_is_a_key_error(self):
        with mp4tag.open(self.path) as tags:
            with self.assertRaises(KeyError):
                tags["colour"]
            with self.assertRaises(KeyError):
                tags["colour"] = "red"


class Items(Case):
    def test_items_set_are_stored_as_mutagen_reads_them(self):
        with mp4tag.open(self.path) as tags:
            tags.items["\xa9cmt"] = "A comment"
            tags.items["\xa9grp"] = "A group"
            tags.items["disk"] = (2, 3)
            tags.items["trkn"] = (5, 11)
            tags.items["cpil"] = 1
            tags.items["----:com.apple.iTunes:CATALOG"] = "CAT-042"
            tags.save()
        stored = self.mutagen()
        self.assertEqual(stored["\xa9cmt"], ["A comment"])
        self.assertEqual(stored["\xa9grp"], ["A group"])
        self.assertEqual(stored["disk"], [(2, 3)])
        self.assertEqual(stored["trkn"], [(5, 11)])
        self.assertEqual(stored["cpil"], True)
        self.assertEqual([bytes(value) for value in stored["----:com.apple.iTunes:CATALOG"]],
                         [b"CAT-042"])

    def test_items_mutagen_wrote_are_listed_and_read(self):
        song = MP4(self.path)
        song["\xa9cmt"] = "Said by mutagen"
        song["disk"] = [(1, 2)]
        song["tvsn"] = [4]
        song["----:org.example:Key"] = [MP4FreeForm(b"free value")]
        song.save()
        with mp4tag.open(self.path) as tags:
            keys = tags.items.keys()
            for key in ("\xa9nam", "\xa9cmt", "disk", "tvsn", "----:org.example:Key"):
                self.assertIn(key, keys)
            self.assertEqual(tags.items["\xa9cmt"], "Said by mutagen")
            self.assertEqual(tags.items["disk"], (1, 2))
            self.assertEqual(tags.items["tvsn"], 4)
            self.assertEqual(tags.items["----:org.example:Key"], "free value")
            listed = {item.key: item for item in tags.items}
            self.assertEqual(listed["\xa9nam"].field, "title")
            self.assertIsNone(listed["\xa9cmt"].field)
            self.assertEqual(listed["\xa9cmt"].data_type, 1)
            self.assertGreater(listed["\xa9cmt"].size, 8)
            self.assertEqual(len(tags.items), len(keys))

    def test_removed_item_is_gone_and_missing_one_is_no_error(self):
        song = MP4(self.path)
        song["\xa9cmt"] = "Going"
        song.save()
        with mp4tag.open(self.path) as tags:
            del tags.items["\xa9cmt"]
            tags.items.remove("\xa9grp")
            tags.save()
        self.assertNotIn("\xa9cmt", self.mutagen())
        with mp4tag.open(self.path) as tags:
            self.assertNotIn("\xa9cmt", tags.items)
            with self.assertRaises(KeyError):
                tags.items["\xa9cmt"]

    def test_refused_values_raise_and_change_nothing(self):
        before = digest(self.path)
        with mp4tag.open(self.path) as tags:
            for key, value in [("disk", (70000, 1)), ("cpil", 300), ("\xa9cmt", "")]:
                with self.subTest(key=key, value=value):
                    with self.assertRaises(mp4tag.Error) as raised:
                        tags.items[key] = value
                    self.assertEqual(raised.exception.result_name, "TagResultInvalidData")
            with self.assertRaises(ValueError):
                tags.items["toolong"] = "x"
            tags.save()
        self.assertEqual(digest(self.path), before)


class MovieItems(Case):
    """The texts of a movie's udta and QuickTime's keyed items, beside the item list's."""

    def setUp(self):
        super().setUp()
        # ffmpeg's keyed items (-movflags use_metadata_tags), alone in the movie's udta.
        self.path = os.path.join(self.folder, "keyed.mov")
        shutil.copyfile(TEST_DATA / "keyed_ffmpeg.mov", self.path)

    def test_every_listed_key_reads_and_writes_its_own_item(self):
        with mp4tag.open(self.path) as tags:
            tags.items["udta:titl:eng"] = "Asset title"
            tags.items["udta:titl:fra"] = "Titre"
            tags.items["udta:\xa9nam"] = "QuickTime title"
            tags.items["udta:yrrc"] = "2019"
            tags.items["\xa9cmt"] = "A comment"
            tags.save()
        with mp4tag.open(self.path) as tags:
            read = {key: tags.items[key] for key in tags.items.keys()}
        self.assertEqual(read, {
            "mdta:com.apple.quicktime.title": "Keyed title",
            "mdta:com.apple.quicktime.artist": "Keyed artist",
            "mdta:com.apple.quicktime.location.ISO6709": "+48.8584+002.2945/",
            "mdta:com.apple.quicktime.make": "Apple",
            "udta:titl:eng": "Asset title",
            "udta:titl:fra": "Titre",
            "udta:\xa9nam:und": "QuickTime title",  # the language the table names
            "udta:yrrc": 2019,
            "\xa9cmt": "A comment",
        })

    def test_texts_and_keys_changed_and_removed_by_their_keys(self):
        with mp4tag.open(self.path) as tags:
            tags.items["udta:titl:eng"] = "Asset title"
            tags.items["udta:auth:eng"] = "Asset author"
            tags.save()
        with mp4tag.open(self.path) as tags:
            tags.items["mdta:com.apple.quicktime.title"] = "New keyed title"
            tags.items["mdta:org.example.new"] = "Added"
            del tags.items["mdta:com.apple.quicktime.make"]
            tags.items["udta:titl:eng"] = "New asset title"
            del tags.items["udta:auth:eng"]
            tags.save()
        with mp4tag.open(self.path) as tags:
            keys = tags.items.keys()
            self.assertEqual(tags.items["mdta:com.apple.quicktime.title"], "New keyed title")
            self.assertEqual(tags.items["mdta:org.example.new"], "Added")
            self.assertEqual(tags.items["udta:titl:eng"], "New asset title")
            for gone in ("mdta:com.apple.quicktime.make", "udta:auth:eng"):
                self.assertNotIn(gone, keys)
                self.assertNotIn(gone, tags.items)
            self.assertIn("mdta:com.apple.quicktime.artist", keys)

    def test_malformed_movie_keys_are_refused(self):
        with mp4tag.open(self.path) as tags:
            for key in ("udta:", "udta:ti", "udta:titl:", "mdta:"):
                with self.subTest(key=key):
                    with self.assertRaises(ValueError):
                        tags.items.get(key)
            with self.assertRaises(mp4tag.Error) as raised:
                tags.items["udta:titl:english"] = "x"  # no language code
            self.assertEqual(raised.exception.result_name, "TagResultInvalidData")


class Pictures(Case):
    def test_pictures_as_bytes_in_order(self):
        with mp4tag.open(self.path) as tags:
            tags.pictures.append(JPEG)
            tags.pictures.append(PNG)
            tags.save()
        covers = self.mutagen()["covr"]
        self.assertEqual([bytes(cover) for cover in covers], [JPEG, PNG])
        self.assertEqual([cover.imageformat for cover in covers],
                         [MP4Cover.FORMAT_JPEG, MP4Cover.FORMAT_PNG])
        with mp4tag.open(self.path) as tags:
            self.assertEqual(list(tags.pictures), [JPEG, PNG])
            self.assertEqual(tags.pictures.kind(1), mp4tag.KIND_PNG)
            self.assertEqual(tags.pictures.read_part(1, 8, 16), PNG[8:24])
            self.assertTrue(tags.pictures.is_cover(0))
            self.assertEqual(tags["cover"], JPEG)

    def test_replace_and_remove(self):
        song = MP4(self.path)
        song["covr"] = [MP4Cover(JPEG, MP4Cover.FORMAT_JPEG), MP4Cover(PNG, MP4Cover.FORMAT_PNG)]
        song.save()
        with mp4tag.open(self.path) as tags:
            self.assertEqual(len(tags.pictures), 2)
            tags.pictures[0] = PNG
            del tags.pictures[1]
            with self.assertRaises(IndexError):
                tags.pictures[1]
            tags.save()
        self.assertEqual([bytes(cover) for cover in self.mutagen()["covr"]], [PNG])
        with mp4tag.open(self.path) as tags:
            del tags.pictures[0]
            tags.save()
        self.assertNotIn("covr", self.mutagen())


class Commits(Case):
    def test_changes_without_save_are_dropped(self):
        before = digest(self.path)
        with mp4tag.open(self.path) as tags:
            tags["title"] = "Never written"
            tags.items["\xa9cmt"] = "Never written"
        with self.assertRaises(RuntimeError):
            with mp4tag.open(self.path) as tags:
                tags["title"] = "Never written either"
                raise RuntimeError("the caller's own failure")
        self.assertEqual(digest(self.path), before)

    def test_closed_file_refuses_calls(self):
        tags = mp4tag.open(self.path)
        tags.close()
        tags.close()
        with self.assertRaises(ValueError):
            tags["title"]

    def test_no_sync_save_is_written(self):
        with mp4tag.open(self.path, sync=False) as tags:
            tags["title"] = "Fast"
            tags.save()
        self.assertEqual(self.mutagen()["\xa9nam"], ["Fast"])


class Paths(Case):
    def test_str_bytes_and_path_objects(self):
        named = os.path.join(self.folder, "Ünïcode ☃ name.m4a")
        shutil.copyfile(self.path, named)
        for form in (named, os.fsencode(named), pathlib.Path(named)):
            with self.subTest(form=type(form).__name__):
                with mp4tag.open(form) as tags:
                    tags["album"] = type(form).__name__
                    tags.save()
                self.assertEqual(MP4(named).tags["\xa9alb"], [type(form).__name__])


class Failures(Case):
    def test_failures_name_the_result_the_step_and_the_reason(self):
        text = os.path.join(self.folder, "notes.m4a")
        pathlib.Path(text).write_bytes(b"not an MPEG-4 file at all" * 4)
        cases = [
            (os.path.join(self.folder, "missing.m4a"), "TagResultIoError", "open", errno.ENOENT),
            (self.folder, "TagResultIoError", "open", None),
            (text, "TagResultNotMp4", None, 0),
        ]
        for path, result, step, system_error in cases:
            with self.subTest(path=path):
                with self.assertRaises(mp4tag.Error) as raised:
                    mp4tag.open(path)
                failure = raised.exception
                self.assertEqual(failure.result_name, result)
                self.assertIn(result, str(failure))
                if step is not None:
                    self.assertEqual(failure.step, step)
                if system_error is not None:
                    self.assertEqual(failure.system_error, system_error)
                if system_error:
                    self.assertIn(os.strerror(system_error), str(failure))

    def test_save_into_a_vanished_file_fails_with_the_system_reason(self):
        with mp4tag.open(self.path) as tags:
            tags["title"] = "Too late"
            os.remove(self.path)
            with self.assertRaises(mp4tag.Error) as raised:
                tags.save()
        self.assertEqual(raised.exception.result_name, "TagResultIoError")
        self.assertEqual(raised.exception.system_error, errno.ENOENT)
        self.assertFalse(os.path.exists(self.path))

    def test_refused_field_values(self):
        with mp4tag.open(self.path) as tags:
            with self.assertRaises(mp4tag.Error) as raised:
                tags["private_a"] = b"short"
            self.assertEqual(raised.exception.result_name, "TagResultInvalidData")
            with self.assertRaises(mp4tag.Error):
                tags["duration"] = 5
            with self.assertRaises(mp4tag.Error):
                tags["track"] = 70000
            with self.assertRaises(TypeError):
                tags["title"] = 5

    def test_a_module_that_cannot_load_is_named(self):
        with self.assertRaises(mp4tag.Error) as raised:
            mp4tag.open(self.path, module=os.path.join(self.folder, "no-module.so"))
        self.assertIn("no-module.so", str(raised.exception))


# The test module that hands out the real module's objects as an older module would: without the
# control and item tables, or (MP4TAG_OLDER_TABLES) as version 0.2, whose item table ends the
# process when a slot that came with 0.3 is called.
PLAIN_MODULE = os.environ.get("MP4TAG_TEST_PLAIN_MODULE")


@unittest.skipUnless(PLAIN_MODULE, "MP4TAG_TEST_PLAIN_MODULE names no stand-in for older modules")
class OlderModules(Case):
    def setUp(self):
        super().setUp()
        os.environ["MP4TAG_REAL_PLUGIN"] = mp4tag.module_path()
        self.addCleanup(os.environ.pop, "MP4TAG_OLDER_TABLES", None)

    def test_a_module_without_the_other_tables_still_reads_and_writes_fields(self):
        with mp4tag.open(self.path, module=PLAIN_MODULE) as tags:
            self.assertEqual(tags.version, (0, 0, 0))
            self.assertEqual(tags["title"], "Sample tone")
            tags["title"] = "Plain"
            tags.save()
            with self.assertRaises(mp4tag.Error) as raised:
                tags.items.keys()
            self.assertIn("no item table", str(raised.exception))
        self.assertEqual(self.mutagen()["\xa9nam"], ["Plain"])
        with self.assertRaises(mp4tag.Error) as raised:
            mp4tag.open(self.path + ".missing", module=PLAIN_MODULE)
        self.assertEqual((raised.exception.result_name, raised.exception.step),
                         ("TagResultIoError", "none"))

    def test_the_slots_of_0_3_are_not_called_on_an_older_table(self):
        os.environ["MP4TAG_OLDER_TABLES"] = "1"
        with mp4tag.open(self.path, module=PLAIN_MODULE) as tags:
            self.assertEqual(tags.version, (0, 2, 0))
            tags.pictures.append(PNG)
            tags.save()
            self.assertEqual(tags.pictures[0], PNG)
            for call in (lambda: tags.pictures.read_part(0, 0, 8), lambda: tags.pictures.is_cover(0)):
                with self.assertRaises(mp4tag.Error) as raised:
                    call()
                self.assertEqual(raised.exception.result_name, "TagResultNotImplemented")


class Finding(unittest.TestCase):
    def test_the_environment_names_the_module(self):
        saved = os.environ.get("MP4TAG_PLUGIN")
        try:
            os.environ["MP4TAG_PLUGIN"] = "/elsewhere/mp4tag_plugin.so"
            self.assertEqual(mp4tag.module_path(), "/elsewhere/mp4tag_plugin.so")
        finally:
            if saved is None:
                os.environ.pop("MP4TAG_PLUGIN")
            else:
                os.environ["MP4TAG_PLUGIN"] = saved
        self.assertTrue(os.path.isfile(mp4tag.module_path()))
        self.assertGreaterEqual(mp4tag.module_version(), (0, 3, 0))


if __name__ == "__main__":
    unittest.main()
