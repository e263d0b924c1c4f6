// The scene's pool of reusable effect components: per asset a free list of
// components that finished, handed out again before a new one is made, and
// swept of those idle too long.
#include "effects/runtime/effect_asset.h"
#include "effects/runtime/effect_component.h"
#include "effects/runtime/runtime_module_settings.h"
#include "host/world/world.h"

// Recycles effect components through one free list per asset. AcquireComponent hands out an idle
// component or makes a new one, and ReturnComponent puts a finished one into a neutral state and
// files it with its return time. Idle components are swept out in the course of returns, not by a
// timer here. PoolMode on the component tells whether it sits in a free list, so it must change
// together with the lists. Removal and clearing keep the lists free of components that are being
// destroyed.
DEFINE_REFLECTED_CLASS(EffectComponentPool, u"/Script/Effects", 0)

namespace {

// A render option reset on every returned component: the bounds scale.
constexpr float PooledBoundsScale = 1.0f;

// Asked both when a component comes in and when one is taken out, since destruction may begin
// while it lies in the list.
bool IsGoing(const EffectComponent* Component) {
  return Component->IsBeingDestroyed() || Component->IsPendingDisposal() ||
         Component->HasAnyFlags(ObjectFlagDestructionStarted | ObjectFlagDying);
}

// Automatic activation is switched off, which leaves the start to the caller. DestroyWhenFinished
// is true for components outside the pool and false for those that are meant to come back.
EffectComponent* NewUnpooledComponent(World* Scene, EffectAsset* Asset, bool DestroyWhenFinished) {
  auto* Made = ConstructObject<EffectComponent>(Scene);
  if (!Made) return nullptr;
  Made->SetDestroyWhenFinished(DestroyWhenFinished);
  Made->AutoActivate = false;
  if (Made->GetEffectAsset() != Asset) Made->SetEffectAsset(Asset);
  return Made;
}

// Removes the first free slot holding Component; false when none does.
bool RemoveFromFreeList(DynArray<EffectComponentPool::FreeSlot>& List, const EffectComponent* Component) {
  for (int32_t i = 0; i < List.GetCount(); ++i) {
    if (List[i].Component == Component) {
      // The last slot moves into the gap, so the list keeps no order by return time.
      List.RemoveAtSwap(i);
      return true;
    }
  }
  return false;
}

}  // namespace

EffectComponentPool::EffectComponentPool() = default;

EffectComponentPool::~EffectComponentPool() { Clear(); }

// Gives null for a missing asset or scene and for a world being torn down. An asset whose PoolSize
// is 0 bypasses the pool, and Mode is then not applied.
EffectComponent* EffectComponentPool::AcquireComponent(EffectAsset* Asset, World* Scene, uint8_t Mode) {
  if (!Asset || !Scene || Scene->IsTearingDown()) return nullptr;
  if (PoolingEnabled == 0) {
    // The pooled components are only forgotten here; they go with their
    // world.
    for (auto& Pair : Entries) {
      for (FreeSlot& Slot : Pair.Value.FreeList) {
        if (Slot.Component) Slot.Component->PoolMode = PoolModeNone;
      }
    }
    Entries.Empty();
  } else if (Asset->PoolSize != 0) {
    return TakeFromEntry(Entries.FindOrAdd(Asset), Scene, Asset, Mode);
  }
  return NewUnpooledComponent(Scene, Asset, true);
}

EffectComponent* EffectComponentPool::TakeFromEntry(PoolEntry& Entry, World* Scene, EffectAsset* Asset, uint8_t Mode) {
  EffectComponent* Taken = nullptr;
  // Slots are taken from the end, and those that are empty or hold a dying component are dropped
  // for good on the way.
  while (!Entry.FreeList.IsEmpty()) {
    EffectComponent* Candidate = Entry.FreeList.Pop().Component;
    if (!Candidate || IsGoing(Candidate)) continue;
    // The previous user's overrides must not show up in the next effect.
    Candidate->ResetOverridesToAsset();
    World* Current = Candidate->GetCachedWorld() ? Candidate->GetCachedWorld() : Candidate->LookUpWorld();
    if (Current != Scene) Candidate->MoveToOuter(Scene);
    Taken = Candidate;
    break;
  }
  if (!Taken) Taken = NewUnpooledComponent(Scene, Asset, false);
  if (!Taken) return nullptr;
  // This replaces the in-pool mark, as the component no longer has a slot in the free list.
  Taken->PoolMode = Mode;
  const int32_t InUse = Entry.InUseA.GetCount() + Entry.InUseB.GetCount();
  if (InUse > Entry.PeakInUse) Entry.PeakInUse = InUse;
  return Taken;
}

void EffectComponentPool::Sweep(float Now) {
  for (auto& Pair : Entries) {
    DynArray<FreeSlot>& List = Pair.Value.FreeList;
    for (int32_t i = 0; i < List.GetCount();) {
      // With a PoolMaxIdleTime of 30 and Now at 100, a slot returned at 69 goes and one returned
      // at 70 stays.
      if (Now - PoolMaxIdleTime > List[i].ReturnTime) {
        EffectComponent* Idle = List[i].Component;
        // The slot goes before Destroy is called, because a destroyed component asks to leave the
        // pool and would otherwise change this list during the loop. The index stays put, since
        // another slot may have moved into it.
        List.RemoveAtSwap(i);
        if (Idle) {
          Idle->PoolMode = PoolModeNone;
          Idle->Destroy(false);
        }
      } else {
        ++i;
      }
    }
    if (List.GetCapacity() != List.GetCount()) List.SetCapacityElem(List.GetCount());
  }
}

void EffectComponentPool::ReturnComponent(EffectComponent* Component) {
  if (!Component || IsGoing(Component)) return;
  if (PoolingEnabled == 0) {
    Component->PoolMode = PoolModeNone;
    Component->Destroy(false);
    return;
  }
  World* Scene = Component->GetWorld();
  const float Now = Scene ? float(Scene->TimeSeconds()) : 0.0f;
  // Sweeping before the size check below can free room in the list that this component is about to
  // join.
  if (Now - LastSweepTime > PoolSweepInterval) {
    LastSweepTime = Now;
    Sweep(Now);
  }
  EffectAsset* Asset = Component->GetEffectAsset();
  PoolEntry& Entry = Entries.FindOrAdd(Asset);
  // With a PoolSize of 4, a component that returns while four are idle is destroyed instead of
  // kept.
  if (!Asset || Entry.FreeList.GetCount() >= Asset->PoolSize) {
    Component->PoolMode = PoolModeNone;
    Component->Destroy(false);
    return;
  }
  Component->DeactivateImmediately();
  Component->Detach(KeepWorldDetachment);
  // A component that comes back as it left skips the two transform
  // updates: with no parent they would give the same placement.
  const Vector3 PooledScale{EffectDefaultScale, EffectDefaultScale, 1.0f};
  const Vector3& Scale = Component->GetRelativeScale();
  if (Scale.x != PooledScale.x || Scale.y != PooledScale.y || Scale.z != PooledScale.z) {
    Component->SetRelativeScale(PooledScale);
  }
  if (Component->IsLocationAbsolute() || Component->IsRotationAbsolute() || Component->IsScaleAbsolute()) {
    Component->SetPlacementModes(false, false, false);
  }
  Component->UnregisterFromWorld();
  Component->SetVisibility(false);
  Component->BoundsScale = PooledBoundsScale;
  // The calls above may have set off the component's destruction, so it is checked again before it
  // can enter the list.
  if (IsGoing(Component)) return;
  Component->PoolMode = PoolModeInPool;
  Entry.FreeList.Add(FreeSlot{Component, Now});
}

void EffectComponentPool::RemoveComponent(EffectComponent* Component) {
  if (!Component) return;
  // A component that goes always leaves every list, whatever the pooling
  // setting says: a slot left behind would hand out a freed component.
  bool Removed = false;
  // The mark and the asset lead straight to the right list. This finds the slot only if the
  // component still has the asset it was returned with.
  if (Component->PoolMode == PoolModeInPool && Component->GetEffectAsset()) {
    if (PoolEntry* Entry = Entries.Find(Component->GetEffectAsset())) Removed = RemoveFromFreeList(Entry->FreeList, Component);
  }
  if (!Removed || PoolFullScan != 0) {
    for (auto& Pair : Entries) {
      // Repeats until nothing is found, so duplicate slots go too.
      while (RemoveFromFreeList(Pair.Value.FreeList, Component)) {
      }
    }
  }
  Component->PoolMode = PoolModeNone;
}

void EffectComponentPool::Clear() {
  // Forget the entries first: each destroyed component asks to leave.
  DynArray<EffectComponent*> Doomed;
  for (auto& Pair : Entries) {
    for (FreeSlot& Slot : Pair.Value.FreeList) Doomed.Add(Slot.Component);
    Doomed.Append(Pair.Value.InUseA);
    Doomed.Append(Pair.Value.InUseB);
  }
  Entries.Empty();
  for (EffectComponent* Component : Doomed) {
    if (!Component) continue;
    Component->PoolMode = PoolModeNone;
    Component->Destroy(false);
  }
}

int32_t EffectComponentPool::CountPooled() const {
  int32_t Count = 0;
  for (const auto& Pair : Entries) Count += Pair.Value.FreeList.GetCount();
  return Count;
}

// Idle components are reported as well, so that the collector knows of the pointers the free lists
// hold.
void EffectComponentPool::ReportReferences(ReferenceCollector& Collector) {
  Super::ReportReferences(Collector);
  for (auto& Pair : Entries) {
    for (FreeSlot& Slot : Pair.Value.FreeList) Collector.AddReference(Slot.Component, this);
    Collector.AddReferences(Pair.Value.InUseA, this);
    Collector.AddReferences(Pair.Value.InUseB, this);
  }
}

// Acts only in the manual-release mode, so a second call does nothing once the first has changed
// the mode.
void EffectComponent::ReleaseToPool() {
  if (PoolMode != PoolModeManualRelease) return;
  if (!IsActive()) {
    if (EffectComponentPool* Pool = FindComponentPool(*this)) Pool->ReturnComponent(this);
    return;
  }
  // The mode changes before Deactivate, so that a finish reached within that call already sees it.
  PoolMode = PoolModeManualReleaseOnFinish;
  Deactivate();
}
