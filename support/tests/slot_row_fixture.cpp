/*
 * Builds and takes down the small game world in which the slot-row tests run. The constructor
 * starts the module, opens a world, and makes the mesh, the state enumeration and an empty setup.
 * A test then fills the setup with MakeEntry and calls Create, which must come before Register
 * because Register goes through the stored Manager. The behaviours answer from one static table
 * keyed by participant, which outlives a single test and is therefore emptied for each.
 */
#include "support/tests/slot_row_fixture.h"

#include "host/world/engine_object.h"
#include "platform/crt_random.h"

DEFINE_REFLECTED_CLASS(SlotTestNativeBehaviour, u"/Script/SlotRowsTest", ClassFlagNative)
DEFINE_REFLECTED_CLASS_WITH_MEMBERS(SlotTestScriptedBehaviour, u"/Script/SlotRowsTest", 0,
                                    REFLECTED_FUNCTION(GetStateEnum, SlotRowBehaviour::GetStateEnumParameters)
                                        REFLECTED_FUNCTION(ChooseState, SlotRowBehaviour::ChooseStateParameters))

SlotTestTable& GetSlotTestTable() {
  static SlotTestTable Table;
  return Table;
}

int32_t SlotTestTable::Answer(const PlaceableObject* Participant, uint8_t OnDemandState, bool& Apply) {
  ++Calls;
  // During an on-demand run, and for a participant without an entry, Apply keeps the caller's
  // value; it is set when the table has an answer.
  if (OnDemandState != SlotNoState) return OnDemandState;
  auto Found = Answers.find(Participant);
  if (Found == Answers.end()) return Idle;
  Apply = Found->second.Apply;
  return Found->second.State;
}

void SlotTestNativeBehaviour::ChooseStateNative(int32_t& OutState, PlaceableObject* Participant, uint8_t,
                                                uint8_t OnDemandState, bool& Apply) {
  OutState = GetSlotTestTable().Answer(Participant, OnDemandState, Apply);
}

SlotRowTest::SlotRowTest() {
  SeedRunTimeRandom(7);
  SlotRowSwitch = 1;
  Module.reset(SlotRowModule::Create(nullptr));
  Module->Startup();
  Scope = std::make_unique<TestWorldScope>();
  SetEngineObject(&Scope->GetEngine());
  const Vector3 Corners[] = {{-1, -1, 0}, {1, 1, 2}, {0, 0, 1}};
  MeshLodDescription Lod;
  Lod.Positions = Corners;
  Lod.TextureCoordinateChannels = 0;
  EXPECT_EQ(Mesh.AddLod(Lod), MeshDataFault::None);
  Mesh.SetName(String(u"Body"));

  SlotTestTable& Table = GetSlotTestTable();
  // The keys are addresses of participants from earlier worlds, and a new participant could be
  // given one of them again.
  Table.Answers.clear();
  Table.Calls = 0;
  if (!Table.Enum) {
    Table.Enum = ConstructObject<EnumObject>(GetDefaultObjectOwner(), u"SlotTestStates");
    SetObjectHeld(Table.Enum, true);
    for (const char16_t* Name : {u"Idle", u"Walk", u"Wave", u"Nod", u"Dance"}) {
      // The count before the add serves as the value, so the names get 0 to 4 in order and match
      // SlotTestState.
      Table.Enum->AddValue(InternedName(Name), Table.Enum->GetValueCount());
    }
  }
  Setup = ConstructObject<SlotRowSetup>(&Scope->GetWorld());
  KeyA = ConstructObject<EnumObject>(&Scope->GetWorld(), u"KeyA");
  KeyB = ConstructObject<EnumObject>(&Scope->GetWorld(), u"KeyB");
}

SlotRowTest::~SlotRowTest() {
  // The world goes first and the module second, the reverse of the constructor. The switch returns
  // to 1 because some tests turn it off.
  Scope.reset();
  Module.reset();
  SlotRowSwitch = 1;
}

SlotRowSetupEntry SlotRowTest::MakeEntry(ReflectedObject* Key, int32_t IdleCount, int32_t OnDemandCount) {
  SlotRowSetupEntry Entry;
  Entry.Key = Key;
  Entry.Mesh = &Mesh;
  Entry.BehaviourClass = SlotTestNativeBehaviour::StaticClass();
  Entry.BlendInstanceClass = SlotBlendInstance::StaticClass();
  Entry.AdditiveInstanceClass = SlotAdditiveInstance::StaticClass();
  // The returned reference points into Entry.States, which a later AddState may move, so each
  // state is finished before the next is added. The order of the calls also puts every state at
  // the index equal to its value, which tests use in Entry.States[Walk].
  auto AddState = [&Entry](uint8_t Value, AnimationAsset* Animation, int32_t Count) -> SlotStateSetup& {
    SlotStateSetup& State = Entry.States[Entry.States.AddDefaulted()];
    State.State = Value;
    SlotVariationSetup Variation;
    Variation.Animation = Animation;
    Variation.Count = Count;
    State.Variations.Add(Variation);
    return State;
  };
  AddState(Idle, &Cycle, IdleCount).BlendDuration = 0.25f;
  AddState(Walk, &Stride, 1).BlendDuration = 0.25f;
  SlotStateSetup& WaveState = AddState(Wave, &WaveAnimation, 1);
  WaveState.OnDemand = 1;
  WaveState.OnDemandInstanceCount = OnDemandCount;
  WaveState.HasNextState = 1;
  WaveState.NextState = Idle;
  AddState(Nod, &NodAnimation, 1).Additive = 1;
  SlotStateSetup& DanceState = AddState(Dance, &DanceAnimation, 1);
  DanceState.OnDemand = 1;
  DanceState.ReturnToPrevious = 1;
  return Entry;
}

PerContextSlotRowManager* SlotRowTest::Create() {
  EXPECT_TRUE(PerContextSlotRowManager::CreateForContext(Setup, Setup));
  Manager = PerContextSlotRowManager::GetForContext(Setup);
  return Manager;
}

PlaceableObject* SlotRowTest::Spawn(SlotTestAnswer Answer) {
  PlaceableObject* Participant = Scope->GetWorld().SpawnEntity(GetPlaceableObjectClass());
  auto* Skin = ConstructObject<SampledMeshComponent>(Participant);
  Skin->SetMesh(&Mesh);
  Skin->SetTickEnabled(true);
  // The answer must be in the table before registration, which already asks for the participant's
  // state.
  GetSlotTestTable().Answers[Participant] = Answer;
  return Participant;
}

uint32_t SlotRowTest::Register(PlaceableObject* Participant, ReflectedObject* Key) {
  // This value remains when a registration is refused; 0 would not do, as it is a valid handle.
  // The lambda refers to this local, so the callback has to run before Register returns.
  uint32_t Handle = 0xFFFFFFFFu;
  Manager->RegisterParticipantWithCallback(Participant, Key,
                                           BoundFunction<void(uint32_t)>::CreateLambda([&Handle](uint32_t Value) {
                                             Handle = Value;
                                           }));
  return Handle;
}

SampledMeshComponent* SlotRowTest::SkinOf(const PlaceableObject* Participant) const {
  for (Component* Owned : Participant->GetComponents()) {
    if (auto* Skin = CastObject<SampledMeshComponent>(static_cast<ReflectedObject*>(Owned))) return Skin;
  }
  return nullptr;
}
