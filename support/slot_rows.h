#pragma once
// Shared-pose slot rows: many animated entities of a game world share a few
// animated mesh components.
//
// A setup (SlotRowSetup) names, per kind of participant (its key), a mesh, a
// behaviour class and the animation states. Each accepted entry becomes a
// row set: one row of slot components per state of the behaviour's state
// enumeration (one component per copy of each animation variation), a pool
// of blend components (cross-fades between two slot components) and, from
// the additive states, a pool of additive components (an overlay over a
// participant's base slot). Every component lives under one holder entity
// per row set.
//
// Participants registered under a key stop updating their own skinned mesh
// components, which follow a slot component of their state instead. Every
// frame the manager's update hook asks the behaviour which state each
// participant is in and moves it: to a random slot of an ordinary state
// (through a blend component when blending is allowed), into a one-shot run
// of an on-demand state (participants entering in one frame share a run;
// with every slot taken they join the earliest-started run), or under an
// additive overlay. Slot components that nobody followed in the current and
// the previous update stop updating; those no participant needs at full
// detail update at reduced detail.
//
// States are row indexes: row c is the state whose value stands at position
// c of the enumeration's value list; 255 means no state. A state answer that
// names no row keeps the participant's current state.
//
// Threads: everything runs on the game thread (the update inside the
// world's tick); nothing is locked.
#include <cstdint>
#include <span>

#include "core/containers/bit_array.h"
#include "core/containers/delegates.h"
#include "core/containers/dyn_array.h"
#include "core/containers/hash_map.h"
#include "core/math/math_types.h"
#include "host/objects/enum_object.h"
#include "host/objects/field_declarations.h"
#include "host/startup/modules.h"
#include "host/objects/objects.h"
#include "host/world/sampled_mesh.h"
#include "host/world/tick.h"
#include "host/world/world.h"

class PerContextSlotRowManager;
class ScoredObjectManager;
class SlotRowSet;

// 1: the module works (managers are made, participants accepted). The
// command writes 0 or 1.
extern int32_t SlotRowSwitch;

inline constexpr uint8_t SlotNoState = 255;
// Start offsets of the copies of a looping variation: copy f of n starts at
// PlayLength x SlotTimeSpreadFactor / n x f.
inline constexpr float SlotTimeSpreadFactor = 1.0f;
// The play rate of looping slot animations; also the recent-draw window in
// seconds (a component drawn within it needs full detail).
inline constexpr float SlotDefaultPlayRate = 1.0f;
// rand() x RandomUnitScale lies in [0, 1].
inline constexpr float RandomUnitScale = 1.0f / 32767.0f;
// Blends into an on-demand state shorter than this are not made.
inline constexpr float MinimumBlendDuration = 1.0e-4f;
// Runs started at or after this time are not joined.
inline constexpr double OnDemandSearchBound = 3.4e38;
inline constexpr const char16_t* HolderNameLiteral = u"_SharedBlendRow";  // 15 characters
inline constexpr const char16_t* StateNameSeparator = u"_";
inline constexpr const char16_t* SlotRowModuleName = u"SlotRowAnimation";  // 16 characters
inline constexpr const char16_t* SlotRowCommandName = u"slotrows.Enable";

// ---------------------------------------------------------------------------
// Animation instances the module fills in (the host evaluates them).

// The base of the module's instance classes.
class SlotRowInstance : public AnimationInstance {
  DECLARE_REFLECTED_CLASS(SlotRowInstance, AnimationInstance)

 public:
  SlotRowInstance() = default;
  // The mesh component the instance animates: its outer when that is a
  // sampled mesh component, else null.
  virtual SampledMeshComponent* GetOwningMeshComponent() const;
};

class SlotAnimInstance : public SlotRowInstance {
  DECLARE_REFLECTED_CLASS(SlotAnimInstance, SlotRowInstance)

 public:
  SlotAnimInstance() = default;
  SlotAnimInstance& operator=(const SlotAnimInstance&) = delete;

  // Appends the owner entity of every live follower of this instance's slot
  // component (each once); nothing when the instance names no slot.
  void GetFollowerOwners(DynArray<PlaceableObject*>& Out) const;
  // Script-callable as "GetFollowerOwners" (appending to the array passed
  // in).
  struct FollowerOwnersParameters {
    REFLECTED_STRUCT_BODY(FollowerOwnersParameters)
    DynArray<PlaceableObject*> Owners;
  };
  void CallGetFollowerOwners(FollowerOwnersParameters& P) { GetFollowerOwners(P.Owners); }

  AnimationAsset* Animation = nullptr;
  float StartOffset = 0.0f;
  float PlayRate = 1.0f;
  uint8_t State = SlotNoState;
  uint8_t Slot = SlotNoState;
  SlotRowSet* RowSet = nullptr;
};

class SlotBlendInstance : public SlotRowInstance {
  DECLARE_REFLECTED_CLASS(SlotBlendInstance, SlotRowInstance)

 public:
  SlotBlendInstance() = default;
  SlotBlendInstance& operator=(const SlotBlendInstance&) = delete;
  WeakObjectReference SourceA;
  WeakObjectReference SourceB;
  float BlendDuration = 0.5f;
  uint8_t Toggle = 0;
};

class SlotAdditiveInstance : public SlotRowInstance {
  DECLARE_REFLECTED_CLASS(SlotAdditiveInstance, SlotRowInstance)

 public:
  SlotAdditiveInstance() = default;
  SlotAdditiveInstance& operator=(const SlotAdditiveInstance&) = delete;
  WeakObjectReference BaseComponent;
  AnimationAsset* AdditiveAnimation = nullptr;
  float Weight = 0.0f;
  uint8_t Restart = 0;
};

// The components an entity owns, appended to Out in the entity's order:
// those of Class or a class derived from it; all of them for the component
// base class (CollectOwnedComponents).
void CollectOwnedComponentsOfClass(const PlaceableObject* Entity, const ReflectedClass* Class,
                                   DynArray<Component*, 1>& Out);
void CollectOwnedComponents(const PlaceableObject* Entity, DynArray<Component*, 1>& Out);

// ---------------------------------------------------------------------------
// The behaviour: names the states and chooses each participant's state.
// Only the class default object is used. A class with ClassFlagNative is
// called through the virtual operations; any other through the script
// events GetStateEnum and ChooseState (a subclass overrides an event by
// declaring a function of that name).

class SlotRowBehaviour : public ReflectedObject {
  DECLARE_REFLECTED_CLASS(SlotRowBehaviour, ReflectedObject)

 public:
  struct GetStateEnumParameters {
    REFLECTED_STRUCT_BODY(GetStateEnumParameters)
    EnumObject* ReturnValue = nullptr;
  };
  struct ChooseStateParameters {
    REFLECTED_STRUCT_BODY(ChooseStateParameters)
    int32_t State = 0;
    PlaceableObject* Participant = nullptr;
    uint8_t CurrentState = 0;
    uint8_t OnDemandState = SlotNoState;
    bool Apply = false;
  };

  SlotRowBehaviour() = default;
  SlotRowBehaviour& operator=(const SlotRowBehaviour&) = delete;

  // The native bodies of the two events.
  virtual EnumObject* GetStateEnumNative() { return nullptr; }
  // OutState: the participant's state (a row index); Apply (in/out): whether
  // the change is to be carried out now.
  virtual void ChooseStateNative(int32_t& OutState, PlaceableObject* Participant, uint8_t CurrentState,
                                 uint8_t OnDemandState, bool& Apply);

  // The events as functions callable by name.
  void GetStateEnum(GetStateEnumParameters& P) { P.ReturnValue = GetStateEnumNative(); }
  void ChooseState(ChooseStateParameters& P) {
    ChooseStateNative(P.State, P.Participant, P.CurrentState, P.OnDemandState, P.Apply);
  }

  // Calls an event on Behaviour: natively when Native, else by name.
  static EnumObject* CallGetStateEnum(SlotRowBehaviour& Behaviour, bool Native);
  static void CallChooseState(SlotRowBehaviour& Behaviour, bool Native, int32_t& OutState,
                              PlaceableObject* Participant, uint8_t CurrentState, uint8_t OnDemandState, bool& Apply);
  // ChooseState once per index over parallel arrays (all of one length).
  static void ChooseStates(SlotRowBehaviour& Behaviour, bool Native, std::span<int32_t> Results,
                           std::span<bool> ApplyFlags, std::span<PlaceableObject* const> Participants,
                           std::span<const uint8_t> CurrentStates, std::span<const uint8_t> OnDemandStates);
};

const InternedName& GetStateEnumEventName();
const InternedName& ChooseStateEventName();

// ---------------------------------------------------------------------------
// The setup.

struct SlotRowOptions {
  uint8_t BlendingEnabled = 1;
  // Blends are made only for participants whose score is at least this.
  float BlendScoreThreshold = 0.0f;
  int32_t BlendComponentCount = 1;
  // Participants whose score is at least this need full detail.
  float DetailScoreThreshold = 0.0f;
};

struct SlotVariationSetup {
  AnimationAsset* Animation = nullptr;
  // A class derived from SlotAnimInstance: the slot components run an
  // instance of it instead of playing the animation directly.
  ReflectedClass* InstanceClass = nullptr;
  // Copies in a state that is not on-demand (at least one).
  int32_t Count = 1;
  uint8_t Enabled = 1;
};

struct SlotStateSetup {
  uint8_t State = 0;  // the enumeration value
  DynArray<SlotVariationSetup> Variations;
  uint8_t OnDemand = 0;
  uint8_t Additive = 0;
  float BlendDuration = 0.0f;
  uint8_t ReturnToPrevious = 0;
  uint8_t HasNextState = 0;
  uint8_t NextState = 0;
  // On-demand states: slot components in all, divided over the enabled
  // variations.
  int32_t OnDemandInstanceCount = 1;
  float JoinWindowScale = 0.1f;
  uint8_t MeshComponentFlag = 0;  // bit 0 becomes the components' ConfigFlag
};

struct SlotRowSetupEntry {
  ReflectedObject* Key = nullptr;
  SampledMesh* Mesh = nullptr;
  ReflectedClass* BlendInstanceClass = nullptr;
  ReflectedClass* AdditiveInstanceClass = nullptr;
  ReflectedClass* BehaviourClass = nullptr;
  DynArray<SlotStateSetup> States;
};

class SlotRowSetup : public ReflectedObject {
  DECLARE_REFLECTED_CLASS(SlotRowSetup, ReflectedObject)

 public:
  SlotRowSetup() = default;
  SlotRowSetup& operator=(const SlotRowSetup&) = delete;
  DynArray<SlotRowSetupEntry> Entries;
  SlotRowOptions Options;
};

// ---------------------------------------------------------------------------
// Row-set tables.

struct SlotRow {
  uint8_t OnDemand = 0;
  uint8_t Additive = 0;
  uint8_t ReturnToPrevious = 0;
  uint8_t HasNextState = 0;
  float BlendDuration = 0.0f;
  // The on-demand run acquired for this row in the current frame; -1: none.
  int32_t CurrentRun = -1;
  float JoinWindow = 0.0f;
  uint8_t NextState = 0;
  uint8_t State = SlotNoState;  // the enumeration value; 255 until set up
  AnimationAsset* AdditiveAnimation = nullptr;
  DynArray<SampledMeshComponent*> Components;  // by slot
  BitArray UsedNow;
  BitArray UsedBefore;
  BitArray DetailNow;
  DynArray<float> Lengths;  // the play length of each slot's animation
};

struct SlotParticipantRecord {
  uint8_t State = 0;
  uint8_t PreviousState = 0;
  int32_t Slot = 0;
  uint8_t InBlend = 0;
  uint8_t InOnDemand = 0;
  uint8_t InAdditive = 0;
  float Score = 0.0f;
  uint8_t NeedsDetail = 0;
  int32_t BlendIndex = -1;
  int32_t OnDemandIndex = -1;
  int32_t AdditiveIndex = -1;
  DynArray<int32_t> LinkIndexes;
  BoundFunction<void(uint32_t)> Callback;
};

struct SlotComponentLink {
  SampledMeshComponent* Component = nullptr;
  int32_t Participant = -1;
  int32_t Reserved = 0;
};

// A pooled blend or additive component. Blends: SourceA and SourceB are the
// two slot components (the target is SourceA when Toggle is set, else
// SourceB). Additives: SourceB is the base component, SourceAnimation the
// overlay.
struct SlotPoolEntry {
  SampledMeshComponent* Component = nullptr;
  AnimationInstance* Instance = nullptr;
  SampledMeshComponent* SourceA = nullptr;
  SampledMeshComponent* SourceB = nullptr;
  AnimationAsset* SourceAnimation = nullptr;
  float BlendDuration = 0.0f;
  uint8_t Restart = 0;
  uint8_t Toggle = 0;
};

struct SlotBlendRecord {
  uint8_t Started = 0;
  uint8_t FollowersAttached = 0;
  uint8_t ToOnDemand = 0;
  double EndTime = 0.0;
  float Duration = 0.0f;
  uint8_t FromState = 0;
  uint8_t ToState = 0;
  int32_t FromSlot = 0;
  int32_t ToSlot = 0;
  SlotPoolEntry* Pool = nullptr;
  DynArray<int32_t> Participants;
  int32_t FromRun = -1;
  int32_t ToRun = -1;
};

struct SlotOnDemandRecord {
  uint8_t Started = 0;
  uint8_t BlendOutStarted = 0;
  uint8_t ReturnToPrevious = 0;
  uint8_t State = 0;
  uint8_t NextState = SlotNoState;
  double StartTime = 0.0;
  double BlendOutTime = 0.0;
  double EndTime = 0.0;
  int32_t Slot = 0;
  int32_t BlendToSlot = -1;
  DynArray<int32_t> Participants;
};

struct SlotAdditiveRecord {
  uint8_t Started = 0;
  uint8_t State = 0;
  double EndTime = 0.0;
  int32_t Participant = -1;
  SampledMeshComponent* BaseComponent = nullptr;
  SlotPoolEntry* Pool = nullptr;
  int32_t Slot = -1;
};

class SlotRowSet : public ReflectedObject {
  DECLARE_REFLECTED_CLASS(SlotRowSet, ReflectedObject)

 public:
  SlotRowSet() = default;
  ~SlotRowSet() override;
  SlotRowSet& operator=(const SlotRowSet&) = delete;

  // Builds the rows, slot components and pools of Entry; false (rows
  // dropped, components left with the holder) when the entry cannot be
  // used: no mesh, no behaviour, a state value twice or not in the
  // enumeration, a row without components, an additive row without pool.
  bool Initialize(PerContextSlotRowManager* Owner, const SlotRowSetupEntry& Entry, const SlotRowOptions* Settings,
                  int32_t RowSetIndex);

  // The per-frame steps, in the order the manager runs them.
  void UpdateBlends();
  void UpdateOnDemand();
  void UpdateAdditives();
  void UpdateParticipantStates();
  void StartNewRecords();
  void ApplySlotUsage();

  int32_t ChooseState(int32_t Participant, bool& Apply);
  int32_t PickRandomSlot(int32_t Participant, int32_t State) const;
  void FollowComponent(int32_t Participant, SampledMeshComponent* Component);
  void AssignToSlot(int32_t State, int32_t Participant, int32_t Slot);
  void AssignToRow(int32_t State, int32_t Participant);
  int32_t AcquireBlend(int32_t FromState, int32_t ToState, int32_t Participant);
  int32_t AcquireOnDemand(int32_t State);
  int32_t AcquireAdditive(int32_t AdditiveState, int32_t CurrentState, int32_t Slot);

  // Detaches every linked component and forgets every participant (their
  // own components update again), also returning the pools of the running
  // blends and runs.
  void RestoreParticipants();
  // Drops the running blends and on-demand runs, returning their pool
  // entries.
  void DropRunningRecords();

  void StartDestruction() override;
  void ReportReferences(ReferenceCollector& Collector) override;

  // The component of row State at Slot, or null.
  SampledMeshComponent* GetRowComponent(int32_t State, int32_t Slot) const;
  // The component a blend moves its participants to.
  static SampledMeshComponent* GetBlendTarget(const SlotBlendRecord& Blend);

  DynArray<PlaceableObject*> Participants;
  DynArray<SlotParticipantRecord> Records;
  DynArray<SlotComponentLink> Links;
  DynArray<SlotRow> Rows;
  DynArray<SlotPoolEntry*> FreeBlendPool;
  DynArray<SlotPoolEntry*> UsedBlendPool;
  DynArray<SlotPoolEntry*> FreeAdditivePool;
  DynArray<SlotPoolEntry*> UsedAdditivePool;
  SlotRowBehaviour* Behaviour = nullptr;
  bool NativeBehaviour = false;
  DynArray<SlotBlendRecord> Blends;
  DynArray<SlotOnDemandRecord> OnDemandRuns;
  DynArray<SlotAdditiveRecord> Additives;
  DynArray<AnimationAsset*> AdditiveAnimations;
  ScoredObjectManager* ScoreSource = nullptr;
  PerContextSlotRowManager* Manager = nullptr;
  EnumObject* StateEnum = nullptr;
  PlaceableObject* Holder = nullptr;
  const SlotRowOptions* Options = nullptr;
  Vector3 CellSize{0.0f, 0.0f, 0.0f};
  int32_t ComponentCounter = 0;
  double Now = 0.0;

 private:
  void InitializeRow(SlotRow& Row, const SlotStateSetup& State, SampledMesh* Mesh, const SlotRowSetupEntry& Entry,
                     int32_t RowSetIndex);
  SampledMeshComponent* CreateSlotComponent(const String& Name, const Vector3& Location, SampledMesh* Mesh);
  SlotPoolEntry* MakePoolEntry(SampledMeshComponent* Component, ReflectedClass* InstanceClass,
                               const ReflectedClass* RequiredClass);
  double WorldTime() const;
  void MarkBit(BitArray SlotRow::*Bits, int32_t State, int32_t Slot, bool Value);
  bool AnyNeedsDetail(const DynArray<int32_t>& Indexes) const;
  void ReturnPoolEntry(DynArray<SlotPoolEntry*>& Free, DynArray<SlotPoolEntry*>& Used, SlotPoolEntry* Entry);
  void RemoveOnDemandRun(int32_t Index);
  void FreePools();
};

// The per-frame hook of a manager.
class SlotRowUpdateHook final : public TickHook {
 public:
  void ExecuteTick(float DeltaSeconds, int32_t TickType, int32_t CurrentThread, TaskEventRef& Completion) override;
  PerContextSlotRowManager* Target = nullptr;
  const char16_t* DiagnosticText = u"Shared-pose slot rows update..";  // 30 characters
  InternedName DiagnosticName;
};

class PerContextSlotRowManager : public ReflectedObject {
  DECLARE_REFLECTED_CLASS(PerContextSlotRowManager, ReflectedObject)

 public:
  PerContextSlotRowManager();
  PerContextSlotRowManager& operator=(const PerContextSlotRowManager&) = delete;

  // Parameter blocks of the script-callable forms.
  struct IsEnabledParameters {
    REFLECTED_STRUCT_BODY(IsEnabledParameters)
    bool ReturnValue = false;
  };
  struct CreateForContextParameters {
    REFLECTED_STRUCT_BODY(CreateForContextParameters)
    ReflectedObject* Context = nullptr;
    SlotRowSetup* Setup = nullptr;
    bool ReturnValue = false;
  };
  struct GetForContextParameters {
    REFLECTED_STRUCT_BODY(GetForContextParameters)
    ReflectedObject* Context = nullptr;
    PerContextSlotRowManager* ReturnValue = nullptr;
  };
  struct RegisterParticipantParameters {
    REFLECTED_STRUCT_BODY(RegisterParticipantParameters)
    PlaceableObject* Participant = nullptr;
    ReflectedObject* Key = nullptr;
  };
  // Script-callable by these names (the first three through any manager,
  // the class default object included).
  void IsEnabled(IsEnabledParameters& P) { P.ReturnValue = IsEnabled(); }
  void CreateForContext(CreateForContextParameters& P) { P.ReturnValue = CreateForContext(P.Context, P.Setup); }
  void GetForContext(GetForContextParameters& P) { P.ReturnValue = GetForContext(P.Context); }
  void RegisterParticipant(RegisterParticipantParameters& P) { RegisterParticipant(P.Participant, P.Key); }

  static bool IsEnabled() { return SlotRowSwitch == 1; }
  // Makes the manager of Context's world from Setup: false without a game
  // world, a setup or the switch, or when the world has one already.
  static bool CreateForContext(ReflectedObject* Context, SlotRowSetup* Setup);
  static PerContextSlotRowManager* GetForContext(const ReflectedObject* Context);
  static int32_t GetManagerCount();

  void RegisterParticipant(PlaceableObject* Participant, ReflectedObject* Key);
  // Callback (consumed) is called once after a successful registration
  // with the participant's handle: (row-set index << 24) | participant index.
  void RegisterParticipantWithCallback(PlaceableObject* Participant, ReflectedObject* Key,
                                       BoundFunction<void(uint32_t)>&& Callback);
  void Initialize(SlotRowSetup* Setup);
  void RestoreParticipants();
  // The hook's body: the six steps of every row set.
  void Update();

  void StartDestruction() override;
  void ReportReferences(ReferenceCollector& Collector) override;

  DynArray<ReflectedObject*> Keys;
  DynArray<SlotRowSet*> RowSets;
  SlotRowOptions Options;
  SlotRowUpdateHook UpdateHook;
};

// The console command's body: "1"/"0" (any text TextToBool reads) switches
// the module on or off; off also restores the participants of World.
void ExecuteSlotRowCommand(const DynArray<String>& Arguments, World* TargetWorld);

class SlotRowModule : public ModuleInterface, public ReferenceReporter {
 public:
  static ModuleInterface* Create(void* Registrant);
  ~SlotRowModule() override;
  // Binds the world clean-up handler; Shutdown removes it.
  void Startup() override;
  void Shutdown() override;
  void ReportReferences(ReferenceCollector& Collector) override;
  static void OnWorldCleanup(World* TargetWorld, bool SessionEnded, bool CleanupResources);

 private:
  uint64_t CleanupHandle = 0;
  bool Registered = false;
};
