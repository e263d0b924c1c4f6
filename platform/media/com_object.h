#pragma once
// Reference-counted objects with several interfaces, as the platform's
// media and audio frameworks hand them out: every interface derives from
// PlatformUnknown; an object is one ComObject over its interfaces, with one
// atomic int32 count shared by all of them. AddRef and Release return the
// new count through whichever interface they are called; the last Release
// deletes the object. QueryInterface finds an interface by its id and adds a
// reference on success.
#include <atomic>
#include <cstdint>

// Platform result codes: negative is failure.
using HResult = int32_t;
inline constexpr HResult PlatformOk = 0;
inline constexpr HResult PlatformFalse = 1;
inline constexpr HResult PlatformNoInterface = int32_t(0x80004002);
inline constexpr HResult PlatformFail = int32_t(0x80004005);
inline constexpr HResult PlatformInvalidArgument = int32_t(0x80070057);
inline constexpr bool Succeeded(HResult Result) { return Result >= 0; }

enum class PlatformInterfaceId : uint32_t {
  Unknown = 0,
  SessionCallback,
  PlaybackControl,
  MediaSink,
  StreamSink,
  ClockStateSink,
  SinkEvents,
  SinkAttributes,
  SinkPreroll,
  StreamTypeHandler,
  StreamEvents,
  AudioDevice,
  AudioClient,
  AudioDeviceEnumerator,
  AudioNotificationClient,
};

class PlatformUnknown {
 public:
  static constexpr PlatformInterfaceId Id = PlatformInterfaceId::Unknown;
  virtual int32_t AddRef() = 0;
  virtual int32_t Release() = 0;
  // *Out receives the interface (with a reference) or null.
  virtual HResult QueryInterface(PlatformInterfaceId Wanted, void** Out) = 0;

 protected:
  ~PlatformUnknown() = default;
};

template <typename First, typename... Others>
class ComObject : public First, public Others... {
 public:
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;

  int32_t AddRef() override { return RefCount.fetch_add(1, std::memory_order_relaxed) + 1; }
  int32_t Release() override {
    const int32_t Left = RefCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (Left == 0) delete this;
    return Left;
  }
  HResult QueryInterface(PlatformInterfaceId Wanted, void** Out) override {
    if (!Out) return PlatformInvalidArgument;
    *Out = nullptr;
    if (Wanted == PlatformInterfaceId::Unknown || Wanted == First::Id) {
      *Out = static_cast<First*>(this);
    } else {
      ((Wanted == Others::Id && !*Out ? void(*Out = static_cast<Others*>(this)) : void()), ...);
    }
    if (!*Out) return PlatformNoInterface;
    AddRef();
    return PlatformOk;
  }
  int32_t GetReferenceCount() const { return RefCount.load(std::memory_order_acquire); }

 protected:
  ComObject() = default;
  virtual ~ComObject() = default;

 private:
  std::atomic<int32_t> RefCount{1};
};

// Holds one reference to a platform interface: Assign adds a reference to
// the new one and releases the old; Reset releases it. Null is skipped.
template <typename Interface>
class PlatformInterfaceRef {
 public:
  PlatformInterfaceRef() = default;
  // Takes over a reference the caller already holds.
  static PlatformInterfaceRef Adopt(Interface* Taken) {
    PlatformInterfaceRef Ref;
    Ref.Held = Taken;
    return Ref;
  }
  PlatformInterfaceRef(const PlatformInterfaceRef& Other) { Assign(Other.Held); }
  PlatformInterfaceRef& operator=(const PlatformInterfaceRef& Other) {
    Assign(Other.Held);
    return *this;
  }
  ~PlatformInterfaceRef() { Reset(); }

  void Assign(Interface* New) {
    if (New == Held) return;
    if (New) New->AddRef();
    Interface* Old = Held;
    Held = New;
    if (Old) Old->Release();
  }
  void Reset() {
    Interface* Old = Held;
    Held = nullptr;
    if (Old) Old->Release();
  }
  Interface* Get() const { return Held; }
  Interface* operator->() const { return Held; }
  explicit operator bool() const { return Held != nullptr; }

 private:
  Interface* Held = nullptr;
};
