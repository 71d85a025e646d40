#pragma once

// One commit of a layout on a fresh copy, through the file layer as the store makes it (with
// the journal beside the file), and the file as the next open finds it.

#include <filesystem>

#include "metadata/WriterSupport.h"
#include "mp4/io/FileStream.h"
#include "mp4/metadata/Commit.h"
#include "platform/File.h"
#include "support/TempFile.h"
#include "tags/TagStore.h"

namespace mp4tag::test {

inline std::filesystem::path JournalOf(const TempFile& file) {
    return std::filesystem::path(platform::File::JournalPathFor(file.Path16().c_str()));
}

// Several chunks per moved stretch, so moves by less than a chunk take the journal's slot.
constexpr uint32_t kSweepChunk = 256;

inline TagResult CommitFile(const TempFile& file, const TagItemList& items, bool sync,
                            Failure* failure = nullptr) {
    int32_t err = 0;
    FileStream stream(file.Path16().c_str(), 1, err);
    if (err != 0)
        return TagResultIoError;
    CommitOptions options;
    options.chunkSize = kSweepChunk;
    options.apply.file = &stream;
    options.apply.sync = sync;
    Failure ignored;
    return CommitItems(stream, items, options, failure != nullptr ? *failure : ignored);
}

// The next open, as every command of the tool and every host makes it; gives its result.
inline TagResult OpenAgain(const TempFile& file) {
    TagResult result = TagResultOk;
    TagStore store(file.Path16().c_str(), result);
    return result;
}

}  // namespace mp4tag::test
