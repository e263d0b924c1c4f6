// Members bound as external functions of an assembled script and run by
// the interpreter over 1,000 instances (several batches) give what the same
// members give when called directly over one batch: three members placed
// by hand, and six functions bound by name through the provider's binder
// as a script context binds its call sites.
#include <gtest/gtest.h>

#include <span>
#include <string>

#include "effects/providers/mesh_sampling/mesh_function_catalog.h"
#include "effects/providers/mesh_sampling/selection_sampling.h"
#include "effects/providers/mesh_sampling/skeletal_sampling.h"
#include "effects/providers/mesh_sampling/tests/mesh_sampling_test_support.h"
#include "effects/providers/mesh_sampling/triangle_sampling.h"
#include "effects/providers/mesh_sampling/vertex_sampling.h"
#include "host/tests/vm_test_support.h"

namespace {

constexpr MeshSamplingFunction Triangle =
    &GetTriangleData<MeshSpace::World, MeshForm::Interpolated, MeshVertexSource::Skinned, MeshUvPrecision::Half>;
constexpr MeshSamplingFunction Vertex = &GetVertexData<MeshSpace::Local, MeshVertexSource::Cached>;
constexpr MeshSamplingFunction Skeletal =
    &GetSkeletalTransform<MeshSpace::World, MeshForm::Current, MeshBoneSource::Animated>;

// Builds an operand list for the script text: Registers(10, 3) gives "r10, r11, r12".
std::string Registers(int First, int Count) {
  std::string Text;
  for (int k = 0; k < Count; ++k) Text += (k ? ", r" : "r") + std::to_string(First + k);
  return Text;
}

// Runs Script over N instances of one effect instance's data, its outputs
// into Out.
void RunOverInstance(const VmAssembledScript& Script, std::span<const VmBoundFunction> Functions,
                     MeshInstanceData& Instance, TestRows& Out, int32_t N) {
  VmDataSetRecord Records[1];
  BindRecord(Records[0], nullptr, &Out);
  void* UserData[1] = {&Instance};
  TestRun Run;
  Run.Records = Records;
  Run.Functions = Functions;
  Run.UserData = UserData;
  VmByteCodeError Error;
  // A fatal assertion leaves only this helper, so the calling test still goes on to its
  // comparisons after a failed run.
  ASSERT_TRUE(RunScript(Script, Run, N, &Error)) << Error.Text;
}

TEST(MeshSamplingScript, InterpreterRunMatchesDirectCalls) {
  constexpr int32_t N = 1000;
  SampleMesh Sample(false);
  const MeshProvider Provider;
  VmBoundFunction Functions[3];
  const MeshSamplingFunction Members[3] = {Triangle, Vertex, Skeletal};
  for (int f = 0; f < 3; ++f) {
    // Each lambda copies its member but holds Provider by reference, so Provider has to outlive
    // Functions.
    Functions[f] = VmBoundFunction::CreateLambda([&Provider, Member = Members[f]](VmContext& Context) {
      Member(Provider, Context);
    });
  }
  // r1 = instance & 7 (triangles and vertices past the level, bones past the
  // sockets included), r3 = the factor.
  std::string Text = R"(
    index r0
    and r1, r0, 7
    i2f r2, r0
    mul r3, r2, 0.001
    call Triangle(0, r1, 0.2, 0.3, 0.5, r3) -> ()" + Registers(10, 15) + R"()
    call Vertex(0, r1) -> ()" + Registers(30, 15) + R"()
    call Skeletal(0, r1) -> ()" + Registers(50, 10) + R"()
    outputindex r5, 0, 1
  )";
  // These must match the register ranges in the script text above. The outputs are laid end to
  // end: the triangle fills components 0 to 14, the vertex 15 to 29 and the bone transform 30 to
  // 39.
  const int FirstOf[3] = {10, 30, 50}, CountOf[3] = {15, 15, 10};
  int Component = 0;
  for (int f = 0; f < 3; ++f)
    for (int k = 0; k < CountOf[f]; ++k)
      Text += "output 0, " + std::to_string(Component++) + ", r5, r" + std::to_string(FirstOf[f] + k) + "\n";
  const VmAssembledScript Script = AssembleOrFail(Text);
  // 40 components are 15 + 15 + 10, the sum of CountOf.
  TestRows Out(40, N);
  RunOverInstance(Script, Functions, Sample.Instance, Out, N);

  std::vector<int32_t> Index;
  std::vector<float> Factor;
  for (int32_t i = 0; i < N; ++i) {
    // Index and factor repeat the script's own arithmetic. The factor is multiplied in single
    // precision, since results are compared bit for bit and a rounding difference in the input
    // could show in the outputs.
    Index.push_back(i & 7);
    Factor.push_back(float(i) * 0.001f);
  }
  MemberHarness T(N), V(N), S(N);
  // Inputs are added in the order of the script's call operands: index, three weights, then the
  // factor.
  T.Ints(Index).Float(0.2f).Float(0.3f).Float(0.5f).Floats(Factor).Outputs(15);
  T.Run(Triangle, &Sample.Instance);
  V.Ints(Index).Outputs(15);
  V.Run(Vertex, &Sample.Instance);
  S.Ints(Index).Outputs(10);
  S.Run(Skeletal, &Sample.Instance);
  const MemberHarness* Direct[3] = {&T, &V, &S};
  Component = 0;
  for (int f = 0; f < 3; ++f) {
    for (int k = 0; k < CountOf[f]; ++k, ++Component) {
      for (int32_t i = 0; i < N; ++i) {
        // Lanes is stored component by component, so component 16 of instance 3 is at 16 * 1000 +
        // 3 = 16003. Comparing bits also tells apart values that compare equal as floats, such as
        // 0 and -0, and lets equal NaNs match.
        ASSERT_EQ(Out.Lanes[size_t(Component) * N + size_t(i)], Direct[f]->OutBits(k, i))
            << "function " << f << " output " << k << " instance " << i;
      }
    }
  }
}

TEST(MeshSamplingScript, SixFunctionsBoundByNameRunThroughTheInterpreter) {
  constexpr int32_t N = 1000;
  SampleMesh Sample(false);
  // Region triangles are given as positions in the index buffer, so 0 and 9 mean triangles 0 and
  // 3. The vertices are deliberately out of order: the last entry is 3, not the largest, and a
  // check below depends on that.
  const int32_t Triangles[] = {0, 9}, Vertices[] = {4, 2, 3};
  ASSERT_EQ(Sample.Mesh.AddRegion({InternedName(u"Part"), 0, false}, Triangles, Vertices), MeshDataFault::None);
  Sample.Instance.RegionIndices = {0};
  // Both table entries count as filtered, so filtered position 0 is bone 2 and position 1 is bone
  // 0.
  Sample.Instance.BoneTable = {2, 0};
  Sample.Instance.FilteredBoneCount = 2;
  auto* Provider = ConstructObject<SkeletalMeshProvider>(GetDefaultObjectOwner());
  // The expected list below pairs this mode with the Cached triangle member; a change here needs
  // the matching change there.
  Provider->SkinningMode = 2;
  Provider->FilteredSockets = {InternedName(u"Tip")};
  // r1 = instance & 7 - 2: negative, inside and past every set.
  const std::string Text = R"(
    index r0
    and r1, r0, 7
    subi r1, r1, 2
    call GetTriangleDataLocal(0, r1, 0.2, 0.3, 0.5) -> ()" + Registers(10, 15) + R"()
    call GetFilteredTriangle(0, r1) -> ()" + Registers(30, 4) + R"()
    call GetFilteredVertex(0, r1) -> (r34)
    call IsValidVertex(0, r1) -> (r35)
    call GetVertexCount(0) -> (r36)
    call GetFilteredBoneOrSocket(0, r1) -> (r37)
    outputindex r5, 0, 1
  )";
  std::string Outputs;
  // The second group packs the five smaller calls into r30 to r37: four triangle values, then the
  // vertex, the validity flag, the vertex count and the bone. They become components 15 to 22.
  const int FirstOf[2] = {10, 30}, Counts[2] = {15, 8};
  int Component = 0;
  for (int g = 0; g < 2; ++g)
    for (int k = 0; k < Counts[g]; ++k)
      Outputs += "output 0, " + std::to_string(Component++) + ", r5, r" + std::to_string(FirstOf[g] + k) + "\n";
  const VmAssembledScript Script = AssembleOrFail(Text + Outputs);
  // The calls are taken in script order, so call f, Functions[f] and Members[f] all have to
  // describe the same function.
  ASSERT_EQ(Script.Calls.GetCount(), 6);
  VmBoundFunction Functions[6];
  for (int32_t f = 0; f < 6; ++f) {
    Provider->BindExternalFunction(Script.Calls[f], &Sample.Instance, Functions[f]);
    ASSERT_TRUE(Functions[f].IsBound()) << f;
  }
  TestRows Out(23, N);
  RunOverInstance(Script, Functions, Sample.Instance, Out, N);

  // The members the binder should have chosen, called directly.
  struct Direct {
    MeshSamplingFunction Member;
    int Inputs;  // 0: none, 1: the index, 4: index and three weights
    int Outputs;
  };
  // Component runs on from one entry to the next, so both the order and the output counts have to
  // follow the script.
  const Direct Members[6] = {
      {&GetTriangleData<MeshSpace::Local, MeshForm::Current, MeshVertexSource::Cached, MeshUvPrecision::Half>, 4, 15},
      {&GetFilteredTriangle<MeshRegionMode::Single, false>, 1, 4},
      {&GetFilteredVertex<MeshRegionMode::Single>, 1, 1},
      {&IsValidVertex, 1, 1},
      {&GetVertexCount, 0, 1},
      {&GetFilteredBoneOrSocket, 1, 1},
  };
  std::vector<int32_t> Index;
  // The precedence matches the script: mask first, then subtract, which gives -2 to 5.
  for (int32_t i = 0; i < N; ++i) Index.push_back((i & 7) - 2);
  Component = 0;
  for (const Direct& D : Members) {
    MemberHarness H(N);
    if (D.Inputs >= 1) H.Ints(Index);
    if (D.Inputs == 4) H.Float(0.2f).Float(0.3f).Float(0.5f);
    H.Outputs(D.Outputs);
    // The direct call gets the same provider as the bound call sites, so its socket list and
    // skinning mode apply to both sides.
    H.Run(D.Member, &Sample.Instance, *Provider);
    for (int k = 0; k < D.Outputs; ++k, ++Component) {
      for (int32_t i = 0; i < N; ++i) {
        ASSERT_EQ(Out.Lanes[size_t(Component) * N + size_t(i)], H.OutBits(k, i))
            << "function " << (&D - Members) << " output " << k << " instance " << i;
      }
    }
  }
  // Spot checks of the bound results against the rules.
  EXPECT_EQ(int32_t(Out.Lanes[size_t(15) * N + 0]), 0) << "index -2 is clamped to the region's first triangle";
  // Component 19 is the vertex, after 15 triangle values and 4 coordinate values; instance 7 has
  // index 7 - 2 = 5. The region holds {4, 2, 3}, so clamping to its last entry gives 3.
  EXPECT_EQ(int32_t(Out.Lanes[size_t(19) * N + 7]), 3) << "index 5 is clamped to the region's last vertex";
  EXPECT_EQ(int32_t(Out.Lanes[size_t(21) * N + 0]), 5) << "the vertex count";
  EXPECT_EQ(int32_t(Out.Lanes[size_t(22) * N + 2]), 2) << "index 0 is the first filtered bone";
  EXPECT_EQ(int32_t(Out.Lanes[size_t(22) * N + 0]), 2) << "a negative index is taken as 0";
}

}  // namespace
