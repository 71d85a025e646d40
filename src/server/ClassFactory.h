#pragma once

#include <atomic>
#include <cstdint>

#include "platform/Com.h"
#include "server/ServerClassTable.h"

namespace mp4tag {

// Makes instances of one row of the server class table. A factory does not count as a live
// object; only LockServer keeps the module loaded on its behalf.
class ClassFactory final : public IClassFactory {
  public:
    explicit ClassFactory(const ServerClassEntry& entry) : entry(entry) {}
    ~ClassFactory() = default;
    ClassFactory(const ClassFactory&) = delete;
    ClassFactory& operator=(const ClassFactory&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) override;
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override;

  private:
    std::atomic<int32_t> refCount{1};
    const ServerClassEntry& entry;
};

}  // namespace mp4tag
