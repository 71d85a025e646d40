#pragma once

// Chapter commits over memory, as the commit chain makes them, and the lists read back.

#include <gtest/gtest.h>

#include <vector>

#include "metadata/WriterSupport.h"
#include "mp4/metadata/ChapterReader.h"
#include "mp4/metadata/Commit.h"
#include "support/MemoryStream.h"

namespace mp4tag::test {

// One commit of the item records and of each chapter form given (null: left as it is), moving
// bytes in chunks of 64 so that every move takes several.
inline TagResult CommitChapterForms(Bytes& bytes, const std::vector<Chapter>* nero,
                                    const std::vector<Chapter>* quickTime,
                                    const TagItemList& records = {}) {
    MemoryStream stream(bytes);
    CommitOptions options;
    options.chunkSize = 64;
    Failure failure;
    const TagResult result =
        CommitItems(stream, ItemChanges{records, nullptr, nero, quickTime}, options, failure);
    bytes = stream.Bytes();
    return result;
}

// The Nero list alone.
inline TagResult CommitChapters(Bytes& bytes, const std::vector<Chapter>& chapters,
                                const TagItemList& records = {}) {
    return CommitChapterForms(bytes, &chapters, nullptr, records);
}

inline FileChapters ReadBack(const Bytes& bytes) {
    MemoryStream stream(bytes);
    MovieBox movie;
    EXPECT_EQ(FindMovie(stream, movie), TagResultOk);
    FileChapters chapters;
    EXPECT_EQ(ReadChapters(stream, movie.header, chapters), TagResultOk);
    return chapters;
}

}  // namespace mp4tag::test
