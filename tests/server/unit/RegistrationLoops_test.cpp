// The registration loops seen from the library's side: which row values reach which argument,
// and where the loop stops.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/Registration.h"
#include "server/ServerClassTable.h"
#include "server/ServerModule.h"
#include "server/TagPluginInterface.h"

namespace mp4tag {
namespace {

// What one call to a library function received; a null string is kept as "(null)".
struct Call {
    HMODULE module = nullptr;
    CLSID clsid{};
    std::u16string name;
    std::u16string category;
    std::u16string further1;
    std::u16string further2;
    // -1 marks a call that carries no flag, so it can't be mistaken for the 1 that registering
    // passes.
    int32_t flag = -1;
};

// The recorders are handed over as plain function pointers without a context argument, so they log
// into this vector and take their return value from the variable below it. SetUp resets both
// before each test.
std::vector<Call> calls;
int32_t answer = 0;

std::u16string Kept(const ComChar* text) {
    if (text == nullptr)
        return u"(null)";
    std::u16string kept;
    // Each unit is cast so that the copy compares with the u"" literals whatever character type
    // ComChar is.
    for (const ComChar* at = text; *at != 0; ++at)
        kept.push_back(static_cast<char16_t>(*at));
    return kept;
}

int32_t STDAPICALLTYPE RecordRegister(HMODULE module, REFCLSID clsid, const ComChar* name,
                                      const ComChar* category, const ComChar* further1,
                                      const ComChar* further2, int32_t flag) {
    // The strings are copied, so the checks made after the loop don't depend on how long the
    // passed pointers stay valid.
    calls.push_back(
        {module, clsid, Kept(name), Kept(category), Kept(further1), Kept(further2), flag});
    return answer;
}

int32_t STDAPICALLTYPE RecordUnregister(REFCLSID clsid, const ComChar* category,
                                        const ComChar* further1, const ComChar* further2) {
    // Unregistering has no argument for module, name or flag; null, an empty string and -1 fill
    // those fields.
    calls.push_back({nullptr, clsid, u"", Kept(category), Kept(further1), Kept(further2), -1});
    return answer;
}

// Gives the row's reserved strings values of their own for one test, so their order shows.
class RegistrationLoops : public ::testing::Test {
  protected:
    void SetUp() override {
        calls.clear();
        answer = 0;
        // The row has to be saved before the next two lines overwrite it: TearDown puts this copy
        // back, and the table test reads it.
        row = serverClasses[0];
        serverClasses[0].reserved1 = MP4TAG_COM_TEXT("first reserved");
        serverClasses[0].reserved2 = MP4TAG_COM_TEXT("second reserved");
        ServerModule::KeepHandle(reinterpret_cast<HMODULE>(uintptr_t{0x1234}));
    }
    // GoogleTest runs this even after a failed ASSERT in the test body, so the changed global row
    // doesn't leak into later tests.
    void TearDown() override {
        serverClasses[0] = row;
        ServerModule::KeepHandle(nullptr);
    }
    ServerClassEntry row{};
};

// Checks the saved copy, because serverClasses[0] already holds the fixture's reserved strings by
// now.
TEST_F(RegistrationLoops, ModuleTableRowHoldsTheNamesAndNoReservedStrings) {
    // The other tests rely on this single row: one call per loop is what makes their expected
    // counts 1 and 2.
    ASSERT_EQ(serverClassCount, 1);
    EXPECT_TRUE(SameGuid(*row.clsid, kClsidTagPlugin));
    EXPECT_EQ(Kept(row.name), u"Marlune Plugin");
    EXPECT_EQ(Kept(row.category), u"CATEGORY_Tag_Unicode");
    EXPECT_EQ(row.reserved1, nullptr);
    EXPECT_EQ(row.reserved2, nullptr);
}

// The swap means that reserved2 arrives as the first further argument and reserved1 as the second.
TEST_F(RegistrationLoops, RegisterPassesTheRowWithTheReservedStringsSwapped) {
    EXPECT_EQ(Registration::RegisterRows(&RecordRegister), S_OK);
    // Must be an ASSERT, since calls[0] would be out of range if nothing was recorded.
    ASSERT_EQ(calls.size(), 1u);
    const Call& call = calls[0];
    EXPECT_EQ(call.module, reinterpret_cast<HMODULE>(uintptr_t{0x1234}));
    EXPECT_TRUE(SameGuid(call.clsid, kClsidTagPlugin));
    EXPECT_EQ(call.name, u"Marlune Plugin");
    EXPECT_EQ(call.category, u"CATEGORY_Tag_Unicode");
    EXPECT_EQ(call.further1, u"second reserved");
    EXPECT_EQ(call.further2, u"first reserved");
    EXPECT_EQ(call.flag, 1);
}

TEST_F(RegistrationLoops, UnregisterPassesNoName) {
    EXPECT_EQ(Registration::UnregisterRows(&RecordUnregister), S_OK);
    ASSERT_EQ(calls.size(), 1u);
    const Call& call = calls[0];
    EXPECT_TRUE(SameGuid(call.clsid, kClsidTagPlugin));
    EXPECT_EQ(call.category, u"CATEGORY_Tag_Unicode");
    EXPECT_EQ(call.further1, u"second reserved");
    EXPECT_EQ(call.further2, u"first reserved");
}

TEST_F(RegistrationLoops, LibraryFailuresAreMappedByBothLoops) {
    struct Case {
        int32_t libraryResult;
        HRESULT expected;
    };
    // 3 stands for a result without a mapping of its own and ends as E_FAIL, whereas 6 and 12
    // share one server result.
    const Case cases[] = {
        {0, S_OK}, {12, E_INVALIDARG}, {6, E_INVALIDARG}, {14, E_ACCESSDENIED}, {3, E_FAIL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.libraryResult);
        answer = c.libraryResult;
        // Cleared for each case, so the count of 2 below means one register call and one
        // unregister call for the single row, on failure as on success.
        calls.clear();
        EXPECT_EQ(Registration::RegisterRows(&RecordRegister), c.expected);
        EXPECT_EQ(Registration::UnregisterRows(&RecordUnregister), c.expected);
        EXPECT_EQ(calls.size(), 2u);
    }
}

}  // namespace
}  // namespace mp4tag
