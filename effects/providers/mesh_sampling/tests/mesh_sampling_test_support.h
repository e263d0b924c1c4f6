#pragma once
// Shared by the mesh sampling tests: a small skinned mesh with everything a
// member reads (two bone-matrix sets, two bone-transform buffers, cached
// positions and frames, sockets, two instance matrices), and a harness that
// runs one member over a batch through a hand-built VmContext, with every
// input a register or a constant and every output a register that starts
// out holding a sentinel.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "core/math/matrix_math.h"
#include "core/math/quaternion_math.h"
#include "core/math/transform_math.h"
#include "effects/providers/mesh_sampling/mesh_frame.h"
#include "host/objects/objects.h"
#include "host/world/sampled_mesh.h"
#include "host/testing/vm_call_harness.h"

inline constexpr uint32_t OutputSentinel = 0x7fc0dead;

// One area-weighted level of five vertices in two sections: triangle 0
// (vertices 0-2) in section 0, triangle 1 (vertices 3, 4, 0) in section 1;
// SectionAreas, when given, one per section.
inline void AddTwoSectionLevel(SampledMesh& Mesh, std::span<const float> SectionAreas = {}) {
  const int32_t Indices[] = {0, 1, 2, 3, 4, 0};
  const Vector3 Positions[] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {2, 2, 0}, {3, 0, 0}};
  MeshRenderSection Sections[2];
  Sections[0].FirstIndex = 0;
  Sections[0].TriangleCount = 1;
  Sections[1].FirstIndex = 3;
  Sections[1].TriangleCount = 1;
  MeshLodDescription Lod;
  Lod.Indices = Indices;
  Lod.Positions = Positions;
  Lod.Sections = Sections;
  Lod.SectionAreas = SectionAreas;
  MeshLodInfo Info;
  Info.AreaWeightedSampling = true;
  EXPECT_EQ(Mesh.AddLod(Lod, Info), MeshDataFault::None);
}

inline Matrix44 TranslationMatrix(float X, float Y, float Z) {
  Matrix44 M = DefaultMatrix;
  M.M[3][0] = X;
  M.M[3][1] = Y;
  M.M[3][2] = Z;
  return M;
}

// Rotation about Z by Degrees, scaled by Scale, then moved by (X, Y, Z).
inline Matrix44 PlacementMatrix(float Degrees, float Scale, float X, float Y, float Z) {
  const float R = Degrees * 3.14159265f / 180.0f;
  Matrix44 M = DefaultMatrix;
  M.M[0][0] = std::cos(R) * Scale;
  M.M[0][1] = std::sin(R) * Scale;
  M.M[1][0] = -std::sin(R) * Scale;
  M.M[1][1] = std::cos(R) * Scale;
  M.M[2][2] = Scale;
  M.M[3][0] = X;
  M.M[3][1] = Y;
  M.M[3][2] = Z;
  return M;
}

// A transform turned by Degrees about axis Axis (0 x, 1 y, 2 z) and moved
// to (X, Y, Z).
inline Transform BoneAt(float Degrees, float X, float Y, float Z, int Axis = 2) {
  Transform T = IdentityTransform;
  const float Half = Degrees * 3.14159265f / 360.0f;
  T.Rotation = {0.0f, 0.0f, 0.0f, std::cos(Half)};
  (&T.Rotation.x)[Axis] = std::sin(Half);
  T.Translation = {X, Y, Z, 0.0f};
  return T;
}

// Five vertices, four triangles: 0 the unit triangle (texture coordinates
// equal to its positions), 1 three equal corners, 2 collinear texture
// coordinates, 3 an ordinary one. Channel 1 of the texture coordinates
// holds (10 + v, 20 + v). Vertex 3's tangent frame is not unit length.
struct SampleMesh {
  SampleMesh(bool FullPrecisionUvs = true, bool WithTangentFrames = true) {
    const int32_t Indices[] = {0, 1, 2, 0, 0, 0, 1, 2, 3, 3, 1, 4};
    const Vector3 Positions[] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {2, 2, 1}, {-1, 0.5f, 2}};
    const float Uvs[] = {0, 0, 10, 20, 1, 0, 11, 21, 0, 1, 12, 22, 0.5f, 0.5f, 13, 23, 0.25f, 2, 14, 24};
    const Vector3 Frames[] = {{1, 0, 0}, {0, 0, 1}, {1, 0, 0}, {0, 0, 1}, {0, 1, 0}, {0, 0, 1},
                              {2, 0, 0}, {0, 0, 3}, {0.6f, 0.8f, 0}, {0, 0, 1}};
    MeshVertexInfluence Influences[5];
    Influences[0].Weights[0] = 1.0f;
    Influences[1].Bones[1] = 1;
    Influences[1].Weights[0] = 0.5f;
    Influences[1].Weights[1] = 0.5f;
    Influences[2].Bones[0] = 1;
    Influences[2].Weights[0] = 1.0f;
    Influences[3].Bones[1] = 1;
    Influences[3].Weights[0] = 0.25f;  // weights summing to 0.75
    Influences[3].Weights[1] = 0.5f;
    Influences[4].Bones[0] = 1;
    Influences[4].Weights[0] = 1.0f;
    UvBytes = PackMeshTextureCoordinates(Uvs, FullPrecisionUvs);
    MeshLodDescription Lod;
    Lod.Indices = Indices;
    Lod.Positions = Positions;
    if (WithTangentFrames) Lod.TangentFrames = Frames;
    Lod.Influences = Influences;
    Lod.TextureCoordinates = {UvBytes.GetData(), size_t(UvBytes.GetCount())};
    Lod.TextureCoordinateChannels = 2;
    Lod.FullPrecisionUvs = FullPrecisionUvs;
    EXPECT_EQ(Mesh.AddLod(Lod), MeshDataFault::None);
    const Matrix44 Reference[] = {TranslationMatrix(0, 0, 1), PlacementMatrix(90, 1, 1, 2, 3)};
    Mesh.SetReferenceBones(Reference);
    const Transform Extra[] = {BoneAt(45, 5, 6, 7, 0)};
    Mesh.SetExtraBones(Extra);

    Pose = std::make_unique<MeshPoseState>(Mesh);
    Pose->BufferIndex = 1;  // the current frame is buffer 1: swapped buffers show
    Pose->BoneMatrices[1] = {TranslationMatrix(1, 0, 0), PlacementMatrix(90, 1, 0, 2, 0)};
    Pose->BoneMatrices[0] = {DefaultMatrix, TranslationMatrix(0, 0, 1)};
    Pose->BoneTransforms[1] = {BoneAt(30, 1, 2, 3), BoneAt(60, -1, 0, 2, 0), BoneAt(10, 0, 0, 9, 1)};
    Pose->BoneTransforms[0] = {BoneAt(20, 1, 1, 3), BoneAt(40, -2, 0, 2, 0), BoneAt(0, 0, 1, 9)};
    const Vector3 Cached1[] = {{0, 0, 1}, {1, 0, 1}, {0, 1, 1}, {2, 2, 2}, {-1, 1, 2}};
    const Vector3 Cached0[] = {{0, 0, 0.5f}, {1, 0.5f, 1}, {0, 1, 0}, {2, 1, 2}, {-1, 0, 2}};
    const Vector3 CachedFrames[] = {{0, 1, 0}, {0, 0, 1}, {1, 1, 0}, {0, 0, 2}, {1, 0, 0}, {0, 1, 0},
                                    {0, 0, 1}, {0, 0, 1}, {1, 0, 0}, {0, 0, 1}};
    EXPECT_EQ(Pose->SetCachedPositions(0, 1, Cached1), MeshDataFault::None);
    EXPECT_EQ(Pose->SetCachedPositions(0, 0, Cached0), MeshDataFault::None);
    EXPECT_EQ(Pose->SetCachedTangentFrames(0, CachedFrames), MeshDataFault::None);

    Component = ConstructObject<SampledMeshComponent>(GetDefaultObjectOwner());
    Component->SetMesh(&Mesh);

    Instance.MeshComponentRef.Set(Component);
    Instance.Mesh = &Mesh;
    Instance.LodIndex = 0;
    Instance.PoseState = Pose.get();
    Instance.CurrentMatrix = PlacementMatrix(30, 2, 10, -4, 1);
    Instance.PreviousMatrix = PlacementMatrix(20, 2, 9, -4, 0.5f);
    Instance.DeltaTime = 0.5f;
    Instance.LodDataReadable = 1;
    Instance.SocketCount = 2;
    Instance.SocketIndexBase = Mesh.GetTotalBoneCount();
    Instance.SocketBufferIndex = 1;
    Instance.SocketTransforms[1] = {BoneAt(15, 4, 4, 4, 1), BoneAt(-30, 0, 3, 0)};
    Instance.SocketTransforms[0] = {BoneAt(5, 4, 3, 4, 1), BoneAt(-20, 0, 2, 0)};
  }
  ~SampleMesh() {
    Component->SetMesh(nullptr);
    Component->MarkForDisposal();
  }

  DynArray<uint8_t> UvBytes;
  SampledMesh Mesh;
  std::unique_ptr<MeshPoseState> Pose;
  SampledMeshComponent* Component = nullptr;
  MeshInstanceData Instance;
};

// One member run over Instances instances, with the instance's data as the
// handle in slot 0 (through the shared harness of host/testing).
class MemberHarness {
 public:
  explicit MemberHarness(int32_t Instances) : Call(Instances, OutputSentinel) {}

  // Inputs in operand order after the instance handle.
  MemberHarness& Constant(uint32_t Bits) {
    Call.ConstantBits(Bits);
    return *this;
  }
  MemberHarness& Int(int32_t Value) { return Constant(uint32_t(Value)); }
  MemberHarness& Float(float Value) { return Constant(std::bit_cast<uint32_t>(Value)); }
  MemberHarness& Ints(const std::vector<int32_t>& Lanes) {
    Call.Ints(Lanes);
    return *this;
  }
  MemberHarness& Floats(const std::vector<float>& Lanes) {
    Call.Floats(Lanes);
    return *this;
  }
  // Outputs: Count of them, bit k of WantedMask set when output k is wanted.
  MemberHarness& Outputs(int32_t Count, uint32_t WantedMask = ~0u) {
    Call.Outputs(Count, WantedMask);
    return *this;
  }

  void Run(MeshSamplingFunction Member, const MeshInstanceData* Instance, const MeshProvider& Provider = {}) {
    Call.RandomState = 0;
    Call.Handle(0, {const_cast<MeshInstanceData*>(Instance)});
    Call.Run([&](VmContext& Context) { Member(Provider, Context); });
    Consumed = Call.Consumed;
  }

  uint32_t OutBits(int32_t Output, int32_t Instance) const { return Call.OutBits(Output, Instance); }
  float OutFloat(int32_t Output, int32_t Instance) const { return Call.Out(Output, Instance); }
  int32_t OutInt(int32_t Output, int32_t Instance) const { return Call.OutInt(Output, Instance); }
  Vector3 OutVector(int32_t FirstSlot, int32_t Instance) const {
    return {OutFloat(FirstSlot, Instance), OutFloat(FirstSlot + 1, Instance), OutFloat(FirstSlot + 2, Instance)};
  }
  // Codes the member consumed: the handle, the inputs and the outputs.
  ptrdiff_t ExpectedCodes() const { return Call.ExpectedCodes(); }

  ptrdiff_t Consumed = 0;

 private:
  VmCallHarness Call;
};

// Component-wise within 4 units in the last place (exact where the two
// computations agree to the bit, as they are written to).
#define EXPECT_VECTOR_EQ(Actual, Expected, What)   \
  do {                                             \
    const Vector3 A_ = (Actual), E_ = (Expected);  \
    EXPECT_FLOAT_EQ(A_.x, E_.x) << What << " x";   \
    EXPECT_FLOAT_EQ(A_.y, E_.y) << What << " y";   \
    EXPECT_FLOAT_EQ(A_.z, E_.z) << What << " z";   \
  } while (0)
