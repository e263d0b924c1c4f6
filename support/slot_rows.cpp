/*
 * Lets many participants share a few animated mesh components: a participant's own components
 * follow a leader component held in a row set. A row set has one row per state, with slots of
 * playing components, plus pools of components for blends and additive overlays. The manager, one
 * per world, registers participants and runs six steps per row set from its tick hook. Blends,
 * on-demand runs, overlays, participants and links are arrays that refer to each other by index,
 * so removals must repair those indexes. Slot usage is marked afresh in each update and turned
 * into component ticking by the last step.
 */
#include "support/slot_rows.h"

#include <cmath>

#include "host/world/engine_object.h"
#include "host/objects/functions.h"
#include "host/startup/exit_request.h"
#include "host/startup/setting_holder.h"
#include "host/startup/settings.h"
#include "host/text/text.h"
#include "host/text/text_parsing.h"
#include "platform/crt_random.h"
#include "support/scored_object_manager.h"

// At 1, managers can be created and participants registered; at other values both are refused.
// ExecuteSlotRowCommand sets it. Update does not read it, so existing managers keep ticking while
// it is 0.
int32_t SlotRowSwitch = 1;

// The parameter structures in these declarations carry arguments and results when a function is
// called by name, as CallGetStateEnum and CallChooseState do. Their fields are described here one
// by one, so a changed parameter has to be changed in both places.
DEFINE_REFLECTED_CLASS(SlotRowInstance, u"/Script/SlotRows", 0)
DEFINE_REFLECTED_STRUCT_NAMED(SlotAnimInstance::FollowerOwnersParameters, u"SlotFollowerOwnersParameters",
                              REFLECTED_PARAMETER(Owners, FieldFlagOutParameter, nullptr))
DEFINE_REFLECTED_CLASS_WITH_MEMBERS(SlotAnimInstance, u"/Script/SlotRows", 0,
                                    REFLECTED_FUNCTION_NAMED(u"GetFollowerOwners", CallGetFollowerOwners,
                                                             SlotAnimInstance::FollowerOwnersParameters))
DEFINE_REFLECTED_CLASS(SlotBlendInstance, u"/Script/SlotRows", 0)
DEFINE_REFLECTED_CLASS(SlotAdditiveInstance, u"/Script/SlotRows", 0)
DEFINE_REFLECTED_CLASS(SlotRowSetup, u"/Script/SlotRows", 0)
DEFINE_REFLECTED_CLASS(SlotRowSet, u"/Script/SlotRows", 0)
DEFINE_REFLECTED_CLASS_WITH_MEMBERS(
    PerContextSlotRowManager, u"/Script/SlotRows", 0,
    REFLECTED_FUNCTION(IsEnabled, PerContextSlotRowManager::IsEnabledParameters)
        REFLECTED_FUNCTION(CreateForContext, PerContextSlotRowManager::CreateForContextParameters)
            REFLECTED_FUNCTION(GetForContext, PerContextSlotRowManager::GetForContextParameters)
                REFLECTED_FUNCTION(RegisterParticipant, PerContextSlotRowManager::RegisterParticipantParameters))
DEFINE_REFLECTED_STRUCT(PerContextSlotRowManager::IsEnabledParameters,
                        REFLECTED_PARAMETER(ReturnValue, FieldFlagReturnParameter | FieldFlagOutParameter, nullptr))
DEFINE_REFLECTED_STRUCT(PerContextSlotRowManager::CreateForContextParameters,
                        REFLECTED_PARAMETER(Context, 0, nullptr) REFLECTED_PARAMETER(Setup, 0, nullptr)
                            REFLECTED_PARAMETER(ReturnValue, FieldFlagReturnParameter | FieldFlagOutParameter, nullptr))
DEFINE_REFLECTED_STRUCT(PerContextSlotRowManager::GetForContextParameters,
                        REFLECTED_PARAMETER(Context, 0, nullptr)
                            REFLECTED_PARAMETER(ReturnValue, FieldFlagReturnParameter | FieldFlagOutParameter, nullptr))
DEFINE_REFLECTED_STRUCT(PerContextSlotRowManager::RegisterParticipantParameters,
                        REFLECTED_PARAMETER(Participant, 0, nullptr) REFLECTED_PARAMETER(Key, 0, nullptr))
DEFINE_REFLECTED_CLASS_WITH_MEMBERS(SlotRowBehaviour, u"/Script/SlotRows", ClassFlagNative,
                                    REFLECTED_FUNCTION(GetStateEnum, SlotRowBehaviour::GetStateEnumParameters)
                                        REFLECTED_FUNCTION(ChooseState, SlotRowBehaviour::ChooseStateParameters))
DEFINE_REFLECTED_STRUCT(SlotRowBehaviour::GetStateEnumParameters,
                        REFLECTED_PARAMETER(ReturnValue, FieldFlagReturnParameter | FieldFlagOutParameter, nullptr))
DEFINE_REFLECTED_STRUCT(SlotRowBehaviour::ChooseStateParameters,
                        REFLECTED_PARAMETER(State, FieldFlagOutParameter, nullptr)
                            REFLECTED_PARAMETER(Participant, 0, nullptr) REFLECTED_PARAMETER(CurrentState, 0, nullptr)
                                REFLECTED_PARAMETER(OnDemandState, 0, nullptr)
                                    REFLECTED_PARAMETER(Apply, FieldFlagOutParameter, nullptr))

namespace {

// Holds at most one manager per world. The pointers are plain; SlotRowModule::ReportReferences
// reports them to the collector, and OnWorldCleanup drops the entry when its world goes.
HashMap<const World*, PerContextSlotRowManager*> SlotRowManagersByWorld;

uint8_t SlotRowRegistrant = 0;
// The module is registered while this constant is being initialized, before any code here is
// called. The value itself is not read.
[[maybe_unused]] const int32_t SlotRowRegistration =
    RegisterModule(&SlotRowRegistrant, SlotRowModuleName, &SlotRowModule::Create);

SettingRegistration SlotRowCommandRegistration(GetSettingsRegistry().RegisterCommandWithArgumentsAndWorld(
    SlotRowCommandName, u"1 shares slot components among registered participants; 0 gives them back their own",
    CommandWithArgumentsAndWorld::CreateFunction(&ExecuteSlotRowCommand), 1));

String DecimalText(int32_t Value) {
  String Text;
  FormatString(Text, u"%d", Value);
  return Text;
}

// Slot 7 of 4 becomes 3. A Count of 0 gives -1 for a slot of 0 or more, so callers check for an
// empty row first or pass the result to a lookup that accepts -1.
int32_t LowerToLast(int32_t Slot, int32_t Count) { return Slot > Count - 1 ? Count - 1 : Slot; }

// Removes the first occurrence of Value, keeping the order of the rest.
void RemoveFirst(DynArray<int32_t>& Values, int32_t Value) {
  const int32_t Index = Values.Find(Value);
  if (Index >= 0) Values.RemoveAt(Index, 1, false);
}

}  // namespace

// The text has to match the function name registered for the behaviour class above, because the
// call in CallGetStateEnum is found by this name.
const InternedName& GetStateEnumEventName() {
  static const InternedName Name(u"GetStateEnum");
  return Name;
}

const InternedName& ChooseStateEventName() {
  static const InternedName Name(u"ChooseState");
  return Name;
}

// ---------------------------------------------------------------------------
// Instances

void SlotAnimInstance::GetFollowerOwners(DynArray<PlaceableObject*>& Out) const {
  // An instance that was not set up by a row set has no RowSet and yields nothing. State and Slot
  // lead back to the shared component this instance animates.
  if (!RowSet || State >= RowSet->Rows.GetCount()) return;
  const SlotRow& Row = RowSet->Rows[State];
  if (Slot >= Row.Components.GetCount() || !Row.Components[Slot]) return;
  // Followers are weak references, so one whose component is gone reads as null and is skipped. An
  // owner with several following components is added once.
  for (const WeakObjectReference& Follower : Row.Components[Slot]->GetFollowers()) {
    auto* Component = static_cast<SampledMeshComponent*>(Follower.Get());
    if (!Component) continue;
    PlaceableObject* Owner = Component->GetOwner();
    if (Owner && !Out.Contains(Owner)) Out.Add(Owner);
  }
}

SampledMeshComponent* SlotRowInstance::GetOwningMeshComponent() const {
  return CastObject<SampledMeshComponent>(GetOuter());
}

void CollectOwnedComponents(const PlaceableObject* Entity, DynArray<Component*, 1>& Out) {
  if (!Entity) return;
  for (Component* Owned : Entity->GetComponents()) {
    if (Owned) Out.Add(Owned);
  }
}

void CollectOwnedComponentsOfClass(const PlaceableObject* Entity, const ReflectedClass* Class,
                                   DynArray<Component*, 1>& Out) {
  if (!Entity || !Class) return;
  // Everything in the list is already a Component, so the class test per item can be left out for
  // the base class.
  if (Class == Component::StaticClass()) {
    CollectOwnedComponents(Entity, Out);
    return;
  }
  for (Component* Owned : Entity->GetComponents()) {
    if (Owned && Owned->IsA(Class)) Out.Add(Owned);
  }
}

// ---------------------------------------------------------------------------
// Behaviour

void SlotRowBehaviour::ChooseStateNative(int32_t& OutState, PlaceableObject* Participant, uint8_t CurrentState,
                                         uint8_t OnDemandState, bool& Apply) {
  (void)Participant;
  (void)OnDemandState;
  (void)Apply;
  // The default answer keeps the participant in its current state. Apply stays as the caller set
  // it: true at registration, false in the per-update step.
  OutState = CurrentState;
}

// A native behaviour is called directly; one whose class lacks the native flag is called by name,
// so that an override made outside C++ is reached. A failed call gives null, which makes
// SlotRowSet::Initialize refuse the entry.
EnumObject* SlotRowBehaviour::CallGetStateEnum(SlotRowBehaviour& Behaviour, bool Native) {
  if (Native) return Behaviour.GetStateEnumNative();
  ReflectedFunction* Function = Behaviour.FindFunctionChecked(GetStateEnumEventName());
  GetStateEnumParameters Parameters;
  if (!Function || !Behaviour.CallFunction(Function, &Parameters)) return nullptr;
  return Parameters.ReturnValue;
}

void SlotRowBehaviour::CallChooseState(SlotRowBehaviour& Behaviour, bool Native, int32_t& OutState,
                                       PlaceableObject* Participant, uint8_t CurrentState, uint8_t OnDemandState,
                                       bool& Apply) {
  if (Native) {
    Behaviour.ChooseStateNative(OutState, Participant, CurrentState, OnDemandState, Apply);
    return;
  }
  ReflectedFunction* Function = Behaviour.FindFunctionChecked(ChooseStateEventName());
  ChooseStateParameters Parameters;
  // The current values go in as well as out, so a function that leaves State or Apply alone hands
  // back what the caller had. If the call fails, the caller's variables stay untouched.
  Parameters.State = OutState;
  Parameters.Participant = Participant;
  Parameters.CurrentState = CurrentState;
  Parameters.OnDemandState = OnDemandState;
  Parameters.Apply = Apply;
  if (!Function || !Behaviour.CallFunction(Function, &Parameters)) return;
  OutState = Parameters.State;
  Apply = Parameters.Apply;
}

void SlotRowBehaviour::ChooseStates(SlotRowBehaviour& Behaviour, bool Native, std::span<int32_t> Results,
                                    std::span<bool> ApplyFlags, std::span<PlaceableObject* const> Participants,
                                    std::span<const uint8_t> CurrentStates, std::span<const uint8_t> OnDemandStates) {
  const size_t Count = Results.size();
  // The spans are parallel, with index i naming the same participant in each. If one length
  // differs, nothing is evaluated and Results keeps its values.
  if (ApplyFlags.size() != Count || Participants.size() != Count || CurrentStates.size() != Count ||
      OnDemandStates.size() != Count) {
    return;
  }
  for (size_t i = 0; i < Count; ++i) {
    int32_t Result = Results[i];
    bool Apply = ApplyFlags[i];
    CallChooseState(Behaviour, Native, Result, Participants[i], CurrentStates[i], OnDemandStates[i], Apply);
    Results[i] = Result;
    ApplyFlags[i] = Apply;
  }
}

// ---------------------------------------------------------------------------
// Row set: building

SlotRowSet::~SlotRowSet() { FreePools(); }

// An entry is in either the free or the used list of its kind, because acquiring pops it from one
// into the other and ReturnPoolEntry moves it back. Deleting the contents of the four lists
// therefore frees an entry once. The components that entries point to are not destroyed here.
void SlotRowSet::FreePools() {
  for (DynArray<SlotPoolEntry*>* Pool : {&FreeBlendPool, &UsedBlendPool, &FreeAdditivePool, &UsedAdditivePool}) {
    for (SlotPoolEntry* Entry : *Pool) delete Entry;
    Pool->Empty();
  }
}

// The acquire helpers use this instead of Now because registration calls them between updates,
// when Now still holds the time of the last one. Without a world the time is 0.
double SlotRowSet::WorldTime() const {
  const World* Owner = GetWorld();
  return Owner ? Owner->TimeSeconds() : 0.0;
}

SampledMeshComponent* SlotRowSet::CreateSlotComponent(const String& Name, const Vector3& Location, SampledMesh* Mesh) {
  auto* Component = static_cast<SampledMeshComponent*>(
      ConstructObject(GetSampledMeshComponentClass(), Holder, Name.GetText()));
  if (!Component) return nullptr;
  Component->RegisterWithWorld();
  Component->SetRelativeLocationAndRotation(Location, Component->GetRelativeRotation());
  Component->SetMesh(Mesh, true);
  Component->SetVisibility(false, true);
  // The shared component ticks after the manager's hook, so it animates with what Update decided
  // in the same frame. Manager must therefore be set before the first component is made, which
  // Initialize takes care of.
  Component->PrimaryTick.AddPrerequisite(Manager->UpdateHook);
  return Component;
}

// Wraps a component for a pool and leaves it not ticking until it is acquired. Instance is set
// only if the created animation instance really is of RequiredClass; the static casts in the blend
// and additive steps rely on this. With a null Instance the entry still works as a leader, but has
// no sources to drive.
SlotPoolEntry* SlotRowSet::MakePoolEntry(SampledMeshComponent* Component, ReflectedClass* InstanceClass,
                                         const ReflectedClass* RequiredClass) {
  auto* Entry = new SlotPoolEntry;
  Entry->Component = Component;
  if (InstanceClass && InstanceClass->IsChildOf(RequiredClass)) {
    Component->SetAnimationClass(InstanceClass);
    AnimationInstance* Instance = Component->GetAnimationInstance();
    if (Instance && Instance->IsA(RequiredClass)) Entry->Instance = Instance;
  }
  Component->SetTickEnabled(false);
  return Entry;
}

// Builds the rows and pools for one setup entry and returns false if the entry cannot be used. The
// order matters: the state enumeration sizes Rows, and Holder and Manager must exist before
// InitializeRow creates components. RowSetIndex is used to place this set's components in their
// own layer.
bool SlotRowSet::Initialize(PerContextSlotRowManager* Owner, const SlotRowSetupEntry& Entry,
                            const SlotRowOptions* Settings, int32_t RowSetIndex) {
  if (Entry.BehaviourClass) {
    // A behaviour has no instance per row set: the class default object answers for all
    // participants. The pointer is dropped below if the class turns out not to be a behaviour.
    Behaviour = static_cast<SlotRowBehaviour*>(Entry.BehaviourClass->GetDefaultObject(true));
    if (Entry.BehaviourClass->IsChildOf(SlotRowBehaviour::StaticClass())) {
      NativeBehaviour = (Entry.BehaviourClass->GetClassFlags() & ClassFlagNative) != 0;
    } else {
      Behaviour = nullptr;
    }
  }
  if (!Entry.Mesh || !Behaviour) return false;
  const BoxSphereBounds& Bounds = Entry.Mesh->GetBounds();
  // BoxExtent is half the size, so doubling it gives the full box, used as the spacing between
  // components.
  CellSize = Bounds.BoxExtent * 2.0f;
  Options = Settings;

  StateEnum = SlotRowBehaviour::CallGetStateEnum(*Behaviour, NativeBehaviour);
  if (!StateEnum) return false;
  Rows.Reset();
  // Rows are filled by the position of a value in the enumeration but later read by state number,
  // so the two have to agree: state 3 must stand at position 3. States without a setup keep a
  // default row with no components.
  Rows.AddDefaulted(StateEnum->GetValueCount());

  World* OwnerWorld = Owner->GetWorld();
  if (!OwnerWorld) return false;
  Holder = OwnerWorld->SpawnEntity(GetPlaceableObjectClass());
  if (!Holder) return false;
  Holder->ModuleHolderFlag = true;
  ScoreSource = ScoredObjectModule::GetManager(OwnerWorld);
  Manager = Owner;
  ComponentCounter = 0;

  bool Failed = false;
  for (const SlotStateSetup& State : Entry.States) {
    const int32_t RowIndex = StateEnum->FindValueIndex(State.State);
    bool Taken = false;
    for (const SlotRow& Row : Rows) Taken |= Row.State == State.State;
    // The loop goes on after a failure, but one bad state is enough to reject the whole set at the
    // end.
    if (Taken || RowIndex < 0) {  // a value twice, or one the enumeration lacks
      Failed = true;
      continue;
    }
    SlotRow& Row = Rows[RowIndex];
    Row.State = State.State;
    InitializeRow(Row, State, Entry.Mesh, Entry, RowSetIndex);
    // A row must have something to show: an additive row needs an entry in the overlay pool,
    // another row at least one component.
    if (Row.Additive ? FreeAdditivePool.IsEmpty() : Row.Components.IsEmpty()) Failed = true;
  }
  if (Failed) {
    Rows.Empty();
    return false;
  }

  if (Options->BlendingEnabled) {
    const String MeshName = Entry.Mesh->GetName();
    for (int32_t j = 0; j < Options->BlendComponentCount; ++j) {
      String Name = MeshName;
      Name.Append(HolderNameLiteral);
      Name.Append(DecimalText(j));
      // Blend components lie one cell above the row components of their set. With a cell height of
      // 200, row set 1 has its rows at 400 and its blends at 600, and row set 2 starts at 800.
      const Vector3 Location{float(j) * CellSize.x, 0.0f, float(RowSetIndex) * 2.0f * CellSize.z + CellSize.z};
      SampledMeshComponent* Component = CreateSlotComponent(Name, Location, Entry.Mesh);
      if (!Component) continue;
      SlotPoolEntry* Pooled = MakePoolEntry(Component, Entry.BlendInstanceClass, SlotBlendInstance::StaticClass());
      Component->SetUpdateWhenHidden(false);
      Component->UpdateDetailMode = MeshUpdateDetailFull;
      FreeBlendPool.Add(Pooled);
    }
  }
  return true;
}

// Fills one row from its state setup: copies the flags, creates the components for each usable
// variation, then sizes the usage bits to match. Additive components go into the shared overlay
// pool as well as the row; the others start playing or wait for a run.
void SlotRowSet::InitializeRow(SlotRow& Row, const SlotStateSetup& State, SampledMesh* Mesh,
                               const SlotRowSetupEntry& Entry, int32_t RowSetIndex) {
  Row.OnDemand = State.OnDemand;
  Row.Additive = State.Additive;
  Row.BlendDuration = State.BlendDuration;
  Row.ReturnToPrevious = State.ReturnToPrevious;
  Row.HasNextState = State.HasNextState;
  Row.NextState = State.NextState;
  if (Row.Additive && !State.Variations.IsEmpty()) {
    Row.AdditiveAnimation = State.Variations[0].Animation;
    if (Row.AdditiveAnimation) AdditiveAnimations.Add(Row.AdditiveAnimation);
  }

  int32_t Enabled = 0;
  for (const SlotVariationSetup& Variation : State.Variations) Enabled += Variation.Enabled ? 1 : 0;
  // Rounds up, so at least the wanted number exists: 5 instances over 2 enabled variations gives 3
  // copies of each, 6 in all. The zero test avoids dividing by no variations.
  const int32_t OnDemandCopies = Enabled == 0 ? 0 : (State.OnDemandInstanceCount + Enabled - 1) / Enabled;
  const float LayerZ = float(RowSetIndex) * 2.0f * CellSize.z;
  const String MeshName = Mesh->GetName();
  const String StateName = StateEnum->GetValueNameString(State.State);

  for (int32_t i = 0; i < State.Variations.GetCount(); ++i) {
    const SlotVariationSetup& Variation = State.Variations[i];
    const bool UsableClass = Variation.InstanceClass && Variation.InstanceClass->IsChildOf(SlotAnimInstance::StaticClass());
    if (!Variation.Enabled || (!Variation.Animation && !UsableClass)) continue;
    const int32_t Copies = Row.OnDemand ? OnDemandCopies : (Variation.Count > 1 ? Variation.Count : 1);
    // A variation without an animation contributes a zero length, so that
    // Lengths stays aligned with Components slot by slot.
    const float PlayLength = Variation.Animation ? Variation.Animation->PlayLength : 0.0f;
    for (int32_t f = 0; f < Copies; ++f) {
      String Name = MeshName;
      Name.Append(StateNameSeparator);
      Name.Append(StateName);
      if (!Row.Additive) Name.Append(DecimalText(i));
      Name.Append(DecimalText(f));
      const Vector3 Location{float(ComponentCounter) * CellSize.x, 0.0f, LayerZ};
      // Counts across all rows of the set, so components of different states do not share a cell.
      // It rises before creation is tried, so a failed component leaves a gap.
      ++ComponentCounter;
      SampledMeshComponent* Component = CreateSlotComponent(Name, Location, Mesh);
      if (!Component) continue;
      if (Row.Additive) {
        SlotPoolEntry* Pooled =
            MakePoolEntry(Component, Entry.AdditiveInstanceClass, SlotAdditiveInstance::StaticClass());
        Component->SetUpdateWhenHidden(true);
        Component->UpdateDetailMode = MeshUpdateDetailFull;
        FreeAdditivePool.Add(Pooled);
        Row.Lengths.Add(PlayLength);
        // The component is listed in the row too, because AcquireAdditive finds an overlay's slot
        // by searching the row for the pooled component.
        Row.Components.Add(Component);
        continue;
      }
      Component->UpdateDetailMode = MeshUpdateDetailFull;
      Component->SetUpdateWhenHidden(true);
      Component->ConfigFlag = (State.MeshComponentFlag & 1) != 0;
      // Spreads the copies over the animation so that they are not in step. For a length of 6 and
      // 3 copies the offsets are 0, 2 and 4, each times SlotTimeSpreadFactor. Copies is at least 1
      // here, since the loop body runs only then.
      const float StartOffset = PlayLength * SlotTimeSpreadFactor / float(Copies) * float(f);
      if (Variation.Animation) {
        if (UsableClass) {
          Component->SetAnimationClass(Variation.InstanceClass);
          if (auto* Instance = CastObject<SlotAnimInstance>(Component->GetAnimationInstance())) {
            Instance->Animation = Variation.Animation;
            if (f > 0) Instance->StartOffset = StartOffset;
            Instance->PlayRate = Row.OnDemand ? 0.0f : SlotDefaultPlayRate;
            Instance->RowSet = this;
            Instance->State = State.State;
            // The count before the component is added below is the index it will get. The shuffle
            // further down changes these indexes and writes them again.
            Instance->Slot = uint8_t(Row.Components.GetCount());
          }
        } else {
          Component->PlayAnimation(Variation.Animation, true);
          if (Row.OnDemand) {
            Component->Stop();
          } else if (f > 0) {
            Component->SetPosition(StartOffset, false);
          }
        }
      }
      // Lengths and Components are parallel: AcquireOnDemand reads the length by slot to set the
      // end of a run, so one must not be changed without the other.
      Row.Lengths.Add(PlayLength);
      Row.Components.Add(Component);
    }
  }

  float LengthSum = 0.0f;
  for (float Length : Row.Lengths) LengthSum += Length;
  const float Divisor = float(Row.Lengths.GetCount()) < SlotDefaultPlayRate ? float(Row.Lengths.GetCount())
                                                                            : SlotDefaultPlayRate;
  // Only recorded: the join search takes the earliest-started run whatever
  // the window.
  Row.JoinWindow = Row.Lengths.IsEmpty() ? 0.0f : LengthSum / Divisor * State.JoinWindowScale;

  if (Row.OnDemand && !Row.Additive && State.Variations.GetCount() > 1) {
    // Shuffled so that runs do not always start the same variation; each
    // length moves with its component.
    DynArray<SampledMeshComponent*> Components;
    DynArray<float> Lengths;
    while (!Row.Components.IsEmpty()) {
      const int32_t Count = Row.Components.GetCount();
      const int32_t Drawn = int32_t(float(RunTimeRandom()) * RandomUnitScale * float(Count));
      // The scaled random number times Count can round up to Count itself, so the index is lowered
      // to the last one. With 4 left, a fraction of 0.6 gives 2.4 and picks index 2.
      const int32_t Pick = LowerToLast(Drawn, Count);
      Components.Add(Row.Components[Pick]);
      Lengths.Add(Row.Lengths[Pick]);
      Row.Components.RemoveAt(Pick);
      Row.Lengths.RemoveAt(Pick);
    }
    Row.Components = std::move(Components);
    Row.Lengths = std::move(Lengths);
    // The shuffle moved the components, so their instances are told their new slots. Otherwise
    // GetFollowerOwners would look up the followers of a different component.
    for (int32_t k = 0; k < Row.Components.GetCount(); ++k) {
      if (auto* Instance = CastObject<SlotAnimInstance>(Row.Components[k]->GetAnimationInstance())) {
        Instance->Slot = uint8_t(k);
      }
    }
  }

  const int32_t Slots = Row.Components.GetCount();
  Row.UsedNow.Empty(Slots);
  Row.UsedBefore.Empty(Slots);
  Row.DetailNow.Empty(Slots);
  for (int32_t k = 0; k < Slots; ++k) {
    Row.UsedNow.Add(false);
    // Starting UsedBefore as true and UsedNow as false makes the first ApplySlotUsage see a change
    // on slots nobody took, and switch their ticking off.
    Row.UsedBefore.Add(true);
    Row.DetailNow.Add(false);
  }
}

// ---------------------------------------------------------------------------
// Row set: helpers of the per-frame steps

SampledMeshComponent* SlotRowSet::GetRowComponent(int32_t State, int32_t Slot) const {
  if (!Rows.IsValidIndex(State)) return nullptr;
  const SlotRow& Row = Rows[State];
  return Row.Components.IsValidIndex(Slot) ? Row.Components[Slot] : nullptr;
}

// The target sits in SourceA or SourceB depending on Toggle, which StartNewRecords flips with each
// use of the entry. Before that step has run for a new blend, the entry still holds the sources of
// its previous use.
SampledMeshComponent* SlotRowSet::GetBlendTarget(const SlotBlendRecord& Blend) {
  if (!Blend.Pool) return nullptr;
  return Blend.Pool->Toggle ? Blend.Pool->SourceA : Blend.Pool->SourceB;
}

// Out-of-range states and slots are ignored, so callers can pass a slot of -1 or a state without a
// row unchecked.
void SlotRowSet::MarkBit(BitArray SlotRow::*Bits, int32_t State, int32_t Slot, bool Value) {
  if (!Rows.IsValidIndex(State) || Slot < 0) return;
  BitArray& Array = Rows[State].*Bits;
  if (Slot >= Array.GetNumBits()) return;
  Array.Set(Slot, Value);
}

bool SlotRowSet::AnyNeedsDetail(const DynArray<int32_t>& Indexes) const {
  for (int32_t Index : Indexes) {
    if (Records.IsValidIndex(Index) && Records[Index].NeedsDetail) return true;
  }
  return false;
}

void SlotRowSet::ReturnPoolEntry(DynArray<SlotPoolEntry*>& Free, DynArray<SlotPoolEntry*>& Used,
                                 SlotPoolEntry* Entry) {
  if (!Entry) return;
  Free.Add(Entry);
  // Walks backwards because RemoveAtSwap fills the hole with the last item, which this loop has
  // already looked at.
  for (int32_t i = Used.GetCount() - 1; i >= 0; --i) {
    if (Used[i] == Entry) Used.RemoveAtSwap(i, 1, false);
  }
}

// Asks the behaviour for a participant's next state and turns the answer into a usable row number.
// With 5 rows, -1 becomes 0, 3 stays 3, and 9 gives the current state. The behaviour also hears
// which on-demand state is running, or SlotNoState if there is none.
int32_t SlotRowSet::ChooseState(int32_t Participant, bool& Apply) {
  const SlotParticipantRecord& Record = Records[Participant];
  const uint8_t OnDemandState =
      OnDemandRuns.IsValidIndex(Record.OnDemandIndex) ? OnDemandRuns[Record.OnDemandIndex].State : SlotNoState;
  int32_t Result = 0;
  SlotRowBehaviour::CallChooseState(*Behaviour, NativeBehaviour, Result, Participants[Participant], Record.State,
                                    OnDemandState, Apply);
  if (Result <= 0) return 0;
  // An answer that names no row keeps the current state.
  if (Result >= Rows.GetCount()) return Record.State;
  return Result & 0xFF;
}

// Gives 0 for an empty or unknown row, so callers have to check for components before using the
// slot. The draw is lowered to the last slot for the same rounding reason as in the shuffle.
int32_t SlotRowSet::PickRandomSlot(int32_t Participant, int32_t State) const {
  (void)Participant;
  const int32_t Count = Rows.IsValidIndex(State) ? Rows[State].Components.GetCount() : 0;
  if (Count < 1) return 0;
  return LowerToLast(int32_t(float(RunTimeRandom()) * RandomUnitScale * float(Count)), Count);
}

// The one place where a participant changes leader. Under an additive overlay its components keep
// following the overlay and only the overlay's base is exchanged; otherwise all its linked
// components follow Component. UpdateAdditives relies on both paths: it passes the overlay's own
// component to attach the participant, and clears InAdditive before the call that leads back to
// the base.
void SlotRowSet::FollowComponent(int32_t Participant, SampledMeshComponent* Component) {
  if (Component) Component->SetTickEnabled(true);
  SlotParticipantRecord& Record = Records[Participant];
  if (Record.InAdditive && Additives.IsValidIndex(Record.AdditiveIndex)) {
    SlotAdditiveRecord& Overlay = Additives[Record.AdditiveIndex];
    SlotPoolEntry* Entry = Overlay.Pool;
    if (Entry && Entry->Component != Component) {
      // The participant stays under the overlay; its base changes.
      Overlay.BaseComponent = Component;
      if (!Entry->Instance) return;
      // The prerequisite on the old base has to go before SourceB is overwritten, as SourceB is
      // the record of which component it was. Leaving it would keep the overlay waiting for a base
      // it no longer uses.
      Entry->Component->RemoveUpdatePrerequisite(Entry->SourceB);
      Entry->SourceB = Component;
      static_cast<SlotAdditiveInstance*>(Entry->Instance)->BaseComponent.Set(Component);
      Entry->Component->AddUpdatePrerequisite(Component);
      return;
    }
  }
  for (int32_t LinkIndex : Record.LinkIndexes) {
    if (SampledMeshComponent* Linked = Links[LinkIndex].Component) Linked->SetLeaderComponent(Component, true);
  }
}

void SlotRowSet::AssignToSlot(int32_t State, int32_t Participant, int32_t Slot) {
  if (!Rows.IsValidIndex(State) || Rows[State].Components.IsEmpty()) return;
  const int32_t Lowered = LowerToLast(Slot, Rows[State].Components.GetCount());
  FollowComponent(Participant, Rows[State].Components[Lowered]);
  Records[Participant].Slot = Lowered;
}

// Puts a participant into a row without a blend. A plain row gives a random slot; an on-demand row
// gives a run, either new or shared. If the row is empty or no run can be had, the participant
// stays with its present leader.
void SlotRowSet::AssignToRow(int32_t State, int32_t Participant) {
  if (!Rows.IsValidIndex(State) || Rows[State].Components.IsEmpty()) return;
  if (!Rows[State].OnDemand) {
    AssignToSlot(State, Participant, PickRandomSlot(Participant, State));
    return;
  }
  const int32_t Run = AcquireOnDemand(State);
  if (Run == -1) return;
  FollowComponent(Participant, GetRowComponent(State, OnDemandRuns[Run].Slot));
  // A participant linked through several components joins the run once.
  OnDemandRuns[Run].Participants.AddUnique(Participant);
  SlotParticipantRecord& Record = Records[Participant];
  Record.OnDemandIndex = Run;
  Record.InOnDemand = 1;
  // For an on-demand state the real slot is kept in the run, so the participant's own slot is
  // reset.
  Record.Slot = 0;
}

// Finds or makes a blend between two states and adds the participant, returning its index, or -1
// if no pool entry is free. Callers set FromRun, ToRun and the record's BlendIndex themselves,
// since those depend on where the change came from.
int32_t SlotRowSet::AcquireBlend(int32_t FromState, int32_t ToState, int32_t Participant) {
  if (FreeBlendPool.IsEmpty() || !Rows.IsValidIndex(ToState)) return -1;
  SlotParticipantRecord& Record = Records[Participant];
  const SlotRow& Target = Rows[ToState];
  int32_t Index = -1;
  for (int32_t i = 0; i < Blends.GetCount(); ++i) {
    const SlotBlendRecord& Blend = Blends[i];
    // A blend that has not started can still be shared: participants leaving the same slot for the
    // same state within one update use a single blend component. Once started, it is partway
    // through and takes no one else.
    if (!Blend.Started && Blend.FromState == FromState && Blend.ToState == ToState &&
        Blend.ToOnDemand == Target.OnDemand && Blend.FromSlot == Record.Slot) {
      Index = i;
      break;
    }
  }
  if (Index == -1) {
    Index = Blends.AddDefaulted();
    SlotBlendRecord& Blend = Blends[Index];
    Blend.FromState = uint8_t(FromState);
    Blend.ToState = uint8_t(ToState);
    Blend.Duration = Target.BlendDuration;
    Blend.ToOnDemand = Target.OnDemand;
    Blend.EndTime = WorldTime() + Blend.Duration;
    Blend.Pool = FreeBlendPool.Pop(false);
    UsedBlendPool.Add(Blend.Pool);
    Blend.Pool->Component->SetTickEnabled(true);
    Blend.FromSlot = Record.Slot;
    // Picked once for the whole blend, so participants that share it arrive in the same slot. For
    // an on-demand target, StartNewRecords takes the component from the run instead.
    Blend.ToSlot = PickRandomSlot(Participant, ToState);
  }
  Blends[Index].Participants.Add(Participant);
  Record.InBlend = 1;
  return Index;
}

// Returns a run of the state that a participant can join, or -1. It tries the run made since the
// last ApplySlotUsage, then a free slot for a new run, then an existing run. A new run can move
// the OnDemandRuns array, so callers must not hold references into it across this call.
int32_t SlotRowSet::AcquireOnDemand(int32_t State) {
  if (!Rows.IsValidIndex(State)) return -1;
  SlotRow& Row = Rows[State];
  // Requests for a state made close together share one run, so they start in step and take one
  // slot.
  if (OnDemandRuns.IsValidIndex(Row.CurrentRun)) return Row.CurrentRun;
  if (Row.Components.IsEmpty()) return -1;

  int32_t FreeSlot = -1;
  const int32_t Bits = Row.UsedNow.GetNumBits();
  const uint32_t* Words = Row.UsedNow.GetWords();
  for (int32_t Word = 0; Word * 32 < Bits && FreeSlot < 0; ++Word) {
    // A full word is skipped in one test. With 40 slots the second word covers bits 32 to 39, and
    // the Bit < Bits limit stops the search before its unused upper bits.
    if (Words[Word] == 0xFFFFFFFFu) continue;
    for (int32_t Bit = Word * 32; Bit < Bits && Bit < Word * 32 + 32; ++Bit) {
      if (!Row.UsedNow[Bit]) {
        FreeSlot = Bit;
        break;
      }
    }
  }
  if (FreeSlot >= 0) {
    // Taken at once, not at the end of the update, so that the next request in this update does
    // not get the same slot.
    Row.UsedNow.Set(FreeSlot, true);
    const int32_t Index = OnDemandRuns.AddDefaulted();
    SlotOnDemandRecord& Run = OnDemandRuns[Index];
    Run.ReturnToPrevious = Row.ReturnToPrevious;
    Run.State = uint8_t(State);
    Run.NextState = Row.HasNextState ? Row.NextState : SlotNoState;
    Run.Slot = FreeSlot;
    Run.EndTime = WorldTime() + (Row.Lengths.IsValidIndex(FreeSlot) ? Row.Lengths[FreeSlot] : 0.0f);
    // Blending out begins early enough to finish with the run: an end at 10 s and a blend of 0.25
    // s give 9.75 s.
    Run.BlendOutTime = Run.EndTime - Row.BlendDuration;
    Row.CurrentRun = Index;
    if (SampledMeshComponent* Component = Row.Components[FreeSlot]) {
      Component->SetTickEnabled(true);
      Component->SetPosition(0.0f, false);
      Component->Play(false);
    }
    return Index;
  }

  // Every slot is taken: join the earliest-started run of the state (one
  // made this frame and not yet started counts as starting at 0).
  int32_t Earliest = -1;
  double EarliestStart = OnDemandSearchBound;
  for (int32_t i = 0; i < OnDemandRuns.GetCount(); ++i) {
    const SlotOnDemandRecord& Run = OnDemandRuns[i];
    if (Run.State != State) continue;
    const double Start = Run.Started ? Run.StartTime : 0.0;
    if (Start < EarliestStart) {
      EarliestStart = Start;
      Earliest = i;
    }
  }
  return Earliest;
}

// Starts an additive overlay on top of the given slot and returns its index, or -1 if no overlay
// entry is free. The caller links it to the participant. The participant is not attached yet;
// UpdateAdditives does that in the next update.
int32_t SlotRowSet::AcquireAdditive(int32_t AdditiveState, int32_t CurrentState, int32_t Slot) {
  if (FreeAdditivePool.IsEmpty() || !Rows.IsValidIndex(AdditiveState)) return -1;
  SlotPoolEntry* Entry = FreeAdditivePool.Pop(false);
  UsedAdditivePool.Add(Entry);
  const SlotRow& Row = Rows[AdditiveState];
  const int32_t Index = Additives.AddDefaulted();
  SlotAdditiveRecord& Overlay = Additives[Index];
  Overlay.Pool = Entry;
  Overlay.BaseComponent = GetRowComponent(CurrentState, Slot);
  Overlay.EndTime = WorldTime() + (Row.AdditiveAnimation ? Row.AdditiveAnimation->PlayLength : 0.0f);
  Overlay.State = uint8_t(AdditiveState);
  Overlay.Slot = Row.Components.Find(Entry->Component);
  Entry->Component->SetTickEnabled(true);
  if (auto* Instance = static_cast<SlotAdditiveInstance*>(Entry->Instance)) {
    Entry->SourceB = Overlay.BaseComponent;
    Instance->BaseComponent.Set(Overlay.BaseComponent);
    Entry->SourceAnimation = Row.AdditiveAnimation;
    Instance->AdditiveAnimation = Row.AdditiveAnimation;
    Instance->Weight = 1.0f;
    // Restart stays 1 until the next UpdateAdditives clears it, so the instance can see it when
    // its component ticks in between.
    Entry->Restart = 1;
    Instance->Restart = 1;
    Entry->Component->AddUpdatePrerequisite(Overlay.BaseComponent);
  }
  // UpdateAdditives has already run in this update, so the new overlay marks its slot itself.
  // Without the mark ApplySlotUsage would stop the component again.
  MarkBit(&SlotRow::UsedNow, AdditiveState, Overlay.Slot, true);
  MarkBit(&SlotRow::DetailNow, AdditiveState, Overlay.Slot, true);
  return Index;
}

// ---------------------------------------------------------------------------
// Row set: the six steps

void SlotRowSet::UpdateBlends() {
  // The index moves on only past blends that stay. A finished one is replaced by the last, which
  // then has to be examined at the same index.
  int32_t i = 0;
  while (i < Blends.GetCount()) {
    SlotBlendRecord& Blend = Blends[i];
    if (Now < Blend.EndTime) {
      // Attached one update after StartNewRecords set the sources, so the blend component has had
      // a chance to tick before participants follow it.
      if (!Blend.FollowersAttached) {
        for (int32_t Participant : Blend.Participants) FollowComponent(Participant, Blend.Pool->Component);
        Blend.FollowersAttached = 1;
      }
      const bool Detail = AnyNeedsDetail(Blend.Participants);
      for (const auto& [State, Slot] : {std::pair<int32_t, int32_t>{Blend.FromState, Blend.FromSlot},
                                        std::pair<int32_t, int32_t>{Blend.ToState, Blend.ToSlot}}) {
        // On-demand ends are skipped because their slot belongs to a run, which UpdateOnDemand
        // marks. Plain slots must be marked in each update, as ApplySlotUsage clears the bits.
        if (!Rows.IsValidIndex(State) || Rows[State].OnDemand) continue;
        MarkBit(&SlotRow::UsedNow, State, Slot, true);
        if (Detail) MarkBit(&SlotRow::DetailNow, State, Slot, true);
      }
      ++i;
      continue;
    }

    // Finished.
    const bool ToOnDemand = Rows.IsValidIndex(Blend.ToState) && Rows[Blend.ToState].OnDemand;
    const bool FromOnDemand = Rows.IsValidIndex(Blend.FromState) && Rows[Blend.FromState].OnDemand;
    if (ToOnDemand) {
      SampledMeshComponent* Target = GetBlendTarget(Blend);
      for (int32_t Participant : Blend.Participants) {
        if (Target) FollowComponent(Participant, Target);
        Records[Participant].Slot = 0;
      }
    } else if (!FromOnDemand && Rows.IsValidIndex(Blend.ToState) && !Rows[Blend.ToState].Components.IsEmpty()) {
      const SlotRow& Target = Rows[Blend.ToState];
      const int32_t Slot = LowerToLast(Blend.ToSlot, Target.Components.GetCount());
      for (int32_t Participant : Blend.Participants) {
        // A participant that has chosen another state since the blend began is not pulled back to
        // the blend's target.
        if (Records[Participant].State != Blend.ToState) continue;
        FollowComponent(Participant, Target.Components[Slot]);
        Records[Participant].Slot = Slot;
      }
    }
    SlotPoolEntry* Entry = Blend.Pool;
    if (Entry && Entry->Instance) {
      // Undoes what StartNewRecords set up. The prerequisites are removed while SourceA and
      // SourceB still name the components, before the entry is free for another blend.
      Entry->Component->SetTickEnabled(false);
      Entry->Component->RemoveUpdatePrerequisite(Entry->SourceA);
      Entry->Component->RemoveUpdatePrerequisite(Entry->SourceB);
    }
    ReturnPoolEntry(FreeBlendPool, UsedBlendPool, Entry);
    for (int32_t Participant : Blend.Participants) {
      Records[Participant].BlendIndex = -1;
      Records[Participant].InBlend = 0;
    }
    const int32_t Last = Blends.GetCount() - 1;
    // Overwrites the record that Blend refers to, so its pool entry and participants have to be
    // released before this point.
    if (i != Last) Blends[i] = std::move(Blends[Last]);
    Blends.RemoveAt(Last, 1, false);
    if (i < Blends.GetCount()) {
      // The moved blend has a new index, so its participants are told. Without this they would
      // name a place past the end or another blend.
      for (int32_t Participant : Blends[i].Participants) Records[Participant].BlendIndex = i;
    }
  }
}

// Removes a run by moving the last one into its place and repairs the indexes that named either.
// Removing run 1 of 4 turns references to 1 into -1 and references to 3 into 1. The caller must
// release the run's own participants first.
void SlotRowSet::RemoveOnDemandRun(int32_t Index) {
  const int32_t Last = OnDemandRuns.GetCount() - 1;
  if (Index != Last) OnDemandRuns[Index] = std::move(OnDemandRuns[Last]);
  OnDemandRuns.RemoveAt(Last, 1, false);
  // Indexes naming the moved run now name its new place; those naming the
  // removed one name nothing.
  for (SlotRow& Row : Rows) {
    // This test has to come before the next one. The other way round, a reference just changed
    // from Last to Index would be cleared. When Index is Last, the first test sets -1 and the
    // second no longer matches.
    if (Row.CurrentRun == Index) Row.CurrentRun = -1;
    if (Row.CurrentRun == Last) Row.CurrentRun = Index;
  }
  for (SlotBlendRecord& Blend : Blends) {
    if (Blend.FromRun == Index) Blend.FromRun = -1;
    if (Blend.FromRun == Last) Blend.FromRun = Index;
    if (Blend.ToRun == Index) Blend.ToRun = -1;
    if (Blend.ToRun == Last) Blend.ToRun = Index;
  }
  if (Index < OnDemandRuns.GetCount()) {
    for (int32_t Participant : OnDemandRuns[Index].Participants) {
      SlotParticipantRecord& Record = Records[Participant];
      if (Record.OnDemandIndex == Last || Record.OnDemandIndex == Index) Record.OnDemandIndex = Index;
    }
  }
}

// Marks the slots of running runs, moves participants on when a run ends, and starts blending out
// shortly before that. Runs made during the loop are appended and so are visited in the same pass.
void SlotRowSet::UpdateOnDemand() {
  int32_t i = 0;
  while (i < OnDemandRuns.GetCount()) {
    {
      // The reference lives only in this block, because the code after it can grow the array and
      // leave the reference dangling.
      const SlotOnDemandRecord& Run = OnDemandRuns[i];
      MarkBit(&SlotRow::UsedNow, Run.State, Run.Slot, true);
      if (AnyNeedsDetail(Run.Participants)) MarkBit(&SlotRow::DetailNow, Run.State, Run.Slot, true);
    }
    if (Now >= OnDemandRuns[i].EndTime) {
      // Undoes the mark made just above, so that the slot is free for a run requested while the
      // participants are moved on.
      MarkBit(&SlotRow::UsedNow, OnDemandRuns[i].State, OnDemandRuns[i].Slot, false);
      // Assigning a participant may add runs: the run is read by index.
      for (int32_t k = 0; k < OnDemandRuns[i].Participants.GetCount(); ++k) {
        const SlotOnDemandRecord& Run = OnDemandRuns[i];
        const int32_t Participant = Run.Participants[k];
        SlotParticipantRecord& Record = Records[Participant];
        int32_t Target;
        // The next state is decided in order: back to the previous state, then the row's fixed
        // successor, then the state the participant chose while the run was playing. In the last
        // case UpdateParticipantStates has only recorded the choice and left the move to this
        // point.
        if (Run.ReturnToPrevious) {
          Target = Record.PreviousState;
        } else if (Run.NextState != SlotNoState) {
          Target = Run.NextState;
        } else {
          Target = Record.State;
          // No other state has been chosen, so there is nowhere to go and the participant keeps
          // following the component it has.
          if (Target == Run.State) continue;
          if (Rows.IsValidIndex(Target) && Rows[Target].OnDemand && Run.BlendOutStarted) continue;
        }
        if (!Rows.IsValidIndex(Target)) continue;  // names no row: the participant stays
        // Copied out because AssignToRow below may add a run and invalidate Run.
        const int32_t BlendToSlot = Run.BlendToSlot;
        if (BlendToSlot == -1) {
          AssignToRow(Target, Participant);
          SlotParticipantRecord& Moved = Records[Participant];
          if (Rows[Target].OnDemand && OnDemandRuns.IsValidIndex(Moved.OnDemandIndex) &&
              !OnDemandRuns[Moved.OnDemandIndex].Started) {
            // Started here with this update's time; StartNewRecords then leaves it alone.
            OnDemandRuns[Moved.OnDemandIndex].Started = 1;
            OnDemandRuns[Moved.OnDemandIndex].StartTime = Now;
          }
        } else if (!Rows[Target].Components.IsEmpty()) {
          // A blend was leading to this slot, so the participant goes there instead of drawing a
          // new one, which would make the pose jump.
          const int32_t Slot = LowerToLast(BlendToSlot, Rows[Target].Components.GetCount());
          FollowComponent(Participant, Rows[Target].Components[Slot]);
          Records[Participant].Slot = Slot;
        }
        SlotParticipantRecord& Changed = Records[Participant];
        Changed.PreviousState = Changed.State;
        Changed.State = uint8_t(Target);
      }
      // Out of the run; one that the end has put into another run (an
      // on-demand target) stays in that one, which lists it.
      for (int32_t Participant : OnDemandRuns[i].Participants) {
        // Compares with i, so it has to happen before RemoveOnDemandRun gives that index to
        // another run.
        if (Records[Participant].OnDemandIndex != i) continue;
        Records[Participant].OnDemandIndex = -1;
        Records[Participant].InOnDemand = 0;
      }
      RemoveOnDemandRun(i);
      continue;
    }

    // A reference can be held from here on: AcquireBlend adds to Blends, not to OnDemandRuns.
    SlotOnDemandRecord& Run = OnDemandRuns[i];
    if (!Run.BlendOutStarted && Now >= Run.BlendOutTime) {
      for (int32_t k = 0; k < Run.Participants.GetCount(); ++k) {
        const int32_t Participant = Run.Participants[k];
        const SlotParticipantRecord& Record = Records[Participant];
        // Low-scoring participants get no blend and change directly when the run ends.
        if (!Options->BlendingEnabled || Record.Score < Options->BlendScoreThreshold) continue;
        int32_t Target = SlotNoState;
        if (Run.ReturnToPrevious) {
          Target = Record.PreviousState;
        } else if (Run.NextState != SlotNoState) {
          Target = Run.NextState;
        } else if (Record.State != Run.State) {
          Target = Record.State;
        }
        if (Target != SlotNoState) {
          const int32_t Blend = AcquireBlend(Run.State, Target, Participant);
          if (Blend != -1) {
            Blends[Blend].FromRun = i;
            // Kept in the run, because the blend may be gone by the time the run's end needs the
            // slot.
            Run.BlendToSlot = Blends[Blend].ToSlot;
          }
        }
        // Set once a participant has passed the threshold. If none did, the run looks again in the
        // next update.
        Run.BlendOutStarted = 1;
      }
    }
    ++i;
  }
}

// Keeps overlay slots marked, attaches participants to overlays made in the previous update, and
// returns them to their base when the overlay has ended.
void SlotRowSet::UpdateAdditives() {
  int32_t i = 0;
  while (i < Additives.GetCount()) {
    SlotAdditiveRecord& Overlay = Additives[i];
    MarkBit(&SlotRow::UsedNow, Overlay.State, Overlay.Slot, true);
    MarkBit(&SlotRow::DetailNow, Overlay.State, Overlay.Slot, true);
    SlotPoolEntry* Entry = Overlay.Pool;
    // An overlay that has not started is not ended even if its time is already over, so it goes
    // through the start below first.
    if (Overlay.Started && Overlay.EndTime <= Now) {
      if (Records.IsValidIndex(Overlay.Participant)) {
        SlotParticipantRecord& Record = Records[Overlay.Participant];
        // Cleared before FollowComponent, which would otherwise see the participant as still under
        // the overlay and exchange the base instead of moving its components.
        Record.InAdditive = 0;
        Record.AdditiveIndex = -1;
        // Back to the base (kept current in the record whatever the pool
        // entry's instance).
        if (Overlay.BaseComponent) FollowComponent(Overlay.Participant, Overlay.BaseComponent);
      }
      if (Entry && Entry->Instance) {
        Entry->Component->SetTickEnabled(false);
        Entry->Component->RemoveUpdatePrerequisite(Entry->SourceB);
      }
      ReturnPoolEntry(FreeAdditivePool, UsedAdditivePool, Entry);
      // Saved because the removal below puts another overlay where Overlay points.
      const int32_t FinishedState = Overlay.State;
      const int32_t FinishedSlot = Overlay.Slot;
      const int32_t Last = Additives.GetCount() - 1;
      if (i != Last) Additives[i] = Additives[Last];
      Additives.RemoveAt(Last, 1, false);
      if (i < Additives.GetCount() && Records.IsValidIndex(Additives[i].Participant)) {
        Records[Additives[i].Participant].AdditiveIndex = i;
      }
      // Takes back the mark set at the top of the loop, so that ApplySlotUsage sees the slot as
      // unused unless it is taken again later in this update.
      MarkBit(&SlotRow::UsedNow, FinishedState, FinishedSlot, false);
      continue;
    }
    if (!Overlay.Started) {
      Overlay.Started = 1;
      if (Entry && Entry->Instance) {
        Entry->Restart = 0;
        static_cast<SlotAdditiveInstance*>(Entry->Instance)->Restart = 0;
      }
      if (Overlay.Participant != -1 && Records.IsValidIndex(Overlay.Participant) && Entry) {
        // Passing the overlay's own component makes FollowComponent skip the base exchange and
        // attach the linked components to the overlay.
        FollowComponent(Overlay.Participant, Entry->Component);
      }
    }
    ++i;
  }
}

// Asks the behaviour for each participant's state and carries out the change: recorded only, as an
// overlay, through an on-demand run, or into a plain row. Blends and runs made here begin in
// StartNewRecords, later in the same update.
void SlotRowSet::UpdateParticipantStates() {
  const bool Blending = Options->BlendingEnabled != 0;
  for (int32_t p = 0; p < Participants.GetCount(); ++p) {
    if (!Participants[p]) continue;
    SlotParticipantRecord& Record = Records[p];
    Record.NeedsDetail = Options->DetailScoreThreshold <= Record.Score;
    for (int32_t LinkIndex : Record.LinkIndexes) {
      SampledMeshComponent* Linked = Links[LinkIndex].Component;
      // A component that was drawn recently needs detail even if the participant's score is below
      // the threshold.
      if (Linked && Linked->LastRenderTime > Now - SlotDefaultPlayRate) {
        Linked->DetailNeededMark = true;
        Record.NeedsDetail = 1;
      }
    }
    // Starts as false, so a behaviour that changes the state without setting Apply changes the
    // record but not what is shown.
    bool Apply = false;
    int32_t New = ChooseState(p, Apply);
    if (!Rows.IsValidIndex(New)) New = Record.State;
    const bool MayBlend = Blending && Record.Score >= Options->BlendScoreThreshold;
    const int32_t Current = Record.State;

    if (New == Current) {
      // Participants in a run or a blend are left out because their slots are marked by
      // UpdateOnDemand and UpdateBlends.
      if (!Record.InOnDemand && !Record.InBlend) MarkBit(&SlotRow::UsedNow, Current, Record.Slot, true);
    } else if (!Apply || (Record.InOnDemand && !Rows[New].OnDemand)) {
      Record.PreviousState = uint8_t(Current);
      Record.State = uint8_t(New);
    } else if (Rows[New].Additive) {
      // An additive state without an animation has no length: no overlay.
      if (!Record.InAdditive && Rows[New].AdditiveAnimation) {
        // The overlay lies on top of the current state, so State and PreviousState do not change
        // here. A participant has one overlay at a time; further requests are dropped until it
        // ends.
        const int32_t Overlay = AcquireAdditive(New, Current, Record.Slot);
        if (Overlay != -1) {
          Record.AdditiveIndex = Overlay;
          Record.InAdditive = 1;
          Additives[Overlay].Participant = p;
        }
      }
    } else if (Rows[New].OnDemand) {
      // Someone already in a run of this state does not join or start another. With a Run of -1
      // nothing changes, and the behaviour is asked again in the next update.
      const bool SameRun = Record.InOnDemand && OnDemandRuns.IsValidIndex(Record.OnDemandIndex) &&
                           OnDemandRuns[Record.OnDemandIndex].State == New;
      const int32_t Run = SameRun ? -1 : AcquireOnDemand(New);
      if (Run != -1) {
        if (Record.InBlend && Blends.IsValidIndex(Record.BlendIndex)) {
          SlotBlendRecord& Blend = Blends[Record.BlendIndex];
          // Leaving a blend halfway, the participant goes to the blend's target, since the pooled
          // component will be reused for something else.
          if (SampledMeshComponent* Target = GetBlendTarget(Blend)) FollowComponent(p, Target);
          RemoveFirst(Blend.Participants, p);
          Record.BlendIndex = -1;
          // Out of that blend: a new one (below) marks the participant again.
          Record.InBlend = 0;
        }
        if (Record.InOnDemand && OnDemandRuns.IsValidIndex(Record.OnDemandIndex)) {
          // Off the old run's list, so that its end does not move this participant. OnDemandIndex
          // is kept for now, because the blend below needs to know which run it comes from.
          RemoveFirst(OnDemandRuns[Record.OnDemandIndex].Participants, p);
        }
        const int32_t RunState = OnDemandRuns[Run].State;
        int32_t Blend = -1;
        // Blending needs a high enough score and a duration that is not practically zero.
        // Otherwise the participant switches to the run's component at once.
        if (MayBlend && std::fabs(Rows[New].BlendDuration) > MinimumBlendDuration) {
          if (Record.InOnDemand && OnDemandRuns.IsValidIndex(Record.OnDemandIndex)) {
            const int32_t FromRun = Record.OnDemandIndex;
            Blend = AcquireBlend(OnDemandRuns[FromRun].State, RunState, p);
            if (Blend != -1) {
              Blends[Blend].FromRun = FromRun;
              Blends[Blend].ToRun = Run;
            }
          } else {
            Blend = AcquireBlend(Current, RunState, p);
            if (Blend != -1) Blends[Blend].ToRun = Run;
          }
          Record.BlendIndex = Blend;
        }
        if (Blend == -1) {
          if (Record.OnDemandIndex != -1 && OnDemandRuns.IsValidIndex(Record.OnDemandIndex)) {
            RemoveFirst(OnDemandRuns[Record.OnDemandIndex].Participants, p);
          }
          Record.Slot = 0;
          // The component comes from the run's slot, not from Record.Slot, which is 0 for
          // on-demand states.
          if (SampledMeshComponent* Target = GetRowComponent(RunState, OnDemandRuns[Run].Slot)) {
            FollowComponent(p, Target);
          }
        }
        OnDemandRuns[Run].Participants.Add(p);
        Record.OnDemandIndex = Run;
        Record.InOnDemand = 1;
        Record.PreviousState = uint8_t(Current);
        Record.State = uint8_t(New);
      }
    } else {
      int32_t Blend = -1;
      if (MayBlend) {
        Blend = AcquireBlend(Current, New, p);
        Record.BlendIndex = Blend;
      }
      // Blending is off, the score is too low or the blend pool is empty: the participant switches
      // directly, and the state is updated below in either case.
      if (Blend == -1) AssignToRow(New, p);
      Record.PreviousState = uint8_t(Current);
      Record.State = uint8_t(New);
    }
    if (Record.NeedsDetail) MarkBit(&SlotRow::DetailNow, Record.State, Record.Slot, true);
  }
}

// Gives the blends made in this update their source components and stamps the start time on new
// runs. It comes after the steps that create them, so that participants sharing a blend or run are
// already gathered.
void SlotRowSet::StartNewRecords() {
  for (SlotBlendRecord& Blend : Blends) {
    if (Blend.Started) continue;
    Blend.FollowersAttached = 0;
    SampledMeshComponent* Ends[2] = {nullptr, nullptr};
    int32_t* Slots[2] = {&Blend.FromSlot, &Blend.ToSlot};
    const int32_t States[2] = {Blend.FromState, Blend.ToState};
    const int32_t Runs[2] = {Blend.FromRun, Blend.ToRun};
    for (int32_t End = 0; End < 2; ++End) {
      if (!Rows.IsValidIndex(States[End])) continue;
      const SlotRow& Row = Rows[States[End]];
      *Slots[End] = LowerToLast(*Slots[End], Row.Components.GetCount());
      int32_t Slot = *Slots[End];
      // The slot stored in the blend was drawn at random for the row. For an on-demand row the
      // component that is really playing is the one in the run's slot.
      if (Row.OnDemand && OnDemandRuns.IsValidIndex(Runs[End])) Slot = OnDemandRuns[Runs[End]].Slot;
      Ends[End] = GetRowComponent(States[End], Slot);
    }
    for (int32_t Participant : Blend.Participants) {
      Records[Participant].Slot = Blend.ToSlot;
      Records[Participant].InBlend = 1;
    }
    SlotPoolEntry* Entry = Blend.Pool;
    Entry->Component->SetTickEnabled(true);
    Entry->BlendDuration = Blend.Duration;
    auto* Instance = static_cast<SlotBlendInstance*>(Entry->Instance);
    // The pool entry keeps both sources (and the toggle that names the
    // target) also without an instance, so that the blend's end finds its
    // target.
    const bool Toggle = Instance ? Instance->Toggle != 0 : Entry->Toggle != 0;
    // The target takes the source that was the origin last time. With an old Toggle of 0, A gets
    // the target, B the origin, and Toggle becomes 1; with 1 it is the reverse. GetBlendTarget
    // reads the new value the same way, so this line, the next two and that method belong
    // together.
    Entry->SourceA = Toggle ? Ends[0] : Ends[1];
    Entry->SourceB = Toggle ? Ends[1] : Ends[0];
    Entry->Toggle = Toggle ? 0 : 1;
    if (Instance) {
      Instance->SourceA.Set(Entry->SourceA);
      Instance->SourceB.Set(Entry->SourceB);
      Instance->BlendDuration = Blend.Duration;
      Instance->Toggle = Entry->Toggle;
      // Both sources have to be evaluated before the blend component mixes them. UpdateBlends
      // removes these prerequisites when the blend ends.
      Entry->Component->AddUpdatePrerequisite(Entry->SourceA);
      Entry->Component->AddUpdatePrerequisite(Entry->SourceB);
    }
    Blend.Started = 1;
  }
  for (SlotOnDemandRecord& Run : OnDemandRuns) {
    if (Run.Started) continue;
    Run.Started = 1;
    Run.StartTime = Now;
  }
}

// Turns the marks gathered by the other steps into ticking and detail, then clears them for the
// next update. It has to run last, because a slot not marked by now is taken to be unused and
// stops animating.
void SlotRowSet::ApplySlotUsage() {
  for (SlotRow& Row : Rows) {
    const int32_t Slots = Row.Components.GetCount() < Row.UsedNow.GetNumBits() ? Row.Components.GetCount()
                                                                              : Row.UsedNow.GetNumBits();
    for (int32_t k = 0; k < Slots; ++k) {
      SampledMeshComponent* Component = Row.Components[k];
      const bool UsedNow = Row.UsedNow[k];
      const bool Detail = Row.DetailNow[k];
      if (Component) {
        if (UsedNow != Row.UsedBefore[k]) {
          Component->SetTickEnabled(UsedNow);
        } else if (!UsedNow && Component->IsTickEnabled()) {
          Component->SetTickEnabled(false);
        }
        Component->DetailNeededMark = Detail;
        Component->UpdateDetailMode = Detail ? MeshUpdateDetailFull : MeshUpdateDetailReduced;
      }
      Row.UsedBefore.Set(k, UsedNow);
      Row.UsedNow.Set(k, false);
      Row.DetailNow.Set(k, false);
    }
    // Ends the sharing of new runs: a later request for this state gets a slot of its own if one
    // is free.
    Row.CurrentRun = -1;
  }
}

// ---------------------------------------------------------------------------
// Row set: participants and tear-down

void SlotRowSet::DropRunningRecords() {
  // Blends and runs list participants by index, so they are dropped once RestoreParticipants has
  // emptied those arrays. The pool entries go back first, or they would stay in the used list.
  for (SlotBlendRecord& Blend : Blends) ReturnPoolEntry(FreeBlendPool, UsedBlendPool, Blend.Pool);
  Blends.Empty();
  OnDemandRuns.Empty();
  for (SlotRow& Row : Rows) Row.CurrentRun = -1;
}

// Hands the participants their own animation back: the components stop following, update
// themselves and tick again. The rows and their components stay, so participants can be registered
// again later.
void SlotRowSet::RestoreParticipants() {
  for (int32_t p = 0; p < Participants.GetCount(); ++p) {
    if (!Participants[p]) continue;
    SlotParticipantRecord& Record = Records[p];
    for (int32_t LinkIndex : Record.LinkIndexes) {
      SampledMeshComponent* Linked = Links[LinkIndex].Component;
      if (!Linked) continue;
      Linked->SetLeaderComponent(nullptr, true);
      Linked->AutoUpdate = true;
      Linked->SetTickEnabled(true);
      Linked->DetailNeededMark = false;
    }
    Record.LinkIndexes.Empty();
  }
  // Records, links and participants refer to each other by index, so they are emptied together.
  Records.Empty();
  Links.Empty();
  Participants.Empty();
  // The overlays name participants that are gone: they end with them.
  for (SlotAdditiveRecord& Overlay : Additives) {
    if (Overlay.Pool && Overlay.Pool->Instance) Overlay.Pool->Component->SetTickEnabled(false);
    ReturnPoolEntry(FreeAdditivePool, UsedAdditivePool, Overlay.Pool);
  }
  Additives.Empty();
}

// Lets the linked components go before the shared ones disappear, so that none keeps following a
// component being destroyed. The pool entries are freed later, by the destructor.
void SlotRowSet::StartDestruction() {
  ReflectedObject::StartDestruction();
  for (const SlotComponentLink& Link : Links) {
    if (Link.Component) Link.Component->SetLeaderComponent(nullptr, true);
  }
  Participants.Empty();
  Records.Empty();
  Links.Empty();
  Rows.Empty();
  Behaviour = nullptr;
  StateEnum = nullptr;
  Blends.Empty();
  OnDemandRuns.Empty();
}

void SlotRowSet::ReportReferences(ReferenceCollector& Collector) {
  ReflectedObject::ReportReferences(Collector);
  Collector.AddReferences(Participants, this);
  // References inside records are reported one at a time; the collector can take whole arrays only
  // where the elements are the pointers themselves.
  for (SlotComponentLink& Link : Links) Collector.AddReference(Link.Component, this);
  for (SlotRow& Row : Rows) Collector.AddReferences(Row.Components, this);
  Collector.AddReference(Holder, this);
  Collector.AddReference(StateEnum, this);
  Collector.AddReference(ScoreSource, this);
}

// ---------------------------------------------------------------------------
// The manager

void SlotRowUpdateHook::ExecuteTick(float DeltaSeconds, int32_t TickType, int32_t CurrentThread,
                                    TaskEventRef& Completion) {
  (void)DeltaSeconds;
  (void)TickType;
  (void)CurrentThread;
  (void)Completion;
  // Target is cleared when the manager is being destroyed, so a late tick does nothing.
  if (Target) Target->Update();
}

PerContextSlotRowManager::PerContextSlotRowManager() { UpdateHook.DiagnosticName = InternedName(u"SlotRowUpdate"); }

bool PerContextSlotRowManager::CreateForContext(ReflectedObject* Context, SlotRowSetup* Setup) {
  World* ContextWorld = ResolveWorldOfContext(GetEngineObject(), Context, WorldLookupLogged);
  if (!ContextWorld) return false;
  // Creation is refused outside game worlds, without a setup, while sharing is switched off, and
  // when the world already has a manager. The last test also keeps Add below from replacing an
  // existing one.
  if (!ContextWorld->IsGameWorld() || !Setup || SlotRowSwitch != 1 || SlotRowManagersByWorld.Contains(ContextWorld)) {
    return false;
  }
  auto* Manager = ConstructObject<PerContextSlotRowManager>(ContextWorld);
  if (!Manager) return false;
  Manager->Initialize(Setup);
  SlotRowManagersByWorld.Add(ContextWorld, Manager);
  return true;
}

// Gives null both when the context leads to no world and when that world has no manager yet. It
// does not create one.
PerContextSlotRowManager* PerContextSlotRowManager::GetForContext(const ReflectedObject* Context) {
  World* ContextWorld = ResolveWorldOfContext(GetEngineObject(), Context, WorldLookupLogged);
  if (!ContextWorld) return nullptr;
  PerContextSlotRowManager* const* Found = SlotRowManagersByWorld.Find(ContextWorld);
  return Found ? *Found : nullptr;
}

int32_t PerContextSlotRowManager::GetManagerCount() { return SlotRowManagersByWorld.GetCount(); }

void PerContextSlotRowManager::Initialize(SlotRowSetup* Setup) {
  UpdateHook.Target = this;
  if (World* OwnerWorld = GetWorld()) UpdateHook.Register(OwnerWorld->GetTickLevel());
  // Row sets receive a pointer to this copy, not to the setup's options, so the manager's Options
  // must stay in place while they exist.
  Options = Setup->Options;
  for (const SlotRowSetupEntry& Entry : Setup->Entries) {
    if (!Entry.BehaviourClass || !Entry.BehaviourClass->IsChildOf(SlotRowBehaviour::StaticClass())) continue;
    auto* Behaviour = static_cast<SlotRowBehaviour*>(Entry.BehaviourClass->GetDefaultObject(true));
    if (!Behaviour) continue;
    const bool Native = (Entry.BehaviourClass->GetClassFlags() & ClassFlagNative) != 0;
    if (!Entry.Key || !SlotRowBehaviour::CallGetStateEnum(*Behaviour, Native)) continue;
    auto* RowSet = ConstructObject<SlotRowSet>(this);
    if (!RowSet) continue;
    // Keys.GetCount() is the index the row set gets if it succeeds. RowSets and Keys grow
    // together, which lets RegisterParticipantWithCallback use an index found in Keys on RowSets.
    if (RowSet->Initialize(this, Entry, &Options, Keys.GetCount())) {
      RowSets.Add(RowSet);
      Keys.Add(Entry.Key);
    } else {
      RowSet->MarkForDisposal();
    }
  }
}

void PerContextSlotRowManager::RegisterParticipant(PlaceableObject* Participant, ReflectedObject* Key) {
  RegisterParticipantWithCallback(Participant, Key, BoundFunction<void(uint32_t)>());
}

void PerContextSlotRowManager::RegisterParticipantWithCallback(PlaceableObject* Participant, ReflectedObject* Key,
                                                               BoundFunction<void(uint32_t)>&& Callback) {
  // Takes the callback over before any check, so it leaves the caller's hands even if the
  // registration is refused. In that case it is not called.
  BoundFunction<void(uint32_t)> Consumed(std::move(Callback));
  if (SlotRowSwitch != 1 || !Participant) return;
  const int32_t RowSetIndex = Keys.Find(Key);
  if (RowSetIndex < 0) return;
  DynArray<Component*, 1> Collected;
  CollectOwnedComponentsOfClass(Participant, GetSampledMeshComponentClass(), Collected);
  SlotRowSet* RowSet = RowSets[RowSetIndex];
  if (!RowSet || !RowSet->Manager) return;

  // Participants and Records are parallel, so the record added next has the same index p.
  // ChooseState reads both and can be called only after that.
  const int32_t p = RowSet->Participants.Add(Participant);
  RowSet->Records.AddDefaulted();
  {
    SlotParticipantRecord& Record = RowSet->Records[p];
    // Without a score manager, or without an entry for this object in it, the score is 0.
    Record.Score = RowSet->ScoreSource ? RowSet->ScoreSource->GetScore(Participant) : 0.0f;
    Record.Callback = Consumed;
  }
  // The Apply that comes back is not looked at: a new participant needs a leader whatever the
  // behaviour says.
  bool Apply = true;
  const int32_t State = RowSet->ChooseState(p, Apply);
  RowSet->Records[p].State = uint8_t(State);
  RowSet->Records[p].PreviousState = uint8_t(State);
  for (Component* Owned : Collected) {
    auto* Linked = static_cast<SampledMeshComponent*>(Owned);
    const int32_t LinkIndex = RowSet->Links.Add(SlotComponentLink{Linked, p, 0});
    // The component stops animating itself and takes its pose from the leader. RestoreParticipants
    // turns both settings on again.
    Linked->AutoUpdate = false;
    Linked->SetTickEnabled(false);
    Linked->FollowerMark = true;
    RowSet->Records[p].LinkIndexes.Add(LinkIndex);
    // Repeated per component because FollowComponent moves the links listed so far. In a plain row
    // each pass may draw another slot, but it takes the earlier links along, so they end with the
    // same leader.
    RowSet->AssignToRow(RowSet->Records[p].State, p);
  }
  SlotParticipantRecord& Record = RowSet->Records[p];
  if (RowSet->Rows.IsValidIndex(Record.State) && RowSet->Rows[Record.State].OnDemand &&
      RowSet->OnDemandRuns.IsValidIndex(Record.OnDemandIndex)) {
    SlotOnDemandRecord& Run = RowSet->OnDemandRuns[Record.OnDemandIndex];
    // Registration happens between updates, so a run made here gets its start time now instead of
    // waiting for StartNewRecords.
    if (!Run.Started) {
      Run.Started = 1;
      Run.StartTime = GetWorld() ? GetWorld()->TimeSeconds() : 0.0;
    }
  }
  // The handle has the row set in the top 8 bits and the participant below: row set 2 and
  // participant 5 give 0x02000005. That leaves room for 256 row sets and about 16.7 million
  // participants in each.
  if (Record.Callback.IsBound()) Record.Callback.Execute((uint32_t(RowSetIndex) << 24) | uint32_t(p));
}

void PerContextSlotRowManager::RestoreParticipants() {
  for (SlotRowSet* RowSet : RowSets) {
    if (RowSet) RowSet->RestoreParticipants();
  }
}

// Runs the six steps for each row set with one common time. Finished blends, runs and overlays are
// cleared first, which returns pool entries and slots for the state changes that follow. New
// records are started after those changes, and slot usage is applied when the marking is complete.
void PerContextSlotRowManager::Update() {
  const World* OwnerWorld = GetWorld();
  const double Time = OwnerWorld ? OwnerWorld->TimeSeconds() : 0.0;
  for (SlotRowSet* RowSet : RowSets) {
    if (!RowSet || !RowSet->Manager) continue;
    RowSet->Now = Time;
    RowSet->UpdateBlends();
    RowSet->UpdateOnDemand();
    RowSet->UpdateAdditives();
    RowSet->UpdateParticipantStates();
    RowSet->StartNewRecords();
    RowSet->ApplySlotUsage();
  }
}

// Unregisters the hook and clears its target, so no tick reaches a manager that is going away.
void PerContextSlotRowManager::StartDestruction() {
  ReflectedObject::StartDestruction();
  RowSets.Empty();
  UpdateHook.Unregister();
  UpdateHook.Target = nullptr;
}

void PerContextSlotRowManager::ReportReferences(ReferenceCollector& Collector) {
  ReflectedObject::ReportReferences(Collector);
  Collector.AddReferences(RowSets, this);
}

// ---------------------------------------------------------------------------
// Command and module

void ExecuteSlotRowCommand(const DynArray<String>& Arguments, World* TargetWorld) {
  if (Arguments.IsEmpty()) return;
  const bool Enable = TextToBool(Arguments[0].GetText());
  // Only switching off has work to do, and it restores the participants of the given world.
  // Switching on again does not bring them back; they have to be registered anew.
  if (!Enable && SlotRowSwitch != 0 && TargetWorld) {
    if (PerContextSlotRowManager* const* Found = SlotRowManagersByWorld.Find(TargetWorld)) {
      (*Found)->RestoreParticipants();
      // Runs after the participants are restored, since the remaining blends and runs would
      // otherwise name records that no longer exist.
      for (SlotRowSet* RowSet : (*Found)->RowSets) {
        if (RowSet) RowSet->DropRunningRecords();
      }
    }
  }
  SlotRowSwitch = Enable ? 1 : 0;
}

ModuleInterface* SlotRowModule::Create(void* Registrant) {
  (void)Registrant;
  auto* Module = new SlotRowModule;
  // A module made while the host shuts down reports nothing: the collector
  // may already be gone.
  if (!ExitRequested.load()) {
    GetReferencerRegistry().AddObject(Module);
    Module->Registered = true;
  }
  return Module;
}

// Unbinds the world handler before the object goes, so no cleanup event reaches a module that is
// gone. It leaves the reference registry only if Create entered it there.
SlotRowModule::~SlotRowModule() {
  Shutdown();
  if (Registered) GetReferencerRegistry().RemoveObject(this);
}

void SlotRowModule::Startup() {
  // A handle other than 0 means the handler is bound already, so a second Startup does not bind it
  // twice. Shutdown resets it to 0 and can be called repeatedly, as the destructor does.
  if (CleanupHandle) return;
  CleanupHandle = WorldEvents::Cleanup().AddBoundFunction(
      MulticastDelegate<World*, bool, bool>::FunctionType::CreateFunction(&SlotRowModule::OnWorldCleanup));
}

void SlotRowModule::Shutdown() {
  if (CleanupHandle) WorldEvents::Cleanup().RemoveByHandle(CleanupHandle);
  CleanupHandle = 0;
}

void SlotRowModule::ReportReferences(ReferenceCollector& Collector) {
  // The map is outside any reflected object, so the collector learns of the managers through this
  // report, with the world named as the one that refers to them.
  for (auto& Pair : SlotRowManagersByWorld) Collector.AddReference(Pair.Value, Pair.Key);
}

void SlotRowModule::OnWorldCleanup(World* TargetWorld, bool SessionEnded, bool CleanupResources) {
  (void)SessionEnded;
  (void)CleanupResources;
  // Without its entry the manager is no longer reported, and a new one can be created if the same
  // world is set up again.
  SlotRowManagersByWorld.Remove(TargetWorld);
}
