#pragma once

// The interface between the host and the tag plug-in, as the host defines it: identifiers,
// records and the fourteen-slot method table. Hosts include this file to drive the module.

#include <cstddef>
#include <cstdint>

#include "platform/Com.h"

// {381905FF-E245-4535-9CE6-EAAD3E65029E}
inline constexpr GUID kClsidTagPlugin = {
    0x381905FF, 0xE245, 0x4535, {0x9C, 0xE6, 0xEA, 0xAD, 0x3E, 0x65, 0x02, 0x9E}};
// {41BDFEB6-6345-414E-874B-545B25A5BFEB}
inline constexpr GUID kIidITagPlugin = {
    0x41BDFEB6, 0x6345, 0x414E, {0x87, 0x4B, 0x54, 0x5B, 0x25, 0xA5, 0xBF, 0xEB}};

// Written by GetInfo as 16, 1, 1, 3; the first value is the record's size.
struct PluginInfo {
    uint32_t recordSize;
    uint32_t valueB;
    uint32_t valueC;
    uint32_t valueD;
};

struct PluginDescription {
    const ComChar* mediaPatterns;    // "*.m4a|*.mov|*.mp4"
    const ComChar* picturePatterns;  // "*.bmp|*.jpg|*.png"
    const ComChar* displayName;
    uint8_t firstFlag;   // 0
    uint8_t secondFlag;  // 1
};

// Passed for the lyrics field instead of a value buffer, to GetField and SetField.
struct PluginLyricsPair {
    ComChar* descText;
    uint32_t descLength;  // bytes
    ComChar* lyricsText;
    uint32_t lyricsLength;  // bytes
};

// Every method returns a TagResult except the three of IUnknown.
struct ITagPlugin : IUnknown {
    virtual int32_t STDMETHODCALLTYPE GetInfo(PluginInfo* info) = 0;
    virtual int32_t STDMETHODCALLTYPE ReservedA(uint32_t a, uint32_t b) = 0;
    virtual int32_t STDMETHODCALLTYPE GetDescription(PluginDescription* description) = 0;
    virtual int32_t STDMETHODCALLTYPE Open(const ComChar* path) = 0;
    virtual int32_t STDMETHODCALLTYPE OpenAlternate(const ComChar* path) = 0;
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

// A second table on the same object, found through QueryInterface, for hosts that want more
// than ITagPlugin gives: commit options, why the last call failed, and the module's version.
// A host that knows only ITagPlugin never sees it.
// {15E52B4F-8E00-4DBD-A899-7BE87DC06F21}
inline constexpr GUID kIidITagPluginControl = {
    0x15E52B4F, 0x8E00, 0x4DBD, {0xA8, 0x99, 0x7B, 0xE8, 0x7D, 0xC0, 0x6F, 0x21}};

// Bits of SetCommitFlags; every later Commit of the object follows them.
enum TagCommitFlag : uint32_t {
    // The commit does not wait for the data to reach the disk (no fsync/FlushFileBuffers):
    // faster for batch work, and a power cut may then lose or tear the commit.
    TagCommitFlagNoSync = 1,
};

// What the module was doing when a call failed.
enum TagFailureStep : uint32_t {
    TagFailureStepNone = 0,     // the last call succeeded, or failed on its input
    TagFailureStepOpen = 1,     // opening the file
    TagFailureStepRead = 2,     // reading the file
    TagFailureStepLock = 3,     // another writer held the file for longer than the wait
    TagFailureStepReserve = 4,  // reserving the file's new length (a full disk)
    TagFailureStepJournal = 5,  // creating or writing the rollback journal
    TagFailureStepWrite = 6,    // writing the file
    TagFailureStepSync = 7,     // waiting for the disk
    TagFailureStepRecover = 8,  // rolling back a commit that an earlier process left unfinished
};

// Filled by GetLastFailure for the last Open, OpenAlternate or Commit of the object.
struct TagFailureInfo {
    uint32_t recordSize;  // the caller sets it to sizeof(TagFailureInfo), 16
    uint32_t step;        // TagFailureStep
    int32_t systemError;  // the errno value behind it (Win32 errors mapped to errno); 0: none
    int32_t result;       // the TagResult that the call returned
};

// Every method returns a TagResult except the three of IUnknown.
struct ITagPluginControl : IUnknown {
    virtual int32_t STDMETHODCALLTYPE SetCommitFlags(uint32_t flags) = 0;
    virtual int32_t STDMETHODCALLTYPE GetLastFailure(TagFailureInfo* info) = 0;
    virtual int32_t STDMETHODCALLTYPE GetVersion(uint32_t* major, uint32_t* minor,
                                                 uint32_t* patch) = 0;
};

// The module's exports, as a host finds them by name.
using DllGetClassObjectFunction = HRESULT(STDAPICALLTYPE*)(REFCLSID clsid, REFIID iid,
                                                           void** object);
using DllCanUnloadNowFunction = HRESULT(STDAPICALLTYPE*)();
using DllRegisterServerFunction = HRESULT(STDAPICALLTYPE*)();
using DllUnregisterServerFunction = HRESULT(STDAPICALLTYPE*)();

// The records as the 32-bit host lays them out.
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(PluginInfo) == 16);
static_assert(sizeof(PluginDescription) == 16);
static_assert(offsetof(PluginDescription, mediaPatterns) == 0);
static_assert(offsetof(PluginDescription, picturePatterns) == 4);
static_assert(offsetof(PluginDescription, displayName) == 8);
static_assert(offsetof(PluginDescription, firstFlag) == 12);
static_assert(offsetof(PluginDescription, secondFlag) == 13);
static_assert(sizeof(PluginLyricsPair) == 16);
static_assert(sizeof(TagFailureInfo) == 16);
static_assert(offsetof(PluginLyricsPair, descLength) == 4);
static_assert(offsetof(PluginLyricsPair, lyricsText) == 8);
static_assert(offsetof(PluginLyricsPair, lyricsLength) == 12);
#endif
