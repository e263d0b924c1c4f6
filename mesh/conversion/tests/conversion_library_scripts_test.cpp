// The conversion library's functions as scripts reach them: by name on the
// library class's default object, with their parameter blocks.
#include <gtest/gtest.h>

#include "host/objects/functions.h"
#include "host/render/render_device.h"
#include "host/testing/world_testing.h"
#include "host/world/sampled_mesh.h"
#include "mesh/conversion/conversion_library_scripts.h"

namespace {

// Each test fills a parameter block, passes it to Call, and reads the results from the same block.
class LibraryScriptsTest : public ::testing::Test {
 protected:
  void SetUp() override { InitializeGpuDevice(); }
  // Finds the function by name on the default object and runs it on P, which carries the inputs in
  // and the outputs back. A failed ASSERT here leaves Call only, and the calling test goes on.
  template <typename Parameters>
  void Call(const char16_t* Name, Parameters& P) {
    ReflectedObject* Library = MeshConversionLibrary::StaticClass()->GetDefaultObject();
    ReflectedFunction* Function = Library->FindFunctionIfPresent(InternedName(Name));
    ASSERT_NE(Function, nullptr) << "no script function";
    // The block is passed as a bare pointer, so its size must equal what the function expects
    // before anything is read from or written to it.
    ASSERT_EQ(Function->GetParametersSize(), int32_t(sizeof(Parameters)));
    ASSERT_TRUE(CallScriptFunction(Library, Function, &P));
  }
  TestWorldScope Scope;
  PlaceableObject* Owner = Scope.GetWorld().SpawnEntity(PlaceableObject::StaticClass());
};

TEST_F(LibraryScriptsTest, GeneratorsAndTangentsAnswerByName) {
  MeshConversionLibrary::CreateGridMeshParameters Grid;
  Grid.NumX = 3;
  Grid.NumY = 2;
  Grid.GridSpacing = 10.0f;
  Call(u"CreateGridMesh", Grid);
  // Three by two points centred on the origin: x runs over -10, 0, 10 and y over -5, 5. The two
  // cells give two triangles of three indices each, hence 12.
  ASSERT_EQ(Grid.Vertices.GetCount(), 6);
  EXPECT_EQ(Grid.Vertices[0], (Vector3{-10, -5, 0}));
  EXPECT_EQ(Grid.Triangles.GetCount(), 12);

  MeshConversionLibrary::CreateGridTrianglesParameters Triangles;
  Triangles.NumX = 2;
  Triangles.NumY = 2;
  Triangles.WindingReverse = true;
  Call(u"CreateGridTriangles", Triangles);
  EXPECT_EQ(Triangles.Triangles, (DynArray<int32_t>{0, 2, 1, 2, 3, 1}));

  MeshConversionLibrary::CreateGridMeshSplitParameters Split;
  Split.NumX = 2;
  Split.NumY = 2;
  Call(u"CreateGridMeshSplit", Split);
  EXPECT_EQ(Split.Vertices.GetCount(), 4);
  EXPECT_EQ(Split.UV1s.GetCount(), 4);

  MeshConversionLibrary::CreateBoxMeshParameters Box;
  Box.BoxRadius = {1, 2, 3};
  Call(u"CreateBoxMesh", Box);
  EXPECT_EQ(Box.Vertices.GetCount(), 24);
  EXPECT_EQ(Box.Tangents.GetCount(), 24);

  MeshConversionLibrary::ComputeTangentsParameters Tangents;
  // The grid made above is the input here, so this call depends on the first one having succeeded.
  Tangents.Vertices = Grid.Vertices;
  Tangents.Triangles = Grid.Triangles;
  Tangents.UVs = Grid.UVs;
  Call(u"ComputeTangents", Tangents);
  ASSERT_EQ(Tangents.Normals.GetCount(), 6);
  // The grid is flat, so its normals lie along z. The sign depends on the winding and is left
  // open.
  EXPECT_NEAR(std::fabs(Tangents.Normals[0].z), 1.0f, 1e-5f);
}

TEST_F(LibraryScriptsTest, ComponentFunctionsAnswerByName) {
  auto* C = ConstructObject<SectionedMeshComponent>(Owner);
  const DynArray<Vector2> None;
  // One corner lies below z = 0 and two lie above, so the slice really cuts the triangle and both
  // halves keep a section.
  C->SetSection(0, {{0, 0, -1}, {1, 0, 1}, {0, 1, 1}}, {0, 1, 2}, {}, None, None, None, None, {}, {}, false);

  MeshConversionLibrary::GetSectionParameters Get;
  Get.InComponent = C;
  Call(u"GetSectionFromSectionedMesh", Get);
  EXPECT_EQ(Get.Vertices.GetCount(), 3);
  EXPECT_EQ(Get.Triangles, (DynArray<int32_t>{0, 1, 2}));

  // Sliced at z = 0 with the other half and a cap option the enumeration
  // does not name (nothing capped).
  MeshConversionLibrary::SliceParameters Slice;
  Slice.InComponent = C;
  Slice.PlaneNormal = {0, 0, 1};
  Slice.CreateOtherHalf = true;
  Slice.CapOption = 7;
  Call(u"SliceSectionedMesh", Slice);
  ASSERT_NE(Slice.OutOtherHalf, nullptr);
  EXPECT_EQ(C->GetNumSections(), 1);
  EXPECT_EQ(Slice.OutOtherHalf->GetNumSections(), 1);

  MeshConversionLibrary::CopyMeshComponentParameters Copy;  // no source: nothing changes
  Copy.InComponent = C;
  Call(u"CopyMeshComponentToSectionedMesh", Copy);
  EXPECT_EQ(C->GetNumSections(), 1);
}

}  // namespace
