/* Reads a module's version resource through the system, as Explorer and installers do, and
 * checks it against the version the build was configured with.
 * Usage: version_resource <module> <file name> */

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

/* Counts failed checks. Later checks still run after a failure, and main turns the count into the
   exit status: 0 for none, 1 otherwise, 2 for wrong usage. */
static int failures;

static void Check(const char* name, int ok) {
    printf("%s %s\n", ok ? "PASS" : "FAIL", name);
    failures += !ok;
}

/* Looks the key up in the US English, Unicode string table (040904B0). A missing entry gives an
   empty string rather than null, so callers can hand the result straight to strcmp or strlen. The
   pointer leads into data and dies when main frees it. */
static const char* Text(void* data, const char* key) {
    char path[96];
    char* text = NULL;
    UINT length = 0;
    snprintf(path, sizeof path, "\\StringFileInfo\\040904B0\\%s", key);
    return VerQueryValueA(data, path, (void**)&text, &length) && length > 0 ? text : "";
}

int main(int argc, char** argv) {
    DWORD ignored = 0, size;
    void* data;
    VS_FIXEDFILEINFO* fixed = NULL;
    UINT length = 0;
    if (argc != 3)
        return 2;
    size = GetFileVersionInfoSizeA(argv[1], &ignored);
    data = size == 0 ? NULL : malloc(size);
    /* Size 0 means there is nothing to load, so malloc is skipped and the run ends with a single
       failed check. */
    if (data == NULL || !GetFileVersionInfoA(argv[1], 0, size, data)) {
        Check("the module has a version resource", 0);
        return 1;
    }
    Check("fixed file info present",
          VerQueryValueA(data, "\\", (void**)&fixed, &length) && length >= sizeof *fixed);
    if (fixed != NULL) {
        /* Each DWORD packs two 16-bit numbers: major 1, minor 2 is stored as 0x00010002. The patch
           sits in the high half of the second DWORD. */
        Check("file version is the project's",
              HIWORD(fixed->dwFileVersionMS) == MP4TAG_VERSION_MAJOR &&
                  LOWORD(fixed->dwFileVersionMS) == MP4TAG_VERSION_MINOR &&
                  HIWORD(fixed->dwFileVersionLS) == MP4TAG_VERSION_PATCH);
        Check("product version is the file version",
              fixed->dwProductVersionMS == fixed->dwFileVersionMS &&
                  fixed->dwProductVersionLS == fixed->dwFileVersionLS);
    }
    Check("FileVersion text", strcmp(Text(data, "FileVersion"), MP4TAG_VERSION) == 0);
    Check("ProductVersion text", strcmp(Text(data, "ProductVersion"), MP4TAG_VERSION) == 0);
    Check("ProductName", strcmp(Text(data, "ProductName"), "mp4tag") == 0);
    Check("OriginalFilename", strcmp(Text(data, "OriginalFilename"), argv[2]) == 0);
    Check("FileDescription", strlen(Text(data, "FileDescription")) > 0);
    free(data);
    return failures == 0 ? 0 : 1;
}
