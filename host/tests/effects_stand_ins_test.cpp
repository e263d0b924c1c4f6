// The host additions the effects runtime stands on: the callback registry,
// per-class pending lists, structure and enumeration type objects, and the
// mesh level's explicit index count and materials.
#include <gtest/gtest.h>

#include "host/objects/enum_object.h"
#include "host/objects/fields.h"
#include "host/render/material.h"
#include "host/startup/modules.h"
#include "host/objects/objects.h"
#include "host/world/sampled_mesh.h"
#include "host/tasks/shared_resource.h"

namespace {

// CreateFunction binds a plain function that carries no state, so the callback reports to the test
// through these two globals. Calls has to be reset before use.
int32_t LastValue = 0;
int32_t Calls = 0;
void ReadReport(const void* Object) {
  ++Calls;
  // The report arrives as an untyped pointer, so callback and reporter have to agree on the type
  // behind a topic.
  LastValue = static_cast<const HostSettingsReport*>(Object)->Values[1];
}

TEST(CallbackRegistry, ReportsRunTheTopicsCallbacksUntilRemoved) {
  CallbackRegistry& Registry = GetCallbackRegistry();
  const InternedName Topic(u"StandInTopic");
  Calls = 0;
  // An empty callback is not registered and yields 0, a value that no real registration may
  // return.
  EXPECT_EQ(Registry.Add(Topic, CallbackRegistry::Callback()), 0u);
  const uint64_t First = Registry.Add(Topic, CallbackRegistry::Callback::CreateFunction(&ReadReport));
  // The same function may be registered twice. Each registration has its own handle and runs
  // separately, so one report raises Calls to 2.
  const uint64_t Second = Registry.Add(Topic, CallbackRegistry::Callback::CreateFunction(&ReadReport));
  EXPECT_NE(First, 0u);
  EXPECT_NE(First, Second);
  EXPECT_EQ(Registry.GetCount(Topic), 2);
  HostSettingsReport Report;
  Report.Values[1] = 7;
  // The return value is the number of callbacks run, which is 0 for a topic nobody registered.
  EXPECT_EQ(Registry.Report(Topic, &Report), 2);
  EXPECT_EQ(Calls, 2);
  EXPECT_EQ(LastValue, 7);
  EXPECT_EQ(Registry.Report(InternedName(u"OtherStandInTopic"), &Report), 0);
  // A handle works once. The second removal fails and leaves the other registration in place, so
  // the next report runs one callback.
  EXPECT_TRUE(Registry.Remove(First));
  EXPECT_FALSE(Registry.Remove(First));
  EXPECT_EQ(Registry.Report(Topic, &Report), 1);
  EXPECT_TRUE(Registry.Remove(Second));
  EXPECT_EQ(Registry.GetCount(Topic), 0);
}

TEST(PendingObjects, TheListKeepsOrderAndDropsObjectsThatWent) {
  ReflectedClass* Class = EnumObject::StaticClass();
  auto* A = ConstructObject<EnumObject>(GetDefaultObjectOwner());
  auto* B = ConstructObject<EnumObject>(GetDefaultObjectOwner());
  auto* C = ConstructObject<EnumObject>(GetDefaultObjectOwner());
  AddPendingObject(Class, A);
  AddPendingObject(Class, B);
  AddPendingObject(Class, C);
  // B goes away between being added and being taken. The list closes the gap, so A, B, C comes
  // back as A at 0 and C at 1.
  B->MarkForDisposal();
  CollectGarbage();
  const DynArray<ReflectedObject*> Taken = TakePendingObjects(Class);
  ASSERT_EQ(Taken.GetCount(), 2);
  EXPECT_EQ(Taken[0], A);
  EXPECT_EQ(Taken[1], C);
  // Taking the list also empties it, so each pending object is handed out once.
  EXPECT_TRUE(TakePendingObjects(Class).IsEmpty());
  EXPECT_TRUE(TakePendingObjects(StructTypeObject::StaticClass()).IsEmpty());
  A->MarkForDisposal();
  C->MarkForDisposal();
  CollectGarbage();
}

TEST(TypeObjects, StructureAndEnumerationObjectsReportTheirTypes) {
  auto* Struct = ConstructObject<StructTypeObject>(GetDefaultObjectOwner());
  // Without a Struct set there is no type to report. Once it is set, that same type object comes
  // back.
  EXPECT_EQ(AsReflectedType(Struct), nullptr);
  Struct->Struct = Material::StaticClass();
  EXPECT_EQ(AsReflectedType(Struct), Material::StaticClass());
  EXPECT_EQ(AsReflectedType(nullptr), nullptr);

  auto* Enum = ConstructObject<EnumObject>(GetDefaultObjectOwner(), u"StandInLevels");
  Enum->AddValue(InternedName(u"Low"), 0);
  Enum->AddValue(InternedName(u"High"), 4);
  const ReflectedStruct* Type = AsReflectedType(Enum);
  const ReflectedEnumType* EnumType = ReflectedEnumType::Cast(Type);
  ASSERT_NE(EnumType, nullptr);
  EXPECT_EQ(Type->GetStructSize(), 4);
  EXPECT_EQ(Type->GetMinAlignment(), 4);
  EXPECT_EQ(AsReflectedType(Enum), Type);  // made once per object
  // An object that is neither a structure nor an enumeration object has no type to give.
  EXPECT_EQ(AsReflectedType(Material::StaticClass()->GetDefaultObject(true)), nullptr);
  Struct->MarkForDisposal();
  Enum->MarkForDisposal();
  CollectGarbage();
  // A new object of the same name has its own type, made from its values.
  auto* Next = ConstructObject<EnumObject>(GetDefaultObjectOwner(), u"StandInLevels");
  Next->AddValue(InternedName(u"Only"), 2);
  const ReflectedEnumType* NextType = ReflectedEnumType::Cast(AsReflectedType(Next));
  ASSERT_NE(NextType, nullptr);
  // EnumType serves only as an address here, since its object has been collected. Types cached by
  // name would return the old one, with Low and High instead of Only.
  EXPECT_NE(NextType, EnumType);
  Next->MarkForDisposal();
  CollectGarbage();
}

TEST(MeshLevels, ExplicitIndexCountIndexBytesAndMaterials) {
  const Vector3 Positions[3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  const int32_t Indices[3] = {0, 1, 2};
  // The last value is the material index, read back below from the stored section.
  const MeshRenderSection Section[1] = {{0, 1, 1}};
  MeshLodDescription Lod;
  Lod.Indices = Indices;
  Lod.Positions = Positions;
  Lod.Sections = Section;
  MeshRecord Mesh;
  ASSERT_EQ(Mesh.AddLod(Lod), MeshDataFault::None);
  // The explicit count is stored as given and need not match the three indices. The first level
  // never set it and reads -1.
  Lod.ExplicitIndexCount = 9;
  ASSERT_EQ(Mesh.AddLod(Lod), MeshDataFault::None);
  EXPECT_EQ(Mesh.GetLod(0)->GetExplicitIndexCount(), -1);
  EXPECT_EQ(Mesh.GetLod(1)->GetExplicitIndexCount(), 9);
  const MeshIndexData Data = Mesh.GetLod(0)->GetIndexData();
  // The mesh chooses the index width, so the test asks for it: three indices take 6 bytes at a
  // width of 2, or 12 at a width of 4.
  EXPECT_EQ(Mesh.GetLod(0)->GetIndexBufferBytes(), uint32_t(3 * Data.BytesPerIndex));
  EXPECT_EQ(Mesh.GetLod(0)->GetSections()[0].MaterialIndex, 1);

  EXPECT_EQ(Mesh.GetMaterial(0), nullptr);
  Material* Materials[2] = {ConstructObject<Material>(GetDefaultObjectOwner()),
                            ConstructObject<Material>(GetDefaultObjectOwner())};
  Mesh.SetMaterials(Materials);
  EXPECT_EQ(Mesh.GetMaterial(1), Materials[1]);
  // With two materials the valid slots are 0 and 1. Slots on either side give null, as slot 0 did
  // before any were set.
  EXPECT_EQ(Mesh.GetMaterial(2), nullptr);
  EXPECT_EQ(Mesh.GetMaterial(-1), nullptr);
  for (Material* Each : Materials) Each->MarkForDisposal();
  CollectGarbage();
}

}  // namespace
