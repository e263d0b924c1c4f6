#pragma once
// SharedRef and WeakRef: counted references with a separate control block.
//
// - A SharedRef is {Object, Controller}; empty = both null. The controller
//   holds StrongCount and WeakCount, WeakCount counting the weak references
//   plus one for all strong references together.
// - Releasing the last strong reference destroys the object, then drops the
//   strong side's weak count; the control block goes with the last weak count.
// - RefMode::ThreadSafe changes the counts with atomic read-modify-write
//   operations, so references may be copied and released from any thread at
//   once; RefMode::Plain uses ordinary arithmetic for objects used by one
//   thread. A reference type always uses one kind.
// - WeakRef::Pin gives a SharedRef, empty once the object is gone.
#include "core/containers/array_storage.h"

#include <atomic>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

enum class RefMode : uint8_t { ThreadSafe, Plain };

namespace detail {

template <RefMode Mode>
class RefCount;

template <>
class RefCount<RefMode::ThreadSafe> {
 public:
  explicit RefCount(int32_t Initial) : Value(Initial) {}
  void Increment() { Value.fetch_add(1, std::memory_order_relaxed); }
  // Returns the value before the decrement.
  int32_t Decrement() { return Value.fetch_sub(1, std::memory_order_acq_rel); }
  bool IncrementIfNonZero() {
    int32_t Current = Value.load(std::memory_order_relaxed);
    while (Current != 0) {
      if (Value.compare_exchange_weak(Current, Current + 1, std::memory_order_acquire, std::memory_order_relaxed)) {
        return true;
      }
    }
    return false;
  }
  int32_t Load() const { return Value.load(std::memory_order_acquire); }

 private:
  std::atomic<int32_t> Value;
};

template <>
class RefCount<RefMode::Plain> {
 public:
  explicit RefCount(int32_t Initial) : Value(Initial) {}
  void Increment() { ++Value; }
  int32_t Decrement() { return Value--; }
  bool IncrementIfNonZero() {
    if (Value == 0) return false;
    ++Value;
    return true;
  }
  int32_t Load() const { return Value; }

 private:
  int32_t Value;
};

}  // namespace detail

// The control block of a shared object. DestroyObject runs when the strong
// count reaches zero, DestroySelf when the weak count does.
template <RefMode Mode>
class SharedRefController {
 public:
  SharedRefController(const SharedRefController&) = delete;
  SharedRefController& operator=(const SharedRefController&) = delete;

  virtual void DestroyObject() = 0;
  virtual void DestroySelf() = 0;

  void AddStrong() { StrongCount.Increment(); }
  void AddWeak() { WeakCount.Increment(); }
  bool AddStrongIfAlive() { return StrongCount.IncrementIfNonZero(); }
  void ReleaseStrong() {
    if (StrongCount.Decrement() == 1) DestroyObjectAndReleaseWeak();
  }
  void ReleaseWeak() {
    if (WeakCount.Decrement() == 1) DestroyBlock();
  }
  int32_t GetStrongCount() const { return StrongCount.Load(); }
  int32_t GetWeakCount() const { return WeakCount.Load(); }

 protected:
  SharedRefController() = default;
  virtual ~SharedRefController() = default;

 private:
  // The destroying paths stay out of line: the common release is a decrement.
  [[gnu::noinline]] void DestroyObjectAndReleaseWeak() {
    DestroyObject();
    ReleaseWeak();
  }
  [[gnu::noinline]] void DestroyBlock() { DestroySelf(); }

  detail::RefCount<Mode> StrongCount{1};
  detail::RefCount<Mode> WeakCount{1};
};

// The default control block: owns an object made with new.
template <typename T, RefMode Mode>
class DefaultSharedRefController final : public SharedRefController<Mode> {
 public:
  explicit DefaultSharedRefController(T* Object) : Object(Object) {}
  void DestroyObject() override { delete Object; }
  void DestroySelf() override { delete this; }

 private:
  T* Object;
};

template <typename T, RefMode Mode>
class WeakRef;

template <typename T, RefMode Mode = RefMode::ThreadSafe>
class SharedRef {
 public:
  SharedRef() = default;
  SharedRef(std::nullptr_t) {}  // NOLINT: null converts like a pointer
  // Takes ownership of an object made with new (null gives an empty reference).
  explicit SharedRef(T* NewObject) : Object(NewObject) {
    if (NewObject) Controller = new DefaultSharedRefController<T, Mode>(NewObject);
  }
  SharedRef(const SharedRef& Other) : Object(Other.Object), Controller(Other.Controller) {
    if (Controller) Controller->AddStrong();
  }
  SharedRef(SharedRef&& Other) noexcept : Object(Other.Object), Controller(Other.Controller) {
    Other.Object = nullptr;
    Other.Controller = nullptr;
  }
  template <typename U>
    requires std::is_convertible_v<U*, T*>
  SharedRef(const SharedRef<U, Mode>& Other) : Object(Other.Object), Controller(Other.Controller) {
    if (Controller) Controller->AddStrong();
  }
  template <typename U>
    requires std::is_convertible_v<U*, T*>
  SharedRef(SharedRef<U, Mode>&& Other) noexcept : Object(Other.Object), Controller(Other.Controller) {
    Other.Object = nullptr;
    Other.Controller = nullptr;
  }
  ~SharedRef() { Release(); }

  SharedRef& operator=(const SharedRef& Other) {
    SharedRef Copy(Other);
    Swap(Copy);
    return *this;
  }
  SharedRef& operator=(SharedRef&& Other) noexcept {
    SharedRef Taken(std::move(Other));
    Swap(Taken);
    return *this;
  }

  // Drops this reference (the object goes with its last strong reference).
  void Release() {
    SharedRefController<Mode>* Released = Controller;
    Object = nullptr;
    Controller = nullptr;
    if (Released) Released->ReleaseStrong();
  }
  void Reset() { Release(); }

  T* Get() const { return Object; }
  T& operator*() const { return *Object; }
  T* operator->() const { return Object; }
  bool IsValid() const { return Object != nullptr; }
  explicit operator bool() const { return Object != nullptr; }
  int32_t GetSharedReferenceCount() const { return Controller ? Controller->GetStrongCount() : 0; }

  friend bool operator==(const SharedRef& A, const SharedRef& B) { return A.Object == B.Object; }

  // A reference to the same object as U, a class derived from T that the
  // caller knows the object to be (one more strong count).
  template <typename U>
    requires std::is_base_of_v<T, U>
  SharedRef<U, Mode> StaticCast() const {
    if (Controller) Controller->AddStrong();
    return SharedRef<U, Mode>(static_cast<U*>(Object), Controller);
  }

 private:
  template <typename U, RefMode M>
  friend class SharedRef;
  template <typename U, RefMode M>
  friend class WeakRef;
  template <typename U, RefMode M, typename... A>
  friend SharedRef<U, M> MakeSharedInOneBlock(A&&... Arguments);
  template <typename U, RefMode M>
  friend SharedRef<U, M> AdoptSharedRefController(U* Object, SharedRefController<M>* Controller);

  // Adopts one strong count already taken on Controller.
  SharedRef(T* Object, SharedRefController<Mode>* Controller) : Object(Object), Controller(Controller) {}

  void Swap(SharedRef& Other) {
    std::swap(Object, Other.Object);
    std::swap(Controller, Other.Controller);
  }

  T* Object = nullptr;
  SharedRefController<Mode>* Controller = nullptr;
};

template <typename T, RefMode Mode = RefMode::ThreadSafe>
class WeakRef {
 public:
  WeakRef() = default;
  template <typename U>
    requires std::is_convertible_v<U*, T*>
  WeakRef(const SharedRef<U, Mode>& Shared)  // NOLINT: a weak reference is made from a shared one
      : Object(Shared.Object), Controller(Shared.Controller) {
    if (Controller) Controller->AddWeak();
  }
  WeakRef(const WeakRef& Other) : Object(Other.Object), Controller(Other.Controller) {
    if (Controller) Controller->AddWeak();
  }
  WeakRef(WeakRef&& Other) noexcept : Object(Other.Object), Controller(Other.Controller) {
    Other.Object = nullptr;
    Other.Controller = nullptr;
  }
  ~WeakRef() { Reset(); }
  WeakRef& operator=(const WeakRef& Other) {
    WeakRef Copy(Other);
    std::swap(Object, Copy.Object);
    std::swap(Controller, Copy.Controller);
    return *this;
  }
  WeakRef& operator=(WeakRef&& Other) noexcept {
    WeakRef Taken(std::move(Other));
    std::swap(Object, Taken.Object);
    std::swap(Controller, Taken.Controller);
    return *this;
  }

  void Reset() {
    SharedRefController<Mode>* Released = Controller;
    Object = nullptr;
    Controller = nullptr;
    if (Released) Released->ReleaseWeak();
  }
  // A strong reference to the object, or an empty one once it is gone.
  SharedRef<T, Mode> Pin() const {
    if (Controller && Controller->AddStrongIfAlive()) return SharedRef<T, Mode>(Object, Controller);
    return SharedRef<T, Mode>();
  }
  bool IsValid() const { return Controller && Controller->GetStrongCount() > 0; }
  // The object this reference was made from, whether or not it still lives
  // (for identity comparisons only; never dereferenced).
  const void* GetObjectAddress() const { return Object; }

 private:
  T* Object = nullptr;
  SharedRefController<Mode>* Controller = nullptr;
};

// Makes an object and its default control block.
template <typename T, RefMode Mode = RefMode::ThreadSafe, typename... Args>
SharedRef<T, Mode> MakeShared(Args&&... Arguments) {
  return SharedRef<T, Mode>(new T(std::forward<Args>(Arguments)...));
}

// A control block that holds its object inside itself, so that the object
// and its counts take one heap block. A derived controller may give its
// block back elsewhere (a pool) by overriding DestroySelf.
template <typename T, RefMode Mode>
class InlineSharedRefController : public SharedRefController<Mode> {
 public:
  template <typename... Args>
  explicit InlineSharedRefController(Args&&... Arguments) {
    ::new (static_cast<void*>(Storage)) T(std::forward<Args>(Arguments)...);
  }
  T* GetObject() { return std::launder(reinterpret_cast<T*>(Storage)); }
  void DestroyObject() override { GetObject()->~T(); }
  void DestroySelf() override { delete this; }

 private:
  alignas(T) unsigned char Storage[sizeof(T)];
};

// Makes an object and its control block in one allocation (the same
// reference as MakeShared otherwise).
template <typename T, RefMode Mode = RefMode::ThreadSafe, typename... Args>
SharedRef<T, Mode> MakeSharedInOneBlock(Args&&... Arguments) {
  auto* Controller = new InlineSharedRefController<T, Mode>(std::forward<Args>(Arguments)...);
  return SharedRef<T, Mode>(Controller->GetObject(), Controller);
}

// A reference to Object that adopts the one strong count a new Controller
// holds: for control blocks that a caller makes in memory of its own (the
// controller's DestroySelf gives that memory back).
template <typename T, RefMode Mode>
SharedRef<T, Mode> AdoptSharedRefController(T* Object, SharedRefController<Mode>* Controller) {
  return SharedRef<T, Mode>(Object, Controller);
}

template <typename T, RefMode Mode>
struct IsTriviallyRelocatable<SharedRef<T, Mode>> : std::true_type {};
template <typename T, RefMode Mode>
struct IsTriviallyRelocatable<WeakRef<T, Mode>> : std::true_type {};
