#pragma once
// The callable kinds the online actions bind: member callables whose owner
// is a reflected object, held weakly or (for queued broadcasts) by a plain
// pointer checked against a weak reference, and the forwarding kinds that
// carry payload words and an inner bound function. All are instances of the
// owned family of core/containers/delegates.h (one template over owner form,
// member form and signature); this header adds the owner forms that know
// reflected objects.
#include <cstdint>
#include <utility>

#include "core/containers/delegates.h"
#include "host/objects/objects.h"

// A reflected owner held weakly: the call does not run once the owner is
// gone or marked for disposal.
template <typename T>
class WeakObjectOwner {
 public:
  using OwnerType = T;
  static constexpr bool TestsOwner = true;
  WeakObjectOwner() = default;
  explicit WeakObjectOwner(const T* Object) : Reference(Object) {}
  T* Resolve() const { return static_cast<T*>(Reference.Get()); }
  bool IsStale() const { return !Reference.IsValid(); }
  bool IsBoundTo(const void* Candidate) const { return Candidate && Reference.Get() == Candidate; }
  // The owner no longer exists (an owner only marked for disposal is stale
  // but not yet gone).
  bool IsGone() const { return !Reference.IsValidWithFlag(true); }
  const WeakObjectReference& GetReference() const { return Reference; }

 private:
  WeakObjectReference Reference;
};

// A plain owner pointer that is the call's target, guarded by a weak
// reference to the same object: a task that runs after the owner was
// collected skips the call instead of touching freed memory.
template <typename T>
class CheckedOwnerPointer {
 public:
  using OwnerType = T;
  static constexpr bool TestsOwner = true;
  CheckedOwnerPointer() = default;
  explicit CheckedOwnerPointer(T* Object) : Object(Object), Guard(Object) {}
  T* Resolve() const { return Guard.IsValid() ? Object : nullptr; }
  bool IsStale() const { return !Guard.IsValid(); }
  bool IsBoundTo(const void* Candidate) const { return Candidate == Object; }

 private:
  T* Object = nullptr;
  WeakObjectReference Guard;
};

// The kinds by name. Member is a code pointer taking the owner first, or a
// member pointer (the wide form); Payload are captured values passed after
// the call's arguments.
template <typename Signature, typename T, typename Member>
using OwnerPointerCallable = OwnedCallable<CheckedOwnerPointer<T>, Member, Signature>;
template <typename Signature, typename T, typename Member, typename... Payload>
using WeakMemberCallable = OwnedCallable<WeakObjectOwner<T>, Member, Signature, Payload...>;
template <typename Signature, typename T, typename R, typename... MemberArgs>
using WeakMemberCallableWide = OwnedCallable<WeakObjectOwner<T>, R (T::*)(MemberArgs...), Signature>;
// Three payload words and an inner bound function, passed after the call's
// arguments.
template <typename Signature, typename T, typename Member, typename Inner>
using PayloadForwardingCallable =
    OwnedCallable<WeakObjectOwner<T>, Member, Signature, uint64_t, uint64_t, uint64_t, BoundFunction<Inner>>;
// Two payload words and an inner bound function (copied in).
template <typename Signature, typename T, typename Member, typename Inner>
using CopiedForwardingCallable =
    OwnedCallable<WeakObjectOwner<T>, Member, Signature, uint64_t, uint64_t, BoundFunction<Inner>>;

// Binds Member of Owner (held weakly) with the payload values.
template <typename Signature, typename T, typename Member, typename... Payload>
BoundFunction<Signature> BindWeakMember(T* Owner, Member Function, Payload&&... Values) {
  return BoundFunction<Signature>::CreateOwned(WeakObjectOwner<T>(Owner), Function,
                                               std::forward<Payload>(Values)...);
}

// Binds Member of Owner by its plain pointer, skipped once Owner is gone.
template <typename Signature, typename T, typename Member>
BoundFunction<Signature> BindOwnerPointer(T* Owner, Member Function) {
  return BoundFunction<Signature>::CreateOwned(CheckedOwnerPointer<T>(Owner), Function);
}

// Out = a wide weak member binding of Target's Member (Out is emptied first).
template <typename Signature, typename T, typename Member>
BoundFunction<Signature>& MakeWeakMemberBinding(BoundFunction<Signature>& Out, T* Target, Member Function) {
  Out.Unbind();
  Out = BindWeakMember<Signature>(Target, Function);
  return Out;
}

// Out = Target's Member bound weakly with a payload word and a clone of
// Callback; the caller's Callback is emptied afterwards.
template <typename Signature, typename T, typename Member, typename Inner>
BoundFunction<Signature>& MakeWeakMemberBindingWithCallback(BoundFunction<Signature>& Out, T* Target,
                                                            Member Function, uint64_t Payload,
                                                            BoundFunction<Inner>& Callback) {
  Out.Unbind();
  Out = BindWeakMember<Signature>(Target, Function, Payload, static_cast<const BoundFunction<Inner>&>(Callback));
  Callback.Unbind();
  return Out;
}
