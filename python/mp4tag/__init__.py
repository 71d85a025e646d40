"""The tags of MPEG-4 files (.m4a, .mp4, .mov), read and written in place by the mp4tag plug-in
module, whose commit is all or nothing: a failed or killed write leaves the file as it was.

    import mp4tag

    with mp4tag.open("song.m4a") as tags:
        print(tags["title"], tags.get("track"))
        tags["title"] = "New title"
        tags.items.set("\\xa9cmt", "A comment")
        tags.save()

The module is loaded through ctypes and its public C interface alone. It is found as the mp4tag
command finds it: the path in $MP4TAG_PLUGIN, else where the install put it. Changes reach the
file only at save(); leaving the with block (or close()) drops those not saved. Failures raise
mp4tag.Error, which names the module's result, the step that failed and the system's reason.
"""

import ctypes
import errno
import os
import sys

__all__ = ["open", "File", "Items", "Item", "Pictures", "Error", "FIELDS", "module_path",
           "module_version"]

_WINDOWS = sys.platform == "win32"
_FUNCTION = ctypes.WINFUNCTYPE if _WINDOWS else ctypes.CFUNCTYPE

# ---- Values of the public header ----

RESULTS = {0: "TagResultOk", 3: "TagResultNotImplemented", 5: "TagResultUnsupportedField",
           8: "TagResultNotFound", 9: "TagResultInvalidData", 10: "TagResultBufferTooSmall",
           13: "TagResultIoError", 14: "TagResultOutOfMemory", 15: "TagResultNotMp4"}
_OK, _NOT_FOUND, _INVALID, _TOO_SMALL = 0, 8, 9, 10
STEPS = ["none", "open", "read", "lock", "reserve", "journal", "write", "sync", "recover"]

KIND_TEXT, KIND_INTEGER, KIND_JPEG, KIND_PNG, KIND_BINARY, KIND_NUMBER_PAIR = 1, 2, 4, 5, 6, 7
_PICTURE_KINDS = (KIND_JPEG, KIND_PNG, KIND_BINARY)

# The fields of ITagPlugin by the names used here: (id, kind).
FIELDS = {
    "album": (0, KIND_TEXT), "artist": (1, KIND_TEXT), "genre": (3, KIND_TEXT),
    "title": (4, KIND_TEXT), "year": (5, KIND_TEXT), "duration": (6, KIND_INTEGER),
    "track": (7, KIND_INTEGER), "cover": (10, KIND_BINARY), "lyrics": (11, KIND_TEXT),
    "mood": (13, KIND_TEXT), "rating": (15, KIND_INTEGER), "tempo": (16, KIND_INTEGER),
    "private_a": (18, KIND_BINARY), "private_b": (19, KIND_BINARY),
    "private_c": (20, KIND_BINARY), "album_artist": (21, KIND_TEXT), "composer": (22, KIND_TEXT),
}
_FIELD_NAMES = {number: name for name, (number, _) in FIELDS.items()}
_DURATION, _LYRICS, _COVER = 6, 11, 10
_NO_FIELD = 0xFFFFFFFF
_FREEFORM = 0x2D2D2D2D
_USER_DATA = 0x75647461  # "udta": a text of the movie's udta, by box type and language
_KEYED = 0x6D647461  # "mdta": a QuickTime keyed item, by its key


class _Guid(ctypes.Structure):
    _fields_ = [("Data1", ctypes.c_uint32), ("Data2", ctypes.c_uint16),
                ("Data3", ctypes.c_uint16), ("Data4", ctypes.c_uint8 * 8)]

    def __init__(self, a, b, c, d):
        super().__init__(a, b, c, (ctypes.c_uint8 * 8)(*d))


_IID_ICLASSFACTORY = _Guid(0x00000001, 0, 0, (0xC0, 0, 0, 0, 0, 0, 0, 0x46))
_CLSID_TAG_PLUGIN = _Guid(0x381905FF, 0xE245, 0x4535, (0x9C, 0xE6, 0xEA, 0xAD, 0x3E, 0x65, 0x02, 0x9E))
_IID_ITAG_PLUGIN = _Guid(0x41BDFEB6, 0x6345, 0x414E, (0x87, 0x4B, 0x54, 0x5B, 0x25, 0xA5, 0xBF, 0xEB))
_IID_CONTROL = _Guid(0x15E52B4F, 0x8E00, 0x4DBD, (0xA8, 0x99, 0x7B, 0xE8, 0x7D, 0xC0, 0x6F, 0x21))
_IID_ITEMS = _Guid(0x149B5420, 0xFDB9, 0x449D, (0x8B, 0x3C, 0x58, 0x68, 0xD1, 0xB3, 0x7C, 0xC8))


class _LyricsPair(ctypes.Structure):
    _fields_ = [("descText", ctypes.c_void_p), ("descLength", ctypes.c_uint32),
                ("lyricsText", ctypes.c_void_p), ("lyricsLength", ctypes.c_uint32)]


class _FailureInfo(ctypes.Structure):
    _fields_ = [("recordSize", ctypes.c_uint32), ("step", ctypes.c_uint32),
                ("systemError", ctypes.c_int32), ("result", ctypes.c_int32)]


class _ItemKey(ctypes.Structure):
    _fields_ = [("type", ctypes.c_uint32), ("mean", ctypes.c_void_p), ("name", ctypes.c_void_p)]


class _ItemInfo(ctypes.Structure):
    _fields_ = [("recordSize", ctypes.c_uint32), ("type", ctypes.c_uint32),
                ("size", ctypes.c_uint64), ("dataType", ctypes.c_uint32),
                ("dataCount", ctypes.c_uint32), ("field", ctypes.c_uint32),
                ("reserved", ctypes.c_uint32)]


class _NumberPair(ctypes.Structure):
    _fields_ = [("number", ctypes.c_uint32), ("total", ctypes.c_uint32)]


_P = ctypes.c_void_p
_U32 = ctypes.c_uint32
_PU32 = ctypes.POINTER(ctypes.c_uint32)
_R = ctypes.c_int32

# The method tables after the three IUnknown slots, in slot order: (name, argument types).
_UNKNOWN = [("QueryInterface", ctypes.c_int32, [ctypes.POINTER(_Guid), ctypes.POINTER(_P)]),
            ("AddRef", ctypes.c_uint32, []), ("Release", ctypes.c_uint32, [])]
_PLUGIN = _UNKNOWN + [
    ("GetInfo", _R, [_P]), ("ReservedA", _R, [_U32, _U32]), ("GetDescription", _R, [_P]),
    ("Open", _R, [_P]), ("OpenAlternate", _R, [_P]),
    ("Commit", _R, []), ("Close", _R, []), ("GetField", _R, [_U32, _PU32, _P, _PU32]),
    ("ReservedB", _R, [_U32] * 6), ("SetField", _R, [_U32, _U32, _P, _U32]),
    ("ReservedC", _R, [_U32] * 6)]
_CONTROL = _UNKNOWN + [
    ("SetCommitFlags", _R, [_U32]), ("GetLastFailure", _R, [ctypes.POINTER(_FailureInfo)]),
    ("GetVersion", _R, [_PU32, _PU32, _PU32]), ("GetFieldPart", _R, [_U32, _U32, _P, _PU32])]
_KEY = ctypes.POINTER(_ItemKey)
_ITEMS = _UNKNOWN + [
    ("GetItem", _R, [_KEY, _PU32, _P, _PU32]), ("SetItem", _R, [_KEY, _U32, _P, _U32]),
    ("RemoveItem", _R, [_KEY]), ("GetItemCount", _R, [_PU32]),
    ("GetItemInfo", _R, [_U32, ctypes.POINTER(_ItemInfo)]),
    ("GetItemName", _R, [_U32, _U32, _P, _PU32]), ("GetPictureCount", _R, [_PU32]),
    ("GetPicture", _R, [_U32, _PU32, _P, _PU32]), ("SetPicture", _R, [_U32, _U32, _P, _U32]),
    ("RemovePicture", _R, [_U32]),
    # From version 0.3 on.
    ("GetPicturePart", _R, [_U32, _U32, _P, _PU32]), ("GetPictureField", _R, [_U32, _PU32])]
_ITEMS_BEFORE_0_3 = len(_ITEMS) - 2


class Error(Exception):
    """A call of the module failed: `result` is its TagResult (and `result_name` the name),
    `step` what the module was doing ("open", "write", ...), `system_error` the errno value
    behind it (0 for none)."""

    def __init__(self, call, result, step=0, system_error=0, detail=None):
        self.call = call
        self.result = result
        self.result_name = RESULTS.get(result, "TagResult %d" % result)
        self.step = STEPS[step] if 0 <= step < len(STEPS) else str(step)
        self.system_error = system_error
        text = "%s failed: %s" % (call, self.result_name)
        if step:
            text += " while in step %s" % self.step
        if system_error:
            text += ": %s (errno %d, %s)" % (os.strerror(system_error), system_error,
                                            errno.errorcode.get(system_error, "?"))
        if detail:
            text += " (%s)" % detail
        super().__init__(text)


class _Interface:
    """One interface pointer with its table bound by slot."""

    def __init__(self, pointer, slots, count=None):
        self.pointer = pointer
        table = ctypes.cast(ctypes.c_void_p.from_address(pointer).value,
                            ctypes.POINTER(ctypes.c_void_p))
        for index, (name, answer, arguments) in enumerate(slots[:count]):
            method = _FUNCTION(answer, ctypes.c_void_p, *arguments)(table[index])
            setattr(self, name, self._bind(method))

    def _bind(self, method):
        pointer = self.pointer
        return lambda *arguments: method(pointer, *arguments)


# ---- Finding and loading the module ----

def module_path():
    """The module this process loads: $MP4TAG_PLUGIN, else the installed one."""
    named = os.environ.get("MP4TAG_PLUGIN")
    if named:
        return named
    here = os.path.dirname(os.path.abspath(__file__))
    try:
        from . import _place
        installed = os.path.normpath(os.path.join(here, _place.MODULE_FROM_PACKAGE))
    except ImportError:
        installed = None
    if installed and os.path.exists(installed):
        return installed
    if _WINDOWS:
        recorded = _registered_module()
        if recorded:
            return recorded
    raise Error("finding the module", _NOT_FOUND, 0, errno.ENOENT,
                "set MP4TAG_PLUGIN to the module's path")


def _registered_module():
    import winreg
    for hive in (winreg.HKEY_LOCAL_MACHINE, winreg.HKEY_CURRENT_USER):
        try:
            with winreg.OpenKey(hive, "Software\\mp4tag") as key:
                return winreg.QueryValueEx(key, "ModulePath")[0]
        except OSError:
            continue
    return None


class _Module:
    def __init__(self, path):
        self.path = path
        try:
            self.library = (ctypes.WinDLL if _WINDOWS else ctypes.CDLL)(path)
        except OSError as failure:
            raise Error("loading the module %s" % path, _NOT_FOUND, 0,
                        getattr(failure, "errno", 0) or errno.ENOENT, str(failure)) from None
        get_class_object = self.library.DllGetClassObject
        get_class_object.restype = ctypes.c_int32
        get_class_object.argtypes = [ctypes.POINTER(_Guid), ctypes.POINTER(_Guid),
                                     ctypes.POINTER(_P)]
        factory = _P()
        answer = get_class_object(ctypes.byref(_CLSID_TAG_PLUGIN),
                                  ctypes.byref(_IID_ICLASSFACTORY), ctypes.byref(factory))
        if answer != 0 or not factory.value:
            raise Error("DllGetClassObject of %s" % path, answer & 0xFFFFFFFF)
        self.factory = _Interface(factory.value, _UNKNOWN + [
            ("CreateInstance", ctypes.c_int32, [_P, ctypes.POINTER(_Guid), ctypes.POINTER(_P)]),
            ("LockServer", ctypes.c_int32, [ctypes.c_int32])])

    def new_object(self):
        plugin = _P()
        answer = self.factory.CreateInstance(None, ctypes.byref(_IID_ITAG_PLUGIN),
                                             ctypes.byref(plugin))
        if answer != 0 or not plugin.value:
            raise Error("CreateInstance", 14 if answer & 0xFFFFFFFF == 0x8007000E else 9)
        return plugin.value


_modules = {}


def _module(path=None):
    path = path or module_path()
    if path not in _modules:
        _modules[path] = _Module(path)
    return _modules[path]


def module_version(module=None):
    """The module's version as (major, minor, patch)."""
    with File(None, module=module) as file:
        return file.version


# ---- Values at the interface ----

def _text_units(text):
    return text.encode("utf-16-le" if sys.byteorder == "little" else "utf-16-be",
                       "surrogatepass")


def _text_from(raw):
    text = raw.decode("utf-16-le" if sys.byteorder == "little" else "utf-16-be", "surrogatepass")
    # A genre or mood named from its table's index comes with its terminating zero.
    return text[:-1] if text.endswith("\0") else text


def _zero_terminated(text):
    return ctypes.create_string_buffer(_text_units(text) + b"\0\0", len(_text_units(text)) + 2)


def _path_text(path):
    if isinstance(path, bytes):
        path = os.fsdecode(path)
    return os.fspath(path)


def _picture_kind(data):
    if data[:3] == b"\xff\xd8\xff":
        return KIND_JPEG
    if data[:8] == b"\x89PNG\r\n\x1a\n":
        return KIND_PNG
    return KIND_BINARY


def _item_type(code):
    """A four-character type as the item list stores it: "\\xa9cmt" is 0xA9636D74."""
    raw = code.encode("latin-1") if isinstance(code, str) else bytes(code)
    if len(raw) != 4:
        raise ValueError("an item type has four characters: %r" % (code,))
    return int.from_bytes(raw, "big")


def _type_name(number):
    return number.to_bytes(4, "big").decode("latin-1")


def _parse_key(key):
    """ "\\xa9nam", "trkn", or "----:MEAN:NAME" (the mean may be left empty for
    com.apple.iTunes), as mutagen writes its keys; "udta:BOX[:LANGUAGE]" and "mdta:KEY" as the
    tool shows the movie's texts and QuickTime's keyed items."""
    if key.startswith("----:"):
        mean, separator, name = key[5:].partition(":")
        if not separator or not name:
            raise ValueError("a freeform key is ----:MEAN:NAME: %r" % key)
        return _FREEFORM, mean, name
    if key.startswith("udta:"):
        box, separator, language = key[5:].partition(":")
        if len(box) != 4 or (separator and not language):
            raise ValueError("a udta text's key is udta:BOX[:LANGUAGE]: %r" % key)
        return _USER_DATA, language or None, box
    if key.startswith("mdta:"):
        if len(key) == 5:
            raise ValueError("a keyed item's key is mdta:KEY: %r" % key)
        return _KEYED, None, key[5:]
    return _item_type(key), None, None


def _key_of(kind, mean, name):
    """The key _parse_key reads back for an item of the table."""
    if kind == _FREEFORM:
        return "----:%s:%s" % (mean, name)
    if kind == _USER_DATA:
        return "udta:%s%s" % (name, ":" + mean if mean else "")
    if kind == _KEYED:
        return "mdta:" + name
    return _type_name(kind)


class _Key:
    """A TagItemKey with its texts kept alive."""

    def __init__(self, key):
        self.type, mean, name = _parse_key(key)
        self.texts = [_zero_terminated(text) if text is not None else None for text in (mean, name)]
        self.record = _ItemKey(self.type, *[ctypes.cast(text, _P) if text is not None else None
                                            for text in self.texts])

    def ref(self):
        return ctypes.byref(self.record)


class Item:
    """One item of the item list as stored."""

    def __init__(self, key, info):
        self.key = key
        self.size = info.size  # bytes of the whole box as read; 0 for an item added since
        self.data_type = info.dataType  # the type indicator of its first data box
        self.data_count = info.dataCount
        self.field = _FIELD_NAMES.get(info.field)  # the field of File it holds, or None

    def __repr__(self):
        return "Item(%r, size=%d, data_type=%d, data_count=%d, field=%r)" % (
            self.key, self.size, self.data_type, self.data_count, self.field)


# ---- The open file ----

def open(path, module=None, sync=True):
    """Reads the tags of the file at `path` (str, bytes or a path object). `module` names a
    module other than module_path()'s; sync=False lets save() return before the data reaches
    the disk (faster for batch work; a power cut may then lose or tear the save)."""
    return File(path, module=module, sync=sync)


class File:
    """The tags of one file, read when opened: the fields by name (FIELDS), every item through
    `items`, the pictures of the covr item through `pictures`. A File is used by one thread at
    a time; files open at once may each be on a thread of their own. A bytes path is decoded as
    os.fsdecode() does."""

    def __init__(self, path, module=None, sync=True):
        self._module = _module(module)
        self._plugin = _Interface(self._module.new_object(), _PLUGIN)
        self._control = None
        self._items = None
        try:
            self._control = self._query(_IID_CONTROL, _CONTROL)
            self.version = self._version()
            if not sync:
                self._control.SetCommitFlags(1)
            if path is not None:
                self.path = path
                units = _zero_terminated(_path_text(path))
                self._call("Open", self._plugin.Open(units), failure=True)
        except BaseException:
            self.close()
            raise
        self.items = Items(self)
        self.pictures = Pictures(self)

    def __enter__(self):
        return self

    def __exit__(self, *failure):
        self.close()
        return False

    def __del__(self):
        # A file never closed is released with the object, its changes not saved dropped.
        try:
            self.close()
        except Exception:
            pass

    def close(self):
        """Forgets the file and drops what save() has not written."""
        for interface in (self._items, self._control):
            if interface is not None:
                interface.Release()
        self._items = self._control = None
        if self._plugin is not None:
            self._plugin.Release()
            self._plugin = None

    def save(self):
        """Writes every change since the last save in one commit, all or nothing."""
        self._call("Commit", self._live().Commit(), failure=True)

    # Fields by name.

    def __getitem__(self, name):
        value = self._get_field(self._field(name))
        if value is None:
            raise KeyError(name)
        return value

    def get(self, name, default=None):
        value = self._get_field(self._field(name))
        return default if value is None else value

    def __setitem__(self, name, value):
        number, kind = self._field(name)
        if number == _DURATION:
            raise Error("SetField(duration)", _INVALID, detail="the play time is read only")
        if number == _LYRICS:
            return self.set_lyrics(value)
        data, kind = self._field_value(kind, value)
        self._call("SetField(%s)" % name, self._live().SetField(number, kind, data, len(data)))

    def __delitem__(self, name):
        number, _ = self._field(name)
        self._call("SetField(%s)" % name, self._live().SetField(number, KIND_TEXT, None, 0))

    def __contains__(self, name):
        return self.get(name) is not None

    def keys(self):
        """The names of the fields that have a value."""
        return [name for name in FIELDS if name in self]

    def lyrics(self):
        """The lyrics pair as (description, lyrics); ("", "") without lyrics."""
        pair = _LyricsPair()
        answer = self._live().GetField(_LYRICS, ctypes.byref(_U32()), ctypes.byref(pair),
                                       ctypes.byref(_U32(ctypes.sizeof(pair))))
        if answer == _OK:
            return "", ""
        if answer != _TOO_SMALL:
            self._call("GetField(lyrics)", answer)
        sizes = pair.descLength, pair.lyricsLength
        buffers = [ctypes.create_string_buffer(max(size, 2)) for size in sizes]
        pair = _LyricsPair(ctypes.cast(buffers[0], _P), len(buffers[0]),
                           ctypes.cast(buffers[1], _P), len(buffers[1]))
        self._call("GetField(lyrics)", self._live().GetField(
            _LYRICS, ctypes.byref(_U32()), ctypes.byref(pair),
            ctypes.byref(_U32(ctypes.sizeof(pair)))))
        lengths = pair.descLength, pair.lyricsLength
        return tuple(_text_from(buffer.raw[:length]) for buffer, length in zip(buffers, lengths))

    def set_lyrics(self, value, description=None):
        """Sets the lyrics; the description stays as it is unless given (or value is a
        (description, lyrics) pair)."""
        if isinstance(value, tuple):
            description, value = value
        if description is None:
            description = self.lyrics()[0]
        texts = [_text_units(description), _text_units(value)]
        buffers = [ctypes.create_string_buffer(text, len(text) or 1) for text in texts]
        pair = _LyricsPair(ctypes.cast(buffers[0], _P), len(texts[0]),
                           ctypes.cast(buffers[1], _P), len(texts[1]))
        self._call("SetField(lyrics)", self._live().SetField(
            _LYRICS, KIND_TEXT, ctypes.byref(pair), ctypes.sizeof(pair)))

    def read_part(self, name, offset, length):
        """Up to `length` bytes of a field's value from byte `offset` on (covers and private
        blobs in pieces of the caller's size)."""
        number, _ = self._field(name)
        buffer = ctypes.create_string_buffer(max(length, 1))
        size = _U32(length)
        self._call("GetFieldPart(%s)" % name, self._control.GetFieldPart(
            number, offset, buffer, ctypes.byref(size)))
        return buffer.raw[:size.value]

    # Inside.

    def _live(self):
        if self._plugin is None:
            raise ValueError("the file is closed")
        return self._plugin

    def _query(self, iid, slots, count=None):
        pointer = _P()
        if self._plugin.QueryInterface(ctypes.byref(iid), ctypes.byref(pointer)) != 0:
            return None
        return _Interface(pointer.value, slots, count)

    def _version(self):
        if self._control is None:
            return (0, 0, 0)
        parts = [_U32() for _ in range(3)]
        self._control.GetVersion(*[ctypes.byref(part) for part in parts])
        return tuple(part.value for part in parts)

    def _items_table(self):
        if self._items is None:
            count = len(_ITEMS) if self.version >= (0, 3, 0) else _ITEMS_BEFORE_0_3
            self._items = self._query(_IID_ITEMS, _ITEMS, count)
            if self._items is None:
                raise Error("QueryInterface(ITagPluginItems)", _NOT_FOUND,
                            detail="the module has no item table")
        return self._items

    def _field(self, name):
        if name not in FIELDS:
            raise KeyError(name)
        return FIELDS[name]

    def _call(self, call, answer, failure=False):
        if answer == _OK:
            return
        step, system_error = 0, 0
        if failure and self._control is not None:
            info = _FailureInfo(ctypes.sizeof(_FailureInfo))
            if self._control.GetLastFailure(ctypes.byref(info)) == _OK:
                step, system_error = info.step, info.systemError
        raise Error(call, answer, step, system_error)

    def _get_field(self, field):
        number, kind = field
        if number == _LYRICS:
            description, lyrics = self.lyrics()
            return lyrics if description or lyrics else None
        plugin = self._live()
        got_kind, length = _U32(), _U32()
        if number == _DURATION:
            duration = ctypes.c_int64()
            length.value = 8
            answer = plugin.GetField(number, ctypes.byref(got_kind), ctypes.byref(duration),
                                     ctypes.byref(length))
            return None if answer == _NOT_FOUND else (self._call("GetField(duration)", answer)
                                                      or duration.value)
        raw = self._sized("GetField(%s)" % _FIELD_NAMES[number],
                          lambda buffer, size: plugin.GetField(number, ctypes.byref(got_kind),
                                                               buffer, size))
        if raw is None:
            return None
        if got_kind.value == KIND_INTEGER:
            return int.from_bytes(raw[:2], sys.byteorder)
        if got_kind.value == KIND_TEXT:
            return _text_from(raw)
        return raw

    def _sized(self, call, get):
        """A value by the size query: None when it has none."""
        length = _U32(0)
        answer = get(None, ctypes.byref(length))
        while True:
            if answer == _NOT_FOUND:
                return None
            if answer not in (_OK, _TOO_SMALL):
                self._call(call, answer)
            buffer = ctypes.create_string_buffer(max(length.value, 1))
            length.value = len(buffer)
            answer = get(buffer, ctypes.byref(length))
            if answer == _OK:
                return buffer.raw[:length.value]

    @staticmethod
    def _field_value(kind, value):
        if kind == KIND_INTEGER:
            if not isinstance(value, int) or not 0 <= value <= 0xFFFF:
                raise Error("SetField", _INVALID, detail="an integer from 0 to 65535")
            return value.to_bytes(2, sys.byteorder), KIND_INTEGER
        if kind == KIND_TEXT:
            if not isinstance(value, str):
                raise TypeError("a text field takes str")
            return _text_units(value), KIND_TEXT
        if not isinstance(value, (bytes, bytearray, memoryview)):
            raise TypeError("a picture or blob takes bytes")
        data = bytes(value)
        return data, _picture_kind(data)


class _OnItemTable:
    """A view of the file through its item table, whose length is a count the table gives."""

    _count = None  # the name of the table's call that counts what the view holds

    def __init__(self, file):
        self._file = file

    def _table(self):
        return self._file._items_table()

    def __len__(self):
        count = _U32()
        call = getattr(self._table(), self._count)
        self._file._call(self._count, call(ctypes.byref(count)))
        return count.value


class Items(_OnItemTable):
    """Every item of the file, by key: "\\xa9cmt", "trkn", "----:MEAN:NAME" of the item list;
    "udta:titl:eng" for a text of the movie's udta, "mdta:KEY" for a QuickTime keyed item.
    Values: str for text, int for integers, (number, total) for disk and trkn, bytes for any
    other data (pictures are in File.pictures). Changes join the next File.save()."""

    _count = "GetItemCount"

    def __iter__(self):
        return iter(self.list())

    def list(self):
        """The items as stored, in file order."""
        table = self._table()
        items = []
        for index in range(len(self)):
            info = _ItemInfo(ctypes.sizeof(_ItemInfo))
            self._file._call("GetItemInfo", table.GetItemInfo(index, ctypes.byref(info)))
            mean = name = None
            if info.type in (_FREEFORM, _USER_DATA, _KEYED):
                mean, name = (self._name(index, part) for part in (0, 1))
            items.append(Item(_key_of(info.type, mean, name), info))
        return items

    def keys(self):
        return [item.key for item in self.list()]

    def _name(self, index, part):
        table = self._table()
        raw = self._file._sized("GetItemName", lambda buffer, size: table.GetItemName(
            index, part, buffer, size))
        return _text_from(raw or b"")

    def __getitem__(self, key):
        value = self.get(key)
        if value is None:
            raise KeyError(key)
        return value

    def get(self, key, default=None):
        record, table, kind = _Key(key), self._table(), _U32()
        raw = self._file._sized("GetItem(%s)" % key, lambda buffer, size: table.GetItem(
            record.ref(), ctypes.byref(kind), buffer, size))
        if raw is None:
            return default
        if kind.value == KIND_TEXT:
            return _text_from(raw)
        if kind.value == KIND_INTEGER:
            return int.from_bytes(raw, sys.byteorder, signed=True)
        if kind.value == KIND_NUMBER_PAIR:
            pair = _NumberPair.from_buffer_copy(raw)
            return pair.number, pair.total
        return raw

    def __setitem__(self, key, value):
        self.set(key, value)

    def set(self, key, value):
        record = _Key(key)
        if isinstance(value, tuple):
            data = bytes(_NumberPair(*value))
            kind = KIND_NUMBER_PAIR
        elif isinstance(value, bool) or isinstance(value, int):
            width = 8 if not -2**31 <= value < 2**32 else 4
            data = int(value).to_bytes(width, sys.byteorder, signed=value < 0)
            kind = KIND_INTEGER
        elif isinstance(value, str):
            data, kind = _text_units(value), KIND_TEXT
        else:
            data = bytes(value)
            kind = _picture_kind(data) if record.type == _item_type("covr") else KIND_BINARY
        buffer = ctypes.create_string_buffer(data, max(len(data), 1))
        self._file._call("SetItem(%s)" % key, self._table().SetItem(record.ref(), kind, buffer,
                                                                     len(data)))

    def __delitem__(self, key):
        self.remove(key)

    def remove(self, key):
        """Removes every box of the key; a key the list lacks is no error."""
        self._file._call("RemoveItem(%s)" % key, self._table().RemoveItem(_Key(key).ref()))

    def __contains__(self, key):
        return self.get(key) is not None


class Pictures(_OnItemTable):
    """The pictures of the covr item, in order, as bytes."""

    _count = "GetPictureCount"

    def __getitem__(self, index):
        return self.get(index)[1]

    def __iter__(self):
        return (self[index] for index in range(len(self)))

    def _index(self, index):
        count = len(self)
        if index < 0:
            index += count
        if not 0 <= index < count:
            raise IndexError("picture %d of %d" % (index, count))
        return index

    def get(self, index):
        """(kind, bytes): the kind is KIND_JPEG, KIND_PNG or KIND_BINARY."""
        index, table, kind = self._index(index), self._table(), _U32()
        raw = self._file._sized("GetPicture(%d)" % index, lambda buffer, size: table.GetPicture(
            index, ctypes.byref(kind), buffer, size))
        return kind.value, raw

    def kind(self, index):
        return self.get(index)[0]

    def __setitem__(self, index, data):
        self.set(self._index(index), data)

    def set(self, index, data, kind=None):
        """Replaces picture `index`; an index equal to the count adds one."""
        data = bytes(data)
        kind = kind or _picture_kind(data)
        if kind not in _PICTURE_KINDS:
            raise Error("SetPicture", _INVALID, detail="kind %d is not a picture's" % kind)
        buffer = ctypes.create_string_buffer(data, max(len(data), 1))
        self._file._call("SetPicture(%d)" % index,
                         self._table().SetPicture(index, kind, buffer, len(data)))

    def append(self, data, kind=None):
        self.set(len(self), data, kind)

    def __delitem__(self, index):
        index = self._index(index)
        self._file._call("RemovePicture(%d)" % index, self._table().RemovePicture(index))

    def read_part(self, index, offset, length):
        """Up to `length` bytes of picture `index` from byte `offset` on."""
        index, table = self._index(index), self._new_slots("GetPicturePart")
        buffer = ctypes.create_string_buffer(max(length, 1))
        size = _U32(length)
        self._file._call("GetPicturePart(%d)" % index,
                         table.GetPicturePart(index, offset, buffer, ctypes.byref(size)))
        return buffer.raw[:size.value]

    def is_cover(self, index):
        """True when the field "cover" gives this picture's bytes now, as far as the module
        can tell without reading them."""
        index, table = self._index(index), self._new_slots("GetPictureField")
        field = _U32()
        self._file._call("GetPictureField(%d)" % index,
                         table.GetPictureField(index, ctypes.byref(field)))
        return field.value == _COVER

    def _new_slots(self, name):
        table = self._table()
        if not hasattr(table, name):
            raise Error(name, 3, detail="the module is older than 0.3")
        return table
