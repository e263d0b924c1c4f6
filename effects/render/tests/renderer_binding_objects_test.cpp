// The card settings' two binding objects (one of each kind inside every
// object, copies taking their source's state, the variables they offer to
// renderer C's slots 13 to 15), the bindings of settings B and C as
// reflected fields and through a save and load, and the frame objects of
// renderer C giving back their handles at the frame's end.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "effects/render/effect_renderer.h"
#include "effects/render/effect_renderer_settings.h"
#include "effects/render/renderer_binding_objects.h"
#include "effects/runtime/effects_settings.h"
#include "effects/runtime/emitter_runtime.h"
#include "effects/runtime/testing/data_set_layouts.h"
#include "effects/runtime/variable_reflection.h"
#include "effects/render/vm_type_cache.h"
#include "effects/runtime/vm_type_registry.h"
#include "host/io/archive.h"
#include "host/objects/objects.h"

namespace {

// Builds reflected settings objects, changes their bindings and checks what renderers, duplicates
// and archives then see of them. SetUp prepares the type cache and the attribute tables, and
// whatever Make constructs is listed in Made so that TearDown can dispose of it. Var supplies the
// named variables that go into bindings and binding objects, and SaveAndLoad carries one object's
// state through a byte buffer into another. The last test needs no settings object: it follows the
// reference count of one shared view over two collector frames.
class RendererBindingObjects : public ::testing::Test {
 protected:
  void SetUp() override {
    InitVmTypeCache();
    BuildWellKnownAttributes();
    BuildStaticAttributeVariableMaps();
  }
  void TearDown() override {
    for (ReflectedObject* Object : Made) Object->MarkForDisposal();
    CollectGarbage();
  }
  // The cast holds because the object is constructed from T's own class. Objects that come from
  // elsewhere, such as DuplicateObject, have to be added to Made by hand or TearDown will not
  // dispose of them.
  template <typename T>
  T* Make() {
    auto* Object = static_cast<T*>(ConstructObject(T::StaticClass(), nullptr, nullptr, 0, nullptr));
    Made.push_back(Object);
    return Object;
  }
  // Sets a name and a type only. A test that needs bytes in Value calls AllocateValue afterwards.
  static VmVariable Var(const char16_t* Name, const ReflectedStruct* Type) {
    return VmVariable(InternedName(Name), Type, VmTypeKindStruct);
  }
  // Saves Source for a target platform (settings C store their cell items
  // only so) and loads the bytes into Target.
  static bool SaveAndLoad(ReflectedObject& Source, ReflectedObject& Target) {
    std::vector<uint8_t> Bytes;
    MemoryWriter Writer(Bytes);
    // The writer receives the address of this local, so it stays in scope until Serialize has run.
    const int Platform = 1;
    Writer.SetTargetPlatform(&Platform);
    Source.Serialize(Writer);
    MemoryReader Reader(Bytes);
    Target.Serialize(Reader);
    // True means only that the reader met no error; the callers compare the loaded fields
    // themselves.
    return !Reader.HasError();
  }
  std::vector<ReflectedObject*> Made;
};

// The fresh objects are checked first, while their variables are unset. Afterwards all variables
// get a name and a type, so that a null from GetOfferedVariable can only come from the object's
// kind or the index.
TEST_F(RendererBindingObjects, EverySettingsObjectMakesOneOfEachKindWithUnsetVariables) {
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
    for (VmVariable& Variable : Object->Variables) Variable = Var(u"Named", TestFloatType());
  }
  struct OfferCase {
    const RendererBindingObject* Object;
    int32_t Index;
    bool Offered;
  };
  // With everything named, A offers index 0 and B offers 0 and 1. Indexes 4 and -1 must give null
  // rather than an address computed outside the offered entries.
  const OfferCase Cases[] = {{A, 0, true}, {A, 1, false}, {B, 0, true}, {B, 1, true},
                             {B, 2, false}, {B, 4, false}, {B, -1, false}};
  for (const OfferCase& Case : Cases) {
    const VmVariable* Offered = Case.Object->GetOfferedVariable(Case.Index);
    EXPECT_EQ(Offered != nullptr, Case.Offered) << (Case.Object == A ? "A " : "B ") << Case.Index;
    if (Offered) {
      // The result has to point at the object's own entry, not at a copy of it.
      EXPECT_EQ(Offered, &Case.Object->Variables[Case.Index]);
    }
  }
}

TEST_F(RendererBindingObjects, CopiesOwnTheirObjectsWithTheStateOfTheSources) {
  auto* Source = Make<EffectRendererSettingsC>();
  // Different entries are changed in the two objects, index 0 in A and index 1 in B, so a copy
  // that mixed the two up or kept only defaults would fail.
  Source->BindingObjectA->Variables[0] = Var(u"Uv", TestFloatType());
  Source->BindingObjectB->Variables[1] = Var(u"Key", TestFloatType());
  Source->BindingObjectB->DefaultValue = Vector3{4, 5, 6};

  auto* Copy = static_cast<EffectRendererSettingsC*>(DuplicateObject(Source, nullptr));
  ASSERT_NE(Copy, nullptr);
  // The copy was not made by Make, so it is listed here for TearDown.
  Made.push_back(Copy);
  ASSERT_NE(Copy->BindingObjectA, nullptr);
  ASSERT_NE(Copy->BindingObjectB, nullptr);
  // Had only the pointers been copied, the outer would still be Source.
  EXPECT_EQ(Copy->BindingObjectA->GetOuter(), Copy);
  EXPECT_EQ(Copy->BindingObjectB->GetOuter(), Copy);
  EXPECT_EQ(Copy->BindingObjectA->Variables[0].Name, InternedName(u"Uv"));
  EXPECT_EQ(Copy->BindingObjectB->Variables[1].Name, InternedName(u"Key"));
  EXPECT_EQ(Copy->BindingObjectB->DefaultValue.y, 5.0f);
  // Changing the copy's leaves the source's.
  Copy->BindingObjectA->Variables[0] = Var(u"Other", TestFloatType());
  EXPECT_EQ(Source->BindingObjectA->Variables[0].Name, InternedName(u"Uv"));
}

// Renderer C over a data set of four float variables: slots 13 to 15 take
// the binding objects' offered variables, else the settings' bindings.
TEST_F(RendererBindingObjects, RendererCTakesSlotsThirteenToFifteenFromTheObjectsElseTheBindings) {
  EmitterAsset Asset;
  EmitterRuntime Runtime(nullptr);
  ParticleDataSet* Own = Runtime.DataSet;
  // Each variable takes one float row in the order of adding, so RowA to RowD lie at offsets 0 to
  // 3. These are the numbers in Expected.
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
  // In the third case A offers nothing, so slot 13 keeps its binding RowA at 0, while B's entries
  // put RowD at 3 into slot 14 and RowA at 0 into slot 15. In the last case the offered name is
  // not found and slot 13 becomes -1: a failed lookup does not fall back to the binding.
  const SlotCase Cases[] = {
      {nullptr, nullptr, nullptr, {0, 1, 2}},
      {u"RowD", nullptr, nullptr, {3, 1, 2}},
      {nullptr, u"RowD", u"RowA", {0, 3, 0}},
      {u"RowC", u"RowB", u"RowD", {2, 1, 3}},
      {u"Missing", nullptr, nullptr, {-1, 1, 2}},  // offered but not in the set
  };
  for (const SlotCase& Case : Cases) {
    auto* Settings = Make<EffectRendererSettingsC>();
    Settings->Bindings[13].DataSet = Var(u"RowA", TestFloatType());
    Settings->Bindings[14].DataSet = Var(u"RowB", TestFloatType());
    Settings->Bindings[15].DataSet = Var(u"RowC", TestFloatType());
    if (Case.ObjectA0) Settings->BindingObjectA->Variables[0] = Var(Case.ObjectA0, TestFloatType());
    if (Case.ObjectB0) Settings->BindingObjectB->Variables[0] = Var(Case.ObjectB0, TestFloatType());
    if (Case.ObjectB1) Settings->BindingObjectB->Variables[1] = Var(Case.ObjectB1, TestFloatType());
    // Variables an object does not offer never bind.
    Settings->BindingObjectA->Variables[1] = Var(u"RowD", TestFloatType());
    // RowD lies at 3, so if these entries did bind, a 3 would turn up in the first case, which
    // expects 0, 1 and 2.
    Settings->BindingObjectB->Variables[2] = Var(u"RowD", TestFloatType());
    // The slots are read straight after construction, so the bindings must be final before this
    // line.
    EffectRendererC Renderer(0, *Settings, Runtime);
    for (int32_t I = 0; I < 3; ++I) {
      EXPECT_EQ(Renderer.BindingSlots[13 + I].Offset, Case.Expected[I]) << "slot " << 13 + I;
    }
  }
  // Set is declared after Runtime and is destroyed before it. Without this the runtime would be
  // left pointing at a dead set instead of its own.
  Runtime.DataSet = Own;
  Runtime.Asset = nullptr;
}

// ---------------------------------------------------------------------------
// The bindings as reflected fields

TEST_F(RendererBindingObjects, BindingsAreReflectedArraysOfTriplesReachableToTheirNames) {
  auto* B = Make<EffectRendererSettingsB>();
  auto* C = Make<EffectRendererSettingsC>();
  // High indexes are used, 13 in B and 16 in C, because at index 0 a wrong element size would go
  // unnoticed.
  B->Bindings[13].DataSet = Var(u"LastOfB", TestFloatType());
  C->Bindings[16].Default = Var(u"LastOfC", TestFloatType());
  struct ClassCase {
    ReflectedObject* Object;
    int32_t Count;
    int32_t Index;
    const char16_t* Member;
    const char16_t* Expected;
  };
  const ClassCase Cases[] = {{B, EffectRendererSettingsB::BindingCount, 13, u"DataSet", u"LastOfB"},
                             {C, EffectRendererSettingsC::BindingCount, 16, u"Default", u"LastOfC"}};
  const ReflectedStruct* Triple = ReflectedStructOf<VariableTriple>::Get();
  const ReflectedStruct* Variable = ReflectedStructOf<VmVariable>::Get();
  for (const ClassCase& Case : Cases) {
    const ReflectedField* Bindings = FindFieldByNameText(Case.Object->GetClass(), u"Bindings");
    ASSERT_NE(Bindings, nullptr) << Case.Count;
    EXPECT_EQ(Bindings->ArrayDimension, Case.Count);
    // The struct checks stop the test on failure, since the walk below would otherwise apply one
    // type's offsets to another type's memory.
    ASSERT_EQ(Bindings->Struct, Triple);
    const ReflectedField* Member = FindFieldByNameText(Triple, Case.Member);
    ASSERT_NE(Member, nullptr);
    ASSERT_EQ(Member->Struct, Variable);
    const ReflectedField* Name = FindFieldByNameText(Variable, u"Name");
    ASSERT_NE(Name, nullptr);
    // The address is found in three steps: from the object to the chosen element of Bindings, from
    // the triple to its member, and from the variable to its Name. Only reflected offsets are
    // used, so the name is reached without the C++ members.
    const void* Element = Bindings->ContainerToValue(static_cast<const void*>(Case.Object), Case.Index);
    const auto* Found = static_cast<const InternedName*>(Name->ContainerToValue(Member->ContainerToValue(Element)));
    EXPECT_EQ(*Found, InternedName(Case.Expected));
  }
  // The caches are recomputed, never stored.
  EXPECT_EQ(FindFieldByNameText(Variable, u"CachedAlignedSize"), nullptr);
}

TEST_F(RendererBindingObjects, StoredBindingsLoadIntoANewObjectAndKeepThemAtStartUp) {
  auto* Source = Make<EffectRendererSettingsC>();
  Source->Bindings[0].Bound = Var(u"ChosenPosition", TestVector3Type());
  Source->Bindings[0].DataSet = Var(u"Pos", TestVector3Type());
  Source->Bindings[5].Default = Var(u"Fallback", TestFloatType());
  // Allocation has to come before the copy, which writes four bytes into the value's storage. The
  // type given above decides the size.
  Source->Bindings[5].Default.AllocateValue();
  const float Stored = 2.5f;
  std::memcpy(Source->Bindings[5].Default.Value.GetData(), &Stored, 4);

  auto* Loaded = Make<EffectRendererSettingsC>();
  // Caches made for another type before the load must not survive it.
  Loaded->Bindings[5].Default = Var(u"Old", TestVector4Type());
  // This call also fills the cache, with 16 for the four-component type. After the load the entry
  // is a float and must answer 4, so a cache left as it was would show.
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
  // Entry 3 was not named in the source. It is still unnamed here, so the defaults did not fill
  // the gaps of a partly bound object either.
  EXPECT_TRUE(Loaded->Bindings[3].Bound.Name.IsNone());

  // Settings B's arrays and bindings come back the same way.
  auto* SourceB = Make<EffectRendererSettingsB>();
  // Two arrays, two indexes and two signs keep the values apart, so swapped arrays or elements
  // would be noticed.
  SourceB->Scale1[1] = 3.0f;
  SourceB->Offset0[0] = -2.0f;
  SourceB->Bindings[7].DataSet = Var(u"RibbonId", TestIntType());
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
  // The flag is set before any handle can hold the view, so it is in force whenever the last one
  // lets go.
  CountedView() { DestroyImmediately = 1; }
};

TEST_F(RendererBindingObjects, FrameObjectsGiveBackTheirHandlesAndBuffersAtTheFrameEnd) {
  auto* View = new CountedView;
  // This is the one reference that must survive. Without it the view could go at the first frame's
  // end and the second pass would count on a dead object.
  SharedResourceHandle Keep(View);
  RenderBatchCollector Collector;
  for (int32_t Frame = 0; Frame < 2; ++Frame) {
    // This local hides the fixture's list of the same name. The frame object comes from the
    // collector and is not deleted by the test.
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
    // Gives the frame object an array with contents as well, not handles alone, when the frame
    // ends.
    Made->Buffers.Contents[0].SetCountDefaulted(64, false);
    // One reference is Keep, three are the named views and three the entries of Extra, which makes
    // 1 + 6; each buffer handle adds one more.
    EXPECT_EQ(View->GetReferenceCount(), 1 + 6 + MultiBufferGpuResource::BufferCount);
    // Every handle assigned above must be dropped here. Made is not to be used after this call.
    Collector.EndFrame();
    EXPECT_EQ(View->GetReferenceCount(), 1) << "frame " << Frame;
  }
}

}  // namespace
