/*
 * Builds a small quad from vertex and index buffers and checks which descriptions are accepted,
 * how descriptions hold their buffers, when the feature is enabled and how per-primitive shader
 * data is filled. Describe puts the buffers and their layout into the geometry's Description, and
 * InitResource then builds from it, so the description must be complete before that call. A
 * description that does not fit its buffers leaves the geometry invalid with no triangles at all.
 */
#include "host/render/gpu_geometry.h"

#include <gtest/gtest.h>

#include "core/math/matrix_math.h"
#include "host/render/primitive_shader_data.h"
#include "host/render/render_device.h"
#include "host/testing/platform_features_override.h"

namespace {

// The device is obtained on each call, so the tests need no set-up of their own. Index buffers get
// a stride of 4 bytes to match the 32-bit indices.
SharedResourceHandle Buffer(const void* Data, uint32_t Bytes, bool Index) {
  GpuResourceCreateInfo Info;
  Info.InitialData = Data;
  GpuDevice& Device = InitializeGpuDevice();
  return Index ? Device.CreateIndexBuffer(4, Bytes, GpuBufferUsage::Static, Info)
               : Device.CreateVertexBuffer(Bytes, GpuBufferUsage::Static, Info);
}

// Four positions, two triangles, over one segment of the whole range.
struct QuadGeometry {
  // The last position alone has z = -1, and the largest y is 3; the bounds checks look for these
  // two values.
  const float Positions[12] = {0, 0, 0, 2, 0, 0, 2, 3, 0, 0, 3, -1};
  uint32_t Indices[6] = {0, 1, 2, 0, 2, 3};
  GpuGeometry Geometry;
  // Copies the arrays into buffers, so changes to Indices count only before this call. The stride
  // of 12 bytes is three floats, and the single segment covers both triangles.
  void Describe() {
    RenderMeshSection& D = Geometry.Description;
    D.IndexBuffer = Buffer(Indices, sizeof(Indices), true);
    D.TriangleCount = 2;
    RenderMeshSegment& S = D.Segments[D.Segments.AddDefaulted()];
    S.VertexBuffer = Buffer(Positions, sizeof(Positions), false);
    S.VertexFormat = GpuGeometryVertexFloat3;
    S.VertexStride = 12;
    S.TriangleCount = 2;
  }
};

TEST(GpuGeometry, BuildsTheDescribedTrianglesAndRefusesRangesPastItsBuffers) {
  {
    QuadGeometry Q;
    Q.Describe();
    Q.Geometry.InitResource();
    ASSERT_TRUE(Q.Geometry.IsValid());
    EXPECT_EQ(Q.Geometry.GetBuiltTriangleCount(), 2);
    EXPECT_EQ(Q.Geometry.GetBounds().Min.z, -1.0f);
    EXPECT_EQ(Q.Geometry.GetBounds().Max.y, 3.0f);
    // Releasing drops the built state, so validity follows the resource and not the description,
    // which is still filled in.
    Q.Geometry.ReleaseResource();
    EXPECT_FALSE(Q.Geometry.IsValid());
  }
  // Each case breaks one thing of a buildable description; the index
  // case edits the indices before the buffers copy them.
  struct Case {
    const char* Name;
    bool BeforeBuffers;
    void (*Break)(QuadGeometry&);
  };
  // Index 4 is one past the four positions. Three triangles need nine indices where six exist. A
  // segment of two triangles starting at triangle 1 ends at 3, past the section's two. A stride of
  // 8 is shorter than a 12-byte position. An offset of 12 skips one position and leaves three, so
  // index 3 points past them.
  const Case Cases[] = {
      {"index past the positions", true, [](QuadGeometry& Q) { Q.Indices[4] = 4; }},
      {"more triangles than indices", false, [](QuadGeometry& Q) { Q.Geometry.Description.TriangleCount = 3; }},
      {"segment beyond the section", false,
       [](QuadGeometry& Q) { Q.Geometry.Description.Segments[0].FirstTriangle = 1; }},
      {"stride under a position", false, [](QuadGeometry& Q) { Q.Geometry.Description.Segments[0].VertexStride = 8; }},
      {"other vertex format", false, [](QuadGeometry& Q) { Q.Geometry.Description.Segments[0].VertexFormat = 2; }},
      {"no index buffer", false, [](QuadGeometry& Q) { Q.Geometry.Description.IndexBuffer.Release(); }},
      {"offset past the positions", false,
       [](QuadGeometry& Q) { Q.Geometry.Description.Segments[0].VertexOffset = 12; }},
  };
  for (const Case& C : Cases) {
    // A fresh quad for each case keeps one broken field from hiding another.
    QuadGeometry Q;
    if (C.BeforeBuffers) C.Break(Q);
    Q.Describe();
    if (!C.BeforeBuffers) C.Break(Q);
    Q.Geometry.InitResource();
    EXPECT_FALSE(Q.Geometry.IsValid()) << C.Name;
    EXPECT_EQ(Q.Geometry.GetBuiltTriangleCount(), 0) << C.Name;
  }
}

TEST(GpuGeometry, CopyingADescriptionHoldsItsOwnReferences) {
  QuadGeometry Q;
  Q.Describe();
  SharedResource* Positions = Q.Geometry.Description.Segments[0].VertexBuffer.Get();
  // Counts are compared with this starting value, because the number of holders before the copy is
  // not what is under test.
  const int32_t Before = Positions->GetReferenceCount();
  {
    RenderMeshSection Copy;
    Copy = Q.Geometry.Description;
    EXPECT_EQ(Positions->GetReferenceCount(), Before + 1);
    EXPECT_EQ(Copy.Segments[0].VertexStride, 12);
    const RenderMeshSection& Alias = Copy;
    // An assignment that released its own buffers before taking the new ones would lose the copy's
    // reference here.
    Copy = Alias;  // assigning to itself keeps the references
    EXPECT_EQ(Positions->GetReferenceCount(), Before + 1);
    Copy.Reset();
    EXPECT_EQ(Positions->GetReferenceCount(), Before);
    EXPECT_TRUE(Copy.Segments.IsEmpty());
    // Reset drops the buffers and segments but leaves this flag at 1, not at zero.
    EXPECT_EQ(Copy.StaticGeometry, 1);
    EXPECT_FALSE(Copy.IndexBuffer);
  }
  EXPECT_EQ(Positions->GetReferenceCount(), Before);
}

TEST(GpuGeometry, EnabledOnlyWithTheByteAndASupportedPlatformWithTheBit) {
  ScopedPlatformFeatures Features;
  // The byte is global, so it is saved here and written back at the end. The checks between are
  // EXPECTs, which do not leave the test early and skip the restore.
  const uint8_t Saved = GpuGeometryEnableByte;
  GpuGeometryEnableByte = 0;
  EXPECT_FALSE(IsGpuGeometryEnabled(PlatformCodeStandIn));
  GpuGeometryEnableByte = 1;
  EXPECT_TRUE(IsGpuGeometryEnabled(PlatformCodeStandIn));
  // These two codes lie just outside the valid range on either side and must be refused before any
  // table lookup.
  EXPECT_FALSE(IsGpuGeometryEnabled(-1));
  EXPECT_FALSE(IsGpuGeometryEnabled(PlatformCodeCount));
  Features.SetEntry(7, 0x1234, 5, 0);  // supported, no bit
  EXPECT_FALSE(IsGpuGeometryEnabled(7));
  Features.SetEntry(7, 0x1234, 0, PlatformCapabilityGpuGeometry);  // the bit, but level 0
  EXPECT_FALSE(IsGpuGeometryEnabled(7));
  Features.SetEntry(7, 0x1234, 4, PlatformCapabilityGpuGeometry);
  EXPECT_TRUE(IsGpuGeometryEnabled(7));
  GpuGeometryEnableByte = Saved;
}

TEST(PrimitiveShaderData, FillsBothTransformsTheBoundsAndTheMirrorSign) {
  // Positions are row vectors with the translation in the last row. The origin (1, 0, 0) goes to x
  // = 1 * 2 + 10 = 12 and z = 30. Extents use absolute scales, so z stays 3 despite the -1, and
  // the radius takes the largest scale: 4 * 2 = 8. The determinant is -2, hence the sign -1.
  Matrix44 M{{{2, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, -1, 0}, {10, 20, 30, 1}}};
  BoxSphereBounds Local;
  Local.Origin = {1, 0, 0};
  Local.BoxExtent = {1, 2, 3};
  Local.SphereRadius = 4;
  PrimitiveShaderData Data;
  Data.Fill(M, Local);
  EXPECT_EQ(Data.DeterminantSign, -1.0f);
  EXPECT_EQ(Data.WorldBoundsOrigin.x, 12.0f);
  EXPECT_EQ(Data.WorldBoundsOrigin.z, 30.0f);
  EXPECT_EQ(Data.WorldBoundsExtent.x, 2.0f);
  EXPECT_EQ(Data.WorldBoundsExtent.z, 3.0f);
  EXPECT_EQ(Data.WorldBoundsRadius, 8.0f);
  EXPECT_EQ(Data.LocalBoundsMin.y, -2.0f);
  EXPECT_EQ(Data.LocalBoundsMax.x, 2.0f);
  for (int R = 0; R < 4; ++R)
    for (int C = 0; C < 4; ++C) {
      float Sum = 0;
      // Multiplying the matrix by its stored inverse must give the identity; the tolerance allows
      // for float rounding.
      for (int K = 0; K < 4; ++K) Sum += M.M[R][K] * Data.WorldToLocal.M[K][C];
      EXPECT_NEAR(Sum, R == C ? 1.0f : 0.0f, 1e-5f) << R << "," << C;
    }
  // Filling the same object again must replace the mirrored sign from the first call.
  Data.Fill(Matrix44{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}}, Local);
  EXPECT_EQ(Data.DeterminantSign, 1.0f);
}

}  // namespace
