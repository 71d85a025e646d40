/* A host in plain C that loads the plug-in module by path and checks its binary interface: the
 * four exports, the class factory, aggregation, the unload counters and the tag plug-in object's
 * fourteen slots, driven on a copy of a real media file.
 *
 * Everything the host knows about the module is declared here on its own, so that a mistake in
 * the module's headers cannot hide behind the same mistake on the calling side.
 *
 * Usage: independent_host [--no-calls-into-outer] <module> <media file> <work copy>
 * The media file is copied to the work copy, which is the only file the checks touch. */

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

/* Methods and exports use the standard calling convention on 32-bit Windows. */
#if defined(_WIN32) && (defined(_M_IX86) || defined(__i386__))
#define HOST_CALL __stdcall
#else
#define HOST_CALL
#endif

/* ---- Declarations of the interface ---- */

typedef int32_t HResult;

/* The fields add up to 4 + 2 + 2 + 8 = 16 bytes with no padding between them, which is what lets
   OuterQueryInterface compare two identifiers with a plain memcmp. */
typedef struct Guid {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
} Guid;

enum {
    HResultOk = 0,
    HResultFalse = 1,
};
/* These three codes are macros because an enumerator in C must fit an int, and 0x80004002 does
   not. The cast gives the negative 32-bit number a module call returns, here -2147467262, so the
   comparisons in the checks match sign and all. */
#define HResultNoInterface ((HResult)0x80004002u)
#define HResultClassNotAvailable ((HResult)0x80040111u)
#define HResultNoAggregation ((HResult)0x80040110u)

/* The identifiers COM itself fixes for IUnknown and IClassFactory; the two differ in data1 alone. */
static const Guid iidUnknown = {
    0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
static const Guid iidClassFactory = {
    0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
static const Guid iidTagPlugin = {
    0x41BDFEB6, 0x6345, 0x414E, {0x87, 0x4B, 0x54, 0x5B, 0x25, 0xA5, 0xBF, 0xEB}};
static const Guid clsidTagPlugin = {
    0x381905FF, 0xE245, 0x4535, {0x9C, 0xE6, 0xEA, 0xAD, 0x3E, 0x65, 0x02, 0x9E}};
/* An identifier nobody answers: the plug-in's class with its last byte changed. */
static const Guid guidUnknownToModule = {
    0x381905FF, 0xE245, 0x4535, {0x9C, 0xE6, 0xEA, 0xAD, 0x3E, 0x65, 0x02, 0x9F}};

/* In C the object pointer is an explicit first argument, so a call reads p->lpVtbl->Release(p).
   The table is found by slot position and not by name, so the order of the members here is part of
   the binary contract. */
typedef struct ComUnknown ComUnknown;
typedef struct ComUnknownVtbl {
    HResult(HOST_CALL* QueryInterface)(ComUnknown* self, const Guid* iid, void** out);
    uint32_t(HOST_CALL* AddRef)(ComUnknown* self);
    uint32_t(HOST_CALL* Release)(ComUnknown* self);
} ComUnknownVtbl;
/* An interface pointer points at a pointer to its function table; whatever the object keeps behind
   that first pointer stays hidden from the host. */
struct ComUnknown {
    const ComUnknownVtbl* lpVtbl;
};

typedef struct ComClassFactory ComClassFactory;
/* The first three slots repeat those of ComUnknownVtbl in the same order, as COM requires of an
   interface table. That is why a factory obtained as IUnknown can be released through a ComUnknown
   pointer. */
typedef struct ComClassFactoryVtbl {
    HResult(HOST_CALL* QueryInterface)(ComClassFactory* self, const Guid* iid, void** out);
    uint32_t(HOST_CALL* AddRef)(ComClassFactory* self);
    uint32_t(HOST_CALL* Release)(ComClassFactory* self);
    /* A null outer asks for a plain object. With an outer, iid must be IUnknown, which
       CheckAggregation tests from both sides. */
    HResult(HOST_CALL* CreateInstance)(ComClassFactory* self, ComUnknown* outer, const Guid* iid,
                                       void** out);
    HResult(HOST_CALL* LockServer)(ComClassFactory* self, int32_t lock);
} ComClassFactoryVtbl;
struct ComClassFactory {
    const ComClassFactoryVtbl* lpVtbl;
};

/* Filled by GetInfo, which must write these 16 bytes and nothing beyond them; CheckDescription
   expects the values 16, 1, 1 and 3. */
typedef struct PluginInfo {
    uint32_t values[4];
} PluginInfo;

/* Filled by GetDescription. The strings are not released by the host, and asking twice must give
   the same three pointers, so they belong to the module. */
typedef struct PluginDescription {
    const uint16_t* mediaPatterns;
    const uint16_t* picturePatterns;
    const uint16_t* displayName;
    uint8_t firstFlag;
    uint8_t secondFlag;
} PluginDescription;

/* The argument of GetField and SetField for the lyrics field. Both lengths count bytes, not UTF-16
   units, and leave out the terminator. For reading, the caller supplies both buffers and puts
   their capacities in the lengths. */
typedef struct LyricsPair {
    uint16_t* descText;
    uint32_t descLength;
    uint16_t* lyricsText;
    uint32_t lyricsLength;
} LyricsPair;

/* With 32-bit pointers the records have the host's byte layout. */
_Static_assert(sizeof(void*) != 4 || sizeof(LyricsPair) == 16, "LyricsPair is 16 bytes");
/* Three 4-byte pointers put the first flag at offset 12. With 8-byte pointers the condition is
   true from its first half, so nothing is asserted about the offsets there. */
_Static_assert(sizeof(void*) != 4 || (offsetof(PluginDescription, firstFlag) == 12 &&
                                      offsetof(PluginDescription, secondFlag) == 13),
               "the flags follow the three pointers");
_Static_assert(sizeof(PluginInfo) == 16, "PluginInfo is 16 bytes");

typedef struct ComTagPlugin ComTagPlugin;
/* The table has fourteen slots, the first three being those of IUnknown. The reserved slots are
   declared and called like the others: dropping one would shift each later method by a slot, and
   the host would then call the wrong function. */
typedef struct ComTagPluginVtbl {
    HResult(HOST_CALL* QueryInterface)(ComTagPlugin* self, const Guid* iid, void** out);
    uint32_t(HOST_CALL* AddRef)(ComTagPlugin* self);
    uint32_t(HOST_CALL* Release)(ComTagPlugin* self);
    int32_t(HOST_CALL* GetInfo)(ComTagPlugin* self, PluginInfo* info);
    int32_t(HOST_CALL* ReservedA)(ComTagPlugin* self, uint32_t a, uint32_t b);
    int32_t(HOST_CALL* GetDescription)(ComTagPlugin* self, PluginDescription* description);
    int32_t(HOST_CALL* Open)(ComTagPlugin* self, const uint16_t* path);
    int32_t(HOST_CALL* OpenAlternate)(ComTagPlugin* self, const uint16_t* path);
    int32_t(HOST_CALL* Commit)(ComTagPlugin* self);
    int32_t(HOST_CALL* Close)(ComTagPlugin* self);
    /* length goes both ways: the capacity of buffer in bytes on entry, the size of the value on
       return. A null buffer asks for the size alone. The lyrics field departs from this, as its
       buffer is a LyricsPair with lengths of its own. */
    int32_t(HOST_CALL* GetField)(ComTagPlugin* self, uint32_t field, uint32_t* kind, void* buffer,
                                 uint32_t* length);
    /* Under __stdcall the called function removes its arguments from the stack, so the number of
       parameters must agree with the module even for a slot that does no work. */
    int32_t(HOST_CALL* ReservedB)(ComTagPlugin* self, uint32_t a, uint32_t b, uint32_t c,
                                  uint32_t d, uint32_t e, uint32_t f);
    /* length is in bytes. Null data with length 0 is a valid call that empties the field;
       CheckFieldRules uses it to remove the album. */
    int32_t(HOST_CALL* SetField)(ComTagPlugin* self, uint32_t field, uint32_t kind,
                                 const void* data, uint32_t length);
    int32_t(HOST_CALL* ReservedC)(ComTagPlugin* self, uint32_t a, uint32_t b, uint32_t c,
                                  uint32_t d, uint32_t e, uint32_t f);
} ComTagPluginVtbl;
struct ComTagPlugin {
    const ComTagPluginVtbl* lpVtbl;
};

/* The types FindExport's untyped result is cast to before a call. HOST_CALL has to be part of
   them, since calling through a pointer with another convention would unbalance the stack on
   32-bit Windows. */
typedef HResult(HOST_CALL* DllGetClassObjectFunction)(const Guid* clsid, const Guid* iid,
                                                      void** out);
typedef HResult(HOST_CALL* DllCanUnloadNowFunction)(void);
typedef HResult(HOST_CALL* DllRegisterServerFunction)(void);
typedef HResult(HOST_CALL* DllUnregisterServerFunction)(void);

/* Result codes of the plug-in object. */
enum {
    /* The numbers are written out because they cross the binary interface, and they have gaps, so
       none may be left to automatic numbering. The names of several checks quote them, as in
       "gives 10". */
    TagResultOk = 0,
    TagResultNotImplemented = 3,
    TagResultUnsupportedField = 5,
    TagResultNotFound = 8,
    TagResultInvalidData = 9,
    TagResultBufferTooSmall = 10,
    TagResultIoError = 13,
};

enum {
    FieldAlbum = 0,
    FieldTitle = 4,
    FieldDuration = 6,
    FieldLyrics = 11,
    FieldPrivateA = 18,
};

enum {
    DataKindText = 1,
    DataKindInteger = 2,
    DataKindBinary = 6,
};

/* ---- Reporting ---- */

static int passedCount;
/* The two counters run over the whole program; at the end main derives both the exit status and
   the fate of the work copy from this one. */
static int failedCount;

/* Counts and prints one result, then returns ok, so that a caller can skip the steps that depend
   on it: many checks guard a pointer this way before using it. */
static int Check(const char* name, int ok) {
    if (ok) {
        ++passedCount;
        printf("PASS %s\n", name);
    } else {
        ++failedCount;
        printf("FAIL %s\n", name);
    }
    /* The module runs inside this process, so a crash in it ends the host too. Flushing after each
       line keeps the results so far, and the last line printed shows how far the run came. */
    fflush(stdout);
    return ok;
}

/* A check of one integer answer; a failure shows what came back. */
static int CheckValue(const char* name, long long got, long long expected) {
    /* long long holds both the signed result codes and the unsigned counts and lengths without
       changing their value, so one function serves for all of them. */
    if (!Check(name, got == expected)) {
        /* The mask keeps the low 32 bits in the hexadecimal form: a negative result code then
           prints as 0x80004002 and not as 0xffffffff80004002. */
        printf("     got %lld (0x%llx), expected %lld (0x%llx)\n", got,
               (unsigned long long)got & 0xFFFFFFFFull, expected,
               (unsigned long long)expected & 0xFFFFFFFFull);
    }
    return got == expected;
}

/* ---- PluginModule loading ---- */

typedef void (*AnyFunction)(void);

/* The four pointers lead into the loaded module and are valid only until UnloadPluginModule is
   called. They are null after loading and get their values in CheckExports. */
typedef struct PluginModule {
#if defined(_WIN32)
    HMODULE handle;
#else
    void* handle;
#endif
    DllGetClassObjectFunction getClassObject;
    DllCanUnloadNowFunction canUnloadNow;
    DllRegisterServerFunction registerServer;
    DllUnregisterServerFunction unregisterServer;
} PluginModule;

/* Looks up one export and returns null when the module has none of that name. The caller must cast
   the result to the function's real type before calling it. */
static AnyFunction FindExport(const PluginModule* module, const char* name) {
    AnyFunction function = NULL;
#if defined(_WIN32)
    FARPROC address = GetProcAddress(module->handle, name);
    memcpy(&function, &address, sizeof function);
#else
    void* address = dlsym(module->handle, name);
    /* ISO C defines no conversion from an object pointer such as dlsym's result to a function
       pointer, so the address is copied byte by byte. This relies on both kinds of pointer having
       the same size, as they do on POSIX systems. */
    memcpy(&function, &address, sizeof function);
#endif
    return function;
}

static int LoadPluginModule(const char* path, PluginModule* module) {
    /* Clearing the record first leaves the export pointers null until CheckExports looks them up,
       whether or not loading succeeds. */
    memset(module, 0, sizeof *module);
#if defined(_WIN32)
    module->handle = LoadLibraryA(path);
    if (module->handle == NULL) {
        printf("     LoadLibraryA failed with error %lu\n", (unsigned long)GetLastError());
        return 0;
    }
#else
    /* RTLD_NOW resolves the module's symbols at once, so a missing dependency makes the load fail
       here with a message and does not surface later in the middle of a check. RTLD_LOCAL keeps
       the module's symbols from serving other libraries. */
    module->handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (module->handle == NULL) {
        printf("     dlopen: %s\n", dlerror());
        return 0;
    }
#endif
    return 1;
}

/* Each object and factory must have been released before this call: their tables and code lie in
   the module, and a Release afterwards would jump into unmapped memory. */
static void UnloadPluginModule(PluginModule* module) {
#if defined(_WIN32)
    FreeLibrary(module->handle);
#else
    dlclose(module->handle);
#endif
    module->handle = NULL;
}

/* ---- Text and files ---- */

/* Whether a zero-terminated UTF-16 string equals an ASCII string unit for unit. */
static int Utf16EqualsAscii(const uint16_t* text, const char* ascii) {
    if (text == NULL) {
        return 0;
    }
    size_t i = 0;
    /* The loop cannot run past the end of a shorter text: its terminator 0 differs from the ASCII
       character still expected, and the function returns there. */
    for (; ascii[i] != '\0'; ++i) {
        if (text[i] != (uint8_t)ascii[i]) {
            return 0;
        }
    }
    /* Having matched all of ascii is not enough, since text may go on: "*.m4a|*.mov" would match
       the start of a longer pattern list. The terminator must come at the same place. */
    return text[i] == 0;
}

/* Converts a path from the command line to zero-terminated UTF-16; null on failure. */
static uint16_t* PathToUtf16(const char* path) {
#if defined(_WIN32)
    /* The length -1 makes the call include the terminator in its count, so units is at least 1 for
       a valid path, and the arrays below need no extra element. */
    int units = MultiByteToWideChar(CP_ACP, 0, path, -1, NULL, 0);
    if (units <= 0) {
        return NULL;
    }
    wchar_t* wide = malloc((size_t)units * sizeof *wide);
    uint16_t* result = malloc((size_t)units * sizeof *result);
    /* Either allocation may have failed while the other succeeded. Both pointers can be freed
       regardless, because free accepts null. */
    if (wide == NULL || result == NULL ||
        MultiByteToWideChar(CP_ACP, 0, path, -1, wide, units) != units) {
        free(wide);
        free(result);
        return NULL;
    }
    /* wchar_t has 16 bits on Windows, so each unit is copied unchanged and surrogate pairs stay
       intact. */
    for (int i = 0; i < units; ++i) {
        result[i] = (uint16_t)wide[i];
    }
    free(wide);
    return result;
#else
    /* UTF-8 to UTF-16; at most one unit per input byte plus the terminator. */
    size_t size = strlen(path);
    uint16_t* result = malloc((size + 1) * sizeof *result);
    if (result == NULL) {
        return NULL;
    }
    size_t out = 0;
    const unsigned char* in = (const unsigned char*)path;
    size_t pos = 0;
    while (pos < size) {
        unsigned lead = in[pos];
        /* The number of bytes that follow is read from the lead byte: 0x41 has none, 0xC3 has one,
           0xE2 has two and 0xF0 has three. */
        size_t extra = lead < 0x80 ? 0 : lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : 1;
        /* A sequence cut off by the end of the string is refused before its bytes are read. With
           0xC3 as the last byte, extra is 1 while size - pos - 1 is 0, and the result is null. */
        if (extra > size - pos - 1) {
            free(result);
            return NULL;
        }
        /* The shift leaves just the payload bits of the lead byte: 0x1F for one following byte,
           0x0F for two, 0x07 for three. For C3 A9, 0xC3 & 0x1F is 3, and the loop makes (3 << 6) |
           0x29 = 0xE9, the letter é. */
        uint32_t code = extra == 0 ? lead : lead & (0x3Fu >> extra);
        for (size_t k = 1; k <= extra; ++k) {
            code = (code << 6) | (in[pos + k] & 0x3Fu);
        }
        pos += extra + 1;
        /* Code points beyond the basic plane need two units. For U+1F3B5 the remainder is 0xF3B5;
           its upper part 0x3C gives 0xD83C and its lower ten bits 0x3B5 give 0xDFB5. */
        if (code >= 0x10000) {
            code -= 0x10000;
            result[out++] = (uint16_t)(0xD800 + (code >> 10));
            result[out++] = (uint16_t)(0xDC00 + (code & 0x3FF));
        } else {
            result[out++] = (uint16_t)code;
        }
    }
    result[out] = 0;
    return result;
#endif
}

/* A heap buffer with its size. Whoever has ReadWholeFile fill it frees data afterwards. */
typedef struct Bytes {
    unsigned char* data;
    size_t size;
} Bytes;

/* Reads to the end without asking for the file size beforehand. The record is set to null and 0
   first, so a caller may free data even when the file could not be opened. On a later failure it
   holds what was read up to then, and the caller owns that too. */
static int ReadWholeFile(const char* path, Bytes* bytes) {
    bytes->data = NULL;
    bytes->size = 0;
    FILE* file = fopen(path, "rb");
    if (file == NULL) {
        return 0;
    }
    size_t capacity = 0;
    int ok = 1;
    for (;;) {
        /* Growing before the read guarantees that fread is asked for at least one byte; a request
           for none would return 0 and look like the end of the file. A file of 100000 bytes fills
           the first 65536, then the buffer doubles to 131072 and takes the remaining 34464. */
        if (bytes->size == capacity) {
            size_t grown = capacity == 0 ? 65536 : capacity * 2;
            /* The result goes to a separate variable because realloc leaves the old block
               allocated when it fails; bytes->data still points to it, so it can be freed. */
            unsigned char* data = realloc(bytes->data, grown);
            if (data == NULL) {
                ok = 0;
                break;
            }
            bytes->data = data;
            capacity = grown;
        }
        size_t got = fread(bytes->data + bytes->size, 1, capacity - bytes->size, file);
        bytes->size += got;
        /* A short read is not taken as the end, since the next round simply asks again. Only a
           read of no bytes ends the loop, and ferror then tells a read error from a true end of
           file. */
        if (got == 0) {
            ok = !ferror(file);
            break;
        }
    }
    fclose(file);
    return ok;
}

static int WriteWholeFile(const char* path, const Bytes* bytes) {
    FILE* file = fopen(path, "wb");
    if (file == NULL) {
        return 0;
    }
    int ok = fwrite(bytes->data, 1, bytes->size, file) == bytes->size;
    /* fclose stands first so that the file is closed even after a short write. Its own result
       counts as well, because buffered bytes may reach the disk only then, and a full disk would
       show up here. */
    return fclose(file) == 0 && ok;
}

static int SameBytes(const Bytes* a, const Bytes* b) {
    /* The size test comes before memcmp, which must not be given a null pointer even for a length
       of 0. */
    return a->size == b->size && (a->size == 0 || memcmp(a->data, b->data, a->size) == 0);
}

/* Whether the file at path still holds exactly the given bytes. */
static int FileHolds(const char* path, const Bytes* expected) {
    Bytes now;
    /* A file that cannot be read counts as different. The buffer is freed on either path, as
       ReadWholeFile leaves data null or pointing to an owned block. */
    int same = ReadWholeFile(path, &now) && SameBytes(&now, expected);
    free(now.data);
    return same;
}

/* ---- A minimal controlling unknown for aggregation ---- */

typedef struct OuterUnknown {
    /* base has to stay the first member: the module is handed its address, and the functions below
       cast that address back to OuterUnknown to reach the count. */
    ComUnknown base;
    uint32_t refCount;
} OuterUnknown;

static HResult HOST_CALL OuterQueryInterface(ComUnknown* self, const Guid* iid, void** out) {
    /* This outer object answers for IUnknown alone and returns itself, which is how
       CheckAggregation recognises that a query on ITagPlugin was passed on to it. The reference it
       hands out is counted, as COM requires. */
    if (memcmp(iid, &iidUnknown, sizeof *iid) == 0) {
        *out = self;
        self->lpVtbl->AddRef(self);
        return HResultOk;
    }
    *out = NULL;
    return HResultNoInterface;
}

static uint32_t HOST_CALL OuterAddRef(ComUnknown* self) {
    return ++((OuterUnknown*)self)->refCount;
}

static uint32_t HOST_CALL OuterRelease(ComUnknown* self) {
    /* Reaching 0 frees nothing, because the object is a local variable of CheckAggregation; the
       count serves purely as a record of the calls the module makes. */
    return --((OuterUnknown*)self)->refCount;
}

static const ComUnknownVtbl outerVtbl = {OuterQueryInterface, OuterAddRef, OuterRelease};

/* ---- Checks ---- */

static void* const sentinel = (void*)(uintptr_t)0x5A5A5A50u;

static int CanUnloadIs(const PluginModule* module, const char* name, HResult expected) {
    /* canUnloadNow answers HResultOk when nothing keeps the module loaded and HResultFalse when
       something does; both are success codes, so the exact value has to be compared. */
    return CheckValue(name, module->canUnloadNow(), expected);
}

/* Fills the four pointers of the module record. It has to run before anything else touches the
   module, and RunChecks stops when it returns 0, because the later checks call through these
   pointers without testing them. */
static int CheckExports(PluginModule* module) {
    module->getClassObject = (DllGetClassObjectFunction)FindExport(module, "DllGetClassObject");
    module->canUnloadNow = (DllCanUnloadNowFunction)FindExport(module, "DllCanUnloadNow");
    module->registerServer = (DllRegisterServerFunction)FindExport(module, "DllRegisterServer");
    module->unregisterServer =
        (DllUnregisterServerFunction)FindExport(module, "DllUnregisterServer");
    int ok = Check("export DllGetClassObject found", module->getClassObject != NULL);
    /* The results are joined with &= and not &&, so the remaining exports are still looked up and
       reported after one is missing. */
    ok &= Check("export DllCanUnloadNow found", module->canUnloadNow != NULL);
    ok &= Check("export DllRegisterServer found", module->registerServer != NULL);
    ok &= Check("export DllUnregisterServer found", module->unregisterServer != NULL);
    return ok;
}

/* Each refusal is tried with out preset to the sentinel, an address that is neither null nor a
   real object. This separates "left alone" from "set to null": the export must leave the pointer
   as it was, while a refused QueryInterface or a refused plain CreateInstance must store null. */
static void CheckGetClassObject(const PluginModule* module) {
    void* out = sentinel;
    HResult hr = module->getClassObject(&clsidTagPlugin, &iidTagPlugin, &out);
    CheckValue("DllGetClassObject(class, ITagPlugin) gives E_NOINTERFACE", hr, HResultNoInterface);
    Check("DllGetClassObject(class, ITagPlugin) leaves the out-pointer", out == sentinel);

    out = sentinel;
    hr = module->getClassObject(&guidUnknownToModule, &iidClassFactory, &out);
    CheckValue("DllGetClassObject(other class, IClassFactory) gives CLASS_E_CLASSNOTAVAILABLE", hr,
               HResultClassNotAvailable);
    Check("DllGetClassObject(other class, IClassFactory) leaves the out-pointer", out == sentinel);

    out = sentinel;
    /* Class and interface are both wrong here, so the answer shows the order of the tests: the
       interface is judged before the class. With the factory interface and the same wrong class,
       the call above gets the class error. */
    hr = module->getClassObject(&guidUnknownToModule, &iidTagPlugin, &out);
    CheckValue("DllGetClassObject(other class, ITagPlugin) gives E_NOINTERFACE first", hr,
               HResultNoInterface);
    Check("DllGetClassObject(other class, ITagPlugin) leaves the out-pointer", out == sentinel);

    out = sentinel;
    hr = module->getClassObject(&clsidTagPlugin, &iidUnknown, &out);
    CheckValue("DllGetClassObject(class, IUnknown) gives S_OK", hr, HResultOk);
    /* The pointer is used only if the call succeeded and really stored something; a module that
       returns success without writing would otherwise make the host call through the sentinel. */
    if (Check("DllGetClassObject(class, IUnknown) gives a factory",
              hr == 0 && out != sentinel && out != NULL)) {
        ComUnknown* unknown = out;
        CheckValue("factory from IUnknown: Release of the only reference gives 0",
                   unknown->lpVtbl->Release(unknown), 0);
    }
}

/* Returns a factory carrying one reference that the caller must release, or null after printing
   the code. It records no check itself, so RunChecks reports the outcome. */
static ComClassFactory* GetFactory(const PluginModule* module) {
    void* out = sentinel;
    HResult hr = module->getClassObject(&clsidTagPlugin, &iidClassFactory, &out);
    if (hr != HResultOk || out == NULL || out == sentinel) {
        printf("     DllGetClassObject(class, IClassFactory) gave 0x%08lx\n",
               (unsigned long)(uint32_t)hr);
        return NULL;
    }
    return out;
}

/* Expects to be given the sole reference to the factory: the exact counts 2 and 1 hold only from a
   start of 1, and each step returns to it. */
static void CheckFactoryCounts(ComClassFactory* factory) {
    CheckValue("factory AddRef gives 2", factory->lpVtbl->AddRef(factory), 2);
    CheckValue("factory Release gives 1", factory->lpVtbl->Release(factory), 1);

    static const struct {
        const char* name;
        const Guid* iid;
    } answered[] = {{"factory QueryInterface(IUnknown)", &iidUnknown},
                    {"factory QueryInterface(IClassFactory)", &iidClassFactory}};
    char name[160];
    for (size_t i = 0; i < sizeof answered / sizeof answered[0]; ++i) {
        void* out = sentinel;
        HResult hr = factory->lpVtbl->QueryInterface(factory, answered[i].iid, &out);
        snprintf(name, sizeof name, "%s gives S_OK and the factory", answered[i].name);
        Check(name, hr == HResultOk && out == factory);
        snprintf(name, sizeof name, "%s raised the count to 2", answered[i].name);
        /* This Release gives back the reference from the query and at the same time measures it.
           An answer of 1 means the count had gone from 1 to 2; had the query not counted, the
           answer would be 0 and the factory would be gone. */
        CheckValue(name, factory->lpVtbl->Release(factory), 1);
    }

    void* out = sentinel;
    HResult hr = factory->lpVtbl->QueryInterface(factory, &iidTagPlugin, &out);
    CheckValue("factory QueryInterface(ITagPlugin) gives E_NOINTERFACE", hr, HResultNoInterface);
    /* A refused query hands out no reference, so there is nothing to release on this path. */
    Check("factory QueryInterface(ITagPlugin) stores null", out == NULL);
}

/* Returns an object with one reference owned by the caller and no file opened yet, or null after
   printing the code. */
static ComTagPlugin* CreatePlugin(ComClassFactory* factory) {
    void* out = NULL;
    HResult hr = factory->lpVtbl->CreateInstance(factory, NULL, &iidTagPlugin, &out);
    if (hr != HResultOk || out == NULL) {
        printf("     CreateInstance(ITagPlugin) gave 0x%08lx\n", (unsigned long)(uint32_t)hr);
        return NULL;
    }
    return out;
}

static void CheckPlainInstance(const PluginModule* module, ComClassFactory* factory) {
    ComTagPlugin* plugin = CreatePlugin(factory);
    if (!Check("CreateInstance(no outer, ITagPlugin) gives an object", plugin != NULL)) {
        return;
    }
    /* A live object has to hold the module in memory. The factory does not: RunChecks expects S_OK
       while it holds nothing but a factory. */
    CanUnloadIs(module, "DllCanUnloadNow with an object gives S_FALSE", HResultFalse);
    CheckValue("object AddRef gives 2", plugin->lpVtbl->AddRef(plugin), 2);
    CheckValue("object Release gives 1", plugin->lpVtbl->Release(plugin), 1);

    void* out = sentinel;
    HResult hr = plugin->lpVtbl->QueryInterface(plugin, &iidUnknown, &out);
    ComUnknown* inner = out;
    if (Check("object QueryInterface(IUnknown) gives S_OK",
              hr == HResultOk && inner != NULL && out != sentinel)) {
        /* The object's IUnknown is a separate table at another address. Aggregation depends on
           this, because the inner unknown must keep its own count while ITagPlugin forwards to the
           outer object. */
        Check("object's IUnknown is a table of its own", (void*)inner != (void*)plugin);
        out = sentinel;
        hr = inner->lpVtbl->QueryInterface(inner, &iidTagPlugin, &out);
        Check("inner QueryInterface(ITagPlugin) gives the same interface",
              hr == HResultOk && out == plugin);
        /* Without an outer object both interfaces share one count. It stands at 1, the two queries
           raise it to 2 and 3, this Release answers 2 and the one on the inner pointer answers 1,
           leaving the reference from CreatePlugin. */
        CheckValue("two references taken through QueryInterface: Release gives 2",
                   plugin->lpVtbl->Release(plugin), 2);
        CheckValue("Release of the inner reference gives 1", inner->lpVtbl->Release(inner), 1);
    }

    out = sentinel;
    hr = plugin->lpVtbl->QueryInterface(plugin, &guidUnknownToModule, &out);
    CheckValue("object QueryInterface(other) gives E_NOINTERFACE", hr, HResultNoInterface);
    Check("object QueryInterface(other) stores null", out == NULL);

    CheckValue("object Release of the last reference gives 0", plugin->lpVtbl->Release(plugin), 0);
    CanUnloadIs(module, "DllCanUnloadNow after the object is gone gives S_OK", HResultOk);

    out = sentinel;
    hr = factory->lpVtbl->CreateInstance(factory, NULL, &guidUnknownToModule, &out);
    CheckValue("CreateInstance(no outer, other) gives E_NOINTERFACE", hr, HResultNoInterface);
    Check("CreateInstance(no outer, other) stores null", out == NULL);
    /* The object refused a moment ago must not stay behind in the module's count of live objects,
       or the module could never be unloaded. */
    CanUnloadIs(module, "DllCanUnloadNow after the refused instance gives S_OK", HResultOk);
}

/* Set by --no-calls-into-outer: a build whose module checks the C++ dynamic type of every object
 * it calls cannot be handed a controlling unknown written in C. */
static int skipCallsIntoOuter;

static void CheckAggregation(const PluginModule* module, ComClassFactory* factory) {
    /* The count starts at 1 for this function's own reference. The object lives on the stack, so
       the aggregated object has to be gone before the function returns. */
    OuterUnknown outer = {{&outerVtbl}, 1};
    void* out = sentinel;
    HResult hr = factory->lpVtbl->CreateInstance(factory, &outer.base, &iidTagPlugin, &out);
    CheckValue("CreateInstance(outer, ITagPlugin) gives CLASS_E_NOAGGREGATION", hr,
               HResultNoAggregation);
    Check("CreateInstance(outer, ITagPlugin) leaves the out-pointer", out == sentinel);
    CheckValue("refused aggregation leaves the outer count", outer.refCount, 1);
    CanUnloadIs(module, "DllCanUnloadNow after refused aggregation gives S_OK", HResultOk);

    out = sentinel;
    /* Asking for IUnknown is the one permitted form with an outer object. It yields the inner
       unknown, which does not forward to the outer one and through which alone the aggregated
       object can be destroyed. */
    hr = factory->lpVtbl->CreateInstance(factory, &outer.base, &iidUnknown, &out);
    ComUnknown* inner = out;
    if (!Check("CreateInstance(outer, IUnknown) gives the inner unknown",
               hr == HResultOk && inner != NULL && out != sentinel && inner != &outer.base)) {
        return;
    }
    /* The inner object may not hold a reference to its outer: the outer normally owns the inner,
       and a reference back would keep both alive for ever. */
    CheckValue("creation leaves the outer count", outer.refCount, 1);
    CheckValue("inner AddRef gives 2", inner->lpVtbl->AddRef(inner), 2);
    CheckValue("inner Release gives 1", inner->lpVtbl->Release(inner), 1);

    /* Up to here the outer's functions have not been needed. A query for ITagPlugin would count on
       the outer object, so this path ends by releasing the inner unknown, whose count is its own. */
    if (skipCallsIntoOuter) {
        printf("SKIP calls through ITagPlugin into the outer unknown\n");
        CheckValue("inner count stayed 1: its Release gives 0", inner->lpVtbl->Release(inner), 0);
        return;
    }
    out = sentinel;
    hr = inner->lpVtbl->QueryInterface(inner, &iidTagPlugin, &out);
    ComTagPlugin* plugin = out;
    if (Check("inner QueryInterface(ITagPlugin) gives S_OK",
              hr == HResultOk && plugin != NULL && out != sentinel)) {
        /* ITagPlugin belongs to the outer object's identity, so its references are counted there.
           From here outer.refCount runs 1, 2 after this query, 3 after AddRef, 4 after the query
           for IUnknown, and back through 3 and 2 to 1. */
        CheckValue("QueryInterface through the inner unknown raised the outer count",
                   outer.refCount, 2);
        CheckValue("ITagPlugin AddRef answers the outer count", plugin->lpVtbl->AddRef(plugin), 3);
        CheckValue("ITagPlugin AddRef raised the outer count", outer.refCount, 3);
        out = sentinel;
        hr = plugin->lpVtbl->QueryInterface(plugin, &iidUnknown, &out);
        Check("ITagPlugin QueryInterface(IUnknown) reaches the outer unknown",
              hr == HResultOk && out == &outer.base);
        CheckValue("the outer answered and counted", outer.refCount, 4);
        /* Gives back the reference that the query for IUnknown took on the outer object, so that
           the next Release answers 2. */
        outer.base.lpVtbl->Release(&outer.base);
        CheckValue("ITagPlugin Release answers the outer count", plugin->lpVtbl->Release(plugin),
                   2);
        plugin->lpVtbl->Release(plugin);
        CheckValue("ITagPlugin Release lowered the outer count", outer.refCount, 1);
    }
    /* The references taken through ITagPlugin never touched the inner count, so this one Release
       destroys the object. It has to come after the last use of plugin, which points into the same
       object. */
    CheckValue("inner count stayed 1: its Release gives 0", inner->lpVtbl->Release(inner), 0);
    CanUnloadIs(module, "DllCanUnloadNow after the aggregated object gives S_OK", HResultOk);
}

static void CheckLockServer(const PluginModule* module, ComClassFactory* factory) {
    CheckValue("LockServer(TRUE) gives S_OK", factory->lpVtbl->LockServer(factory, 1), HResultOk);
    CanUnloadIs(module, "DllCanUnloadNow while locked gives S_FALSE", HResultFalse);
    /* A factory is fetched and released while the lock is held, to show that the lock belongs to
       the module and does not end with a factory's reference. */
    ComClassFactory* second = GetFactory(module);
    if (second != NULL) {
        second->lpVtbl->Release(second);
        CanUnloadIs(module, "DllCanUnloadNow while locked, factory released, gives S_FALSE",
                    HResultFalse);
    }
    /* LockServer counts, so the FALSE call pairs with the TRUE call above; without it the S_OK
       expected here and in the final unload check could not come back. */
    CheckValue("LockServer(FALSE) gives S_OK", factory->lpVtbl->LockServer(factory, 0), HResultOk);
    CanUnloadIs(module, "DllCanUnloadNow after unlocking gives S_OK", HResultOk);
}

/* Whether bytes [from, size) of a record buffer still hold the fill byte. */
static int Untouched(const unsigned char* bytes, size_t from, size_t size) {
    for (size_t i = from; i < size; ++i) {
        /* The caller must have filled the buffer with 0xCC beforehand. An empty range, with from
           equal to size, counts as untouched. */
        if (bytes[i] != 0xCC) {
            return 0;
        }
    }
    return 1;
}

static void CheckDescription(ComTagPlugin* plugin) {
    /* The record shares its start with a larger byte array, so a module that writes too much lands
       in the spare 48 bytes, where Untouched finds it, and does not damage other variables. */
    union {
        PluginInfo info;
        unsigned char bytes[64];
    } info;
    memset(&info, 0xCC, sizeof info);
    CheckValue("GetInfo gives 0", plugin->lpVtbl->GetInfo(plugin, &info.info), TagResultOk);
    Check("GetInfo writes 16, 1, 1, 3", info.info.values[0] == 16 && info.info.values[1] == 1 &&
                                            info.info.values[2] == 1 && info.info.values[3] == 3);
    Check("GetInfo writes nothing past 16 bytes", Untouched(info.bytes, 16, sizeof info.bytes));

    union {
        PluginDescription description;
        unsigned char bytes[64];
    } first, second;
    memset(&first, 0xCC, sizeof first);
    memset(&second, 0xCC, sizeof second);
    CheckValue("GetDescription gives 0", plugin->lpVtbl->GetDescription(plugin, &first.description),
               TagResultOk);
    plugin->lpVtbl->GetDescription(plugin, &second.description);
    const PluginDescription* d = &first.description;
    Check("media patterns are \"*.m4a|*.mov|*.mp4\"",
          Utf16EqualsAscii(d->mediaPatterns, "*.m4a|*.mov|*.mp4"));
    Check("picture patterns are \"*.bmp|*.jpg|*.png\"",
          Utf16EqualsAscii(d->picturePatterns, "*.bmp|*.jpg|*.png"));
    Check("display name is \"Marlune Plugin\"", Utf16EqualsAscii(d->displayName, "Marlune Plugin"));
    CheckValue("first flag is 0", d->firstFlag, 0);
    CheckValue("second flag is 1", d->secondFlag, 1);
    /* The check begins right after the second flag and so includes the padding at the end of the
       record. With 4-byte pointers it starts at byte 14, with 8-byte pointers at byte 26. */
    Check("description writes nothing past the second flag",
          Untouched(first.bytes, offsetof(PluginDescription, secondFlag) + 1, sizeof first.bytes));
    Check("GetDescription twice gives the same three pointers",
          second.description.mediaPatterns == d->mediaPatterns &&
              second.description.picturePatterns == d->picturePatterns &&
              second.description.displayName == d->displayName);

    CheckValue("ReservedA gives 0", plugin->lpVtbl->ReservedA(plugin, 7, 0xFFFFFFFFu), TagResultOk);
    /* The arguments are arbitrary, and the reserved slots differ in what they answer: the first
       returns success, while this one and the last say that they are not implemented. */
    CheckValue("ReservedB gives 3", plugin->lpVtbl->ReservedB(plugin, 1, 2, 3, 4, 5, 6),
               TagResultNotImplemented);
    CheckValue("ReservedC gives 3",
               plugin->lpVtbl->ReservedC(plugin, 0, 0xFFFFFFFFu, 0, 0, 0, 0x80000000u),
               TagResultNotImplemented);
}

/* Expects an object that has not opened a file. A known field then answers "not found", but an
   unknown one is still "unsupported", which shows that the field number is tested before the open
   file. */
static void CheckWithoutFile(ComTagPlugin* plugin) {
    static const struct {
        const char* name;
        uint32_t field;
        int32_t expected;
    } reads[] = {
        {"no file: GetField(title) gives 8", FieldTitle, TagResultNotFound},
        {"no file: GetField(duration) gives 8", FieldDuration, TagResultNotFound},
        {"no file: GetField(2) gives 5", 2, TagResultUnsupportedField},
        {"no file: GetField(23) gives 5", 23, TagResultUnsupportedField},
    };
    for (size_t i = 0; i < sizeof reads / sizeof reads[0]; ++i) {
        uint32_t kind = 0;
        uint32_t length = 16;
        unsigned char buffer[16];
        CheckValue(reads[i].name,
                   plugin->lpVtbl->GetField(plugin, reads[i].field, &kind, buffer, &length),
                   reads[i].expected);
    }
    static const uint16_t text[] = u"x";
    /* The length 2 is one UTF-16 unit without its terminator. The value is valid, so the refusal
       comes from the missing file alone. */
    CheckValue("no file: SetField(title) gives 8",
               plugin->lpVtbl->SetField(plugin, FieldTitle, DataKindText, text, 2),
               TagResultNotFound);
    /* With no file there is nothing to write, and both calls count this as success, so a host may
       close without knowing whether an open worked. */
    CheckValue("no file: Commit gives 0", plugin->lpVtbl->Commit(plugin), TagResultOk);
    CheckValue("no file: Close gives 0", plugin->lpVtbl->Close(plugin), TagResultOk);
}

/* Runs the three ways of reading a number in turn: no buffer, a buffer that is too small and one
   with room to spare. The needed size of 8 bytes is reported in each case. */
static void CheckDuration(ComTagPlugin* plugin) {
    uint32_t kind = 0;
    uint32_t length = 0;
    int32_t result = plugin->lpVtbl->GetField(plugin, FieldDuration, &kind, NULL, &length);
    CheckValue("GetField(duration) with no buffer gives 0", result, TagResultOk);
    Check("GetField(duration) with no buffer gives kind 2 and length 8",
          kind == DataKindInteger && length == 8);

    unsigned char small[4] = {0xCC, 0xCC, 0xCC, 0xCC};
    /* length has to be set again before each call, because the previous one overwrote it with the
       size of the value. */
    length = sizeof small;
    result = plugin->lpVtbl->GetField(plugin, FieldDuration, &kind, small, &length);
    CheckValue("GetField(duration) into 4 bytes gives 10", result, TagResultBufferTooSmall);
    CheckValue("GetField(duration) into 4 bytes asks for 8", length, 8);
    Check("GetField(duration) into 4 bytes leaves the buffer", Untouched(small, 0, sizeof small));

    union {
        int64_t value;
        unsigned char bytes[16];
    } duration;
    memset(&duration, 0xCC, sizeof duration);
    /* kind is cleared so that the value left by the earlier calls cannot make the check below
       pass. */
    kind = 0;
    length = sizeof duration;
    result = plugin->lpVtbl->GetField(plugin, FieldDuration, &kind, &duration, &length);
    CheckValue("GetField(duration) gives 0", result, TagResultOk);
    CheckValue("GetField(duration) kind is 2", kind, DataKindInteger);
    CheckValue("GetField(duration) length is 8", length, 8);
    if (!Check("duration is positive", duration.value > 0)) {
        printf("     duration %lld\n", (long long)duration.value);
    }
    Check("GetField(duration) writes only 8 bytes", Untouched(duration.bytes, 8, 16));
}

static int OpenPlugin(ComTagPlugin* plugin, const uint16_t* path, const char* name) {
    return CheckValue(name, plugin->lpVtbl->Open(plugin, path), TagResultOk);
}

/* Reads a text field and compares it with the expected UTF-16 units. */
static void CheckTextField(ComTagPlugin* plugin, uint32_t field, const uint16_t* expected,
                           uint32_t expectedBytes, const char* name) {
    char line[200];
    uint32_t kind = 0;
    uint32_t length = 0;
    int32_t result = plugin->lpVtbl->GetField(plugin, field, &kind, NULL, &length);
    /* The three reads go from cheap to full, and a wrong size ends the function before
       expectedBytes is relied on for the buffer comparisons. */
    snprintf(line, sizeof line, "%s: size query gives 0, kind 1 and the byte length", name);
    if (!Check(line, result == TagResultOk && kind == DataKindText && length == expectedBytes)) {
        printf("     result %d kind %u length %u, expected length %u\n", (int)result,
               (unsigned)kind, (unsigned)length, (unsigned)expectedBytes);
        return;
    }
    unsigned char buffer[256];
    memset(buffer, 0xCC, sizeof buffer);
    /* expectedBytes must lie between 1 and 256: with 0 this subtraction would wrap to 0xFFFFFFFF,
       and a longer text would not fit the buffer. For the committed title, 23 units or 46 bytes,
       the call offers 45. */
    length = expectedBytes - 1;
    result = plugin->lpVtbl->GetField(plugin, field, &kind, buffer, &length);
    snprintf(line, sizeof line, "%s: one byte short gives 10, the length and no copy", name);
    Check(line, result == TagResultBufferTooSmall && length == expectedBytes &&
                    Untouched(buffer, 0, sizeof buffer));

    length = sizeof buffer;
    result = plugin->lpVtbl->GetField(plugin, field, &kind, buffer, &length);
    snprintf(line, sizeof line, "%s: read gives the text", name);
    /* The bytes behind the text must still hold the fill, so the module copies no terminator; a
       host that wants one has to add it. */
    Check(line, result == TagResultOk && length == expectedBytes &&
                    memcmp(buffer, expected, expectedBytes) == 0 &&
                    Untouched(buffer, expectedBytes, sizeof buffer));
}

/* A title with a letter outside ASCII and one outside the basic plane. */
static const uint16_t committedTitle[] = u"Independent host \u00e9t\u00e9 \U0001F3B5";
/* Eleven units, so 22 bytes; the lyrics below are 24 units or 48 bytes. Both must stay within the
   64 units of the buffers in CheckLyricsRead. */
static const uint16_t descText[] = u"Sleeve note";
static const uint16_t lyricsText[] = u"First line\nSecond line \u266A";
/* The byte length of a string array without its terminator: u"Sleeve note" takes 24 bytes, less
   one unit of 2, giving 22. The argument has to be an array, as a pointer would yield the size of
   the pointer. */
#define TextBytes(text) ((uint32_t)(sizeof(text) - sizeof(text)[0]))

static void CheckLyricsSizeQuery(ComTagPlugin* plugin, uint32_t descBytes, uint32_t lyricsBytes,
                                 const char* name) {
    /* The lengths start at 0xCCCC so that an expected 0 must really have been written. The null
       pointers make this a size query, which for lyrics answers "buffer too small" even for 0/0,
       unlike a text field, whose size query succeeds. */
    LyricsPair pair = {NULL, 0xCCCCu, NULL, 0xCCCCu};
    uint32_t kind = 0;
    uint32_t length = sizeof pair;
    int32_t result = plugin->lpVtbl->GetField(plugin, FieldLyrics, &kind, &pair, &length);
    Check(name, result == TagResultBufferTooSmall && kind == DataKindText &&
                    pair.descLength == descBytes && pair.lyricsLength == lyricsBytes &&
                    length == sizeof pair && pair.descText == NULL && pair.lyricsText == NULL);
    if (pair.descLength != descBytes || pair.lyricsLength != lyricsBytes) {
        printf("     result %d lengths %u/%u, expected %u/%u\n", (int)result,
               (unsigned)pair.descLength, (unsigned)pair.lyricsLength, (unsigned)descBytes,
               (unsigned)lyricsBytes);
    }
}

static void CheckLyricsRead(ComTagPlugin* plugin, const char* name) {
    uint16_t descBuffer[64];
    uint16_t lyricsBuffer[64];
    memset(descBuffer, 0xCC, sizeof descBuffer);
    memset(lyricsBuffer, 0xCC, sizeof lyricsBuffer);
    /* Each half offers 128 bytes, more than either text needs. */
    LyricsPair pair = {descBuffer, sizeof descBuffer, lyricsBuffer, sizeof lyricsBuffer};
    uint32_t kind = 0;
    uint32_t length = sizeof pair;
    int32_t result = plugin->lpVtbl->GetField(plugin, FieldLyrics, &kind, &pair, &length);
    char line[200];
    snprintf(line, sizeof line, "%s: both halves read back", name);
    Check(line, result == TagResultOk && kind == DataKindText &&
                    memcmp(descBuffer, descText, TextBytes(descText)) == 0 &&
                    memcmp(lyricsBuffer, lyricsText, TextBytes(lyricsText)) == 0);
    snprintf(line, sizeof line, "%s: copied halves keep the lengths given", name);
    /* A successful read leaves the capacities in place and does not replace them with the text
       lengths, as other fields do. A caller that needs the true lengths has to get them from a
       size query first. */
    Check(line, pair.descLength == sizeof descBuffer && pair.lyricsLength == sizeof lyricsBuffer &&
                    length == sizeof pair);
}

static void CheckLyricsRefusals(ComTagPlugin* plugin) {
    LyricsPair pair;
    memset(&pair, 0xCC, sizeof pair);
    LyricsPair before = pair;
    uint32_t kind = 0;
    /* Eight bytes are less than a LyricsPair with either pointer size, 16 or 32. The module must
       refuse before it touches the record, because the caller may not have provided all of it. */
    uint32_t length = 8;
    int32_t result = plugin->lpVtbl->GetField(plugin, FieldLyrics, &kind, &pair, &length);
    Check("GetField(lyrics) with length 8 gives 10 and writes neither pair nor length",
          result == TagResultBufferTooSmall && length == 8 &&
              memcmp(&pair, &before, sizeof pair) == 0);
    LyricsPair set = {NULL, 0, NULL, 0};
    /* 15 is one byte less than the smallest layout of the pair. The second call has the right
       length but no record, so length and pointer are each shown to be tested. */
    CheckValue("SetField(lyrics) with length 15 gives 9",
               plugin->lpVtbl->SetField(plugin, FieldLyrics, DataKindText, &set, 15),
               TagResultInvalidData);
    CheckValue("SetField(lyrics) without a pair gives 9",
               plugin->lpVtbl->SetField(plugin, FieldLyrics, DataKindText, NULL, sizeof set),
               TagResultInvalidData);
}

/* Creates an object and opens the file in it; the caller releases the result. A null return has
   already been recorded as a failed check. Using a new object means that what is read afterwards
   comes from the file and not from values an earlier object kept. */
static ComTagPlugin* OpenFresh(ComClassFactory* factory, const uint16_t* path, const char* name) {
    ComTagPlugin* plugin = CreatePlugin(factory);
    if (plugin == NULL) {
        Check(name, 0);
        return NULL;
    }
    if (!OpenPlugin(plugin, path, name)) {
        plugin->lpVtbl->Release(plugin);
        return NULL;
    }
    return plugin;
}

static void CheckFileRoundTrips(ComClassFactory* factory, const uint16_t* path,
                                const char* workPath) {
    ComTagPlugin* plugin = CreatePlugin(factory);
    if (plugin == NULL) {
        return;
    }
    static const uint16_t missing[] = u"/nonexistent-directory/none.m4a";
    /* The same object goes on to open the real file below, so a failed Open must leave it usable. */
    CheckValue("Open on a missing file gives 13", plugin->lpVtbl->Open(plugin, missing),
               TagResultIoError);
    uint32_t kind = 0;
    uint32_t length = 0;
    CheckValue("after a failed Open: GetField(title) gives 8",
               plugin->lpVtbl->GetField(plugin, FieldTitle, &kind, NULL, &length),
               TagResultNotFound);

    Bytes original;
    /* The bytes are saved before the module opens the file, as the reference for the two
       comparisons around Commit. */
    if (!Check("work copy readable", ReadWholeFile(workPath, &original))) {
        plugin->lpVtbl->Release(plugin);
        return;
    }
    if (OpenPlugin(plugin, path, "Open on the media copy gives 0")) {
        /* With no change pending, Commit must succeed without rewriting; the comparison of the
           whole file would reveal even a different layout of the same tags. */
        CheckValue("Commit right after Open gives 0", plugin->lpVtbl->Commit(plugin), TagResultOk);
        Check("Commit right after Open leaves the file", FileHolds(workPath, &original));
        CheckDuration(plugin);
        CheckLyricsSizeQuery(plugin, 0, 0,
                             "lyrics size query on a file without lyrics gives 10 and 0/0");
        CheckLyricsRefusals(plugin);
        CheckValue("SetField(title) gives 0",
                   plugin->lpVtbl->SetField(plugin, FieldTitle, DataKindText, committedTitle,
                                            TextBytes(committedTitle)),
                   TagResultOk);
        CheckValue("Commit after SetField gives 0", plugin->lpVtbl->Commit(plugin), TagResultOk);
        Check("Commit changed the file", !FileHolds(workPath, &original));
    }
    CheckValue("Close gives 0", plugin->lpVtbl->Close(plugin), TagResultOk);
    CheckValue("Release after Close gives 0", plugin->lpVtbl->Release(plugin), 0);
    free(original.data);

    plugin = OpenFresh(factory, path, "reopen with a new object gives 0");
    if (plugin == NULL) {
        return;
    }
    CheckTextField(plugin, FieldTitle, committedTitle, TextBytes(committedTitle),
                   "committed title");
    /* The casts drop const because the same record type serves for reading, where the module
       writes through these pointers. SetField receives the pair as input. */
    LyricsPair pair = {(uint16_t*)descText, TextBytes(descText), (uint16_t*)lyricsText,
                       TextBytes(lyricsText)};
    CheckValue("SetField(lyrics pair) gives 0",
               plugin->lpVtbl->SetField(plugin, FieldLyrics, DataKindText, &pair, sizeof pair),
               TagResultOk);
    /* The lyrics are read before anything is written, so a pending value must already be answered
       from memory. The same two checks follow after the reopen, then against the file. */
    CheckLyricsSizeQuery(plugin, TextBytes(descText), TextBytes(lyricsText),
                         "lyrics size query after SetField gives 10 and both lengths");
    CheckLyricsRead(plugin, "lyrics in memory");
    static const uint16_t album[] = u"Written by Close";
    CheckValue("SetField(album) gives 0",
               plugin->lpVtbl->SetField(plugin, FieldAlbum, DataKindText, album, TextBytes(album)),
               TagResultOk);
    /* No Commit came before this, so Close itself has to write the pending lyrics and album; the
       reopen below confirms that. */
    CheckValue("Close with changes gives 0", plugin->lpVtbl->Close(plugin), TagResultOk);
    plugin->lpVtbl->Release(plugin);

    plugin = OpenFresh(factory, path, "reopen after Close gives 0");
    if (plugin == NULL) {
        return;
    }
    CheckLyricsSizeQuery(plugin, TextBytes(descText), TextBytes(lyricsText),
                         "lyrics size query from the file gives 10 and both lengths");
    CheckLyricsRead(plugin, "lyrics from the file");
    CheckTextField(plugin, FieldAlbum, album, TextBytes(album), "album written by Close");

    Bytes committed;
    /* This snapshot already contains the title, lyrics and album, and serves to prove that the
       next change never reaches the file. */
    ReadWholeFile(workPath, &committed);
    static const uint16_t discarded[] = u"Never written";
    CheckValue(
        "SetField(title) before a release gives 0",
        plugin->lpVtbl->SetField(plugin, FieldTitle, DataKindText, discarded, TextBytes(discarded)),
        TagResultOk);
    CheckTextField(plugin, FieldTitle, discarded, TextBytes(discarded), "title set in memory");
    /* Release drops pending changes, whereas Close writes them. A host that forgets Close
       therefore loses its edits but leaves the file as it was. */
    CheckValue("Release without Close gives 0", plugin->lpVtbl->Release(plugin), 0);
    Check("Release without Close leaves the file", FileHolds(workPath, &committed));
    free(committed.data);

    plugin = CreatePlugin(factory);
    if (plugin == NULL) {
        return;
    }
    /* OpenAlternate must give access to the same fields as Open. The title read through it is the
       one from the first Commit, so the discarded text is absent from a new object as well. */
    CheckValue("OpenAlternate on the media copy gives 0",
               plugin->lpVtbl->OpenAlternate(plugin, path), TagResultOk);
    CheckTextField(plugin, FieldTitle, committedTitle, TextBytes(committedTitle),
                   "title after the discarded change");
    plugin->lpVtbl->Release(plugin);
}

static int64_t ReadDuration(ComTagPlugin* plugin) {
    /* The result of the call is ignored, so a refused read returns this 0 unless the module wrote
       a value. Callers use it after CheckDuration has shown that the file has a positive duration. */
    int64_t duration = 0;
    uint32_t kind = 0;
    uint32_t length = sizeof duration;
    plugin->lpVtbl->GetField(plugin, FieldDuration, &kind, &duration, &length);
    return duration;
}

/* Identifiers without a field are refused with a file open as well. */
static void CheckRefusedFields(ComTagPlugin* plugin) {
    /* The list mixes gaps between valid numbers with the extremes of the range; 0x80000000 and
       0xFFFFFFFF would turn negative in a signed comparison and could slip past a test for an
       upper bound alone. */
    static const uint32_t refused[] = {2, 8, 9, 12, 14, 17, 23, 0x80000000u, 0xFFFFFFFFu};
    char name[120];
    for (size_t i = 0; i < sizeof refused / sizeof refused[0]; ++i) {
        uint32_t kind = 0;
        uint32_t length = 16;
        unsigned char buffer[16];
        snprintf(name, sizeof name, "file open: GetField(%lu) gives 5", (unsigned long)refused[i]);
        CheckValue(name, plugin->lpVtbl->GetField(plugin, refused[i], &kind, buffer, &length),
                   TagResultUnsupportedField);
    }
}

/* Values the writer has no item for are kept but never answered; blobs need 20 bytes; an empty
 * value removes the item; a failed Open drops the pending changes. */
static void CheckFieldRules(ComClassFactory* factory, const uint16_t* path, const char* workPath) {
    ComTagPlugin* plugin = OpenFresh(factory, path, "open for the field rules gives 0");
    if (plugin == NULL) {
        return;
    }
    CheckRefusedFields(plugin);
    int64_t duration = ReadDuration(plugin);
    /* The value set must differ from the stored one; otherwise the next read could not tell
       whether the file or the kept value answered. */
    int64_t other = duration + 12345;
    CheckValue(
        "SetField(duration) is kept and gives 0",
        plugin->lpVtbl->SetField(plugin, FieldDuration, DataKindInteger, &other, sizeof other),
        TagResultOk);
    CheckValue("GetField(duration) still answers the movie header", ReadDuration(plugin), duration);
    CheckValue("SetField(30) is kept and gives 0",
               plugin->lpVtbl->SetField(plugin, 30, DataKindBinary, &other, sizeof other),
               TagResultOk);

    unsigned char blob[20];
    for (size_t i = 0; i < sizeof blob; ++i) {
        /* The bytes fall from 0xF0 in steps of 7 to 0x6B, all different, so a blob that comes back
           shifted or reordered fails the comparison. */
        blob[i] = (unsigned char)(0xF0 - 7 * i);
    }
    /* The refused value must leave the object in order, since the next call sets the same field
       with one byte more and has to succeed. */
    CheckValue("SetField(private A) with 19 bytes gives 9",
               plugin->lpVtbl->SetField(plugin, FieldPrivateA, DataKindBinary, blob, 19),
               TagResultInvalidData);
    CheckValue("SetField(private A) with 20 bytes gives 0",
               plugin->lpVtbl->SetField(plugin, FieldPrivateA, DataKindBinary, blob, sizeof blob),
               TagResultOk);
    CheckValue("SetField(album) with no value gives 0",
               plugin->lpVtbl->SetField(plugin, FieldAlbum, DataKindText, NULL, 0), TagResultOk);
    uint32_t kind = 0;
    /* The 99 makes sure that the 0 expected below was written by the call and is not left from the
       start. */
    uint32_t length = 99;
    int32_t result = plugin->lpVtbl->GetField(plugin, FieldAlbum, &kind, NULL, &length);
    /* While the removal is pending the field still exists as an empty value, so the answer is
       success with length 0. After Close and a reopen the item is missing, and the same query
       gives "not found". */
    Check("emptied album answers 0 with length 0", result == TagResultOk && length == 0);
    CheckValue("Close writes the blob and removes the album", plugin->lpVtbl->Close(plugin),
               TagResultOk);
    plugin->lpVtbl->Release(plugin);

    plugin = OpenFresh(factory, path, "reopen after the field rules gives 0");
    if (plugin == NULL) {
        return;
    }
    unsigned char read[32];
    memset(read, 0xCC, sizeof read);
    /* The buffer has 12 bytes more than the blob, so the length of 20 in the check must come from
       the module. */
    length = sizeof read;
    result = plugin->lpVtbl->GetField(plugin, FieldPrivateA, &kind, read, &length);
    Check("private A reads back as 20 binary bytes",
          result == TagResultOk && kind == DataKindBinary && length == sizeof blob &&
              memcmp(read, blob, sizeof blob) == 0);
    length = 0;
    CheckValue("album is gone from the file",
               plugin->lpVtbl->GetField(plugin, FieldAlbum, &kind, NULL, &length),
               TagResultNotFound);
    CheckValue("duration unchanged by the kept value", ReadDuration(plugin), duration);

    Bytes before;
    ReadWholeFile(workPath, &before);
    static const uint16_t dropped[] = u"Dropped by a failed Open";
    /* The new title stays pending when Open is called on another path. Open must neither write it
       to the old file nor keep it for a later Close, which the calls below establish in turn. */
    plugin->lpVtbl->SetField(plugin, FieldTitle, DataKindText, dropped, TextBytes(dropped));
    static const uint16_t missing[] = u"/nonexistent-directory/other.m4a";
    CheckValue("failed Open after a change gives 13", plugin->lpVtbl->Open(plugin, missing),
               TagResultIoError);
    length = 0;
    CheckValue("after the failed Open no file is open",
               plugin->lpVtbl->GetField(plugin, FieldTitle, &kind, NULL, &length),
               TagResultNotFound);
    CheckValue("Close after the failed Open gives 0", plugin->lpVtbl->Close(plugin), TagResultOk);
    /* Compared after Close, because that is the call which would have written a change still
       pending. */
    Check("the change before the failed Open was not written", FileHolds(workPath, &before));
    free(before.data);
    plugin->lpVtbl->Release(plugin);
}

/* Runs the checks from the exports inward: class object, factory, object, then files. Each stage
   relies on the one before, and each must give back its references, since the later unload checks
   expect exact answers. */
static void RunChecks(PluginModule* module, const uint16_t* path, const char* workPath) {
    if (!CheckExports(module)) {
        return;
    }
    CanUnloadIs(module, "DllCanUnloadNow before anything gives S_OK", HResultOk);
    CheckGetClassObject(module);

    ComClassFactory* factory = GetFactory(module);
    if (!Check("DllGetClassObject(class, IClassFactory) gives a factory", factory != NULL)) {
        return;
    }
    /* Holding a factory does not keep the module loaded. The unload answers inside the following
       checks rest on this, as the factory stays alive through all of them. */
    CanUnloadIs(module, "DllCanUnloadNow with only a factory gives S_OK", HResultOk);
    /* Has to run while the factory's count is still 1, right after it was obtained. */
    CheckFactoryCounts(factory);
    CheckPlainInstance(module, factory);
    CheckAggregation(module, factory);
    CheckLockServer(module, factory);

    /* One object without a file serves both checks, as neither opens one. */
    ComTagPlugin* plugin = CreatePlugin(factory);
    if (plugin != NULL) {
        CheckDescription(plugin);
        CheckWithoutFile(plugin);
        plugin->lpVtbl->Release(plugin);
    }
    CheckFileRoundTrips(factory, path, workPath);
    CheckFieldRules(factory, path, workPath);

    /* The object checks have released what they created, so an S_FALSE here points to an object or
       a lock left behind in one of them. */
    CanUnloadIs(module, "DllCanUnloadNow at the end gives S_OK", HResultOk);
    CheckValue("factory Release of the last reference gives 0", factory->lpVtbl->Release(factory),
               0);
}

int main(int argc, char** argv) {
    if (argc == 5 && strcmp(argv[1], "--no-calls-into-outer") == 0) {
        skipCallsIntoOuter = 1;
        /* Moving both argc and argv by one lets the rest of main find module, media file and work
           copy at positions 1 to 3 with or without the option. */
        --argc;
        ++argv;
    }
    if (argc != 4) {
        fprintf(stderr, "usage: %s [--no-calls-into-outer] <module> <media file> <work copy>\n",
                argv[0]);
        /* Status 2 means the checks could not start, for wrong arguments or a failed copy; status
           1 means that they ran and at least one failed. */
        return 2;
    }
    Bytes media;
    /* The copy is made before the module is loaded and overwrites an older work copy, so each run
       starts from the same bytes. */
    if (!ReadWholeFile(argv[2], &media) || !WriteWholeFile(argv[3], &media)) {
        fprintf(stderr, "cannot copy %s to %s\n", argv[2], argv[3]);
        return 2;
    }
    free(media.data);
    uint16_t* path = PathToUtf16(argv[3]);
    if (path == NULL) {
        fprintf(stderr, "cannot convert %s\n", argv[3]);
        return 2;
    }

    PluginModule module;
    /* A module that does not load counts as a failed check, so the program still prints its totals
       and returns 1. Unloading comes after RunChecks has returned, when no pointer into the module
       is used any more. */
    if (Check("module loads by path", LoadPluginModule(argv[1], &module))) {
        RunChecks(&module, path, argv[3]);
        UnloadPluginModule(&module);
    }
    free(path);
    /* The work copy is deleted only after a run without failures; otherwise it stays on disk in
       the state the last check left it. */
    if (failedCount == 0) {
        remove(argv[3]);
    }
    printf("%d passed, %d failed\n", passedCount, failedCount);
    return failedCount == 0 ? 0 : 1;
}
