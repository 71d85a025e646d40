#pragma once

#include <atomic>
#include <cstdint>

#include "platform/Com.h"

namespace mp4tag {

// The reference-counted base of every object the class factory makes. Its own table is the
// object's inner unknown: QueryInterface, AddRef, Release, the destructor, CompleteCreation,
// PrepareDestroy and FindInterface. Interfaces a derived class adds (through OuterSlots) forward
// their counting to outer, which is the aggregating object or this object itself.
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
    // The table of an interface the derived class adds, or none; IUnknown is the base's.
    virtual IUnknown* FindInterface(REFIID iid);

    std::atomic<int32_t> refCount{1};
    IUnknown* outer;
};

// The IUnknown slots of an interface table an object adds: each goes to the object's outer
// unknown, so that the table counts and answers as the whole object does.
template <typename Interface>
class OuterSlots : public Interface {
  public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) final {
        return outer->QueryInterface(iid, object);
    }
    ULONG STDMETHODCALLTYPE AddRef() final { return outer->AddRef(); }
    ULONG STDMETHODCALLTYPE Release() final { return outer->Release(); }

  protected:
    explicit OuterSlots(IUnknown* outerUnknown) : outer(outerUnknown) {}

  private:
    IUnknown* outer;
};

}  // namespace mp4tag
