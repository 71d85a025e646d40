#include "server/ServerClassTable.h"

#include "mp4/boxes/BoxFactory.h"
#include "server/TagPlugin.h"
#include "server/TagPluginInterface.h"

namespace mp4tag {

ServerClassEntry serverClasses[] = {
    {&kClsidTagPlugin, &CreateTagPlugin, nullptr, nullptr, nullptr, nullptr},
};
const int32_t serverClassCount = 1;

namespace {

// Runs when the module is loaded, before any export can be called.
bool InitialiseModule() {
    ServerClassEntry& plugin = serverClasses[0];
    plugin.name = kDisplayName;
    plugin.category = kTagCategory;
    plugin.reserved1 = nullptr;
    plugin.reserved2 = nullptr;
    // The one box factory of the module comes into being with the module.
    static_cast<void>(BoxFactory::Instance());
    return true;
}

[[maybe_unused]] const bool moduleInitialised = InitialiseModule();

}  // namespace

const ServerClassEntry* FindServerClass(REFCLSID clsid) {
    for (int32_t i = 0; i < serverClassCount; ++i) {
        if (SameGuid(*serverClasses[i].clsid, clsid))
            return &serverClasses[i];
    }
    return nullptr;
}

}  // namespace mp4tag
