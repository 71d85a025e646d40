// Objects of the module at work on several threads at once, as a host that reads a library
// side by side drives them: each thread makes its own objects through the module's exports,
// reads a file that all of them read (its large cover in pieces, through both tables) and
// commits to a file of its own. Built with ThreadSanitizer (MP4TAG_TSAN), this is the check
// that the module's process-wide state (the counts of objects and locks, the spare read
// windows, the last system error, the display name) is safe to share.

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "server/PluginHost.h"

namespace mp4tag::test {
namespace {

constexpr int kThreads = 6;
constexpr int kRounds = 12;
constexpr uint32_t kPiece = 7000;

template <typename Table>
Table* TableOf(ITagPlugin* plugin, const GUID& iid) {
    void* found = nullptr;
    return plugin->QueryInterface(iid, &found) == S_OK ? static_cast<Table*>(found) : nullptr;
}

std::vector<uint8_t> LargeCover() {
    std::vector<uint8_t> cover(300 * 1024);
    for (size_t i = 0; i < cover.size(); ++i)
        cover[i] = uint8_t(i * 13 + i / 4099);
    cover[0] = 0xFF;
    cover[1] = 0xD8;
    return cover;
}

// A value taken in pieces through `part(offset, buffer, length)`.
template <typename Part>
std::vector<uint8_t> InPieces(Part part, int32_t& result) {
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> piece(kPiece);
    for (;;) {
        uint32_t length = kPiece;
        result = part(uint32_t(bytes.size()), piece.data(), &length);
        if (result != TagResultOk || length == 0)
            return bytes;
        bytes.insert(bytes.end(), piece.begin(), piece.begin() + length);
    }
}

// What one thread found wrong; empty when nothing.
class ThreadWork final {
  public:
    ThreadWork(const std::u16string& shared, const std::u16string& own,
               const std::vector<uint8_t>& cover, int number)
        : shared(shared), own(own), cover(cover), number(number) {}

    void Run() {
        for (int round = 0; round < kRounds && problem.empty(); ++round) {
            ReadShared();
            CommitOwn(round);
        }
    }
    const std::string& Problem() const { return problem; }

  private:
    void Check(bool ok, const std::string& what) {
        if (!ok && problem.empty())
            problem = "thread " + std::to_string(number) + ": " + what;
    }

    void ReadShared() {
        PluginPtr plugin = NewPlugin();
        Check(plugin != nullptr, "no object");
        if (!plugin)
            return;
        Check(plugin->Open(Host(shared)) == TagResultOk, "open the shared file");
        int32_t result = TagResultOk;
        Check(!ReadText(plugin.get(), FieldTitle, result).empty(), "the shared title");
        ITagPluginControl* control =
            TableOf<ITagPluginControl>(plugin.get(), kIidITagPluginControl);
        ITagPluginItems* items = TableOf<ITagPluginItems>(plugin.get(), kIidITagPluginItems);
        Check(control != nullptr && items != nullptr, "the tables");
        if (control == nullptr || items == nullptr)
            return;
        const std::vector<uint8_t> field = InPieces(
            [&](uint32_t at, uint8_t* out, uint32_t* length) {
                return control->GetFieldPart(FieldCoverArt, at, out, length);
            },
            result);
        Check(result == TagResultOk && field == cover, "the cover field in pieces");
        const std::vector<uint8_t> picture =
            InPieces([&](uint32_t at, uint8_t* out,
                         uint32_t* length) { return items->GetPicturePart(0, at, out, length); },
                     result);
        Check(result == TagResultOk && picture == cover, "the picture in pieces");
        uint32_t same = 0;
        Check(items->GetPictureField(0, &same) == TagResultOk && same == FieldCoverArt,
              "the picture is the cover field");
        // A failure of this object's own is its own: another thread's success does not clear it.
        Check(plugin->Open(Host(own + u".missing")) != TagResultOk, "open a missing file");
        TagFailureInfo failure{};
        failure.recordSize = sizeof failure;
        Check(control->GetLastFailure(&failure) == TagResultOk &&
                  failure.step == TagFailureStepOpen && failure.systemError != 0,
              "the failure of the missing file");
        control->Release();
        items->Release();
    }

    void CommitOwn(int round) {
        PluginPtr plugin = NewPlugin();
        if (!plugin)
            return;
        const std::u16string title = u"thread " + std::u16string(1, char16_t(u'A' + number)) +
                                     u" round " + std::u16string(1, char16_t(u'a' + round));
        Check(plugin->Open(Host(own)) == TagResultOk, "open its own file");
        Check(plugin->SetField(FieldTitle, DataKindText, title.data(), ByteLength(title)) ==
                      TagResultOk &&
                  plugin->Commit() == TagResultOk,
              "commit its own file");
        Check(plugin->Open(Host(own)) == TagResultOk, "open its own file again");
        int32_t result = TagResultOk;
        Check(ReadText(plugin.get(), FieldTitle, result) == title, "its own title read back");
        Check(plugin->Close() == TagResultOk, "close");
    }

    const std::u16string& shared;
    const std::u16string own;
    const std::vector<uint8_t>& cover;
    const int number;
    std::string problem;
};

TEST(TagPluginThreads, ObjectsOnSeveralThreadsWorkAtOnce) {
    const std::vector<uint8_t> cover = LargeCover();
    TempFile sharedFile = TempFile::CopyOf(DataFile("aac_tagged.m4a"));
    const std::u16string shared = sharedFile.Path16();
    {
        PluginPtr plugin = NewPlugin();
        ASSERT_EQ(plugin->Open(Host(shared)), TagResultOk);
        ASSERT_EQ(
            plugin->SetField(FieldCoverArt, DataKindJpeg, cover.data(), uint32_t(cover.size())),
            TagResultOk);
        ASSERT_EQ(plugin->Commit(), TagResultOk);
    }
    std::vector<TempFile> ownFiles;
    std::vector<ThreadWork> works;
    ownFiles.reserve(kThreads);
    works.reserve(kThreads);
    for (int i = 0; i < kThreads; ++i) {
        ownFiles.push_back(TempFile::CopyOf(DataFile("aac_tagged.m4a")));
        works.emplace_back(shared, ownFiles.back().Path16(), cover, i);
    }
    std::vector<std::thread> threads;
    std::atomic<int> finished{0};
    for (ThreadWork& work : works) {
        threads.emplace_back([&work, &finished] {
            work.Run();
            ++finished;
        });
    }
    // A host may ask whether the module can go from any thread, while objects come and go.
    bool answered = true;
    while (finished.load() < kThreads) {
        const HRESULT canUnload = CanUnloadNow();
        answered = answered && (canUnload == S_OK || canUnload == S_FALSE);
        std::this_thread::yield();
    }
    EXPECT_TRUE(answered);
    for (std::thread& thread : threads)
        thread.join();
    for (const ThreadWork& work : works)
        EXPECT_EQ(work.Problem(), "");
    EXPECT_EQ(CanUnloadNow(), S_OK);
}

}  // namespace
}  // namespace mp4tag::test
