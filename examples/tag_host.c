/* A small host of the mp4tag plug-in module in plain C: it loads the module, prints the title,
 * the play time and the items of a file's item list and, given a new title, writes it together
 * with a comment item in one commit. A failure is told with the module's reason.
 *
 *     tag_host [-m MODULE] FILE [NEW-TITLE]
 *
 * The module is MODULE, else the one $MP4TAG_PLUGIN names, else the installed one
 * (MP4TAG_PLUGIN_DEFAULT_PATH). It knows the module only through <mp4tag/mp4tag_plugin.h>. Texts
 * at the interface are UTF-16; this host takes and prints UTF-8 (ASCII paths are enough on
 * Windows, see Widen). */

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <mp4tag/mp4tag_plugin.h>

#if !defined(_WIN32)
#include <dlfcn.h>
#endif

/* The comment item's type, '\xA9cmt', read as a big-endian number. */
static const uint32_t kCommentType = 0xA9636D74u;

/* An item type's four bytes, each taken as Latin-1 ('\xA9' is the copyright sign), in UTF-8. */
static void PrintType(uint32_t type) {
    int shift;
    for (shift = 24; shift >= 0; shift -= 8) {
        unsigned byte = (unsigned)(type >> shift) & 0xFF;
        if (byte >= 0xA0)
            printf("%c%c", (int)(0xC0 | byte >> 6), (int)(0x80 | (byte & 0x3F)));
        else
            putchar(byte >= 0x20 && byte < 0x7F ? (int)byte : '?');
    }
}

/* The module's DllGetClassObject, or null when it cannot be loaded. */
static DllGetClassObjectFunction LoadPluginModule(const char* path) {
    DllGetClassObjectFunction function = NULL;
#if defined(_WIN32)
    HMODULE module = LoadLibraryA(path);
    if (module != NULL)
        function =
            (DllGetClassObjectFunction)(void (*)(void))GetProcAddress(module, "DllGetClassObject");
#else
    void* module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (module != NULL)
        *(void**)&function = dlsym(module, "DllGetClassObject");
#endif
    return function; /* the module stays loaded until the process ends */
}

/* UTF-8 (or, on Windows, the ANSI code page) to a new zero-terminated UTF-16 text. */
static TagChar* Widen(const char* text) {
    size_t count = strlen(text), units = 0, i = 0;
    TagChar* wide = (TagChar*)malloc((count + 1) * sizeof(TagChar));
    if (wide == NULL)
        return NULL;
#if defined(_WIN32)
    units = (size_t)MultiByteToWideChar(CP_ACP, 0, text, (int)count, wide, (int)count);
    (void)i;
#else
    while (i < count) {
        unsigned char lead = (unsigned char)text[i];
        int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
        unsigned long point = extra == 0 ? lead : lead & (0x3F >> extra);
        for (++i; extra > 0 && i < count; --extra, ++i)
            point = (point << 6) | ((unsigned char)text[i] & 0x3F);
        if (point >= 0x10000) {
            wide[units++] = (TagChar)(0xD800 + ((point - 0x10000) >> 10));
            point = 0xDC00 + (point & 0x3FF);
        }
        wide[units++] = (TagChar)point;
    }
#endif
    wide[units] = 0;
    return wide;
}

static uint32_t TextBytes(const TagChar* text) {
    uint32_t bytes = 0;
    while (text[bytes / 2] != 0)
        bytes += 2;
    return bytes;
}

/* Prints `bytes` bytes of UTF-16 text as UTF-8. */
static void PrintText(const TagChar* text, uint32_t bytes) {
    uint32_t i;
    for (i = 0; i < bytes / 2; ++i) {
        unsigned long point = text[i];
        if (point >= 0xD800 && point < 0xDC00 && i + 1 < bytes / 2)
            point = 0x10000 + ((point - 0xD800) << 10) + (text[++i] - 0xDC00);
        if (point < 0x80) {
            putchar((int)point);
        } else if (point < 0x800) {
            printf("%c%c", (int)(0xC0 | point >> 6), (int)(0x80 | (point & 0x3F)));
        } else if (point < 0x10000) {
            printf("%c%c%c", (int)(0xE0 | point >> 12), (int)(0x80 | (point >> 6 & 0x3F)),
                   (int)(0x80 | (point & 0x3F)));
        } else {
            printf("%c%c%c%c", (int)(0xF0 | point >> 18), (int)(0x80 | (point >> 12 & 0x3F)),
                   (int)(0x80 | (point >> 6 & 0x3F)), (int)(0x80 | (point & 0x3F)));
        }
    }
    putchar('\n');
}

/* The title: first the size query (no buffer), then the copy into a buffer of that size. */
static void PrintTitle(ITagPlugin* plugin) {
    uint32_t kind = 0, length = 0;
    TagChar* title;
    int32_t result = plugin->lpVtbl->GetField(plugin, FieldTitle, &kind, NULL, &length);
    if (result != TagResultOk) {
        printf("title: none (result %d)\n", (int)result);
        return;
    }
    title = (TagChar*)malloc(length + 2);
    if (title != NULL &&
        plugin->lpVtbl->GetField(plugin, FieldTitle, &kind, title, &length) == TagResultOk) {
        printf("title: ");
        PrintText(title, length);
    }
    free(title);
}

/* Why the last Open or Commit failed, as the control table tells it. */
static void PrintFailure(ITagPlugin* plugin, const char* call, int32_t result) {
    static const char* const steps[] = {"none",    "open",  "read", "lock",   "reserve",
                                        "journal", "write", "sync", "recover"};
    ITagPluginControl* control = NULL;
    TagFailureInfo info;
    printf("%s: failed (result %d)", call, (int)result);
    info.recordSize = sizeof info;
    if (plugin->lpVtbl->QueryInterface(plugin, &IID_ITagPluginControl, (void**)&control) == S_OK) {
        if (control->lpVtbl->GetLastFailure(control, &info) == TagResultOk) {
            if (info.step < sizeof steps / sizeof steps[0])
                printf(" while in step %s", steps[info.step]);
            if (info.systemError != 0)
                printf(": %s", strerror(info.systemError));
        }
        control->lpVtbl->Release(control);
    }
    putchar('\n');
}

/* The items as stored: type, box size and data boxes, and the comment's text. */
static void PrintItems(ITagPlugin* plugin) {
    ITagPluginItems* items = NULL;
    TagItemKey comment;
    TagItemInfo info;
    uint32_t count = 0, index, kind = 0, length = 0;
    if (plugin->lpVtbl->QueryInterface(plugin, &IID_ITagPluginItems, (void**)&items) != S_OK) {
        printf("items: not listed (the module has no item table)\n");
        return;
    }
    if (items->lpVtbl->GetItemCount(items, &count) == TagResultOk)
        printf("items: %u\n", (unsigned)count);
    for (index = 0; index < count; ++index) {
        info.recordSize = sizeof info;
        if (items->lpVtbl->GetItemInfo(items, index, &info) != TagResultOk)
            continue;
        printf("  ");
        PrintType(info.type);
        printf(": %lu bytes, %u data box(es)\n", (unsigned long)info.size,
               (unsigned)info.dataCount);
    }
    comment.type = kCommentType;
    comment.mean = NULL;
    comment.name = NULL;
    if (items->lpVtbl->GetItem(items, &comment, &kind, NULL, &length) == TagResultOk) {
        TagChar* text = (TagChar*)malloc(length + 2);
        if (text != NULL &&
            items->lpVtbl->GetItem(items, &comment, &kind, text, &length) == TagResultOk) {
            printf("comment: ");
            PrintText(text, length);
        }
        free(text);
    }
    items->lpVtbl->Release(items);
}

/* Sets the comment item beside the title; it joins the same commit. */
static int32_t SetComment(ITagPlugin* plugin, const TagChar* text) {
    ITagPluginItems* items = NULL;
    TagItemKey comment;
    int32_t result;
    if (plugin->lpVtbl->QueryInterface(plugin, &IID_ITagPluginItems, (void**)&items) != S_OK)
        return TagResultOk; /* an older module: the title alone */
    comment.type = kCommentType;
    comment.mean = NULL;
    comment.name = NULL;
    result = items->lpVtbl->SetItem(items, &comment, DataKindText, text, TextBytes(text));
    items->lpVtbl->Release(items);
    return result;
}

static void PrintVersion(ITagPlugin* plugin) {
    ITagPluginControl* control = NULL;
    uint32_t major = 0, minor = 0, patch = 0;
    if (plugin->lpVtbl->QueryInterface(plugin, &IID_ITagPluginControl, (void**)&control) != S_OK) {
        printf("module version: not reported\n");
        return;
    }
    if (control->lpVtbl->GetVersion(control, &major, &minor, &patch) == TagResultOk)
        printf("module version: %u.%u.%u\n", (unsigned)major, (unsigned)minor, (unsigned)patch);
    control->lpVtbl->Release(control);
}

static int Run(IClassFactory* factory, const char* file, const char* newTitle) {
    ITagPlugin* plugin = NULL;
    TagChar* path = Widen(file);
    int64_t duration = 0;
    uint32_t kind = 0, length = sizeof duration;
    int32_t result;
    if (path == NULL ||
        factory->lpVtbl->CreateInstance(factory, NULL, &IID_ITagPlugin, (void**)&plugin) != S_OK)
        return 1;
    PrintVersion(plugin);
    result = plugin->lpVtbl->Open(plugin, path);
    if (result == TagResultOk) {
        PrintTitle(plugin);
        if (plugin->lpVtbl->GetField(plugin, FieldDuration, &kind, &duration, &length) == 0)
            printf("duration: %ld ms\n", (long)duration);
        PrintItems(plugin);
        if (newTitle != NULL) {
            TagChar* title = Widen(newTitle);
            TagChar* comment = Widen("Tagged by tag_host");
            result = title == NULL || comment == NULL
                         ? TagResultOutOfMemory
                         : plugin->lpVtbl->SetField(plugin, FieldTitle, DataKindText, title,
                                                    TextBytes(title));
            if (result == TagResultOk)
                result = SetComment(plugin, comment);
            if (result == TagResultOk)
                result = plugin->lpVtbl->Commit(plugin);
            if (result == TagResultOk)
                printf("commit: done\n");
            else
                PrintFailure(plugin, "commit", result);
            free(title);
            free(comment);
        }
    } else {
        PrintFailure(plugin, "open", result);
    }
    /* Releasing without Close drops what was not committed: a failed commit is not retried. */
    plugin->lpVtbl->Release(plugin);
    free(path);
    return result == TagResultOk ? 0 : 1;
}

int main(int argc, char** argv) {
    DllGetClassObjectFunction getClassObject;
    IClassFactory* factory = NULL;
    int status;
    const char* module = getenv("MP4TAG_PLUGIN");
    int first = 1;
    if (argc > 2 && strcmp(argv[1], "-m") == 0) {
        module = argv[2];
        first = 3;
    }
    if (argc - first != 1 && argc - first != 2) {
        fprintf(stderr, "usage: tag_host [-m MODULE] FILE [NEW-TITLE]\n");
        return 2;
    }
    if (module == NULL || *module == '\0')
        module = MP4TAG_PLUGIN_DEFAULT_PATH;
    getClassObject = LoadPluginModule(module);
    if (getClassObject == NULL ||
        getClassObject(&CLSID_TagPlugin, &IID_IClassFactory, (void**)&factory) != S_OK) {
        fprintf(stderr, "tag_host: cannot load %s\n", module);
        return 3;
    }
    status = Run(factory, argv[first], argc - first == 2 ? argv[first + 1] : NULL);
    factory->lpVtbl->Release(factory);
    return status;
}
