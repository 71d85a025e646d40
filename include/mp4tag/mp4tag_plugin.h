/* mp4tag_plugin.h: the interface between a host and the mp4tag tag plug-in module.
 *
 * Everything a host needs to load the module and drive it: the class and interface identifiers,
 * the field identifiers, data kinds and result codes, the records passed to the methods, the four
 * method tables, and the types of the module's exports. docs/host-guide.md describes how they
 * are used.
 *
 * The header is plain C (C89 and later) and C++. In C, and in C++ with CINTERFACE defined, each
 * interface is a struct whose first member points to its table of function pointers
 * (plugin->lpVtbl->Open(plugin, path)); in C++ otherwise it is a class of pure virtual methods
 * (plugin->Open(path)). Both describe the same table.
 *
 * On Windows the COM basics (GUID, HRESULT, IUnknown, IClassFactory, the calling convention) come
 * from <windows.h> and <unknwn.h>. On other systems this header declares them with the same
 * layout, since the module follows the same binary conventions there.
 *
 * In C++ the field identifiers, data kinds and result codes live in namespace mp4tag; in C they
 * are plain enumerations. The records and interfaces have the same names in both languages. */

#ifndef MP4TAG_PLUGIN_H_VALUES
#define MP4TAG_PLUGIN_H_VALUES

#include <stdint.h>

#ifdef __cplusplus
#define MP4TAG_ENUM_BASE(type) : type
#else
#define MP4TAG_ENUM_BASE(type)
#endif

#ifdef __cplusplus
namespace mp4tag {
#endif

/* Field identifiers. The numbers 2, 8, 9, 12, 14 and 17 and every number above 22 name no field:
 * GetField refuses them. In C++ the type holds any 32-bit value a host passes. */
enum FieldId MP4TAG_ENUM_BASE(uint32_t){
    FieldAlbum = 0,        /* text */
    FieldArtist = 1,       /* text */
    FieldGenre = 3,        /* text: a name of the genre table, or any other text */
    FieldTitle = 4,        /* text */
    FieldYear = 5,         /* text */
    FieldDuration = 6,     /* integer, 8 bytes: the play time in milliseconds; read only */
    FieldTrackNumber = 7,  /* integer, 2 bytes */
    FieldCoverArt = 10,    /* a picture: DataKindJpeg, DataKindPng or DataKindBinary */
    FieldLyrics = 11,      /* text, passed as a PluginLyricsPair (description and lyrics) */
    FieldMood = 13,        /* text: a name of the mood table */
    FieldRating = 15,      /* integer, 2 bytes */
    FieldTempo = 16,       /* integer, 2 bytes */
    FieldPrivateA = 18,    /* bytes, at least 20 */
    FieldPrivateB = 19,    /* bytes, at least 20 */
    FieldPrivateC = 20,    /* bytes, at least 20 */
    FieldAlbumArtist = 21, /* text */
    FieldComposer = 22     /* text */
};

/* How a value's bytes are to be taken. A kind passed to SetField is kept as given, so in C++ the
 * type holds any 32-bit value. */
enum DataKind MP4TAG_ENUM_BASE(uint32_t){
    DataKindText = 1,    /* UTF-16 code units in the machine's byte order, no terminating zero */
    DataKindInteger = 2, /* an integer in the machine's byte order */
    DataKindJpeg = 4,    /* a JPEG picture as stored */
    DataKindPng = 5,     /* a PNG picture as stored */
    DataKindBinary = 6,  /* any other bytes as stored */
    /* ITagPluginItems only: a TagNumberPair (disc or track number and total) */
    DataKindNumberPair = 7};

/* The result of every method of ITagPlugin, ITagPluginControl and ITagPluginItems (not of the
 * three IUnknown methods, which answer HRESULTs). */
enum TagResult MP4TAG_ENUM_BASE(int32_t){
    TagResultOk = 0,
    TagResultNotImplemented = 3,   /* ReservedB, ReservedC */
    TagResultUnsupportedField = 5, /* GetField for a number that names no field */
    TagResultNotFound = 8,         /* no file open, or the field has no value */
    TagResultInvalidData = 9,      /* a value SetField refuses, or one the file cannot take */
    TagResultBufferTooSmall = 10,  /* GetField: the needed length is reported */
    TagResultIoError = 13,         /* the file cannot be opened, read or written */
    TagResultOutOfMemory = 14,
    TagResultNotMp4 = 15 /* the file is not an MPEG-4 file (no movie box) */
};

/* SetField refuses (TagResultInvalidData) a private blob (FieldPrivateA, B or C) of fewer bytes
 * than this; such a blob cannot be removed either. */
enum MP4TAG_ENUM_BASE(uint32_t) { TagSmallestPrivateBlob = 20 };

/* ITagPluginChapters::SetChapters refuses (TagResultInvalidData) more chapters, or a title of
 * more UTF-8 bytes, than these: the chpl box counts both in one byte. */
enum MP4TAG_ENUM_BASE(uint32_t) { TagMostNeroChapters = 255, TagLongestNeroTitle = 255 };

#ifdef __cplusplus
} /* namespace mp4tag */
#else
typedef enum FieldId FieldId;
typedef enum DataKind DataKind;
typedef enum TagResult TagResult;
#endif

#endif /* MP4TAG_PLUGIN_H_VALUES */

/* The engine takes only the values above and defines MP4TAG_PLUGIN_VALUES_ONLY; a host never
 * needs to. */
#if !defined(MP4TAG_PLUGIN_VALUES_ONLY) && !defined(MP4TAG_PLUGIN_H_INTERFACE)
#define MP4TAG_PLUGIN_H_INTERFACE

#include <stddef.h>

#if defined(__cplusplus) && !defined(CINTERFACE)
#define MP4TAG_PLUGIN_CPLUSPLUS_INTERFACES 1
#endif

/* ---- COM basics ---- */

/* The two standard interfaces' identifiers, {00000000-0000-0000-C000-000000000046} and
 * {00000001-0000-0000-C000-000000000046}; Windows has them as IID_IUnknown and IID_IClassFactory
 * in its uuid library, this header declares them on other systems. */
/* clang-format off */
#define MP4TAG_IID_IUNKNOWN_INIT {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}}
#define MP4TAG_IID_ICLASSFACTORY_INIT {0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}}
/* clang-format on */

#if defined(_WIN32)

#include <windows.h>
/* After windows.h, which it needs. */
#include <unknwn.h>

/* One UTF-16 code unit of the interface's texts. */
typedef WCHAR TagChar;

#else

typedef int32_t HRESULT;
typedef uint32_t ULONG;
typedef int32_t BOOL;

typedef struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
} GUID;
typedef GUID IID;
typedef GUID CLSID;
#ifdef __cplusplus
typedef const IID& REFIID;
typedef const CLSID& REFCLSID;
#else
typedef const IID* REFIID;
typedef const CLSID* REFCLSID;
#endif

/* Only 32-bit Windows has a calling convention of its own for methods and exports. */
#define STDMETHODCALLTYPE
#define STDAPICALLTYPE

#define S_OK ((HRESULT)0)
#define S_FALSE ((HRESULT)1)
#define E_NOINTERFACE ((HRESULT)0x80004002u)
#define E_POINTER ((HRESULT)0x80004003u)
#define E_FAIL ((HRESULT)0x80004005u)
#define E_ACCESSDENIED ((HRESULT)0x80070005u)
#define E_OUTOFMEMORY ((HRESULT)0x8007000Eu)
#define E_INVALIDARG ((HRESULT)0x80070057u)
#define CLASS_E_NOAGGREGATION ((HRESULT)0x80040110u)
#define CLASS_E_CLASSNOTAVAILABLE ((HRESULT)0x80040111u)

static const IID IID_IUnknown = MP4TAG_IID_IUNKNOWN_INIT;
static const IID IID_IClassFactory = MP4TAG_IID_ICLASSFACTORY_INIT;

#ifdef MP4TAG_PLUGIN_CPLUSPLUS_INTERFACES

/* No virtual destructors: the tables hold the methods and nothing else. */
struct IUnknown {
    virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) = 0;
    virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
    virtual ULONG STDMETHODCALLTYPE Release() = 0;
};

struct IClassFactory : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid,
                                                     void** object) = 0;
    virtual HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) = 0;
};

#else

typedef struct IUnknown IUnknown;
typedef struct IUnknownVtbl {
    HRESULT(STDMETHODCALLTYPE* QueryInterface)(IUnknown* self, REFIID iid, void** object);
    ULONG(STDMETHODCALLTYPE* AddRef)(IUnknown* self);
    ULONG(STDMETHODCALLTYPE* Release)(IUnknown* self);
} IUnknownVtbl;
struct IUnknown {
    const IUnknownVtbl* lpVtbl;
};

typedef struct IClassFactory IClassFactory;
typedef struct IClassFactoryVtbl {
    HRESULT(STDMETHODCALLTYPE* QueryInterface)(IClassFactory* self, REFIID iid, void** object);
    ULONG(STDMETHODCALLTYPE* AddRef)(IClassFactory* self);
    ULONG(STDMETHODCALLTYPE* Release)(IClassFactory* self);
    HRESULT(STDMETHODCALLTYPE* CreateInstance)
    (IClassFactory* self, IUnknown* outer, REFIID iid, void** object);
    HRESULT(STDMETHODCALLTYPE* LockServer)(IClassFactory* self, BOOL lock);
} IClassFactoryVtbl;
struct IClassFactory {
    const IClassFactoryVtbl* lpVtbl;
};

#endif

/* One UTF-16 code unit of the interface's texts (what u"" literals are made of). */
#ifdef __cplusplus
typedef char16_t TagChar;
#else
typedef uint16_t TagChar;
#endif

#endif /* _WIN32 */

/* ---- Identifiers ---- */

/* clang-format off */
/* The plug-in's class: {381905FF-E245-4535-9CE6-EAAD3E65029E} */
#define MP4TAG_CLSID_TAG_PLUGIN_INIT \
    {0x381905FF, 0xE245, 0x4535, {0x9C, 0xE6, 0xEA, 0xAD, 0x3E, 0x65, 0x02, 0x9E}}
/* ITagPlugin: {41BDFEB6-6345-414E-874B-545B25A5BFEB} */
#define MP4TAG_IID_ITAG_PLUGIN_INIT \
    {0x41BDFEB6, 0x6345, 0x414E, {0x87, 0x4B, 0x54, 0x5B, 0x25, 0xA5, 0xBF, 0xEB}}
/* ITagPluginControl: {15E52B4F-8E00-4DBD-A899-7BE87DC06F21} */
#define MP4TAG_IID_ITAG_PLUGIN_CONTROL_INIT \
    {0x15E52B4F, 0x8E00, 0x4DBD, {0xA8, 0x99, 0x7B, 0xE8, 0x7D, 0xC0, 0x6F, 0x21}}
/* ITagPluginItems: {149B5420-FDB9-449D-8B3C-5868D1B37CC8} */
#define MP4TAG_IID_ITAG_PLUGIN_ITEMS_INIT \
    {0x149B5420, 0xFDB9, 0x449D, {0x8B, 0x3C, 0x58, 0x68, 0xD1, 0xB3, 0x7C, 0xC8}}
/* ITagPluginChapters: {FC693EF4-705E-42C2-AD60-BC8769CE440F} */
#define MP4TAG_IID_ITAG_PLUGIN_CHAPTERS_INIT \
    {0xFC693EF4, 0x705E, 0x42C2, {0xAD, 0x60, 0xBC, 0x87, 0x69, 0xCE, 0x44, 0x0F}}
/* clang-format on */

static const CLSID CLSID_TagPlugin = MP4TAG_CLSID_TAG_PLUGIN_INIT;
static const IID IID_ITagPlugin = MP4TAG_IID_ITAG_PLUGIN_INIT;
static const IID IID_ITagPluginControl = MP4TAG_IID_ITAG_PLUGIN_CONTROL_INIT;
static const IID IID_ITagPluginItems = MP4TAG_IID_ITAG_PLUGIN_ITEMS_INIT;
static const IID IID_ITagPluginChapters = MP4TAG_IID_ITAG_PLUGIN_CHAPTERS_INIT;

/* ---- Records ---- */

/* Written by GetInfo as 16, 1, 1, 3; the first value is the record's size. */
typedef struct PluginInfo {
    uint32_t recordSize;
    uint32_t valueB;
    uint32_t valueC;
    uint32_t valueD;
} PluginInfo;

/* Filled by GetDescription. The texts are zero-terminated constants of the module, valid while
 * it is loaded; the host does not free them. */
typedef struct PluginDescription {
    const TagChar* mediaPatterns;   /* "*.m4a|*.mov|*.mp4" */
    const TagChar* picturePatterns; /* "*.bmp|*.jpg|*.png" */
    const TagChar* displayName;
    uint8_t firstFlag;  /* 0 */
    uint8_t secondFlag; /* 1 */
} PluginDescription;

/* Passed for FieldLyrics instead of a value buffer, to GetField and SetField, with the length
 * sizeof(PluginLyricsPair). The texts are the host's; the module copies into and out of them. */
typedef struct PluginLyricsPair {
    TagChar* descText;     /* the description half, or null */
    uint32_t descLength;   /* bytes */
    TagChar* lyricsText;   /* the lyrics half, or null */
    uint32_t lyricsLength; /* bytes */
} PluginLyricsPair;

/* Bits of ITagPluginControl::SetCommitFlags; every later Commit of the object follows them. */
enum TagCommitFlag MP4TAG_ENUM_BASE(uint32_t){
    /* The commit does not wait for the data to reach the disk (no fsync/FlushFileBuffers):
     * faster for batch work, and a power cut may then lose or tear the commit. */
    TagCommitFlagNoSync = 1};

/* What the module was doing when a call failed. */
enum TagFailureStep MP4TAG_ENUM_BASE(uint32_t){
    TagFailureStepNone = 0,    /* the last call succeeded, or failed on its input */
    TagFailureStepOpen = 1,    /* opening the file */
    TagFailureStepRead = 2,    /* reading the file */
    TagFailureStepLock = 3,    /* another writer held the file for longer than the wait */
    TagFailureStepReserve = 4, /* reserving the file's new length (a full disk) */
    TagFailureStepJournal = 5, /* writing the rollback record; with result Ok: the commit
                                  succeeded but could keep no record (the file system's
                                  largest file), so a stop in its middle would have torn it */
    TagFailureStepWrite = 6,   /* writing the file */
    TagFailureStepSync = 7,    /* waiting for the disk */
    TagFailureStepRecover = 8  /* rolling back a commit an earlier process left unfinished */
};

#ifndef __cplusplus
typedef enum TagCommitFlag TagCommitFlag;
typedef enum TagFailureStep TagFailureStep;
#endif

/* Filled by ITagPluginControl::GetLastFailure for the last Open, OpenAlternate or Commit. */
typedef struct TagFailureInfo {
    uint32_t recordSize; /* the caller sets it to sizeof(TagFailureInfo), 16 */
    uint32_t step;       /* TagFailureStep */
    int32_t systemError; /* the errno value behind it (Win32 errors mapped to errno); 0: none */
    int32_t result;      /* the TagResult that the call returned */
} TagFailureInfo;

/* Filled by ITagPluginControl::GetFileEnd for the file the last Open named: the top-level box
 * that ends past the end of the file, when the file was cut short (inside its movie box, or
 * before the walk reached one: Open then answers TagResultNotMp4). */
typedef struct TagFileEnd {
    uint32_t recordSize; /* the caller sets it to sizeof(TagFileEnd), 32 */
    uint32_t boxType;    /* the box's type as in TagItemKey; 0: the file is whole */
    uint64_t boxOffset;  /* where the box starts */
    uint64_t boxEnd;     /* where its size says it ends */
    uint64_t fileSize;   /* where the file ends */
} TagFileEnd;

/* Names an item of the item list for ITagPluginItems: its type, four bytes read as a big-endian
 * number ('\xA9cmt' is 0xA9636D74); for the freeform type "----" (0x2D2D2D2D) also its mean
 * (null or empty: "com.apple.iTunes") and its name, zero-terminated. For a QuickTime keyed item
 * (type "mdta", 0x6D647461, from version 0.4) the name is its key
 * ("com.apple.quicktime.title") and the mean null; setting one the file lacks adds its key to the
 * file's keys (making the keyed meta box when there is none), removing one takes its key out.
 * Both are null for every other type. */
typedef struct TagItemKey {
    uint32_t type;
    const TagChar* mean;
    const TagChar* name;
} TagItemKey;

/* The value of a disc or track item (DataKindNumberPair): the number and the total, 0 for
 * none; each at most 65535. */
typedef struct TagNumberPair {
    uint32_t number;
    uint32_t total;
} TagNumberPair;

/* Filled by ITagPluginItems::GetItemInfo for one item as stored. */
typedef struct TagItemInfo {
    uint32_t recordSize; /* the caller sets it to sizeof(TagItemInfo), 32 */
    uint32_t type;       /* as in TagItemKey */
    uint64_t size;       /* bytes of the whole item box as read; 0 for an item added since */
    uint32_t dataType;   /* the type indicator of its first data box (1 UTF-8, 21 integer...) */
    uint32_t dataCount;  /* how many data boxes it holds; 0 for an item the table cannot read */
    uint32_t field;      /* the FieldId of ITagPlugin it holds; 0xFFFFFFFF for none */
    uint32_t reserved;   /* 0 */
} TagItemInfo;

/* The two forms a file keeps chapters in, as bits of ITagPluginChapters' answers. */
enum TagChapterForm MP4TAG_ENUM_BASE(uint32_t){
    /* the chpl box of the movie's user data, read by most players and tag editors */
    TagChapterFormNero = 1,
    /* a text track named by a tref/chap reference of another track, one sample per chapter */
    TagChapterFormQuickTime = 2};

#ifndef __cplusplus
typedef enum TagChapterForm TagChapterForm;
#endif

/* One chapter given to ITagPluginChapters::SetChapters: its start in milliseconds and its title,
 * UTF-16 without a terminating zero, titleLength bytes long. The start has 32 bits (up to about
 * 49.7 days) where GetChapter answers 64: a list read from a file with a later start cannot be
 * given back as read, and a host must refuse it rather than cut the start to 32 bits (the
 * command-line tool does). */
typedef struct TagChapter {
    uint32_t startMs;
    uint32_t titleLength;
    const TagChar* title;
} TagChapter;

/* The layouts every host relies on; with 32-bit pointers, those of the 32-bit host. */
#if defined(__cplusplus)
#define MP4TAG_LAYOUT_CHECK(name, condition) static_assert(condition, #name)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define MP4TAG_LAYOUT_CHECK(name, condition) _Static_assert(condition, #name)
#else
#define MP4TAG_LAYOUT_CHECK(name, condition) \
    typedef char mp4tag_layout_check_##name[(condition) ? 1 : -1]
#endif
MP4TAG_LAYOUT_CHECK(guid_is_16_bytes, sizeof(GUID) == 16);
MP4TAG_LAYOUT_CHECK(text_unit_is_16_bits, sizeof(TagChar) == 2);
MP4TAG_LAYOUT_CHECK(info_is_16_bytes, sizeof(PluginInfo) == 16);
MP4TAG_LAYOUT_CHECK(failure_info_is_16_bytes, sizeof(TagFailureInfo) == 16);
MP4TAG_LAYOUT_CHECK(item_info_is_32_bytes, sizeof(TagItemInfo) == 32);
MP4TAG_LAYOUT_CHECK(file_end_is_32_bytes, sizeof(TagFileEnd) == 32);
MP4TAG_LAYOUT_CHECK(number_pair_is_8_bytes, sizeof(TagNumberPair) == 8);
#if UINTPTR_MAX == 0xFFFFFFFFu
MP4TAG_LAYOUT_CHECK(description_is_16_bytes, sizeof(PluginDescription) == 16);
MP4TAG_LAYOUT_CHECK(media_patterns_at_0, offsetof(PluginDescription, mediaPatterns) == 0);
MP4TAG_LAYOUT_CHECK(picture_patterns_at_4, offsetof(PluginDescription, picturePatterns) == 4);
MP4TAG_LAYOUT_CHECK(display_name_at_8, offsetof(PluginDescription, displayName) == 8);
MP4TAG_LAYOUT_CHECK(first_flag_at_12, offsetof(PluginDescription, firstFlag) == 12);
MP4TAG_LAYOUT_CHECK(second_flag_at_13, offsetof(PluginDescription, secondFlag) == 13);
MP4TAG_LAYOUT_CHECK(lyrics_pair_is_16_bytes, sizeof(PluginLyricsPair) == 16);
MP4TAG_LAYOUT_CHECK(desc_text_at_0, offsetof(PluginLyricsPair, descText) == 0);
MP4TAG_LAYOUT_CHECK(desc_length_at_4, offsetof(PluginLyricsPair, descLength) == 4);
MP4TAG_LAYOUT_CHECK(lyrics_text_at_8, offsetof(PluginLyricsPair, lyricsText) == 8);
MP4TAG_LAYOUT_CHECK(lyrics_length_at_12, offsetof(PluginLyricsPair, lyricsLength) == 12);
MP4TAG_LAYOUT_CHECK(item_key_is_12_bytes, sizeof(TagItemKey) == 12);
MP4TAG_LAYOUT_CHECK(chapter_is_12_bytes, sizeof(TagChapter) == 12);
MP4TAG_LAYOUT_CHECK(chapter_title_at_8, offsetof(TagChapter, title) == 8);
#endif
#undef MP4TAG_LAYOUT_CHECK

/* ---- Interfaces ---- */

#ifdef MP4TAG_PLUGIN_CPLUSPLUS_INTERFACES

/* The plug-in object's table: fourteen slots, in this order. Every method but the three of
 * IUnknown answers a TagResult. */
struct ITagPlugin : public IUnknown {
    virtual int32_t STDMETHODCALLTYPE GetInfo(PluginInfo* info) = 0;
    virtual int32_t STDMETHODCALLTYPE ReservedA(uint32_t a, uint32_t b) = 0;
    virtual int32_t STDMETHODCALLTYPE GetDescription(PluginDescription* description) = 0;
    virtual int32_t STDMETHODCALLTYPE Open(const TagChar* path) = 0;
    virtual int32_t STDMETHODCALLTYPE OpenAlternate(const TagChar* path) = 0;
    virtual int32_t STDMETHODCALLTYPE Commit() = 0;
    virtual int32_t STDMETHODCALLTYPE Close() = 0;
    virtual int32_t STDMETHODCALLTYPE GetField(uint32_t field, uint32_t* kind, void* buffer,
                                               uint32_t* length) = 0;
    virtual int32_t STDMETHODCALLTYPE ReservedB(uint32_t a, uint32_t b, uint32_t c, uint32_t d,
                                                uint32_t e, uint32_t f) = 0;
    virtual int32_t STDMETHODCALLTYPE SetField(uint32_t field, uint32_t kind, const void* data,
                                               uint32_t length) = 0;
    virtual int32_t STDMETHODCALLTYPE ReservedC(uint32_t a, uint32_t b, uint32_t c, uint32_t d,
                                                uint32_t e, uint32_t f) = 0;
};

/* A second table on the same object, found through QueryInterface with IID_ITagPluginControl:
 * commit options, why the last call failed, the module's version and ranged reads of a value.
 * A module that does not have it answers E_NOINTERFACE. GetFieldPart is there from version
 * 0.2 on: ask GetVersion before calling it (an older table ends before its slot). */
struct ITagPluginControl : public IUnknown {
    virtual int32_t STDMETHODCALLTYPE SetCommitFlags(uint32_t flags) = 0;
    virtual int32_t STDMETHODCALLTYPE GetLastFailure(TagFailureInfo* info) = 0;
    virtual int32_t STDMETHODCALLTYPE GetVersion(uint32_t* major, uint32_t* minor,
                                                 uint32_t* patch) = 0;
    virtual int32_t STDMETHODCALLTYPE GetFieldPart(uint32_t field, uint32_t offset, void* buffer,
                                                   uint32_t* length) = 0;
    /* From version 0.4 on: whether the file the last Open named was cut short, and where. */
    virtual int32_t STDMETHODCALLTYPE GetFileEnd(TagFileEnd* end) = 0;
};

/* A third table on the same object, found through QueryInterface with IID_ITagPluginItems:
 * every item of the file's item list, not only the fields of ITagPlugin. Its changes join the
 * same pending Commit as SetField's. Values are passed as GetField and SetField pass them (the
 * needed length without a buffer or with one too small); an index counts from 0 in file order.
 * ITagPlugin's fields follow an item of their type set here. */
struct ITagPluginItems : public IUnknown {
    virtual int32_t STDMETHODCALLTYPE GetItem(const TagItemKey* key, uint32_t* kind, void* buffer,
                                              uint32_t* length) = 0;
    virtual int32_t STDMETHODCALLTYPE SetItem(const TagItemKey* key, uint32_t kind,
                                              const void* data, uint32_t length) = 0;
    virtual int32_t STDMETHODCALLTYPE RemoveItem(const TagItemKey* key) = 0;
    virtual int32_t STDMETHODCALLTYPE GetItemCount(uint32_t* count) = 0;
    virtual int32_t STDMETHODCALLTYPE GetItemInfo(uint32_t index, TagItemInfo* info) = 0;
    /* part 0: the mean, 1: the name of a freeform item, as UTF-16 without a terminating zero;
     * length in bytes. */
    virtual int32_t STDMETHODCALLTYPE GetItemName(uint32_t index, uint32_t part, TagChar* buffer,
                                                  uint32_t* length) = 0;
    virtual int32_t STDMETHODCALLTYPE GetPictureCount(uint32_t* count) = 0;
    virtual int32_t STDMETHODCALLTYPE GetPicture(uint32_t index, uint32_t* kind, void* buffer,
                                                 uint32_t* length) = 0;
    /* An index equal to the count adds a picture behind the others. */
    virtual int32_t STDMETHODCALLTYPE SetPicture(uint32_t index, uint32_t kind, const void* data,
                                                 uint32_t length) = 0;
    virtual int32_t STDMETHODCALLTYPE RemovePicture(uint32_t index) = 0;
    /* The last two slots are there from version 0.3 on: ask GetVersion before calling them (an
     * older table ends before them). Up to *length bytes of a picture from byte `offset` on, as
     * GetFieldPart gives a field's. */
    virtual int32_t STDMETHODCALLTYPE GetPicturePart(uint32_t index, uint32_t offset, void* buffer,
                                                     uint32_t* length) = 0;
    /* *field: FieldCoverArt when GetField of the cover gives this picture's bytes now, else
     * 0xFFFFFFFF (also when the module cannot tell without reading both). */
    virtual int32_t STDMETHODCALLTYPE GetPictureField(uint32_t index, uint32_t* field) = 0;
    /* The last two slots are there from version 0.4 on. An item holds one value per data box
     * (two artists, several keywords); GetItem gives the first. GetItemValue gives the index-th
     * (from 0; TagResultNotFound past the last), AddItemValue puts one more behind the others
     * (making the item when the list has none). SetItem leaves the item one value. */
    virtual int32_t STDMETHODCALLTYPE GetItemValue(const TagItemKey* key, uint32_t index,
                                                   uint32_t* kind, void* buffer,
                                                   uint32_t* length) = 0;
    virtual int32_t STDMETHODCALLTYPE AddItemValue(const TagItemKey* key, uint32_t kind,
                                                   const void* data, uint32_t length) = 0;
    /* GetItemBox and SetItemBox are there from version 0.4 on too. GetItemBox: the index-th item as
     * one box, its 8-byte header and every child as stored (mean, name, every data box with its
     * type indicator and locale), passed as GetItem passes a value; TagResultNotFound past the
     * end, TagResultInvalidData for an item the table cannot read. SetItemBox: such a box puts
     * its item in place of the item of its key (type, and mean and name for "----"), or behind
     * the others; TagResultInvalidData for bytes that are not one item box with a data box. */
    virtual int32_t STDMETHODCALLTYPE GetItemBox(uint32_t index, void* buffer,
                                                 uint32_t* length) = 0;
    virtual int32_t STDMETHODCALLTYPE SetItemBox(const void* box, uint32_t length) = 0;
};

/* A fourth table on the same object, found through QueryInterface with IID_ITagPluginChapters
 * (a module before version 0.5 answers E_NOINTERFACE): the file's chapters as Open read them,
 * each form's list on its own. A list counts from 0 in file order; a start is in milliseconds
 * from the beginning of the movie. */
struct ITagPluginChapters : public IUnknown {
    /* *forms: the TagChapterForm bits of the lists the file holds (0: no chapters). */
    virtual int32_t STDMETHODCALLTYPE GetChapterForms(uint32_t* forms) = 0;
    /* *count: the chapters of one form's list, 0 when the file holds none of that form. */
    virtual int32_t STDMETHODCALLTYPE GetChapterCount(uint32_t form, uint32_t* count) = 0;
    /* The index-th chapter of one form's list: its start, and its title as UTF-16 without a
     * terminating zero, passed as GetField passes a text (length in bytes; the needed length
     * without a buffer or with one too small); TagResultNotFound past the last. */
    virtual int32_t STDMETHODCALLTYPE GetChapter(uint32_t form, uint32_t index, uint64_t* startMs,
                                                 TagChar* title, uint32_t* length) = 0;
    /* The list the next Commit writes in the forms given (TagChapterForm bits); count 0 removes
     * that form's chapters (the text track with its samples for TagChapterFormQuickTime). Its
     * changes join the same pending Commit as SetField's; a form that holds the list already is
     * not written again. TagResultInvalidData, with nothing changed, for more than
     * 255 chapters, a title longer than 255 UTF-8 bytes or not UTF-16, starts that do not rise,
     * or a start at or past the end of the movie. */
    virtual int32_t STDMETHODCALLTYPE SetChapters(uint32_t forms, const TagChapter* chapters,
                                                  uint32_t count) = 0;
    virtual int32_t STDMETHODCALLTYPE RemoveChapters(uint32_t forms) = 0;
};

#else

typedef struct ITagPlugin ITagPlugin;
typedef struct ITagPluginVtbl {
    HRESULT(STDMETHODCALLTYPE* QueryInterface)(ITagPlugin* self, REFIID iid, void** object);
    ULONG(STDMETHODCALLTYPE* AddRef)(ITagPlugin* self);
    ULONG(STDMETHODCALLTYPE* Release)(ITagPlugin* self);
    int32_t(STDMETHODCALLTYPE* GetInfo)(ITagPlugin* self, PluginInfo* info);
    int32_t(STDMETHODCALLTYPE* ReservedA)(ITagPlugin* self, uint32_t a, uint32_t b);
    int32_t(STDMETHODCALLTYPE* GetDescription)(ITagPlugin* self, PluginDescription* description);
    int32_t(STDMETHODCALLTYPE* Open)(ITagPlugin* self, const TagChar* path);
    int32_t(STDMETHODCALLTYPE* OpenAlternate)(ITagPlugin* self, const TagChar* path);
    int32_t(STDMETHODCALLTYPE* Commit)(ITagPlugin* self);
    int32_t(STDMETHODCALLTYPE* Close)(ITagPlugin* self);
    int32_t(STDMETHODCALLTYPE* GetField)(ITagPlugin* self, uint32_t field, uint32_t* kind,
                                         void* buffer, uint32_t* length);
    int32_t(STDMETHODCALLTYPE* ReservedB)(ITagPlugin* self, uint32_t a, uint32_t b, uint32_t c,
                                          uint32_t d, uint32_t e, uint32_t f);
    int32_t(STDMETHODCALLTYPE* SetField)(ITagPlugin* self, uint32_t field, uint32_t kind,
                                         const void* data, uint32_t length);
    int32_t(STDMETHODCALLTYPE* ReservedC)(ITagPlugin* self, uint32_t a, uint32_t b, uint32_t c,
                                          uint32_t d, uint32_t e, uint32_t f);
} ITagPluginVtbl;
struct ITagPlugin {
    const ITagPluginVtbl* lpVtbl;
};

typedef struct ITagPluginControl ITagPluginControl;
typedef struct ITagPluginControlVtbl {
    HRESULT(STDMETHODCALLTYPE* QueryInterface)(ITagPluginControl* self, REFIID iid, void** object);
    ULONG(STDMETHODCALLTYPE* AddRef)(ITagPluginControl* self);
    ULONG(STDMETHODCALLTYPE* Release)(ITagPluginControl* self);
    int32_t(STDMETHODCALLTYPE* SetCommitFlags)(ITagPluginControl* self, uint32_t flags);
    int32_t(STDMETHODCALLTYPE* GetLastFailure)(ITagPluginControl* self, TagFailureInfo* info);
    int32_t(STDMETHODCALLTYPE* GetVersion)(ITagPluginControl* self, uint32_t* major,
                                           uint32_t* minor, uint32_t* patch);
    int32_t(STDMETHODCALLTYPE* GetFieldPart)(ITagPluginControl* self, uint32_t field,
                                             uint32_t offset, void* buffer, uint32_t* length);
    int32_t(STDMETHODCALLTYPE* GetFileEnd)(ITagPluginControl* self, TagFileEnd* end);
} ITagPluginControlVtbl;
struct ITagPluginControl {
    const ITagPluginControlVtbl* lpVtbl;
};

typedef struct ITagPluginItems ITagPluginItems;
typedef struct ITagPluginItemsVtbl {
    HRESULT(STDMETHODCALLTYPE* QueryInterface)(ITagPluginItems* self, REFIID iid, void** object);
    ULONG(STDMETHODCALLTYPE* AddRef)(ITagPluginItems* self);
    ULONG(STDMETHODCALLTYPE* Release)(ITagPluginItems* self);
    int32_t(STDMETHODCALLTYPE* GetItem)(ITagPluginItems* self, const TagItemKey* key,
                                        uint32_t* kind, void* buffer, uint32_t* length);
    int32_t(STDMETHODCALLTYPE* SetItem)(ITagPluginItems* self, const TagItemKey* key, uint32_t kind,
                                        const void* data, uint32_t length);
    int32_t(STDMETHODCALLTYPE* RemoveItem)(ITagPluginItems* self, const TagItemKey* key);
    int32_t(STDMETHODCALLTYPE* GetItemCount)(ITagPluginItems* self, uint32_t* count);
    int32_t(STDMETHODCALLTYPE* GetItemInfo)(ITagPluginItems* self, uint32_t index,
                                            TagItemInfo* info);
    int32_t(STDMETHODCALLTYPE* GetItemName)(ITagPluginItems* self, uint32_t index, uint32_t part,
                                            TagChar* buffer, uint32_t* length);
    int32_t(STDMETHODCALLTYPE* GetPictureCount)(ITagPluginItems* self, uint32_t* count);
    int32_t(STDMETHODCALLTYPE* GetPicture)(ITagPluginItems* self, uint32_t index, uint32_t* kind,
                                           void* buffer, uint32_t* length);
    int32_t(STDMETHODCALLTYPE* SetPicture)(ITagPluginItems* self, uint32_t index, uint32_t kind,
                                           const void* data, uint32_t length);
    int32_t(STDMETHODCALLTYPE* RemovePicture)(ITagPluginItems* self, uint32_t index);
    int32_t(STDMETHODCALLTYPE* GetPicturePart)(ITagPluginItems* self, uint32_t index,
                                               uint32_t offset, void* buffer, uint32_t* length);
    int32_t(STDMETHODCALLTYPE* GetPictureField)(ITagPluginItems* self, uint32_t index,
                                                uint32_t* field);
    int32_t(STDMETHODCALLTYPE* GetItemValue)(ITagPluginItems* self, const TagItemKey* key,
                                             uint32_t index, uint32_t* kind, void* buffer,
                                             uint32_t* length);
    int32_t(STDMETHODCALLTYPE* AddItemValue)(ITagPluginItems* self, const TagItemKey* key,
                                             uint32_t kind, const void* data, uint32_t length);
    int32_t(STDMETHODCALLTYPE* GetItemBox)(ITagPluginItems* self, uint32_t index, void* buffer,
                                           uint32_t* length);
    int32_t(STDMETHODCALLTYPE* SetItemBox)(ITagPluginItems* self, const void* box, uint32_t length);
} ITagPluginItemsVtbl;
struct ITagPluginItems {
    const ITagPluginItemsVtbl* lpVtbl;
};

typedef struct ITagPluginChapters ITagPluginChapters;
typedef struct ITagPluginChaptersVtbl {
    HRESULT(STDMETHODCALLTYPE* QueryInterface)(ITagPluginChapters* self, REFIID iid, void** object);
    ULONG(STDMETHODCALLTYPE* AddRef)(ITagPluginChapters* self);
    ULONG(STDMETHODCALLTYPE* Release)(ITagPluginChapters* self);
    int32_t(STDMETHODCALLTYPE* GetChapterForms)(ITagPluginChapters* self, uint32_t* forms);
    int32_t(STDMETHODCALLTYPE* GetChapterCount)(ITagPluginChapters* self, uint32_t form,
                                                uint32_t* count);
    int32_t(STDMETHODCALLTYPE* GetChapter)(ITagPluginChapters* self, uint32_t form, uint32_t index,
                                           uint64_t* startMs, TagChar* title, uint32_t* length);
    int32_t(STDMETHODCALLTYPE* SetChapters)(ITagPluginChapters* self, uint32_t forms,
                                            const TagChapter* chapters, uint32_t count);
    int32_t(STDMETHODCALLTYPE* RemoveChapters)(ITagPluginChapters* self, uint32_t forms);
} ITagPluginChaptersVtbl;
struct ITagPluginChapters {
    const ITagPluginChaptersVtbl* lpVtbl;
};

#endif

/* ---- The module's exports, as a host finds them by name ---- */

/* "DllGetClassObject": a class factory for CLSID_TagPlugin, asked for IID_IClassFactory. */
typedef HRESULT(STDAPICALLTYPE* DllGetClassObjectFunction)(REFCLSID clsid, REFIID iid,
                                                           void** object);
/* "DllCanUnloadNow": S_OK once no object lives and no LockServer holds the module. */
typedef HRESULT(STDAPICALLTYPE* DllCanUnloadNowFunction)(void);
/* "DllRegisterServer" and "DllUnregisterServer": through the host's registration library. */
typedef HRESULT(STDAPICALLTYPE* DllRegisterServerFunction)(void);
typedef HRESULT(STDAPICALLTYPE* DllUnregisterServerFunction)(void);

/* ---- Where the module is ---- */

/* The module's file name. */
#if defined(_WIN32)
#define MP4TAG_PLUGIN_MODULE_NAME "mp4tag_plugin.dll"
#else
#define MP4TAG_PLUGIN_MODULE_NAME "mp4tag_plugin.so"
#endif

/* The module's default place, for dlopen or LoadLibraryA. Elsewhere than on Windows it is the
 * installed module's path: an install writes its own place into the header it installs (the
 * pkg-config variable `plugin` and the CMake property MP4TAG_PLUGIN_PATH name the same file).
 * On Windows it is the bare name, for a host that ships the module beside itself; the installer
 * records the installed module's path under MP4TAG_PLUGIN_REGISTRY_KEY (of HKEY_LOCAL_MACHINE,
 * or HKEY_CURRENT_USER for an install for one user), in the value MP4TAG_PLUGIN_REGISTRY_VALUE.
 * A host that lets its user choose another module (as the tool does through $MP4TAG_PLUGIN)
 * asks for it first; defining MP4TAG_PLUGIN_DEFAULT_PATH before the header replaces it. */
#ifndef MP4TAG_PLUGIN_DEFAULT_PATH
#if defined(_WIN32)
#define MP4TAG_PLUGIN_DEFAULT_PATH MP4TAG_PLUGIN_MODULE_NAME
#else
#define MP4TAG_PLUGIN_DEFAULT_PATH "/usr/local/lib/mp4tag/" MP4TAG_PLUGIN_MODULE_NAME
#endif
#endif
#define MP4TAG_PLUGIN_REGISTRY_KEY "Software\\mp4tag"
#define MP4TAG_PLUGIN_REGISTRY_VALUE "ModulePath"

#endif /* MP4TAG_PLUGIN_H_INTERFACE */
