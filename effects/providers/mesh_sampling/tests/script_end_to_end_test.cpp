// Three members bound as external functions of an assembled script and run
// by the interpreter over 1,000 instances (several batches) give what the
// same members give when called directly over one batch.
#include <gtest/gtest.h>

#include <string>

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

std::string Registers(int First, int Count) {
  std::string Text;
  for (int k = 0; k < Count; ++k) Text += (k ? ", r" : "r") + std::to_string(First + k);
  return Text;
}

TEST(MeshSamplingScript, InterpreterRunMatchesDirectCalls) {
  constexpr int32_t N = 1000;
  SampleMesh Sample(false);
  const MeshProvider Provider;
  VmBoundFunction Functions[3];
  const MeshSamplingFunction Members[3] = {Triangle, Vertex, Skeletal};
  for (int f = 0; f < 3; ++f) {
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
  const int FirstOf[3] = {10, 30, 50}, CountOf[3] = {15, 15, 10};
  int Component = 0;
  for (int f = 0; f < 3; ++f)
    for (int k = 0; k < CountOf[f]; ++k)
      Text += "output 0, " + std::to_string(Component++) + ", r5, r" + std::to_string(FirstOf[f] + k) + "\n";
  const VmAssembledScript Script = AssembleOrFail(Text);
  TestRows Out(40, N);
  VmDataSetRecord Records[1];
  BindRecord(Records[0], nullptr, &Out);
  void* UserData[1] = {&Sample.Instance};
  TestRun Run;
  Run.Records = Records;
  Run.Functions = Functions;
  Run.UserData = UserData;
  VmByteCodeError Error;
  ASSERT_TRUE(RunScript(Script, Run, N, &Error)) << Error.Text;

  std::vector<int32_t> Index;
  std::vector<float> Factor;
  for (int32_t i = 0; i < N; ++i) {
    Index.push_back(i & 7);
    Factor.push_back(float(i) * 0.001f);
  }
  MemberHarness T(N), V(N), S(N);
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
        ASSERT_EQ(Out.Lanes[size_t(Component) * N + size_t(i)], Direct[f]->OutBits(k, i))
            << "function " << f << " output " << k << " instance " << i;
      }
    }
  }
}

}  // namespace
