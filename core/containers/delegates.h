#pragma once
// Bound functions and multicast delegates.
//
// CallableInstance<R(Args...)>: a type-erased callable living in a
// BoundFunction's heap block. It answers IsBoundToObject, IsStale (its target
// is gone and the entry may be dropped), CloneInto, Execute and
// ExecuteIfBound (false when it could not run), and carries the 64-bit
// BindingHandle taken from NewDelegateHandle when it was first made (a clone
// keeps it), by which one binding can be removed. GetHandle is not virtual:
// every kind keeps its handle in the base, so one accessor serves them all.
//
// BoundFunction<R(Args...)>: {Storage, StorageUnits}, one instance in a heap
// block sized in 16-byte units (0 units = empty). Kinds: a plain function, a
// functor (lambda, with or without captures), a method on a raw object
// (bound to that object), a method on a SharedRef'd object held weakly
// (stale once the object is gone), and the owned family below. A binding
// whose block cannot be allocated
// (out of memory) leaves the bound function empty: nothing is constructed,
// and a copy whose clone cannot be allocated leaves the destination empty.
//
// MulticastDelegate<Args...>: a DynArray of BoundFunctions called together,
// from the last entry to the first. While a broadcast runs:
// - entries added lie beyond the broadcast's starting count and are not
//   called by it;
// - removals only empty entries in place (nothing moves); a binding removed
//   while it is running is destroyed when its call returns, so a callee may
//   remove itself and still use what it captured;
// - no compaction happens; a broadcast that met empty or unrunnable entries
//   compacts at its end (outside nested broadcasts).
// Removal outside a broadcast moves the last entries into the gap (order is
// not kept). Additions compact lazily: a countdown of twice the remaining
// entries (at least 2) must run out first.
// No locking: a delegate is used by one thread at a time.
#include "core/diagnostics.h"
#include "core/memory.h"
#include "core/containers/dyn_array.h"
#include "core/containers/shared_ref.h"

#include <cassert>
#include <cstdint>
#include <functional>
#include <new>
#include <tuple>
#include <type_traits>
#include <utility>

template <typename Signature>
class BoundFunction;
template <typename Signature>
class CallableInstance;

template <typename R, typename... Args>
class CallableInstance<R(Args...)> {
 public:
  virtual bool IsBoundToObject(const void* Object) const {
    (void)Object;
    return false;
  }
  virtual bool IsStale() const { return false; }
  virtual void CloneInto(BoundFunction<R(Args...)>& Target) const = 0;
  virtual R Execute(Args... Arguments) const = 0;
  // Makes the call and returns true, or returns false when it cannot run.
  virtual bool ExecuteIfBound(Args... Arguments) const = 0;
  uint64_t GetHandle() const { return BindingHandle; }

  // Runs the destructor; the block stays with its BoundFunction.
  void DestroyInPlace() { this->~CallableInstance(); }

 protected:
  explicit CallableInstance(uint64_t Handle) : BindingHandle(Handle) {}
  CallableInstance(const CallableInstance&) = default;
  virtual ~CallableInstance() = default;

 private:
  uint64_t BindingHandle;
};

namespace detail {

// Shared by the kinds: cloning copy-constructs the kind into the target's
// block (payload and handle), and ExecuteIfBound makes the call.
template <typename Kind, typename R, typename... Args>
class CallableKind : public CallableInstance<R(Args...)> {
 public:
  using CallableInstance<R(Args...)>::CallableInstance;
  // A target whose block could not be allocated is left empty.
  void CloneInto(BoundFunction<R(Args...)>& Target) const override {
    if (void* Block = Target.Allocate(sizeof(Kind))) ::new (Block) Kind(static_cast<const Kind&>(*this));
  }
  bool ExecuteIfBound(Args... Arguments) const override {
    static_cast<const Kind&>(*this).Execute(std::forward<Args>(Arguments)...);
    return true;
  }
};

template <typename R, typename... Args>
class FunctionCallable final : public CallableKind<FunctionCallable<R, Args...>, R, Args...> {
 public:
  explicit FunctionCallable(R (*Function)(Args...))
      : CallableKind<FunctionCallable, R, Args...>(NewDelegateHandle()), Function(Function) {}
  R Execute(Args... Arguments) const override { return Function(std::forward<Args>(Arguments)...); }

 private:
  R (*Function)(Args...);
};

template <typename F, typename R, typename... Args>
class FunctorCallable final : public CallableKind<FunctorCallable<F, R, Args...>, R, Args...> {
 public:
  template <typename G>
  explicit FunctorCallable(G&& Init)
      : CallableKind<FunctorCallable, R, Args...>(NewDelegateHandle()), Functor(std::forward<G>(Init)) {}
  R Execute(Args... Arguments) const override { return Functor(std::forward<Args>(Arguments)...); }

 private:
  mutable F Functor;
};

template <typename T, typename Method, typename R, typename... Args>
class MethodCallable final : public CallableKind<MethodCallable<T, Method, R, Args...>, R, Args...> {
 public:
  MethodCallable(T* Object, Method Function)
      : CallableKind<MethodCallable, R, Args...>(NewDelegateHandle()), Object(Object), Function(Function) {}
  bool IsBoundToObject(const void* Candidate) const override { return Candidate == Object; }
  R Execute(Args... Arguments) const override { return (Object->*Function)(std::forward<Args>(Arguments)...); }

 private:
  T* Object;
  Method Function;
};

template <typename T, RefMode Mode, typename Method, typename R, typename... Args>
class WeakMethodCallable final : public CallableKind<WeakMethodCallable<T, Mode, Method, R, Args...>, R, Args...> {
 public:
  WeakMethodCallable(const SharedRef<T, Mode>& Object, Method Function)
      : CallableKind<WeakMethodCallable, R, Args...>(NewDelegateHandle()), Object(Object), Function(Function) {}
  bool IsBoundToObject(const void* Candidate) const override { return Candidate == Object.GetObjectAddress(); }
  bool IsStale() const override { return !Object.IsValid(); }
  // Calling a stale binding is the caller's fault: check with IsStale, or
  // use ExecuteIfBound.
  R Execute(Args... Arguments) const override {
    const SharedRef<T, Mode> Pinned = Object.Pin();
    assert(Pinned);
    return (Pinned.Get()->*Function)(std::forward<Args>(Arguments)...);
  }
  bool ExecuteIfBound(Args... Arguments) const override {
    const SharedRef<T, Mode> Pinned = Object.Pin();
    if (!Pinned) return false;
    (Pinned.Get()->*Function)(std::forward<Args>(Arguments)...);
    return true;
  }

 private:
  WeakRef<T, Mode> Object;
  Method Function;
};

}  // namespace detail

// The owned family and the forwarding kind (defined after BoundFunction).
template <typename OwnerForm, typename Member, typename Signature, typename... Payload>
class OwnedCallable;
template <typename Signature>
class ForwardingCallable;

template <typename R, typename... Args>
class BoundFunction<R(Args...)> {
 public:
  using InstanceType = CallableInstance<R(Args...)>;

  BoundFunction() = default;
  BoundFunction(const BoundFunction& Other) {
    if (Other.IsBound()) Other.GetInstance()->CloneInto(*this);
  }
  BoundFunction(BoundFunction&& Other) noexcept : Storage(Other.Storage), StorageUnits(Other.StorageUnits) {
    Other.Storage = nullptr;
    Other.StorageUnits = 0;
  }
  BoundFunction& operator=(const BoundFunction& Other) {
    if (this != &Other) {
      if (Other.IsBound()) {
        Other.GetInstance()->CloneInto(*this);
      } else {
        Unbind();
      }
    }
    return *this;
  }
  BoundFunction& operator=(BoundFunction&& Other) noexcept {
    if (this != &Other) {
      Unbind();
      Storage = Other.Storage;
      StorageUnits = Other.StorageUnits;
      Other.Storage = nullptr;
      Other.StorageUnits = 0;
    }
    return *this;
  }
  ~BoundFunction() { Unbind(); }

  static BoundFunction CreateFunction(R (*Function)(Args...)) {
    BoundFunction Result;
    if (Function) Result.template Construct<detail::FunctionCallable<R, Args...>>(Function);
    return Result;
  }
  template <typename F>
  static BoundFunction CreateLambda(F&& Functor) {
    BoundFunction Result;
    Result.template Construct<detail::FunctorCallable<std::decay_t<F>, R, Args...>>(std::forward<F>(Functor));
    return Result;
  }
  template <typename T, typename Method>
  static BoundFunction CreateObject(T* Object, Method Function) {
    BoundFunction Result;
    if (Object) Result.template Construct<detail::MethodCallable<T, Method, R, Args...>>(Object, Function);
    return Result;
  }
  // Makes Holder hold a callable that calls Function(Object, Arguments...).
  template <typename T, typename F>
  static void CreateForMethod(BoundFunction& Holder, T* Object, F Function) {
    Holder = CreateLambda([Object, Function](Args... Arguments) -> R {
      return Function(Object, std::forward<Args>(Arguments)...);
    });
  }
  template <typename T, RefMode Mode, typename Method>
  static BoundFunction CreateWeak(const SharedRef<T, Mode>& Object, Method Function) {
    BoundFunction Result;
    if (Object) Result.template Construct<detail::WeakMethodCallable<T, Mode, Method, R, Args...>>(Object, Function);
    return Result;
  }

  // Binds an owned callable (see OwnedCallable); an owner form that does not
  // resolve at binding time still binds (it is simply stale).
  template <typename OwnerForm, typename Member, typename... Payload>
  static BoundFunction CreateOwned(OwnerForm Owner, Member Function, Payload&&... Values) {
    BoundFunction Result;
    Result.template Construct<OwnedCallable<OwnerForm, Member, R(Args...), std::decay_t<Payload>...>>(
        std::move(Owner), Function, std::forward<Payload>(Values)...);
    return Result;
  }
  // Binds a forwarding callable around a clone of Inner.
  static BoundFunction CreateForwarding(const BoundFunction<void()>& Inner) {
    BoundFunction Result;
    Result.template Construct<ForwardingCallable<R(Args...)>>(Inner);
    return Result;
  }

  // Makes room for a new instance of Bytes bytes: the held instance is
  // destroyed, and the block is kept when it has the same number of 16-byte
  // units, else resized. The caller constructs the instance in the result.
  // When the block cannot be had (out of memory) the old block is freed, this
  // is left empty and the result is null: the caller constructs nothing.
  void* Allocate(size_t Bytes) {
    if (StorageUnits != 0 && Storage) GetInstance()->DestroyInPlace();
    const int32_t Units = int32_t((Bytes + 15) / 16);
    if (Units == StorageUnits) return Storage;
    if (Storage || Units != 0) {
      void* Resized = ReallocateMemory(Storage, size_t(Units) * 16, 0);
      if (!Resized && Units != 0) {
        // The instance was destroyed above: only the old block is left.
        if (Storage) FreeMemory(Storage);
        Storage = nullptr;
        StorageUnits = 0;
        return nullptr;
      }
      Storage = Resized;
    }
    StorageUnits = Units;
    return Storage;
  }

  // Destroys the instance and releases the block.
  void Unbind() {
    if (StorageUnits != 0 && Storage) GetInstance()->DestroyInPlace();
    FreeMemory(Storage);
    Storage = nullptr;
    StorageUnits = 0;
  }

  // Other names of Unbind used by callers that destroy a holder in place.
  void Destroy() { Unbind(); }
  void DestroyB() { Unbind(); }

  bool IsBound() const { return StorageUnits != 0 && Storage != nullptr; }
  explicit operator bool() const { return IsBound(); }
  InstanceType* GetInstance() const { return std::launder(static_cast<InstanceType*>(Storage)); }
  // The binding's handle (0 when empty).
  uint64_t GetHandle() const { return IsBound() ? GetInstance()->GetHandle() : 0; }
  bool IsBoundToObject(const void* Object) const { return IsBound() && GetInstance()->IsBoundToObject(Object); }
  bool IsStale() const { return IsBound() && GetInstance()->IsStale(); }

  // Calls a bound function (the caller checks IsBound).
  R Execute(Args... Arguments) const {
    assert(IsBound());
    return GetInstance()->Execute(std::forward<Args>(Arguments)...);
  }
  bool ExecuteIfBound(Args... Arguments) const {
    return IsBound() && GetInstance()->ExecuteIfBound(std::forward<Args>(Arguments)...);
  }

  const void* GetStorage() const { return Storage; }
  int32_t GetStorageUnits() const { return StorageUnits; }

  // Hands the block and its instance over to the caller, leaving this empty
  // (the caller later destroys the instance and frees the block).
  void* Detach() {
    void* Block = Storage;
    Storage = nullptr;
    StorageUnits = 0;
    return Block;
  }

 private:
  // Leaves this empty when the block cannot be allocated.
  template <typename Kind, typename... KindArgs>
  void Construct(KindArgs&&... Arguments) {
    static_assert(alignof(Kind) <= 16, "callables live in 16-byte aligned blocks");
    if (void* Block = Allocate(sizeof(Kind))) ::new (Block) Kind(std::forward<KindArgs>(Arguments)...);
  }

  void* Storage = nullptr;
  int32_t StorageUnits = 0;
};

template <typename Signature>
struct IsTriviallyRelocatable<BoundFunction<Signature>> : std::true_type {};

// The owned family: a callable that calls Member on an owner held in an
// owner form, with the call's arguments followed by captured payload values.
//
// OwnerForm answers Resolve() (the owner, or null once it is gone),
// IsStale() and IsBoundTo(address); PlainOwner<T> below holds a plain
// pointer that is never tested (its users keep the owner alive until the
// call), other forms (a weak reference to a reflected object) live with the
// layer that knows the object. Member is a member pointer (code pointer and
// this-adjustment) or a code pointer taking the owner first; std::invoke
// serves both. Payload values are copied into the callable when it is made
// and handed to the member by reference to a copy made for each call, so a
// captured BoundFunction reaches the member as a fresh clone. By-value
// arguments of a call that cannot run are released like those of one that
// ran: ExecuteIfBound takes them by value in both cases.
template <typename T>
class PlainOwner {
 public:
  using OwnerType = T;
  PlainOwner() = default;
  explicit PlainOwner(T* Object) : Object(Object) {}
  T* Resolve() const { return Object; }
  bool IsStale() const { return false; }
  bool IsBoundTo(const void* Candidate) const { return Candidate == Object; }
  // A plain owner is not tested before the call.
  static constexpr bool TestsOwner = false;

 private:
  T* Object = nullptr;
};

template <typename OwnerForm, typename Member, typename R, typename... Args, typename... Payload>
class OwnedCallable<OwnerForm, Member, R(Args...), Payload...> final
    : public detail::CallableKind<OwnedCallable<OwnerForm, Member, R(Args...), Payload...>, R, Args...> {
  using Base = detail::CallableKind<OwnedCallable, R, Args...>;

 public:
  template <typename OwnerInit, typename... PayloadInit>
  OwnedCallable(OwnerInit&& Owner, Member Function, PayloadInit&&... Values)
      : Base(NewDelegateHandle()),
        Owner(std::forward<OwnerInit>(Owner)),
        Function(Function),
        Captured(std::forward<PayloadInit>(Values)...) {}

  bool IsBoundToObject(const void* Candidate) const override { return Owner.IsBoundTo(Candidate); }
  bool IsStale() const override { return Owner.IsStale(); }
  // The owner is not tested: callers use Execute after a successful test or
  // when the owner is known to exist.
  R Execute(Args... Arguments) const override {
    auto* Object = Owner.Resolve();
    assert(Object);
    return Call(Object, std::forward<Args>(Arguments)...);
  }
  bool ExecuteIfBound(Args... Arguments) const override {
    if constexpr (OwnerForm::TestsOwner) {
      if (!Owner.Resolve()) return false;
    }
    Call(Owner.Resolve(), std::forward<Args>(Arguments)...);
    return true;
  }

  const OwnerForm& GetOwnerForm() const { return Owner; }
  const std::tuple<Payload...>& GetPayload() const { return Captured; }

 private:
  template <typename Object>
  R Call(Object* Target, Args&&... Arguments) const {
    std::tuple<Payload...> ForCall = Captured;
    return std::apply(
        [&](Payload&... Values) -> R {
          return std::invoke(Function, Target, std::forward<Args>(Arguments)..., Values...);
        },
        ForCall);
  }

  OwnerForm Owner;
  Member Function;
  std::tuple<Payload...> Captured;
};

// Runs an inner bound function without arguments, ignoring the call's own;
// ExecuteIfBound answers true whether or not the inner one was bound.
template <typename R, typename... Args>
class ForwardingCallable<R(Args...)> final
    : public detail::CallableKind<ForwardingCallable<R(Args...)>, R, Args...> {
  using Base = detail::CallableKind<ForwardingCallable, R, Args...>;

 public:
  explicit ForwardingCallable(BoundFunction<void()> Inner) : Base(NewDelegateHandle()), Inner(std::move(Inner)) {}
  R Execute(Args... Arguments) const override {
    ((void)Arguments, ...);
    Inner.ExecuteIfBound();
    if constexpr (!std::is_void_v<R>) return R{};
  }
  bool ExecuteIfBound(Args... Arguments) const override {
    ((void)Arguments, ...);
    Inner.ExecuteIfBound();
    return true;
  }
  const BoundFunction<void()>& GetInner() const { return Inner; }

 private:
  BoundFunction<void()> Inner;
};


template <typename... Args>
class MulticastDelegate {
 public:
  using FunctionType = BoundFunction<void(Args...)>;

  MulticastDelegate() = default;
  MulticastDelegate(const MulticastDelegate&) = delete;
  MulticastDelegate& operator=(const MulticastDelegate&) = delete;
  // Moving takes the entries over; neither delegate may be broadcasting.
  MulticastDelegate(MulticastDelegate&& Other) noexcept
      : Entries(std::move(Other.Entries)), CompactionThreshold(Other.CompactionThreshold) {
    assert(Other.BroadcastDepth == 0);
    Other.CompactionThreshold = 0;
  }
  MulticastDelegate& operator=(MulticastDelegate&& Other) noexcept {
    assert(BroadcastDepth == 0 && Other.BroadcastDepth == 0);
    if (this != &Other) {
      Clear();
      Entries = std::move(Other.Entries);
      CompactionThreshold = Other.CompactionThreshold;
      Other.CompactionThreshold = 0;
    }
    return *this;
  }
  ~MulticastDelegate() { Clear(); }

  // Each Add returns the binding's handle; 0 when nothing was bound (no
  // target, or no memory for the binding), and then the delegate is unchanged.
  uint64_t AddFunction(void (*Function)(Args...)) { return Add(FunctionType::CreateFunction(Function)); }
  template <typename F>
  uint64_t AddLambda(F&& Functor) {
    return Add(FunctionType::CreateLambda(std::forward<F>(Functor)));
  }
  template <typename T, typename Method>
  uint64_t AddObject(T* Object, Method Function) {
    return Add(FunctionType::CreateObject(Object, Function));
  }
  template <typename T, RefMode Mode, typename Method>
  uint64_t AddWeak(const SharedRef<T, Mode>& Object, Method Function) {
    return Add(FunctionType::CreateWeak(Object, Function));
  }
  // AddBoundFunction is the same operation under the name its callers use.
  uint64_t AddBoundFunction(FunctionType&& Function) { return Add(std::move(Function)); }
  uint64_t Add(FunctionType&& Function) {
    if (!Function.IsBound()) return 0;
    Compact(true);
    const uint64_t Handle = Function.GetHandle();
    Entries.Add(std::move(Function));
    return Handle;
  }

  // Calls every entry present when the broadcast starts, last to first.
  void Broadcast(Args... Arguments) {
    BroadcastScope Scope(*this);
    bool MetUnbound = false;
    for (int32_t i = Entries.GetCount() - 1; i >= 0; --i) {
      // Entries added by a callee may have moved the array: read it anew.
      const FunctionType& Entry = Entries[i];
      if (!Entry.IsBound()) {
        MetUnbound = true;
        continue;
      }
      if (!Scope.Run(Entry.GetInstance(), Arguments...)) MetUnbound = true;
    }
    Scope.End();
    if (MetUnbound) Compact(false);
  }

  // Drops empty and stale entries (never during a broadcast). With CountDown,
  // only once the countdown has run out.
  void Compact(bool CountDown) {
    if (BroadcastDepth > 0) return;
    if (CountDown && --CompactionThreshold > Entries.GetCount()) return;
    const int32_t CountBefore = Entries.GetCount();
    for (int32_t i = 0; i < Entries.GetCount();) {
      if (!Entries[i].IsBound() || Entries[i].IsStale()) {
        RemoveAt(i, 1, true);
      } else {
        ++i;
      }
    }
    CompactionThreshold = Entries.GetCount() * 2 > 2 ? Entries.GetCount() * 2 : 2;
    if (CountBefore > CompactionThreshold && Entries.GetCapacity() != Entries.GetCount()) {
      Entries.SetCapacityElem(Entries.GetCount());
    }
  }

  // Removes the entries bound to Object (and, outside a broadcast, the empty
  // and stale ones); returns how many were removed.
  int32_t RemoveObject(const void* Object) {
    int32_t Removed = 0;
    if (BroadcastDepth < 1) {
      for (int32_t i = 0; i < Entries.GetCount();) {
        const FunctionType& Entry = Entries[i];
        if (!Entry.IsBound() || Entry.IsBoundToObject(Object) || Entry.IsStale()) {
          RemoveAt(i, 1, false);
          ++Removed;
        } else {
          ++i;
        }
      }
      CompactionThreshold = Entries.GetCount() * 2 > 2 ? Entries.GetCount() * 2 : 2;
      if (Entries.GetCapacity() != Entries.GetCount()) Entries.SetCapacityElem(Entries.GetCount());
    } else {
      for (FunctionType& Entry : Entries) {
        if (Entry.IsBoundToObject(Object)) {
          EmptyEntry(Entry);
          ++Removed;
        }
      }
      if (Removed) CompactionThreshold = 0;
    }
    return Removed;
  }

  // Removes the binding with Handle; false for handle 0 or when not found.
  bool RemoveByHandle(uint64_t Handle) {
    if (Handle == 0) return false;
    for (FunctionType& Entry : Entries) {
      if (Entry.IsBound() && Entry.GetHandle() == Handle) {
        EmptyEntry(Entry);
        Compact(false);
        return true;
      }
    }
    return false;
  }

  // Empties Removed entries from Index and moves the last entries into the gap.
  void RemoveAt(int32_t Index, int32_t Removed, bool AllowShrink) {
    if (Removed <= 0) return;
    for (int32_t i = Index; i < Index + Removed; ++i) EmptyEntry(Entries[i]);
    Entries.RemoveAtSwap(Index, Removed, AllowShrink);
  }

  // Removes every binding; during a broadcast they are emptied in place.
  void Clear() {
    for (FunctionType& Entry : Entries) EmptyEntry(Entry);
    if (BroadcastDepth > 0) {
      CompactionThreshold = 0;
    } else {
      Entries.Empty();
    }
  }

  bool IsBound() const {
    for (const FunctionType& Entry : Entries) {
      if (Entry.IsBound()) return true;
    }
    return false;
  }
  // The entries, empty ones included, in their current order.
  const DynArray<FunctionType>& GetEntries() const { return Entries; }
  int32_t GetCompactionThreshold() const { return CompactionThreshold; }

 private:
  using InstanceType = typename FunctionType::InstanceType;

  // One running broadcast; nested broadcasts chain to the outer ones.
  class BroadcastScope {
   public:
    explicit BroadcastScope(MulticastDelegate& Owner) : Owner(Owner), Outer(Owner.RunningBroadcasts) {
      Owner.RunningBroadcasts = this;
      ++Owner.BroadcastDepth;
    }
    ~BroadcastScope() {
      if (Deferred) DestroyBlock(Deferred);  // a callee left by an exception
      End();
    }
    BroadcastScope(const BroadcastScope&) = delete;
    BroadcastScope& operator=(const BroadcastScope&) = delete;

    bool Run(InstanceType* Instance, Args&... Arguments) {
      Running = Instance;
      const bool Ran = Instance->ExecuteIfBound(Arguments...);
      Running = nullptr;
      if (Deferred) {
        DestroyBlock(Deferred);
        Deferred = nullptr;
      }
      return Ran;
    }
    void End() {
      if (Ended) return;
      Ended = true;
      Owner.RunningBroadcasts = Outer;
      --Owner.BroadcastDepth;
    }

    MulticastDelegate& Owner;
    BroadcastScope* Outer;
    InstanceType* Running = nullptr;
    void* Deferred = nullptr;
    bool Ended = false;
  };

  static void DestroyBlock(void* Block) {
    std::launder(static_cast<InstanceType*>(Block))->DestroyInPlace();
    FreeMemory(Block);
  }

  // Empties an entry in place. A binding that a running broadcast is calling
  // is handed to the outermost such broadcast, which destroys it when the
  // call returns.
  void EmptyEntry(FunctionType& Entry) {
    if (!Entry.IsBound()) {
      Entry.Unbind();
      return;
    }
    BroadcastScope* Owner = nullptr;
    for (BroadcastScope* Scope = RunningBroadcasts; Scope; Scope = Scope->Outer) {
      if (Scope->Running == Entry.GetInstance()) Owner = Scope;
    }
    if (Owner) {
      Owner->Deferred = Entry.Detach();
    } else {
      Entry.Unbind();
    }
  }

  DynArray<FunctionType> Entries;
  int32_t CompactionThreshold = 0;
  int32_t BroadcastDepth = 0;
  BroadcastScope* RunningBroadcasts = nullptr;
};
