#pragma once

#include <atomic>
#include <cstdint>

#include "platform/Com.h"

namespace mp4tag {

// The reference-counted base of every object the class factory makes. Its own table is the
// object's inner unknown: QueryInterface, AddRef, Release, the destructor, CompleteCreation
// and PrepareDestroy. Interfaces a derived class adds forward their counting to outer, which
// is the aggregating object or this object itself.
class ComObjectBase : public IUnknown {
  public:
    explicit ComObjectBase(IUnknown* outerUnknown);
    ComObjectBase(const ComObjectBase&) = delete;
    ComObjectBase& operator=(const ComObjectBase&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    virtual ~ComObjectBase();
    virtual HRESULT CompleteCreation();
    // Sets the count back to 1 so that a reference taken and dropped while the object is
    // being destroyed cannot destroy it a second time.
    virtual void PrepareDestroy();

    IUnknown* Outer() const { return outer; }

  protected:
    std::atomic<int32_t> refCount{1};
    IUnknown* outer;
};

}  // namespace mp4tag
