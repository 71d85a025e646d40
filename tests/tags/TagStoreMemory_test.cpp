// Running out of memory in SetField. The non-throwing allocation functions of this test program
// are replaced so that a test can make the n-th one fail.

#include <gtest/gtest.h>

#include <new>
#include <string>

#include "server/HostBuffers.h"
#include "tags/StoreSupport.h"
#include "tags/TagStore.h"

namespace {

// Allocations that may still succeed before each further one fails; negative: all succeed.
int allowedAllocations = -1;

// Counts down and then stays at zero, so failure is lasting, not a single miss: starting from 2,
// two calls succeed and all later ones fail until the counter is set again. The counter is a plain
// int, so the count is meaningful for one thread.
bool NextAllocationFails() {
    if (allowedAllocations < 0)
        return false;
    if (allowedAllocations == 0)
        return true;
    --allowedAllocations;
    return false;
}

}  // namespace

// Counts against the budget, then borrows the throwing form, so the block can be freed by the
// ordinary delete. The catch is needed because an exception leaving a noexcept function ends the
// program. Throwing allocations are not counted, so strings and vectors that use them are
// unaffected.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (NextAllocationFails())
        return nullptr;
    try {
        return ::operator new(size);
    } catch (...) {
        return nullptr;
    }
}

// Array requests draw on the same budget as single objects.
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    if (NextAllocationFails())
        return nullptr;
    try {
        return ::operator new[](size);
    } catch (...) {
        return nullptr;
    }
}

namespace mp4tag::test {
namespace {

// Limits the budget to a scope. The destructor turns failures off instead of restoring an earlier
// budget, so guards must not be nested.
class FailingAllocations {
  public:
    explicit FailingAllocations(int allowed) { allowedAllocations = allowed; }
    ~FailingAllocations() { allowedAllocations = -1; }
};

// The record's length is in bytes, hence the halving. The copy is skipped without data, since
// memcpy must not be given a null source.
std::u16string RecordText(const TagItem& record) {
    std::u16string text(record.length / 2, u'\0');
    if (record.data)
        std::memcpy(text.data(), record.data.get(), text.size() * 2);
    return text;
}

TEST(TagStoreMemory, FailedSetKeepsEveryPreviousValue) {
    // Two title records: a failure at any allocation leaves both as they were.
    const Bytes file =
        FileWithItems({Item(Copyright("nam"), 1, Str("a")), Item(Copyright("nam"), 1, Str("b"))});
    const std::u16string longer = u"a title longer than either";
    bool sawFailure = false;
    bool sawSuccess = false;
    // Allows one more allocation each round, on a fresh store, until the set succeeds. The limit
    // of 8 stops an endless sweep, and the two flags prove that both outcomes were met.
    for (int allowed = 0; allowed < 8 && !sawSuccess; ++allowed) {
        LoadedStore loaded(file);
        ASSERT_EQ(loaded.result, TagResultOk);
        TagResult result;
        {
            // The guard covers the set alone, so loading and the checks run with normal memory.
            FailingAllocations failing(allowed);
            result = SetText(*loaded.store, FieldTitle, longer);
        }
        const auto& items = loaded.store->Records();
        ASSERT_EQ(items.size(), 2u);
        if (result == TagResultOutOfMemory) {
            sawFailure = true;
            EXPECT_EQ(RecordText(*items[0].value), u"a") << allowed;
            EXPECT_EQ(RecordText(*items[1].value), u"b") << allowed;
        } else {
            ASSERT_EQ(result, TagResultOk);
            sawSuccess = true;
            EXPECT_EQ(RecordText(*items[0].value), longer);
            EXPECT_EQ(RecordText(*items[1].value), longer);
        }
    }
    EXPECT_TRUE(sawFailure);
    EXPECT_TRUE(sawSuccess);
}

TEST(TagStoreMemory, FailedAddLeavesNoRecord) {
    LoadedStore loaded(FileWithItems({Item(Copyright("nam"), 1, Str("a"))}));
    // Both rounds share one store, so a half-added record from either would show in the count
    // below. The guard ends with each round, which lets the final add succeed.
    for (int allowed : {0, 1}) {
        FailingAllocations failing(allowed);
        EXPECT_EQ(SetText(*loaded.store, FieldComposer, u"Satie"), TagResultOutOfMemory) << allowed;
    }
    EXPECT_EQ(loaded.store->Records().size(), 1u);
    EXPECT_EQ(SetText(*loaded.store, FieldComposer, u"Satie"), TagResultOk);
    EXPECT_EQ(loaded.store->Records().size(), 2u);
}

TEST(TagStoreMemory, FailedLoadAllocationIsReported) {
    const TempFile file(FileWithItems({Item(Copyright("nam"), 1, Str("a"))}));
    // Made before the guard exists, as are the file's contents, so the budget is spent by Open.
    const std::u16string path = file.Path16();
    // 0: the store itself; 1: the first allocation of its read of the file.
    for (int allowed : {0, 1}) {
        std::unique_ptr<TagStore> store;
        TagResult result = TagResultOk;
        {
            FailingAllocations failing(allowed);
            result = TagStore::Open(path.c_str(), store);
        }
        EXPECT_EQ(result, TagResultOutOfMemory) << allowed;
        EXPECT_EQ(store, nullptr) << allowed;
    }
}

}  // namespace
}  // namespace mp4tag::test
