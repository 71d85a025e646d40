// `copy` and `strip`: whole items as the file stores them, through the item table's boxes, so
// that every value of every item (pictures, freeform items, data types and locales) comes
// across or goes as it is.

#include <algorithm>
#include <filesystem>

#include "Batch.h"
#include "Commands.h"
#include "Edits.h"
#include "Failure.h"
#include "ItemValues.h"
#include "Output.h"
#include "Paths.h"
#include "PluginHost.h"
#include "Report.h"

namespace mp4tag::cli {
namespace {

// One item of a file: its place in the list, its key and its box as stored.
struct HeldItem {
    ItemEntry entry;
    uint32_t index = 0;
    bool readable = true;  // false: the table lists it but cannot give its box
    std::vector<uint8_t> box;
    // A udta text, which is no box of the list, and a QuickTime keyed item, whose box names its
    // key by an index into its own file's keys, come across by their values.
    std::vector<ItemValueData> values;
};

bool ByValues(const ItemEntry& entry) {
    return entry.type == kItemUserData || entry.type == kItemKeyed;
}

bool SameKey(const ItemEntry& a, const ItemEntry& b) {
    return a.type == b.type && a.mean == b.mean && a.name == b.name;
}

bool Matches(const ItemSelector& selector, const ItemEntry& entry) {
    if (selector.info != nullptr) {
        const FieldInfo& info = *selector.info;
        if (IsItemEntry(info))
            return entry.type == info.item;
        return entry.field == static_cast<uint32_t>(info.field) ||
               (info.type == ValueTypePicture && entry.type == kItemCover);
    }
    if (entry.type != selector.type)
        return false;
    if (selector.type == kItemKeyed)
        return selector.name.empty() || entry.name == selector.name;
    return selector.type != kItemFreeform ||
           (entry.mean == selector.mean && entry.name == selector.name);
}

bool MatchesAny(const std::vector<ItemSelector>& selectors, const ItemEntry& entry) {
    return std::any_of(selectors.begin(), selectors.end(),
                       [&](const ItemSelector& selector) { return Matches(selector, entry); });
}

// Whether the command works on the item: named by --only, or not named by --except / --keep.
bool Chosen(const Invocation& invocation, const ItemEntry& entry) {
    if (!invocation.only.empty())
        return MatchesAny(invocation.only, entry);
    return !MatchesAny(invocation.except, entry);
}

// An item of the list named by the index of a key (the QuickTime layout) rather than by four
// characters: it means something only beside a key list, which copy does not move.
bool IsIndexed(const ItemEntry& entry) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        const uint32_t c = (entry.type >> shift) & 0xFF;
        if ((c < 0x20 || c > 0x7E) && c != 0xA9)
            return true;
    }
    return false;
}

// The items the command works on, each with its box when it can be read.
int32_t ReadItems(PluginFile& opened, const Invocation& invocation, std::vector<HeldItem>& held,
                  std::string& what) {
    what = "listing the items";
    std::vector<ItemEntry> entries;
    MP4TAG_CLI_TRY(opened.ListItems(entries));
    for (uint32_t i = 0; i < entries.size(); ++i) {
        if (!Chosen(invocation, entries[i]))
            continue;
        HeldItem item{entries[i], i, true, {}, {}};
        what = "reading " + ItemLabel(item.entry.type, item.entry.mean, item.entry.name);
        const int32_t result = ByValues(item.entry)
                                   ? ReadItemValues(opened, item.entry, item.values)
                                   : opened.GetItemBox(i, item.box);
        if (result == TagResultInvalidData)
            item.readable = false;
        else if (result != TagResultOk)
            return result;
        held.push_back(std::move(item));
    }
    return TagResultOk;
}

// The value an item shows in a dry run.
std::string Shown(PluginFile& opened, const ItemEntry* entry) {
    if (entry == nullptr)
        return "(none)";
    if (entry->type == kItemCover)
        return std::to_string(entry->dataCount) +
               (entry->dataCount == 1 ? " picture" : " pictures");
    uint32_t kind = 0;
    std::vector<uint8_t> bytes;
    const int32_t result = opened.GetItem(entry->type, entry->mean, entry->name, kind, bytes);
    return result == TagResultOk ? ItemValueShown(result, kind, bytes) : "(as stored)";
}

const HeldItem* FindItem(const std::vector<HeldItem>& items, const ItemEntry& entry) {
    for (const HeldItem& item : items)
        if (SameKey(item.entry, entry))
            return &item;
    return nullptr;
}

// A module whose item table cannot give and take whole items cannot copy or strip them.
bool CanMoveItems(PluginFile& opened, const std::string& name, Batch& batch) {
    if (opened.HasItemBoxes())
        return true;
    batch.Fail(name, "the plug-in module is older than 0.4 and cannot give or take whole items");
    return false;
}

// Makes the destination's chosen items those of the source: every one the source lacks goes,
// every other takes the source's box unless it holds it already.
int32_t CopyInto(PluginFile& source, PluginFile& opened, const Invocation& invocation,
                 const std::vector<HeldItem>& from, std::vector<FieldChange>& changes,
                 std::string& what) {
    std::vector<HeldItem> held;
    MP4TAG_CLI_TRY(ReadItems(opened, invocation, held, what));
    for (const HeldItem& item : held) {
        if (FindItem(from, item.entry) != nullptr || IsIndexed(item.entry))
            continue;
        changes.push_back({nullptr, Shown(opened, &item.entry), "(none)",
                           ItemLabel(item.entry.type, item.entry.mean, item.entry.name)});
        what = "removing " + ItemLabel(item.entry.type, item.entry.mean, item.entry.name);
        if (!invocation.dryRun)
            MP4TAG_CLI_TRY(opened.SetItem(item.entry.type, item.entry.mean, item.entry.name,
                                          DataKindText, {}));
    }
    for (const HeldItem& item : from) {
        const HeldItem* there = FindItem(held, item.entry);
        if (there != nullptr && there->readable && there->box == item.box &&
            SameValues(there->values, item.values))
            continue;
        changes.push_back({nullptr, Shown(opened, there != nullptr ? &there->entry : nullptr),
                           Shown(source, &item.entry),
                           ItemLabel(item.entry.type, item.entry.mean, item.entry.name)});
        what = "setting " + ItemLabel(item.entry.type, item.entry.mean, item.entry.name);
        if (!invocation.dryRun)
            MP4TAG_CLI_TRY(ByValues(item.entry)
                               ? WriteItemValues(opened, item.entry.type, item.entry.mean,
                                                 item.entry.name, item.values, nullptr)
                               : opened.SetItemBox(item.box));
    }
    return TagResultOk;
}

// A destination or stripped file opened for whole items, with the run's sync setting; none
// when it cannot take them (the batch told why).
std::unique_ptr<PluginFile> OpenForItems(CommandContext& context, const Invocation& invocation,
                                         const std::string& name, Batch& batch) {
    std::unique_ptr<PluginFile> opened = OpenInBatch(context, name, batch);
    if (opened == nullptr || !CanMoveItems(*opened, name, batch))
        return nullptr;
    if (invocation.noSync)
        opened->SkipSync();
    return opened;
}

// Ends the work on one destination or stripped file: the failure of `what`, the dry run's
// listing, or the commit. A failed file goes without Close, so nothing is written.
void Finish(CommandContext& context, const Invocation& invocation, PluginFile& opened,
            const std::string& name, int32_t result, const std::string& what,
            const std::vector<FieldChange>& changes, Batch& batch) {
    if (result != TagResultOk) {
        batch.Fail(name, what + " failed: " + FailureReason(&opened, result, name, false));
        return;
    }
    if (invocation.dryRun)
        ShowChanges(context, name, changes);
    if (invocation.dryRun || changes.empty()) {
        opened.Close();
        changes.empty() ? batch.Unchanged() : batch.Changed();
        return;
    }
    CommitHeld(context, opened, name, batch);
}

void CopyOne(CommandContext& context, const Invocation& invocation, PluginFile& source,
             const std::vector<HeldItem>& from, const std::string& name, Batch& batch) {
    std::unique_ptr<PluginFile> opened = OpenForItems(context, invocation, name, batch);
    if (opened == nullptr)
        return;
    std::vector<FieldChange> changes;
    std::string what;
    const int32_t result = CopyInto(source, *opened, invocation, from, changes, what);
    Finish(context, invocation, *opened, name, result, what, changes, batch);
}

void StripOne(CommandContext& context, const Invocation& invocation, const std::string& name,
              Batch& batch) {
    std::unique_ptr<PluginFile> opened = OpenForItems(context, invocation, name, batch);
    if (opened == nullptr)
        return;
    std::vector<HeldItem> held;
    std::string what;
    int32_t result = ReadItems(*opened, invocation, held, what);
    std::vector<FieldChange> changes;
    for (size_t i = 0; result == TagResultOk && i < held.size(); ++i) {
        const ItemEntry& entry = held[i].entry;
        changes.push_back({nullptr, Shown(*opened, &entry), "(none)",
                           ItemLabel(entry.type, entry.mean, entry.name)});
        what = "removing " + ItemLabel(entry.type, entry.mean, entry.name);
        if (!invocation.dryRun)
            result = opened->SetItem(entry.type, entry.mean, entry.name, DataKindText, {});
    }
    Finish(context, invocation, *opened, name, result, what, changes, batch);
}

bool SameFile(const std::string& a, const std::string& b) {
    std::error_code error;
    return std::filesystem::equivalent(NativePath(a), NativePath(b), error);
}

}  // namespace

int RunCopy(CommandContext& context, const Invocation& invocation) {
    const std::string& sourceName = invocation.files.front();
    const std::vector<std::string> names(invocation.files.begin() + 1, invocation.files.end());
    int32_t result = TagResultOk;
    std::string reason;
    std::unique_ptr<PluginFile> source = OpenMedia(context.module, sourceName, result, reason);
    std::vector<HeldItem> from;
    std::string what;
    if (source != nullptr && source->HasItemBoxes())
        result = ReadItems(*source, invocation, from, what);
    const auto keyed = std::remove_if(from.begin(), from.end(),
                                      [](const HeldItem& item) { return IsIndexed(item.entry); });
    if (keyed != from.end())
        context.err << "mp4tag: " << Printable(sourceName) << ": "
                    << std::to_string(from.end() - keyed)
                    << " items named by the QuickTime key list are not copied\n";
    from.erase(keyed, from.end());
    if (source == nullptr || !source->HasItemBoxes() || result != TagResultOk) {
        const std::string why =
            source == nullptr ? reason
            : !source->HasItemBoxes()
                ? "the plug-in module is older than 0.4 and cannot give "
                  "or take whole items"
                : what + " failed: " + FailureReason(source.get(), result, sourceName, false);
        context.err << "mp4tag: " << Printable(sourceName) << ": " << why << "\n";
        return ExitFileFailed;
    }
    const std::vector<FileEntry> entries = CommandFiles(context, names, invocation.recursive);
    Batch batch(context.err, entries.size(), invocation.quiet, invocation.dryRun);
    for (const FileEntry& entry : entries) {
        batch.Starting(entry.name);
        if (!entry.problem.empty())
            batch.Fail(entry.name, entry.problem);
        else if (SameFile(entry.name, sourceName))
            batch.Unchanged();  // a glob of the folder names the source too
        else
            CopyOne(context, invocation, *source, from, entry.name, batch);
    }
    batch.Summary("file", invocation.dryRun ? "would change" : "changed",
                  invocation.dryRun || ManyFiles(invocation, entries, names.size()));
    return Status(batch);
}

int RunStrip(CommandContext& context, const Invocation& invocation) {
    const std::vector<FileEntry> entries =
        CommandFiles(context, invocation.files, invocation.recursive);
    Batch batch(context.err, entries.size(), invocation.quiet, invocation.dryRun);
    for (const FileEntry& entry : entries) {
        batch.Starting(entry.name);
        if (!entry.problem.empty())
            batch.Fail(entry.name, entry.problem);
        else
            StripOne(context, invocation, entry.name, batch);
    }
    batch.Summary("file", invocation.dryRun ? "would change" : "changed",
                  invocation.dryRun || ManyFiles(invocation, entries, invocation.files.size()));
    return Status(batch);
}

}  // namespace mp4tag::cli
