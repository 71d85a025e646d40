// The frame's classes used directly: the object base's counting and destruction, and the
// factory's handling of creators that fail.

#include <gtest/gtest.h>

#include "server/ClassFactory.h"
#include "server/ComObjectBase.h"
#include "server/Registration.h"
#include "server/ServerModule.h"

namespace mp4tag {
namespace {

// Probes delete themselves on their last release, so these tallies live outside them and can still
// be read afterwards.
int destroyed = 0;
int prepared = 0;
// What a Probe reports from CompleteCreation; a test sets it before asking the factory for an
// object.
HRESULT completion = S_OK;

// Takes and drops a reference while it is destroyed, as an object may do in its teardown.
class Probe final : public ComObjectBase {
  public:
    explicit Probe(IUnknown* outerUnknown) : ComObjectBase(outerUnknown) {}
    // On a count of 0 this pair goes to 1 and back to 0, which must not start a second
    // destruction. The tally is raised afterwards, once for each destructor run that completes.
    ~Probe() override {
        AddRef();
        Release();
        ++destroyed;
    }
    HRESULT CompleteCreation() override { return completion; }
    // Counts the call, then forwards it so that the base's own step still runs.
    void PrepareDestroy() override {
        ++prepared;
        ComObjectBase::PrepareDestroy();
    }
};

HRESULT CreateProbe(IUnknown* outer, ComObjectBase** object) {
    *object = new Probe(outer);
    return S_OK;
}

// Reports failure and also writes null through its out pointer, which lets a test see whether that
// null reaches the caller.
HRESULT CreateNothing(IUnknown*, ComObjectBase** object) {
    *object = nullptr;
    return E_OUTOFMEMORY;
}

const CLSID kProbeClass = {0x0BADF00D, 0x0001, 0x0002, {1, 2, 3, 4, 5, 6, 7, 8}};

class ServerClasses : public ::testing::Test {
  protected:
    void SetUp() override {
        destroyed = 0;
        prepared = 0;
        completion = S_OK;
        // Any object still alive from an earlier test would show here, and the failed ASSERT then
        // skips the test body.
        ASSERT_EQ(ServerModule::CanUnloadNow(), S_OK);
    }
    // Fails if the test left a probe or factory unreleased.
    void TearDown() override { EXPECT_EQ(ServerModule::CanUnloadNow(), S_OK); }
};

// The count starts at 1: AddRef gives 2, the first Release 1 and the second 0, and only that last
// step destroys the probe.
TEST_F(ServerClasses, ReferenceDroppedDuringDestructionDoesNotDestroyAgain) {
    auto* probe = new Probe(nullptr);
    EXPECT_EQ(probe->Outer(), static_cast<IUnknown*>(probe));
    EXPECT_EQ(ServerModule::CanUnloadNow(), S_FALSE);
    EXPECT_EQ(probe->AddRef(), 2u);
    EXPECT_EQ(probe->Release(), 1u);
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(probe->Release(), 0u);
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(prepared, 1);
}

TEST_F(ServerClasses, AnOuterUnknownBecomesTheControllingOne) {
    // Lives on the stack, so its count must not reach 0 through Release. It stays at 1, and the
    // pair in the destructor only takes it to 2 and back.
    Probe outerObject(nullptr);
    auto* inner = new Probe(&outerObject);
    EXPECT_EQ(inner->Outer(), static_cast<IUnknown*>(&outerObject));
    // The base answers its own unknown, never the outer one.
    void* found = nullptr;
    // A successful query adds a reference, which is why two releases, to 1 and then 0, are needed
    // below.
    EXPECT_EQ(inner->QueryInterface(kIidIUnknown, &found), S_OK);
    EXPECT_EQ(found, static_cast<IUnknown*>(inner));
    // Starts non-null so that the check for null proves the failed query cleared it.
    void* none = &found;
    EXPECT_EQ(inner->QueryInterface(kIidIClassFactory, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(inner->Release(), 1u);
    EXPECT_EQ(inner->Release(), 0u);
    EXPECT_EQ(destroyed, 1);
    destroyed = 0;
}

TEST_F(ServerClasses, CreatorOutOfMemoryLeavesTheOutPointer) {
    const ServerClassEntry entry{&kProbeClass, &CreateNothing, nullptr, nullptr, nullptr, nullptr};
    auto* factory = new ClassFactory(entry);
    // Any non-null address serves as a marker: if it is unchanged after the call, the factory
    // didn't pass the creator's null on.
    void* object = &destroyed;
    EXPECT_EQ(factory->CreateInstance(nullptr, kIidIUnknown, &object), E_OUTOFMEMORY);
    EXPECT_EQ(object, &destroyed);
    EXPECT_EQ(factory->Release(), 0u);
}

TEST_F(ServerClasses, FailedCompletionDestroysTheNewObject) {
    const ServerClassEntry entry{&kProbeClass, &CreateProbe, nullptr, nullptr, nullptr, nullptr};
    auto* factory = new ClassFactory(entry);
    // The probe is built before its completion fails, so the factory has to destroy it, and the
    // tally goes to 1.
    completion = E_FAIL;
    void* object = nullptr;
    EXPECT_EQ(factory->CreateInstance(nullptr, kIidIUnknown, &object), E_FAIL);
    EXPECT_EQ(destroyed, 1);
    // A positive completion result counts as success.
    completion = S_FALSE;
    ASSERT_EQ(factory->CreateInstance(nullptr, kIidIUnknown, &object), S_OK);
    // A result of 0 shows that the caller held the only reference. The tally of 2 then adds this
    // probe to the failed one.
    EXPECT_EQ(static_cast<IUnknown*>(object)->Release(), 0u);
    EXPECT_EQ(destroyed, 2);
    EXPECT_EQ(factory->Release(), 0u);
}

TEST(RegistrationResults, LibraryResultsMapToServerResults) {
    struct Case {
        int32_t libraryResult;
        HRESULT expected;
    };
    // Neighbours of the mapped values, such as 5 and 7 around 6, must fall to E_FAIL, and -6 shows
    // that the sign counts.
    const Case cases[] = {{0, S_OK},    {6, E_INVALIDARG}, {12, E_INVALIDARG}, {14, E_ACCESSDENIED},
                          {1, E_FAIL},  {3, E_FAIL},       {5, E_FAIL},        {7, E_FAIL},
                          {13, E_FAIL}, {15, E_FAIL},      {-6, E_FAIL}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.libraryResult);
        EXPECT_EQ(Registration::MapResult(c.libraryResult), c.expected);
    }
}

}  // namespace
}  // namespace mp4tag
