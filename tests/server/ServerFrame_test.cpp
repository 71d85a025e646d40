// The exports, the class factory, aggregation and the unload answer, seen from a host.

#include <gtest/gtest.h>

#include "PluginHost.h"

namespace mp4tag::test {
namespace {

// An aggregating object that counts the references its inner object passes on to it.

TEST(ServerExports, ModuleIsFoundByPathWithAllFourExports) {
    const PluginModule& module = PluginModule::Get();
    // When loading fails the four pointers stay null as well, so the test stops here instead of
    // reporting each of them.
    ASSERT_NE(module.handle, nullptr);
    EXPECT_NE(module.getClassObject, nullptr);
    EXPECT_NE(module.canUnloadNow, nullptr);
    EXPECT_NE(module.registerServer, nullptr);
    EXPECT_NE(module.unregisterServer, nullptr);
}

// The class object answers for itself only: asking it for the plug-in interface fails even with
// the right class, because that interface belongs to the objects the factory creates.
TEST(ServerExports, GetClassObjectAnswersByClassAndInterface) {
    struct Case {
        const char* name;
        // References, so the GUIDs named in the table must outlive it; the ones used here are
        // constants outside the test.
        const GUID& clsid;
        const GUID& iid;
        HRESULT expected;
    };
    const Case cases[] = {
        {"class factory", kClsidTagPlugin, kIidIClassFactory, S_OK},
        {"unknown", kClsidTagPlugin, kIidIUnknown, S_OK},
        {"plug-in interface", kClsidTagPlugin, kIidITagPlugin, E_NOINTERFACE},
        {"other interface", kClsidTagPlugin, kUnknownGuid, E_NOINTERFACE},
        {"other class", kUnknownGuid, kIidIClassFactory, CLASS_E_CLASSNOTAVAILABLE},
        {"other class, unknown", kUnknownGuid, kIidIUnknown, CLASS_E_CLASSNOTAVAILABLE},
        // The interface is checked before the class.
        {"other class and interface", kUnknownGuid, kIidITagPlugin, E_NOINTERFACE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The marker tells "left alone" from "set to null": a refused request here must not write
        // the out-pointer at all, unlike a refused QueryInterface on the factory, which sets it to
        // null.
        void* object = kUntouched;
        EXPECT_EQ(PluginModule::Get().getClassObject(c.clsid, c.iid, &object), c.expected);
        if (c.expected != S_OK) {
            EXPECT_EQ(object, kUntouched);
            continue;
        }
        ASSERT_NE(object, nullptr);
        ASSERT_NE(object, kUntouched);
        auto* factory = static_cast<IClassFactory*>(object);
        // Handed out with a count of 1.
        EXPECT_EQ(factory->AddRef(), 2u);
        // Both references are given back, 2 to 1 to 0, so no factory is left over from a case.
        EXPECT_EQ(factory->Release(), 1u);
        EXPECT_EQ(factory->Release(), 0u);
    }
    EXPECT_EQ(CanUnloadNow(), S_OK);
}

// The count is followed through the whole test: 1 from GetFactory, 2 and 3 from the two queries
// that succeed, 4 from AddRef. The refused query adds nothing, so the first Release must give 3.
TEST(ClassFactoryTable, QueryInterfaceCountsAndRefuses) {
    IClassFactory* factory = GetFactory();
    ASSERT_NE(factory, nullptr);
    for (const GUID* iid : {&kIidIUnknown, &kIidIClassFactory}) {
        void* same = nullptr;
        EXPECT_EQ(factory->QueryInterface(*iid, &same), S_OK);
        EXPECT_EQ(same, factory);
    }
    EXPECT_EQ(factory->AddRef(), 4u);
    void* other = kUntouched;
    EXPECT_EQ(factory->QueryInterface(kIidITagPlugin, &other), E_NOINTERFACE);
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(factory->Release(), 3u);
    EXPECT_EQ(factory->Release(), 2u);
    EXPECT_EQ(factory->Release(), 1u);
    EXPECT_EQ(factory->Release(), 0u);
}

// Both tables of the object share one count. It starts at 1, the query for the unknown makes it 2
// and the query back to the plug-in interface 3; a release through either table then lowers the
// same number, to 2 and to 1.
TEST(ClassFactoryTable, CreateInstanceHandsOutOneReference) {
    IClassFactory* factory = GetFactory();
    ASSERT_NE(factory, nullptr);
    void* object = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, kIidITagPlugin, &object), S_OK);
    auto* plugin = static_cast<ITagPlugin*>(object);
    EXPECT_EQ(plugin->AddRef(), 2u);
    EXPECT_EQ(plugin->Release(), 1u);
    // The object's unknown is a different table of the same object.
    void* unknown = nullptr;
    ASSERT_EQ(plugin->QueryInterface(kIidIUnknown, &unknown), S_OK);
    EXPECT_NE(unknown, object);
    void* again = nullptr;
    ASSERT_EQ(static_cast<IUnknown*>(unknown)->QueryInterface(kIidITagPlugin, &again), S_OK);
    // Asking back through the unknown has to lead to the same pointer, so the reference held by
    // `again` can be released through `plugin`.
    EXPECT_EQ(again, object);
    EXPECT_EQ(plugin->Release(), 2u);
    EXPECT_EQ(static_cast<IUnknown*>(unknown)->Release(), 1u);
    EXPECT_EQ(CanUnloadNow(), S_FALSE);
    // Release on a count of 1 destroys the object.
    EXPECT_EQ(plugin->Release(), 0u);
    EXPECT_EQ(CanUnloadNow(), S_OK);
    factory->Release();
}

// The failed request must leave neither a pointer nor a living object. The unload answer shows the
// latter, and it can be S_OK although the test still holds the factory, since a factory alone does
// not count.
TEST(ClassFactoryTable, CreateInstanceForAnInterfaceTheObjectLacksDestroysIt) {
    IClassFactory* factory = GetFactory();
    ASSERT_NE(factory, nullptr);
    for (const GUID* iid : {&kUnknownGuid, &kIidIClassFactory}) {
        void* object = kUntouched;
        EXPECT_EQ(factory->CreateInstance(nullptr, *iid, &object), E_NOINTERFACE);
        EXPECT_EQ(object, nullptr);
        EXPECT_EQ(CanUnloadNow(), S_OK);
    }
    void* unknown = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, kIidIUnknown, &unknown), S_OK);
    // The unknown was handed out with the object's only reference, so one release brings the count
    // to 0.
    EXPECT_EQ(static_cast<IUnknown*>(unknown)->Release(), 0u);
    EXPECT_EQ(factory->Release(), 0u);
}

// An outer object must ask for IUnknown, because it needs the inner unknown, which keeps its own
// count; the other tables pass their counting on to the outer object. A different interface is
// refused and the out-pointer is left alone.
TEST(ClassFactoryTable, AggregationGivesTheInnerUnknownOnly) {
    IClassFactory* factory = GetFactory();
    ASSERT_NE(factory, nullptr);
    CountingOuter outer;
    for (const GUID* iid : {&kIidITagPlugin, &kUnknownGuid}) {
        void* object = kUntouched;
        EXPECT_EQ(factory->CreateInstance(&outer, *iid, &object), CLASS_E_NOAGGREGATION);
        EXPECT_EQ(object, kUntouched);
    }
    EXPECT_EQ(CanUnloadNow(), S_OK);

    void* object = nullptr;
    ASSERT_EQ(factory->CreateInstance(&outer, kIidIUnknown, &object), S_OK);
    factory->Release();
    // Creation takes no reference on the outer object. An outer object owns its inner one, so a
    // lasting reference back would keep both alive for good.
    EXPECT_EQ(outer.refs, 1u);
    auto* inner = static_cast<IUnknown*>(object);
    // The inner unknown counts for itself and starts at 1.
    EXPECT_EQ(inner->AddRef(), 2u);
    EXPECT_EQ(inner->Release(), 1u);

    // The plug-in interface counts on the outer object.
    void* found = nullptr;
    ASSERT_EQ(inner->QueryInterface(kIidITagPlugin, &found), S_OK);
    auto* plugin = static_cast<ITagPlugin*>(found);
    EXPECT_EQ(outer.refs, 2u);
    EXPECT_EQ(plugin->AddRef(), 3u);
    EXPECT_EQ(plugin->Release(), 2u);
    // COM identity: asked for IUnknown, a table of the aggregated object has to answer with the
    // outer object. The query is passed on, which adds one to the outer object's queries and takes
    // its count from 2 to 3.
    void* fromPlugin = nullptr;
    EXPECT_EQ(plugin->QueryInterface(kIidIUnknown, &fromPlugin), S_OK);
    EXPECT_EQ(fromPlugin, &outer);
    EXPECT_EQ(outer.queries, 1);
    EXPECT_EQ(outer.refs, 3u);
    // Gives back the reference the query above took, 3 to 2, so that the plug-in's own release
    // ends at 1.
    outer.Release();
    EXPECT_EQ(plugin->Release(), 1u);

    // The object works and lives until its inner unknown lets it go.
    EXPECT_EQ(plugin->GetField(FieldTitle, nullptr, nullptr, nullptr), TagResultNotFound);
    // The plug-in pointer has no reference left, yet the object still counts as living because the
    // inner unknown holds it.
    EXPECT_EQ(CanUnloadNow(), S_FALSE);
    // Reaching 0 at once shows that the references taken through the plug-in interface were never
    // counted on the inner unknown. The outer object's count stays at 1, so destruction does not
    // release it a second time.
    EXPECT_EQ(inner->Release(), 0u);
    EXPECT_EQ(outer.refs, 1u);
    EXPECT_EQ(CanUnloadNow(), S_OK);
}

// Living objects and locks each keep the module loaded. The locks are a number, not a flag: two
// taken need two given back before the answer is S_OK again.
TEST(ServerExports, CanUnloadNowFollowsObjectsAndLocks) {
    EXPECT_EQ(CanUnloadNow(), S_OK);
    IClassFactory* factory = GetFactory();
    ASSERT_NE(factory, nullptr);
    // A factory alone does not keep the module.
    EXPECT_EQ(CanUnloadNow(), S_OK);

    void* object = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, kIidITagPlugin, &object), S_OK);
    EXPECT_EQ(CanUnloadNow(), S_FALSE);
    static_cast<ITagPlugin*>(object)->Release();
    EXPECT_EQ(CanUnloadNow(), S_OK);

    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    EXPECT_EQ(CanUnloadNow(), S_FALSE);
    factory->Release();
    // The lock outlives the factory that took it.
    EXPECT_EQ(CanUnloadNow(), S_FALSE);
    IClassFactory* second = GetFactory();
    ASSERT_NE(second, nullptr);
    // A second factory gives back a lock the first one took, so the count belongs to the module
    // and not to a factory. It goes from 2 to 1, which still keeps the module.
    EXPECT_EQ(second->LockServer(FALSE), S_OK);
    EXPECT_EQ(CanUnloadNow(), S_FALSE);
    EXPECT_EQ(second->LockServer(FALSE), S_OK);
    EXPECT_EQ(CanUnloadNow(), S_OK);
    // A count below 0 does not keep the module either.
    EXPECT_EQ(second->LockServer(FALSE), S_OK);
    EXPECT_EQ(CanUnloadNow(), S_OK);
    // Brings the lock count from -1 back to 0. Left at -1, the next lock taken in this process
    // would only reach 0 and would not keep the module.
    EXPECT_EQ(second->LockServer(TRUE), S_OK);
    second->Release();
}

TEST(ServerExports, TwoObjectsAreCountedApart) {
    ITagPlugin* first = CreatePlugin();
    ITagPlugin* second = CreatePlugin();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    EXPECT_EQ(first->Release(), 0u);
    // One object is gone and the other still lives, so the answer must follow the number of
    // objects and not just the latest release.
    EXPECT_EQ(CanUnloadNow(), S_FALSE);
    EXPECT_EQ(second->Release(), 0u);
    EXPECT_EQ(CanUnloadNow(), S_OK);
}

}  // namespace
}  // namespace mp4tag::test
