// The ribbon and card renderer settings: their defaults, the default
// attribute of every binding, the pending lists bound at module start-up
// (C before B, a dead object skipped, loaded bindings kept), the stored
// form of settings C by format version, and renderer C's construction
// from them (cell items per cell, its slots and binding order, the
// optional bindings' mask) and its bounds computations; the card settings'
// two binding objects and the slots they feed, the bindings as reflected
// fields through a save and load, and renderer C's frame objects giving
// back their handles at the frame's end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "effects/render/effect_renderer.h"
#include "effects/render/effect_renderer_settings.h"
#include "effects/render/effects_runtime_module.h"
#include "effects/render/renderer_binding_objects.h"
#include "effects/runtime/effects_settings.h"
#include "effects/runtime/emitter_runtime.h"
#include "effects/runtime/renderer_settings.h"
#include "effects/runtime/testing/data_set_layouts.h"
#include "effects/runtime/variable_reflection.h"
#include "effects/runtime/variable_triple.h"
#include "effects/render/vm_type_cache.h"
#include "effects/runtime/vm_type_registry.h"
#include "host/io/archive.h"
#include "host/objects/field_declarations.h"
#include "host/objects/math_reflection.h"
#include "host/objects/objects.h"
#include "host/startup/modules.h"
#include "host/testing/recording_module.h"

namespace {

// Settings C as data stored before the sort mode existed: the same fields
// by name, without ModeByteC.
class LegacyCardSettings : public RendererSettings {
  DECLARE_REFLECTED_CLASS(LegacyCardSettings, RendererSettings)

 public:
  // The cell items follow the base class's data as a counted array of x, y pairs. These bytes are
  // loaded into an EffectRendererSettingsC, so the order of the two parts and the item layout must
  // match what that class reads.
  void Serialize(Archive& Ar) override {
    RendererSettings::Serialize(Ar);
    SerializeArray(Ar, GridItems, int64_t(sizeof(Vector2)), [](Archive& Inner, Vector2& Item) {
      Inner.SerializeFloat(Item.x);
      Inner.SerializeFloat(Item.y);
    });
  }
  uint8_t ModeByteA = 0;
  Vector2 GridSize{1, 1};
  // Not among the reflected fields registered below, so Serialize has to write it by hand.
  DynArray<Vector2> GridItems;
};

}  // namespace

// Leaving ModeByteC out of this list is what makes the stored data legacy. The names listed must
// stay equal to those of settings C, because stored fields find their target by name.
DEFINE_REFLECTED_CLASS_WITH_MEMBERS(LegacyCardSettings, u"/Script/EffectsRenderTests", 0,
    REFLECTED_FIELD(ModeByteA)
    REFLECTED_FIELD(GridSize))

namespace {

// Owns the reflected objects the tests create and prepares the global type and attribute tables
// that the settings and the expectations read. Tests share process-wide state such as the pending
// lists and the module registry, so the order of tests in this file matters.
class RendererSettingsBCTest : public ::testing::Test {
 protected:
  // ExpectDefaults compares against WellKnownAttributes, so the tables have to be built before a
  // test body runs.
  void SetUp() override {
    InitVmTypeCache();
    BuildWellKnownAttributes();
    BuildStaticAttributeVariableMaps();
  }
  // Marks all objects first and collects once. An object that a test has already collected must be
  // taken out of Made beforehand, or this loop would write through a dangling pointer.
  void TearDown() override {
    for (ReflectedObject* Object : Made) Object->MarkForDisposal();
    CollectGarbage();
  }
  // Creates an object with no outer and records it for TearDown. The returned pointer stays usable
  // through the test, even across CollectGarbage, unless the test marks the object for disposal.
  template <typename T>
  T* Make() {
    auto* Object = static_cast<T*>(ConstructObject(T::StaticClass(), nullptr, nullptr, 0, nullptr));
    Made.push_back(Object);
    return Object;
  }
  std::vector<ReflectedObject*> Made;
};

// Attributes holds indices into WellKnownAttributes, one per binding. For settings C, entry 15 is
// 48, so Bindings[15] must carry the name and type of WellKnownAttributes[48]. N is deduced from
// both arrays, so a binding array and a table of different lengths do not compile.
template <int32_t N>
void ExpectDefaults(const RendererAttributeBinding (&Bindings)[N], const int32_t (&Attributes)[N]) {
  for (int32_t I = 0; I < N; ++I) {
    EXPECT_EQ(Bindings[I].Bound.Name, WellKnownAttributes[Attributes[I]].Name) << "binding " << I;
    EXPECT_EQ(Bindings[I].Bound.Type, WellKnownAttributes[Attributes[I]].Type) << "binding " << I;
  }
}

// These are globals because the module's step observer is a plain function pointer and cannot
// carry any state of its own.
std::vector<std::string> StepLog;
EffectRendererSettingsB* WatchedB = nullptr;
EffectRendererSettingsC* WatchedC = nullptr;
// Appends to the step's name a mark for each watched object whose first binding already has a
// name. " C" is always added before " B", so the suffix tells which objects were bound, not which
// came first; the order shows only by comparing the entries of successive steps.
void WatchSteps(const char16_t* Step) {
  std::string Narrow;
  // Cutting each character to a char keeps the text intact only for ASCII step names.
  for (const char16_t* C = Step; *C; ++C) Narrow.push_back(char(*C));
  // Which of the two had its defaults when each step began.
  Narrow += WatchedC && !WatchedC->Bindings[0].Bound.Name.IsNone() ? " C" : "";
  Narrow += WatchedB && !WatchedB->Bindings[0].Bound.Name.IsNone() ? " B" : "";
  StepLog.push_back(Narrow);
}

// The module is not loaded in this binary until the last test of the file:
// new objects wait in their pending lists.
TEST_F(RendererSettingsBCTest, StartUpBindsThePendingObjectsCBeforeBAndSkipsDeadOnes) {
  // With the module loaded, new objects would be bound at creation and the checks for empty names
  // below would fail.
  ASSERT_FALSE(GetModuleRegistry().IsLoaded(EffectsRuntimeModuleName));
  auto* B = Make<EffectRendererSettingsB>();
  auto* C = Make<EffectRendererSettingsC>();
  auto* Dead = Make<EffectRendererSettingsC>();
  EXPECT_TRUE(B->Bindings[0].Bound.Name.IsNone());
  EXPECT_TRUE(C->Bindings[0].Bound.Name.IsNone());
  // C and Dead account for two entries. The check is a lower bound because other objects of the
  // class may have joined the list as well.
  ASSERT_GE(PendingDefaultBindingsC.GetCount(), 2);
  // Counted while Dead is still alive, so the comparison after start-up also shows that a
  // collected object's entry stays in the list.
  const int32_t PendingC = PendingDefaultBindingsC.GetCount();
  Dead->MarkForDisposal();
  CollectGarbage();
  // Dead was made last, so it is the back entry. It is gone already, and TearDown must not touch
  // it.
  Made.pop_back();

  RecordingModule::RegisterUnder(ParticleShaderModuleName);
  WatchedB = B;
  WatchedC = C;
  StepLog.clear();
  EffectsModuleStepObserver = &WatchSteps;
  // Built directly and not loaded through the registry, so later tests in this file still find the
  // module not loaded and their new objects unbound.
  EffectsRuntimeModule Module;
  Module.StartUp();
  // Removed before ShutDown so that the global observer does not outlive the part of the test that
  // needs it.
  EffectsModuleStepObserver = nullptr;
  WatchedB = nullptr;
  WatchedC = nullptr;
  // After the light defaults, C is bound, then B, both before the mesh
  // defaults.
  for (const char* Expected :
       {"ApplyLightRendererDefaults", "ApplyCardRendererDefaults", "ApplyRibbonRendererDefaults C",
        "ApplyMeshRendererDefaults C B"}) {
    // The suffixes prove the order. No suffix at the card step means neither object was bound when
    // it began, " C" at the ribbon step means the card step bound C alone, and " C B" at the mesh
    // step means the ribbon step then bound B.
    EXPECT_NE(std::find(StepLog.begin(), StepLog.end(), Expected), StepLog.end()) << Expected;
  }
  ExpectDefaults(B->Bindings, RendererBDefaultAttributes);
  ExpectDefaults(C->Bindings, RendererCDefaultAttributes);
  // The lists keep their entries; the class defaults were bound too.
  EXPECT_EQ(PendingDefaultBindingsC.GetCount(), PendingC);
  // Start-up has to reach the class default object too, not just the instances made by the test.
  auto* DefaultC = static_cast<EffectRendererSettingsC*>(EffectRendererSettingsC::StaticClass()->GetDefaultObject(true));
  ExpectDefaults(DefaultC->Bindings, RendererCDefaultAttributes);
  Module.ShutDown();
  GetModuleRegistry().Unload(ParticleShaderModuleName);
}

TEST_F(RendererSettingsBCTest, NamedBindingsAreKeptEvenWithOthersEmpty) {
  auto* C = Make<EffectRendererSettingsC>();
  // One named binding is enough to make SetDefaultBindings leave the whole object alone. Binding 0
  // keeps its custom name and binding 5 stays empty instead of being filled in.
  C->Bindings[0].Bound.Name = InternedName(u"Particles.Custom");
  C->SetDefaultBindings();
  EXPECT_EQ(C->Bindings[0].Bound.Name, InternedName(u"Particles.Custom"));
  EXPECT_TRUE(C->Bindings[5].Bound.Name.IsNone());
  auto* B = Make<EffectRendererSettingsB>();
  // No binding of B has a name yet, so this call fills the complete table.
  B->SetDefaultBindings();
  ExpectDefaults(B->Bindings, RendererBDefaultAttributes);
  // Bindings 15 and 16 of C share attribute 48.
  EXPECT_EQ(RendererCDefaultAttributes[15], 48);
  EXPECT_EQ(RendererCDefaultAttributes[16], 48);
}

TEST_F(RendererSettingsBCTest, FreshSettingsHoldTheirDefaults) {
  auto* B = Make<EffectRendererSettingsB>();
  EXPECT_EQ(B->BindingList.GetCount(), EffectRendererSettingsB::BindingCount);
  // The list holds pointers into the object's own Bindings array, so each object needs a list of
  // its own; entries copied from another object would point at that object's bindings.
  EXPECT_EQ(B->BindingList[13], &B->Bindings[13]);
  EXPECT_FLOAT_EQ(B->Scale0[0], 1.0f);
  EXPECT_FLOAT_EQ(B->Scale1[1], 1.0f);
  EXPECT_EQ(B->MaxTessellation, 16);
  EXPECT_FLOAT_EQ(B->TessellationAngle, 15.0f);
  EXPECT_EQ(B->ScreenSpaceTessellation, 1);
  EXPECT_EQ(B->SettingsFlagA, 1);
  EXPECT_EQ(B->UseProxyUniformBlock, 1);

  auto* C = Make<EffectRendererSettingsC>();
  EXPECT_EQ(C->BindingList.GetCount(), EffectRendererSettingsC::BindingCount);
  EXPECT_EQ(C->ModeByteA, 0);
  EXPECT_EQ(C->ModeByteC, 0);
  EXPECT_FLOAT_EQ(C->Pivot.x, 0.5f);
  EXPECT_FLOAT_EQ(C->GridSize.y, 1.0f);
  // Only bit 2 is set by default, which lies within the bits 0 to 2 that renderer C takes over.
  EXPECT_EQ(C->SettingsFlags, 4u);
  EXPECT_TRUE(C->GridItems.IsEmpty());
}

// Stored data loaded with its recorded version forced: data without a sort
// mode of its own gets 2 below format 52; its own wins otherwise.
TEST_F(RendererSettingsBCTest, StoredSettingsCBySortModeVersionAndTargetPlatform) {
  struct StoredCase {
    int32_t Version;
    bool Legacy;  // written without the sort-mode field
    bool TargetPlatform;
    uint8_t ExpectedSortMode;
  };
  // In the first two cases the bytes lack the field, so the version alone decides: 51 is below 52
  // and gives 2, while 52 leaves the default 0. In the third, the version is again 51, but the
  // stored 1 replaces the 2. The last one differs from the fourth only in having no target
  // platform, and its load is expected to fail.
  const StoredCase Cases[] = {
      {51, true, true, 2},
      {52, true, true, 0},
      {51, false, true, 1},  // the stored field loads over the legacy value
      {EffectsFormatVersionNumber, false, true, 1},
      {EffectsFormatVersionNumber, false, false, 1},
  };
  for (const StoredCase& Case : Cases) {
    std::vector<uint8_t> Bytes;
    MemoryWriter Writer(Bytes);
    const int Platform = 1;
    // Settings C write their cell items only when a target platform is set, so this switch decides
    // whether the item array is in the bytes at all.
    if (Case.TargetPlatform) Writer.SetTargetPlatform(&Platform);
    if (Case.Legacy) {
      auto* Source = Make<LegacyCardSettings>();
      Source->GridSize = Vector2{2, 3};
      for (int32_t I = 0; I < 3; ++I) Source->GridItems.Add(Vector2{float(I), 1});
      Source->Serialize(Writer);
    } else {
      auto* Source = Make<EffectRendererSettingsC>();
      // 1 differs from both the default 0 and the legacy value 2, so a loaded 1 can only have come
      // from the stored field.
      Source->ModeByteC = 1;
      Source->GridSize = Vector2{2, 3};
      for (int32_t I = 0; I < 3; ++I) Source->GridItems.Add(Vector2{float(I), 1});
      Source->Serialize(Writer);
    }
    ASSERT_FALSE(Writer.HasError());

    auto* Loaded = Make<EffectRendererSettingsC>();
    MemoryReader Reader(Bytes);
    // The version has to be set before Serialize, since the choice of the legacy sort mode is made
    // during the load.
    Reader.SetFormatVersion(EffectsFormatVersion, Case.Version);
    Loaded->Serialize(Reader);
    if (!Case.TargetPlatform) {
      // Saved without a target platform, the items were not written: the
      // load finds no count after the fields.
      EXPECT_TRUE(Reader.HasError()) << Case.Version;
      continue;
    }
    ASSERT_FALSE(Reader.HasError()) << Case.Version;
    EXPECT_EQ(Loaded->ModeByteC, Case.ExpectedSortMode) << Case.Version << " legacy " << Case.Legacy;
    EXPECT_EQ(Loaded->GridItems.GetCount(), 3) << Case.Version;
    // The items were written with x equal to their index, so the third one must read 2; this also
    // catches a shift in the stream after the fields.
    EXPECT_FLOAT_EQ(Loaded->GridItems[2].x, 2.0f);
    EXPECT_FLOAT_EQ(Loaded->GridSize.y, 3.0f);
  }
}

// ---------------------------------------------------------------------------
// Renderer C

struct RendererFixture {
  // Lends the runtime a data set and an asset that this fixture owns. The runtime's own set is
  // remembered in Own, because the destructor has to put it back.
  RendererFixture() : Runtime(nullptr), Set(Layout()) {
    Own = Runtime.DataSet;
    Runtime.DataSet = &Set;
    Runtime.Asset = &Asset;
  }
  // Runs before the members are destroyed. Without the swap the runtime would free Set, which is a
  // member here and not a heap object of its own.
  ~RendererFixture() {
    Runtime.DataSet = Own;  // the runtime frees its own set
    Runtime.Asset = nullptr;
  }
  ParticleDataSet* Own = nullptr;
  // The third argument is the number of float rows a variable takes, and offsets are the running
  // sum: Pos takes 3 and starts at 0, Col takes 4 and starts at 3, Vel starts at 7, DynA at 10 and
  // Key at 14. Inserting or resizing an entry moves all later offsets that the tests expect.
  static NamedArraySetRecord Layout() {
    return TestLayoutBuilder(u"Cards")
        .Add(u"Pos", TestVector3Type(), 3, 0)
        .Add(u"Col", TestVector4Type(), 4, 0)
        .Add(u"Vel", TestVector3Type(), 3, 0)
        .Add(u"DynA", TestVector4Type(), 4, 0)
        .Add(u"Key", TestFloatType(), 1, 0)
        .Record;
  }
  // Builds a variable with a name and type but no value storage; a test that needs a value calls
  // AllocateValue itself. The struct kind is used for single floats and integers too.
  static VmVariable Var(const char16_t* Name, const ReflectedStruct* Type) {
    return VmVariable(InternedName(Name), Type, VmTypeKindStruct);
  }
  EmitterAsset Asset;
  EmitterRuntime Runtime;
  ParticleDataSet Set;
};

TEST_F(RendererSettingsBCTest, RendererCCopiesItsSettingsAndBindsSeventeenSlotsInOrder) {
  RendererFixture Fixture;
  auto* Settings = Make<EffectRendererSettingsC>();
  Settings->ModeByteA = 1;
  Settings->ModeByteC = 3;
  Settings->Pivot = Vector2{0.25f, 0.75f};
  Settings->GridSize = Vector2{0.5f, 3.0f};
  // Sets more bits than the renderer keeps, so the check for 7 shows the masking: 0xff with only
  // bits 0 to 2 left is 7.
  Settings->SettingsFlags = 0xff;
  for (int32_t I = 0; I < 12; ++I) Settings->GridItems.Add(Vector2{float(I), 0});
  Settings->Bindings[0].DataSet = RendererFixture::Var(u"Pos", TestVector3Type());
  Settings->Bindings[1].DataSet = RendererFixture::Var(u"Col", TestVector4Type());
  Settings->Bindings[2].DataSet = RendererFixture::Var(u"Vel", TestVector3Type());
  // Binding 8 is found in the data set and accounts for bit 0 of OptionalBindingMask. Binding 9
  // names a variable the layout does not have, so the mask ends up as 1.
  Settings->Bindings[8].DataSet = RendererFixture::Var(u"DynA", TestVector4Type());
  Settings->Bindings[9].DataSet = RendererFixture::Var(u"Missing", TestVector4Type());
  Settings->Bindings[15].DataSet = RendererFixture::Var(u"Key", TestFloatType());

  // This local hides the fixture's list of the same name. The renderer is not a collected object,
  // so the test owns it and deletes it at the end.
  EffectRenderer* Made = Settings->CreateRenderer(0, &Fixture.Runtime);
  ASSERT_NE(Made, nullptr);
  auto* Renderer = static_cast<EffectRendererC*>(Made);
  EXPECT_EQ(Renderer->ModeByteA, 1);
  EXPECT_EQ(Renderer->ModeByteC, 3);
  EXPECT_FLOAT_EQ(Renderer->Pivot.y, 0.75f);
  EXPECT_EQ(Renderer->RendererFlags, 7u) << "flag bits 0..2 only";
  // 0.5 x 3.0 truncates to 0 cells: the divisor is 1.
  EXPECT_EQ(Renderer->GridItemsPerCell, 12);
  EXPECT_EQ(Renderer->ComputeProgram.Items.GetCount(), 12);
  ASSERT_EQ(Renderer->BindingSlots.GetCount(), 17);
  // Slots in the data set's rows: Pos 0, Col 3, Vel 7, DynA 10, Key 14.
  EXPECT_EQ(Renderer->BindingSlots[0].Offset, 0);
  EXPECT_EQ(Renderer->BindingSlots[1].Offset, 3);
  EXPECT_EQ(Renderer->BindingSlots[2].Offset, 7);
  EXPECT_EQ(Renderer->BindingSlots[8].Offset, 10);
  EXPECT_EQ(Renderer->BindingSlots[15].Offset, 14);
  // Binding 4 was never given a data set variable, and an unresolved slot reports -1.
  EXPECT_EQ(Renderer->BindingSlots[4].Offset, -1);
  // Binding order: 0, 2, 1 take the gathered rows 0, 4 and 8.
  EXPECT_EQ(Renderer->BindingSlots[0].GpuOffset, 0);
  // Pos and Vel have three components each, yet the next one starts four rows later: 0, 4, 8. Slot
  // 2 comes before slot 1 here, so the gathered order is not the slot order.
  EXPECT_EQ(Renderer->BindingSlots[2].GpuOffset, 4);
  EXPECT_EQ(Renderer->BindingSlots[1].GpuOffset, 8);
  // Binding 9 found nothing: bit 1 stays clear.
  EXPECT_EQ(Renderer->OptionalBindingMask, 1);
  delete Made;
}

TEST_F(RendererSettingsBCTest, GridFactorsSaturateAndIndicesPerParticleFollowTheCells) {
  // Converting NaN or an out-of-range float to an integer is undefined in C++, so these values
  // need explicit handling: NaN becomes 0 and large values stop at the integer limits. Ordinary
  // values truncate, so 2.9 gives 2.
  EXPECT_EQ(GridFactorToInt(std::numeric_limits<float>::quiet_NaN()), 0);
  EXPECT_EQ(GridFactorToInt(1e30f), std::numeric_limits<int32_t>::max());
  EXPECT_EQ(GridFactorToInt(-1e30f), std::numeric_limits<int32_t>::min());
  EXPECT_EQ(GridFactorToInt(2.9f), 2);
  // Each factor saturates at INT32_MAX, and the product of about 4.6e18 still fits in 64 bits. In
  // 32 bits it would overflow.
  EXPECT_EQ(GridCellCount(Vector2{1e30f, 1e30f}), int64_t(INT32_MAX) * INT32_MAX);
  // NaN becomes 0, and 0 x 4 is 0 cells. The count is used as a divisor, so the smallest result is
  // 1.
  EXPECT_EQ(GridCellCount(Vector2{std::numeric_limits<float>::quiet_NaN(), 4}), 1);
  EXPECT_EQ(GridCellCount(Vector2{-1e30f, 1e30f}), 1) << "a negative product takes the divisor 1";

  struct Case {
    Vector2 Grid;
    int32_t Items;
    int32_t Indices;
  };
  // The items are divided by the cells first. A 2 x 2 grid with 32 items has 32 / 4 = 8 per cell
  // and gives 18 indices, while 8 items leave 2 per cell and give 6. No items also give 6, so that
  // is the least. The huge grid divides 8 items down to 0 and gives 6; the NaN grid counts as one
  // cell, keeps all 8 and gives 18.
  const Case Cases[] = {{{2, 2}, 32, 18}, {{2, 2}, 8, 6}, {{1, 1}, 8, 18}, {{1, 1}, 0, 6},
                        {{1e30f, 1e30f}, 8, 6}, {{std::numeric_limits<float>::quiet_NaN(), 1}, 8, 18}};
  for (const Case& Each : Cases) {
    RendererFixture Fixture;
    auto* Settings = Make<EffectRendererSettingsC>();
    Settings->GridSize = Each.Grid;
    for (int32_t I = 0; I < Each.Items; ++I) Settings->GridItems.Add(Vector2{0, 0});
    // Declared after Fixture, so the renderer is destroyed before the runtime and data set it was
    // built on.
    EffectRendererC Renderer(0, *Settings, Fixture.Runtime);
    EXPECT_EQ(Renderer.GetIndicesPerParticle(), Each.Indices) << Each.Grid.x << " x " << Each.Grid.y << ", " << Each.Items;
  }
}

TEST_F(RendererSettingsBCTest, BoundsWithAndWithoutSizesAndPositions) {
  const float X[] = {1, -2, 3};
  const float Y[] = {0, 5, 1};
  const float Z[] = {4, 4, -1};
  // One array per axis, not one per particle: the three particles are (1, 0, 4), (-2, 5, 4) and
  // (3, 1, -1).
  const float* Positions[3] = {X, Y, Z};
  const float SizeA[] = {1, 2, 0.5f};
  const float SizeB[] = {7, 0, 0};
  const float Tiny[] = {0, 0, 0};
  BoundsRecord Out;

  RendererDynamicData::ComputeBoundsTwoSizes(Out, 3, Positions, SizeA, SizeB);
  ASSERT_EQ(Out.IsValid, 1);
  // The margin is the largest size found in either array, applied to the whole box. The 7 belongs
  // to the first particle, but it still widens the minimum x of -2 that comes from the second,
  // giving -9.
  EXPECT_FLOAT_EQ(Out.Min.x, -2 - 7.0f);
  EXPECT_FLOAT_EQ(Out.Max.y, 5 + 7.0f);
  RendererDynamicData::ComputeBoundsOneSize(Out, 3, Positions, SizeA);
  // With SizeA alone the largest size is 2, so the maximum z of 4 grows to 6.
  EXPECT_FLOAT_EQ(Out.Max.z, 4 + 2.0f);
  RendererDynamicData::ComputeBoundsOneSize(Out, 3, Positions, Tiny);
  // All sizes are zero, which must not give a box without a margin, so 1 is used instead. Having
  // no size array at all is a separate case with a margin of 50.
  EXPECT_FLOAT_EQ(Out.Max.x, 3 + 1.0f) << "a zero size takes the fallback";
  RendererDynamicData::ComputeBoundsOneSize(Out, 3, Positions, nullptr);
  EXPECT_FLOAT_EQ(Out.Min.z, -1 - 50.0f) << "no sizes: the default size";

  RendererDynamicData::ComputeBoundsTwoSizes(Out, 0, Positions, SizeA, SizeB);
  // Out still held a valid result from the call before, so this also shows that an empty input
  // resets the flag.
  EXPECT_EQ(Out.IsValid, 0);
  // One absent axis makes the bounds invalid, even though the other two axes and the sizes are
  // present.
  const float* NoY[3] = {X, nullptr, Z};
  RendererDynamicData::ComputeBoundsOneSize(Out, 3, NoY, SizeA);
  EXPECT_EQ(Out.IsValid, 0);
}

// ---------------------------------------------------------------------------
// The binding objects, the bindings as reflected fields, frame objects

// Saves Source for a target platform (settings C store their cell items only
// so) and loads the bytes into Target.
bool SaveAndLoad(ReflectedObject& Source, ReflectedObject& Target) {
  std::vector<uint8_t> Bytes;
  MemoryWriter Writer(Bytes);
  const int Platform = 1;
  Writer.SetTargetPlatform(&Platform);
  Source.Serialize(Writer);
  MemoryReader Reader(Bytes);
  Target.Serialize(Reader);
  return !Reader.HasError();
}

TEST_F(RendererSettingsBCTest, EverySettingsObjectMakesOneOfEachKindWithUnsetVariables) {
  auto* Settings = Make<EffectRendererSettingsC>();
  auto* Other = Make<EffectRendererSettingsC>();
  RendererBindingObject* A = Settings->BindingObjectA;
  RendererBindingObject* B = Settings->BindingObjectB;
  ASSERT_NE(A, nullptr);
  ASSERT_NE(B, nullptr);
  EXPECT_EQ(A->GetClass(), RendererBindingObjectA::StaticClass());
  EXPECT_EQ(B->GetClass(), RendererBindingObjectB::StaticClass());
  EXPECT_EQ(A->GetOuter(), Settings);
  EXPECT_EQ(B->GetOuter(), Settings);
  EXPECT_NE(Other->BindingObjectA, A) << "each object has its own";
  // Unset means no name, no type and no value storage. The default value is separate from the
  // variables and starts with ones.
  for (const RendererBindingObject* Object : {A, B}) {
    for (const VmVariable& Variable : Object->Variables) {
      EXPECT_TRUE(Variable.Name.IsNone());
      EXPECT_EQ(Variable.Type, nullptr);
      EXPECT_EQ(Variable.Value.GetCount(), 0);
    }
    EXPECT_EQ(Object->DefaultValue.x, 1.0f);
    EXPECT_EQ(Object->DefaultValue.z, 1.0f);
    EXPECT_EQ(Object->GetOfferedVariable(0), nullptr) << "an unset variable is not offered";
  }

  // The first kind offers one variable, the second two; none past four.
  for (RendererBindingObject* Object : {A, B}) {
    // Every variable gets a name, so from here on only the object's kind and the index decide what
    // is offered.
    for (VmVariable& Variable : Object->Variables) Variable = RendererFixture::Var(u"Named", TestFloatType());
  }
  struct OfferCase {
    const RendererBindingObject* Object;
    int32_t Index;
    bool Offered;
  };
  // The indices 4 and -1 lie outside the variables and must give null instead of reading past the
  // array.
  const OfferCase Cases[] = {{A, 0, true}, {A, 1, false}, {B, 0, true}, {B, 1, true},
                             {B, 2, false}, {B, 4, false}, {B, -1, false}};
  for (const OfferCase& Case : Cases) {
    const VmVariable* Offered = Case.Object->GetOfferedVariable(Case.Index);
    EXPECT_EQ(Offered != nullptr, Case.Offered) << (Case.Object == A ? "A " : "B ") << Case.Index;
    if (Offered) {
      // The offer is a pointer to the object's own variable, not a copy.
      EXPECT_EQ(Offered, &Case.Object->Variables[Case.Index]);
    }
  }

  // A binding object that is collected leaves no dangling pointer.
  A->MarkForDisposal();
  // A was made by the settings and is not in Made, so TearDown will not visit it. After this call
  // A is dangling and must not be dereferenced; only the pointer held by Settings is looked at.
  CollectGarbage();
  EXPECT_EQ(Settings->BindingObjectA, nullptr);
  EXPECT_EQ(Settings->BindingObjectB, B);
}

TEST_F(RendererSettingsBCTest, CopiesOwnTheirObjectsWithTheStateOfTheSources) {
  auto* Source = Make<EffectRendererSettingsC>();
  Source->BindingObjectA->Variables[0] = RendererFixture::Var(u"Uv", TestFloatType());
  Source->BindingObjectB->Variables[1] = RendererFixture::Var(u"Key", TestFloatType());
  Source->BindingObjectB->DefaultValue = Vector3{4, 5, 6};

  // The copy does not come from Make, so it has to be added to Made by hand to be disposed of.
  auto* Copy = static_cast<EffectRendererSettingsC*>(DuplicateObject(Source, nullptr));
  ASSERT_NE(Copy, nullptr);
  Made.push_back(Copy);
  ASSERT_NE(Copy->BindingObjectA, nullptr);
  ASSERT_NE(Copy->BindingObjectB, nullptr);
  // The copy must be the outer of its binding objects. Had the pointers simply been copied, the
  // outer would be Source and the two settings would share state.
  EXPECT_EQ(Copy->BindingObjectA->GetOuter(), Copy);
  EXPECT_EQ(Copy->BindingObjectB->GetOuter(), Copy);
  EXPECT_EQ(Copy->BindingObjectA->Variables[0].Name, InternedName(u"Uv"));
  EXPECT_EQ(Copy->BindingObjectB->Variables[1].Name, InternedName(u"Key"));
  EXPECT_EQ(Copy->BindingObjectB->DefaultValue.y, 5.0f);
  // Changing the copy's leaves the source's.
  Copy->BindingObjectA->Variables[0] = RendererFixture::Var(u"Other", TestFloatType());
  EXPECT_EQ(Source->BindingObjectA->Variables[0].Name, InternedName(u"Uv"));
}

// Renderer C over a data set of four float variables: slots 13 to 15 take
// the binding objects' offered variables, else the settings' bindings.
TEST_F(RendererSettingsBCTest, RendererCTakesSlotsThirteenToFifteenFromTheObjectsElseTheBindings) {
  EmitterAsset Asset;
  EmitterRuntime Runtime(nullptr);
  // The same loan as in RendererFixture, with a different layout. The runtime has to get its own
  // set back at the end, so the code in between uses only EXPECT checks: a failing ASSERT would
  // return early and skip that.
  ParticleDataSet* Own = Runtime.DataSet;
  ParticleDataSet Set(TestLayoutBuilder(u"Cards")
                          .Add(u"RowA", TestFloatType(), 1, 0)
                          .Add(u"RowB", TestFloatType(), 1, 0)
                          .Add(u"RowC", TestFloatType(), 1, 0)
                          .Add(u"RowD", TestFloatType(), 1, 0)
                          .Record);
  Runtime.DataSet = &Set;
  Runtime.Asset = &Asset;

  struct SlotCase {
    const char16_t* ObjectA0;  // null: left unset
    const char16_t* ObjectB0;
    const char16_t* ObjectB1;
    int32_t Expected[3];  // the rows of slots 13, 14 and 15
  };
  // Rows A to D are 0 to 3, and the bindings alone give 0, 1, 2. Object A feeds slot 13; object B
  // feeds 14 and 15. In the third case RowD and RowA from B give 3 and 0, while slot 13 keeps its
  // binding. The last case shows that an offered variable wins even when the set lacks it: slot 13
  // becomes -1 and does not fall back to RowA.
  const SlotCase Cases[] = {
      {nullptr, nullptr, nullptr, {0, 1, 2}},
      {u"RowD", nullptr, nullptr, {3, 1, 2}},
      {nullptr, u"RowD", u"RowA", {0, 3, 0}},
      {u"RowC", u"RowB", u"RowD", {2, 1, 3}},
      {u"Missing", nullptr, nullptr, {-1, 1, 2}},  // offered but not in the set
  };
  for (const SlotCase& Case : Cases) {
    auto* Settings = Make<EffectRendererSettingsC>();
    Settings->Bindings[13].DataSet = RendererFixture::Var(u"RowA", TestFloatType());
    Settings->Bindings[14].DataSet = RendererFixture::Var(u"RowB", TestFloatType());
    Settings->Bindings[15].DataSet = RendererFixture::Var(u"RowC", TestFloatType());
    // A null name leaves the variable unset, so the object offers nothing and the slot falls back
    // to the settings' binding.
    if (Case.ObjectA0) Settings->BindingObjectA->Variables[0] = RendererFixture::Var(Case.ObjectA0, TestFloatType());
    if (Case.ObjectB0) Settings->BindingObjectB->Variables[0] = RendererFixture::Var(Case.ObjectB0, TestFloatType());
    if (Case.ObjectB1) Settings->BindingObjectB->Variables[1] = RendererFixture::Var(Case.ObjectB1, TestFloatType());
    // Variables an object does not offer never bind.
    Settings->BindingObjectA->Variables[1] = RendererFixture::Var(u"RowD", TestFloatType());
    Settings->BindingObjectB->Variables[2] = RendererFixture::Var(u"RowD", TestFloatType());
    EffectRendererC Renderer(0, *Settings, Runtime);
    for (int32_t I = 0; I < 3; ++I) {
      EXPECT_EQ(Renderer.BindingSlots[13 + I].Offset, Case.Expected[I]) << "slot " << 13 + I;
    }
  }
  Runtime.DataSet = Own;
  Runtime.Asset = nullptr;
}

// ---------------------------------------------------------------------------
// The bindings as reflected fields

TEST_F(RendererSettingsBCTest, BindingsAreReflectedArraysOfTriplesReachableToTheirNames) {
  auto* B = Make<EffectRendererSettingsB>();
  auto* C = Make<EffectRendererSettingsC>();
  // The last element of each array is used, so a wrong element size or count in the reflection
  // data would miss the name.
  B->Bindings[13].DataSet = RendererFixture::Var(u"LastOfB", TestFloatType());
  C->Bindings[16].Default = RendererFixture::Var(u"LastOfC", TestFloatType());
  struct ClassCase {
    ReflectedObject* Object;
    int32_t Count;
    int32_t Index;
    const char16_t* Member;
    const char16_t* Expected;
  };
  const ClassCase Cases[] = {{B, EffectRendererSettingsB::BindingCount, 13, u"DataSet", u"LastOfB"},
                             {C, EffectRendererSettingsC::BindingCount, 16, u"Default", u"LastOfC"}};
  // The loop walks by reflection alone from the class to the Bindings array, then to one variable
  // of the triple and its Name. This is the path generic code needs to reach names held inside the
  // settings.
  const ReflectedStruct* Triple = ReflectedStructOf<VariableTriple>::Get();
  const ReflectedStruct* Variable = ReflectedStructOf<VmVariable>::Get();
  for (const ClassCase& Case : Cases) {
    const ReflectedField* Bindings = FindFieldByNameText(Case.Object->GetClass(), u"Bindings");
    ASSERT_NE(Bindings, nullptr) << Case.Count;
    EXPECT_EQ(Bindings->ArrayDimension, Case.Count);
    ASSERT_EQ(Bindings->Struct, Triple);
    const ReflectedField* Member = FindFieldByNameText(Triple, Case.Member);
    ASSERT_NE(Member, nullptr);
    ASSERT_EQ(Member->Struct, Variable);
    const ReflectedField* Name = FindFieldByNameText(Variable, u"Name");
    ASSERT_NE(Name, nullptr);
    // The index steps to the array element, and each further call adds one member's offset. For
    // settings C that is element 16, then Default, then Name, which must read LastOfC.
    const void* Element = Bindings->ContainerToValue(static_cast<const void*>(Case.Object), Case.Index);
    const auto* Found = static_cast<const InternedName*>(Name->ContainerToValue(Member->ContainerToValue(Element)));
    EXPECT_EQ(*Found, InternedName(Case.Expected));
  }
  // The caches are recomputed, never stored.
  EXPECT_EQ(FindFieldByNameText(Variable, u"CachedAlignedSize"), nullptr);
}

TEST_F(RendererSettingsBCTest, StoredBindingsLoadIntoANewObjectAndKeepThemAtStartUp) {
  auto* Source = Make<EffectRendererSettingsC>();
  Source->Bindings[0].Bound = RendererFixture::Var(u"ChosenPosition", TestVector3Type());
  Source->Bindings[0].DataSet = RendererFixture::Var(u"Pos", TestVector3Type());
  Source->Bindings[5].Default = RendererFixture::Var(u"Fallback", TestFloatType());
  // The type has to be set first, since the storage is sized from it. The copy below needs the 4
  // bytes this provides.
  Source->Bindings[5].Default.AllocateValue();
  const float Stored = 2.5f;
  std::memcpy(Source->Bindings[5].Default.Value.GetData(), &Stored, 4);

  auto* Loaded = Make<EffectRendererSettingsC>();
  // Caches made for another type before the load must not survive it.
  Loaded->Bindings[5].Default = RendererFixture::Var(u"Old", TestVector4Type());
  // The call itself fills the cached size for the four-float type. If the load kept that cache,
  // the float loaded over it would still report 16 instead of 4.
  ASSERT_EQ(Loaded->Bindings[5].Default.GetAlignedSize(), 16);
  ASSERT_TRUE(SaveAndLoad(*Source, *Loaded));
  EXPECT_EQ(Loaded->Bindings[0].Bound.Name, InternedName(u"ChosenPosition"));
  EXPECT_EQ(Loaded->Bindings[0].DataSet.Type, TestVector3Type());
  EXPECT_EQ(Loaded->Bindings[0].DataSet.TypeKind, VmTypeKindStruct);
  const VmVariable& Fallback = Loaded->Bindings[5].Default;
  EXPECT_EQ(Fallback.Name, InternedName(u"Fallback"));
  EXPECT_EQ(Fallback.GetAlignedSize(), 4);
  ASSERT_EQ(Fallback.Value.GetCount(), 4);
  float Read = 0;
  std::memcpy(&Read, Fallback.Value.GetData(), 4);
  EXPECT_EQ(Read, Stored);

  // Start-up defaults leave an object that carries named bindings as it is.
  EffectRendererSettingsC::BindPendingDefaults();
  EXPECT_EQ(Loaded->Bindings[0].Bound.Name, InternedName(u"ChosenPosition"));
  // Loaded was created without the module and so waits in the pending list, but its one named
  // binding excludes the whole object. Its empty bindings are not filled in either.
  EXPECT_TRUE(Loaded->Bindings[3].Bound.Name.IsNone());

  // Settings B's arrays and bindings come back the same way.
  auto* SourceB = Make<EffectRendererSettingsB>();
  // These values differ from those of a fresh object, whose Scale1[1] is 1, so an equal result
  // must have come through the stored bytes.
  SourceB->Scale1[1] = 3.0f;
  SourceB->Offset0[0] = -2.0f;
  SourceB->Bindings[7].DataSet = RendererFixture::Var(u"RibbonId", TestIntType());
  auto* LoadedB = Make<EffectRendererSettingsB>();
  ASSERT_TRUE(SaveAndLoad(*SourceB, *LoadedB));
  EXPECT_EQ(LoadedB->Scale1[1], 3.0f);
  EXPECT_EQ(LoadedB->Offset0[0], -2.0f);
  EXPECT_EQ(LoadedB->Bindings[7].DataSet.Name, InternedName(u"RibbonId"));
  EXPECT_EQ(LoadedB->Bindings[7].DataSet.Type, TestIntType());
}

// ---------------------------------------------------------------------------
// Frame objects

class CountedView final : public SharedResource {
 public:
  // The view has no content of its own; the test only reads its reference count.
  CountedView() { DestroyImmediately = 1; }
};

TEST_F(RendererSettingsBCTest, FrameObjectsGiveBackTheirHandlesAndBuffersAtTheFrameEnd) {
  auto* View = new CountedView;
  // This handle keeps one reference throughout, so the raw View pointer stays valid after the
  // frame objects have let go.
  SharedResourceHandle Keep(View);
  RenderBatchCollector Collector;
  // The second round repeats the checks on a newly created object, so values or handles left over
  // from the first frame would show up.
  for (int32_t Frame = 0; Frame < 2; ++Frame) {
    RendererFrameGpuData* Made = RendererFrameGpuData::Create(Collector);
    ASSERT_NE(Made, nullptr);
    EXPECT_EQ(Made->IndexA, -1);
    EXPECT_EQ(Made->Counts[4], 3);
    EXPECT_EQ(Made->Scale, -1.0f);
    EXPECT_EQ(Made->SortedIndexOffset, -1);
    Made->CellItemView = Keep;
    Made->ParticleDataView = Keep;
    Made->SortedIndexView = Keep;
    for (SharedResourceHandle& Extra : Made->Extra) Extra = Keep;
    for (SharedResourceHandle& Buffer : Made->Buffers.Buffers) Buffer = Keep;
    // Gives the frame object some memory of its own besides the handles.
    Made->Buffers.Contents[0].SetCountDefaulted(64, false);
    // One reference is Keep's and six are the three named views plus the three extra ones; the
    // rest come from one handle per buffer.
    EXPECT_EQ(View->GetReferenceCount(), 1 + 6 + MultiBufferGpuResource::BufferCount);
    // The collector ends the life of the frame object here, so Made must not be used after this
    // call.
    Collector.EndFrame();
    EXPECT_EQ(View->GetReferenceCount(), 1) << "frame " << Frame;
  }
}

// Last in this file: with the module loaded, new objects take the defaults
// at once and join no pending list.
TEST_F(RendererSettingsBCTest, WithTheModuleLoadedNewSettingsTakeTheirDefaultsAtOnce) {
  // Registered before the effects module is loaded and unloaded after it, the reverse of the
  // start-up order.
  RecordingModule::RegisterUnder(ParticleShaderModuleName);
  ASSERT_NE(GetModuleRegistry().Load(EffectsRuntimeModuleName), nullptr);
  // Counted before B is made, so an unchanged count afterwards means that B did not join the list.
  const int32_t PendingB = PendingDefaultBindingsB.GetCount();
  auto* B = Make<EffectRendererSettingsB>();
  // Nothing called SetDefaultBindings or bound a pending list here, so the names must have been
  // set during construction.
  ExpectDefaults(B->Bindings, RendererBDefaultAttributes);
  EXPECT_EQ(PendingDefaultBindingsB.GetCount(), PendingB);
  GetModuleRegistry().Unload(EffectsRuntimeModuleName);
  GetModuleRegistry().Unload(ParticleShaderModuleName);
}

}  // namespace
