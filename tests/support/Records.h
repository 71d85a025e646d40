#pragma once

// A commit's rollback record as the tests plant and look for it.

#include <gtest/gtest.h>

#include <filesystem>

#include "mp4/io/FileStream.h"
#include "mp4/io/InPlace.h"
#include "mp4/io/RollbackRecord.h"
#include "support/OpenStream.h"

namespace mp4tag::test {

// Leaves in the file the record of a commit that has written its record and nothing else (one
// at work, or one stopped right then): it would write one byte at the start.
inline void PlantRecord(const std::filesystem::path& path) {
    const std::unique_ptr<FileStream> opened = OpenStream(path.u16string(), FileMode::Update);
    ASSERT_NE(opened, nullptr);
    FileStream& stream = *opened;
    static const uint8_t first = 0x55;
    ApplyPlan plan;
    plan.oldSize = stream.GetSize();
    plan.newSize = plan.oldSize;
    plan.writes.push_back({0, 1, &first});
    plan.dropped.push_back({0, 1});
    plan.unchanged.push_back({1, plan.oldSize - 1});
    RollbackRecord record;
    ASSERT_EQ(record.Capture(stream, plan), TagResultOk);
    FailureStep step = FailureStepNone;
    ASSERT_EQ(record.WriteInto(stream, false, step), TagResultOk);
}

// True when the file ends in a commit's record.
inline bool RecordLeft(const std::filesystem::path& path) {
    const std::unique_ptr<FileStream> stream = OpenStream(path.u16string(), FileMode::Read);
    return stream != nullptr && ProbeRecord(*stream) == RecordStatePresent;
}

}  // namespace mp4tag::test
