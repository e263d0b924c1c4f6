#pragma once
// The one family of bound calls that providers hand to the bytecode
// interpreter: a callable that runs a native body with the provider it was
// made for, and the hand-over that places it in the caller's bound function.
#include <cstdint>
#include <new>
#include <utility>

#include "core/containers/delegates.h"
#include "core/memory.h"
#include "host/vm/vm.h"
#include "host/vm/vm_context.h"

using VmCallable = CallableInstance<void(VmContext&)>;

// Calls Body with the provider it was made for.
template <typename P, void (*Body)(P&, VmContext&)>
class VmExternalFunctionBinding final : public VmCallable {
 public:
  explicit VmExternalFunctionBinding(P* Provider) : VmCallable(NewDelegateHandle()), Provider(Provider) {}
  bool IsBoundToObject(const void* Object) const override { return Object == Provider; }
  void CloneInto(VmBoundFunction& Target) const override {
    if (void* Block = Target.Allocate(sizeof(*this))) ::new (Block) VmExternalFunctionBinding(*this);
  }
  void Execute(VmContext& Context) const override { Body(*Provider, Context); }
  bool ExecuteIfBound(VmContext& Context) const override {
    Execute(Context);
    return true;
  }

 private:
  P* Provider;
  uint64_t Unused = 0;
};

// Makes the callable in a block of its own, clones it into Out and destroys
// the original. False, with Out emptied, when the block cannot be had.
template <typename Callable, typename... Arguments>
bool HandOver(VmBoundFunction& Out, Arguments&&... Values) {
  void* Block = ReallocateMemory(nullptr, sizeof(Callable), 0);
  if (!Block) {
    Out.Unbind();
    return false;
  }
  auto* Made = ::new (Block) Callable(std::forward<Arguments>(Values)...);
  Made->CloneInto(Out);
  Made->DestroyInPlace();
  FreeMemory(Block);
  return true;
}
