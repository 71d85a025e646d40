#pragma once

// One commit of a layout on a fresh copy, through the file layer as the store makes it (with
// the rollback record in the file), and the file as the next open finds it.

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>

#include "metadata/WriterSupport.h"
#include "mp4/io/FileStream.h"
#include "mp4/io/PendingStream.h"
#include "mp4/metadata/Commit.h"
#include "platform/File.h"
#include "support/FileFaults.h"
#include "support/OpenStream.h"
#include "support/Records.h"
#include "support/TempFile.h"
#include "tags/TagStore.h"

namespace mp4tag::test {

// A commit a sweep breaks: the file it starts from and the commit made of a fresh copy.
struct SweepCase {
    std::string name;
    Bytes file;
    std::function<TagResult(const TempFile&)> commit;
    bool mpeg4 = true;  // the pattern files are none: only what the record does matters there
};

inline void PrintTo(const SweepCase& sweep, std::ostream* out) {
    *out << sweep.name;
}

// The case's name as a test's name: letters and digits kept, anything else as '_'.
inline std::string SweepCaseName(const testing::TestParamInfo<SweepCase>& info) {
    std::string name;
    for (const char c : info.param.name)
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

// Several chunks per moved stretch, so moves by less than a chunk take the record's slot.
constexpr uint32_t kSweepChunk = 256;

// One commit of the given changes, as the store makes it.
inline TagResult CommitChanges(const TempFile& file, const ItemChanges& changes, bool sync,
                               Failure* failure = nullptr, uint32_t chunk = kSweepChunk) {
    const std::unique_ptr<FileStream> streamOpened = OpenStream(file.Path16(), FileMode::Update);
    if (!streamOpened)
        return TagResultIoError;
    FileStream& stream = *streamOpened;
    CommitOptions options;
    options.chunkSize = chunk;
    options.apply.file = &stream;
    options.apply.sync = sync;
    Failure ignored;
    return CommitItems(stream, changes, options, failure != nullptr ? *failure : ignored);
}

inline TagResult CommitFile(const TempFile& file, const TagItemList& items, bool sync,
                            Failure* failure = nullptr, uint32_t chunk = kSweepChunk) {
    return CommitChanges(file, ItemChanges{items, nullptr}, sync, failure, chunk);
}

// Moves by less than a chunk, which take the record's slot, and a file that shrinks, which no
// commit of the writer makes (it leaves free space instead): 3,000 bytes whose last 2,000 move
// by 100, down over a stretch that is dropped or up, and a few new bytes. Only the shrinking
// plan ends with a cut of original bytes.
constexpr int64_t kShrink = -100;
constexpr int64_t kGrow = 100;
// A move by more than half a chunk and less than one: each chunk overlaps its own source.
constexpr int64_t kOverlap = 200;
// A move by one byte: shorter than the shortest piece a run is written in, so every run goes
// through the record's slot.
constexpr int64_t kCreep = 1;

inline Bytes PatternFile(size_t length = 3000) {
    Bytes bytes(length);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
    return bytes;
}

inline TagResult MoveTailOf(const TempFile& file, int64_t by, bool sync,
                            uint32_t chunk = kSweepChunk) {
    const std::unique_ptr<FileStream> streamOpened = OpenStream(file.Path16(), FileMode::Update);
    if (!streamOpened)
        return TagResultIoError;
    FileStream& stream = *streamOpened;
    PendingStream view(stream);
    MP4TAG_TRY(view.MoveTail(1000, static_cast<uint64_t>(1000 + by)));
    const uint8_t item[] = {'n', 'e', 'w'};
    MP4TAG_TRY(view.WriteAt(10, item));
    ApplyOptions options;
    options.file = &stream;
    options.sync = sync;
    Failure failure;
    return view.Apply(chunk, options, failure);
}

// A run with no fault set, on a fresh copy of `original`: what it gives, how many calls of the
// file layer it makes (the steps a sweep then breaks in turn) and the file it leaves.
struct CleanRun {
    TagResult result = TagResultOk;
    uint64_t calls = 0;
    Bytes file;
};

template <typename Run>
CleanRun RunClean(const Bytes& original, Run run) {
    CleanRun clean;
    TempFile file(original);
    FileFaults faults;
    clean.result = run(file);
    clean.calls = faults.Count();
    clean.file = file.Read();
    return clean;
}

// The next open, as every command of the tool and every host makes it; gives its result.
inline TagResult OpenAgain(const TempFile& file) {
    std::unique_ptr<TagStore> store;
    return TagStore::Open(file.Path16().c_str(), store);
}

}  // namespace mp4tag::test
