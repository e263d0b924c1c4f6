#pragma once
// The bound calls of every function provider: what a provider's binder
// leaves in a script's VmBoundFunction for one external call site.
//
// Three kinds, each one template over the operation it runs:
// - VmExternalFunctionBinding<P, Body>: the plain form. Holds the provider
//   (which outlives the scripts bound to it) and runs Body(provider, context).
// - VmExternalWordFunctionBinding<P, Body>: the two-word form. Holds the
//   provider and an 8-byte word the binder fixed (for instance an attribute
//   index) and runs Body(provider, context, word).
// - ObjectMethodBinding<P>: holds the provider weakly and a plain function;
//   a provider that has gone reaches the function as null (the function
//   answers as a provider without a source). The callable family's weak
//   method kind for VM calls is this one class.
//
// All three keep the handle drawn when the original was built: a clone into
// another VmBoundFunction copies it, no new handle is drawn. Execute makes
// one call; ExecuteIfBound makes the same call and answers true. None of
// them allocates at run time, and none owns anything.
//
// Binders build their answer with HandOverBoundCall (a temporary on the
// heap, cloned into the output, then destroyed) or, for an object and a
// plain function, MakeBoundCallWithObjectRef (constructed in the output's
// own storage). A name that matches none of a provider's functions leaves
// the output untouched: the binder simply does not call either.
#include <cstdint>
#include <new>
#include <utility>

#include "core/memory.h"
#include "host/objects/objects.h"
#include "host/vm/vm.h"

using VmCallable = CallableInstance<void(VmContext&)>;

template <typename P, void (*Body)(P&, VmContext&)>
class VmExternalFunctionBinding final : public VmCallable {
 public:
  explicit VmExternalFunctionBinding(P* Provider) : VmCallable(NewDelegateHandle()), Target(Provider) {}
  bool IsBoundToObject(const void* Object) const override { return Object == Target; }
  void CloneInto(VmBoundFunction& Out) const override {
    if (void* Block = Out.Allocate(sizeof(*this))) ::new (Block) VmExternalFunctionBinding(*this);
  }
  void Execute(VmContext& Context) const override { Body(*Target, Context); }
  bool ExecuteIfBound(VmContext& Context) const override {
    Execute(Context);
    return true;
  }
  P* GetTarget() const { return Target; }

 private:
  P* Target;
};

template <typename P, void (*Body)(P&, VmContext&, uint64_t)>
class VmExternalWordFunctionBinding final : public VmCallable {
 public:
  VmExternalWordFunctionBinding(P* Provider, uint64_t Word)
      : VmCallable(NewDelegateHandle()), Target(Provider), BoundWord(Word) {}
  bool IsBoundToObject(const void* Object) const override { return Object == Target; }
  void CloneInto(VmBoundFunction& Out) const override {
    if (void* Block = Out.Allocate(sizeof(*this))) ::new (Block) VmExternalWordFunctionBinding(*this);
  }
  void Execute(VmContext& Context) const override { Body(*Target, Context, BoundWord); }
  bool ExecuteIfBound(VmContext& Context) const override {
    Execute(Context);
    return true;
  }
  P* GetTarget() const { return Target; }
  uint64_t GetBoundWord() const { return BoundWord; }

 private:
  P* Target;
  uint64_t BoundWord;
};

template <typename P>
class ObjectMethodBinding final : public VmCallable {
 public:
  using FunctionType = void (*)(P*, VmContext&);
  ObjectMethodBinding(P* Object, FunctionType Function) : VmCallable(NewDelegateHandle()), Function(Function) {
    Target.Set(Object);
  }
  bool IsBoundToObject(const void* Object) const override { return Object && Object == Target.Get(); }
  bool IsStale() const override { return !Target.IsValid(); }
  void CloneInto(VmBoundFunction& Out) const override {
    if (void* Block = Out.Allocate(sizeof(*this))) ::new (Block) ObjectMethodBinding(*this);
  }
  void Execute(VmContext& Context) const override { Function(CastObject<P>(Target.Get()), Context); }
  bool ExecuteIfBound(VmContext& Context) const override {
    Execute(Context);
    return true;
  }
  FunctionType GetFunction() const { return Function; }

 private:
  WeakObjectReference Target;
  FunctionType Function;
};

// The binder sequence: makes the callable in a heap block of its own, clones
// it into Out and destroys the original. When the block cannot be had, Out
// is emptied (its callable destroyed and its storage released).
template <typename Callable, typename... Arguments>
void HandOverBoundCall(VmBoundFunction& Out, Arguments&&... Values) {
  void* Block = ReallocateMemory(nullptr, sizeof(Callable), 0);
  if (!Block) {
    Out.Unbind();
    return;
  }
  auto* Made = ::new (Block) Callable(std::forward<Arguments>(Values)...);
  Made->CloneInto(Out);
  Made->DestroyInPlace();
  FreeMemory(Block);
}

// Constructs an ObjectMethodBinding of Object and Function straight in Out's
// storage (a new handle); Out is returned in every case, empty when its
// storage could not be had.
template <typename P>
VmBoundFunction& MakeBoundCallWithObjectRef(VmBoundFunction& Out, P* Object,
                                            typename ObjectMethodBinding<P>::FunctionType Function) {
  if (void* Block = Out.Allocate(sizeof(ObjectMethodBinding<P>))) ::new (Block) ObjectMethodBinding<P>(Object, Function);
  return Out;
}
