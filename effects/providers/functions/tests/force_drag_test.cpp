// The force provider: the binder's names and variant choice, the eight
// integration bodies against scalar models, discarded outputs, and the
// quaternion, loop-state and spawn bodies.
#include <gtest/gtest.h>
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "effects/providers/functions/force_drag_provider.h"
#include "effects/providers/functions/tests/provider_test_support.h"
#include "effects/render/effects_runtime_declarations.h"
#include "host/testing/counting_allocator.h"

namespace {

// ---------------------------------------------------------------------------
// Variant choice.

struct VariantCase {
  const char* Name;
  // One byte per input in call order: delta time, force x, y, z, drag, mass, position x, y, z,
  // velocity x, y, z. A nonzero byte marks that input as constant.
  std::vector<uint8_t> Flags;
  ForceDragVariant Expected;
};

TEST(ForceDragBinder, ChoosesTheVariantFromTheConstantFlags) {
  const std::vector<uint8_t> P(6, 0);  // positions and velocities per instance
  // Spreads one force byte over its three components and fixes delta time as constant. Flags(0, 1,
  // 1) gives {1, 0, 0, 0, 1, 1} and six zeros.
  auto Flags = [&](uint8_t Force, uint8_t Drag, uint8_t Mass) {
    std::vector<uint8_t> F = {1, Force, Force, Force, Drag, Mass};
    F.insert(F.end(), P.begin(), P.end());
    return F;
  };
  const VariantCase Cases[] = {
      {"all constant", Flags(1, 1, 1), ForceDragVariant::UUU},
      {"mass per instance", Flags(1, 1, 0), ForceDragVariant::UUI},
      {"drag per instance", Flags(1, 0, 1), ForceDragVariant::UIU},
      {"drag and mass per instance", Flags(1, 0, 0), ForceDragVariant::UII},
      {"force per instance", Flags(0, 1, 1), ForceDragVariant::IUU},
      {"force and mass per instance", Flags(0, 1, 0), ForceDragVariant::IUI},
      {"force and drag per instance", Flags(0, 0, 1), ForceDragVariant::IIU},
      {"nothing constant", Flags(0, 0, 0), ForceDragVariant::Scalar},
      {"force constant in x and y only", {1, 1, 1, 0, 1, 1, 0, 0, 0, 0, 0, 0}, ForceDragVariant::IUU},
      {"delta time per instance does not matter", {0, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0}, ForceDragVariant::UUU},
      {"a constant position stream takes the one-lane body", {1, 1, 1, 1, 1, 1, 0, 0, 1, 0, 0, 0},
       ForceDragVariant::Scalar},
      {"a constant velocity stream takes the one-lane body", {1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 1},
       ForceDragVariant::Scalar},
      {"missing flags count as per instance", {1, 1, 1, 1}, ForceDragVariant::UII},
  };
  for (const VariantCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // The count goes along with the pointer because one row is shorter than twelve flags, and the
    // choice must not read past its end.
    EXPECT_EQ(ChooseForceDragVariant(Case.Flags.data(), int32_t(Case.Flags.size())), Case.Expected);
  }
}

// Puts the flags into the request in call order, since the binder matches them to inputs by
// position. An empty list is allowed and says nothing about the inputs.
VmFunctionBindingRequest Request(const InternedName& Name, std::vector<uint8_t> Flags) {
  VmFunctionBindingRequest R;
  R.Name = Name;
  for (uint8_t Flag : Flags) R.ConstantInputs.Add(Flag);
  return R;
}

TEST(ForceDragBinder, BindsTheSevenNamesAndRefusesOthers) {
  auto* Provider = Make<ForceDragProvider>();
  for (int32_t k = 0; k < ForceDragFunctionCount; ++k) {
    SCOPED_TRACE(k);
    VmBoundFunction Out;
    // Twelve zero flags are enough for every name: six of the functions are expected to bind
    // whatever the flags, and the integration gets its one-lane body.
    EXPECT_TRUE(Provider->BindFunction(Request(ForceDragFunctionNames[k], std::vector<uint8_t>(12, 0)), Out));
    EXPECT_TRUE(Out.IsBound());
    EXPECT_TRUE(Out.IsBoundToObject(Provider));
  }
  // The out binding starts out bound, so that a refusal which cleared or replaced it would show up
  // as a changed handle.
  VmBoundFunction Kept = VmBoundFunction::CreateFunction(&DoNothingVm);
  const uint64_t Handle = Kept.GetHandle();
  EXPECT_FALSE(Provider->BindFunction(Request(InternedName(u"IntegrateForceDragLater"), {}), Kept));
  EXPECT_EQ(Kept.GetHandle(), Handle);
}

TEST(ForceDragBinder, AFailedAllocationAnswersFalseWithAnEmptyBinding) {
  auto* Provider = Make<ForceDragProvider>();
  VmBoundFunction Out = VmBoundFunction::CreateFunction(&DoNothingVm);
  // Name 6 is the force and drag integration. The request is built before the counting allocator
  // starts, so that its own allocations cannot use up the one that is set to fail.
  const VmFunctionBindingRequest AllConstant = Request(ForceDragFunctionNames[6], std::vector<uint8_t>(12, 1));
  {
    CountingAllocator Allocations;
    Allocations.FailAllocation(1);  // the bound call's block
    // Two results are checked together: the false answer, and below it the emptied binding. This
    // differs from an unknown name, which leaves the caller's binding as it was.
    EXPECT_FALSE(Provider->BindFunction(AllConstant, Out));
  }
  EXPECT_FALSE(Out.IsBound());
}

// ---------------------------------------------------------------------------
// Integration.

struct Particles {
  // One vector per input, and the same index in each of them belongs to one particle. The vectors
  // must have equal lengths, because the bodies read them in step.
  std::vector<float> Fx, Fy, Fz, Drag, Mass, Px, Py, Pz, Vx, Vy, Vz;
};

// Eight lanes with the cases the clamps care about: zero drag, drag x dt
// above the bound, negative drag, zero and negative mass.
Particles Sample() {
  Particles P;
  P.Fx = {1.0f, -2.0f, 0.5f, 10.0f, 3.0f, 0.0f, -7.5f, 2.25f};
  P.Fy = {0.0f, 4.0f, -1.5f, 2.0f, -3.0f, 9.0f, 1.0f, -0.25f};
  P.Fz = {-9.8f, -9.8f, 0.0f, 1.0f, 6.0f, -2.0f, 0.5f, 4.0f};
  // Lane 1 gives 50 / 30 = 1.67, above the bound, and lane 2 gives -0.1, which clamps to 0. A
  // constant drag takes lane 0's value 0, so these clamps are reached through the per-instance
  // variants.
  P.Drag = {0.0f, 50.0f, -3.0f, 0.5f, 1.25f, 0.0f, 2.0f, 0.1f};
  // Lanes 1 and 3 would divide by 0 and by -1 without the floor. Lane 0 is a plain 1, which the
  // variants with constant mass use for all eight particles.
  P.Mass = {1.0f, 0.0f, 2.5f, -1.0f, 0.75f, 1.0e-6f, 3.0f, 10.0f};
  P.Px = {0.0f, 1.0f, -2.0f, 3.0f, 100.0f, -50.0f, 0.5f, 7.0f};
  P.Py = {1.0f, 0.0f, 2.0f, -3.0f, 4.0f, 5.0f, -6.0f, 8.0f};
  P.Pz = {2.0f, -1.0f, 0.0f, 9.0f, -4.0f, 0.25f, 1.5f, -8.0f};
  P.Vx = {1.0f, -1.0f, 3.0f, 0.0f, -5.0f, 2.0f, 0.5f, -0.5f};
  P.Vy = {0.0f, 2.0f, -2.0f, 1.0f, 4.0f, -3.0f, 6.0f, 0.0f};
  P.Vz = {5.0f, 0.0f, 1.0f, -2.0f, 0.0f, 3.0f, -1.0f, 2.0f};
  return P;
}

constexpr float Dt = 1.0f / 30.0f;

// The processor's reciprocal estimate, with a relative error of up to about 0.0004. Its exact bits
// may differ between processors, so the model asks the same instruction and stores no expected
// numbers.
float Rcp(float X) { return _mm_cvtss_f32(_mm_rcp_ss(_mm_set_ss(X))); }

// The four-lane model on one lane, with the same estimate and order.
void FourLaneModel(float F[3], float Drag, float Mass, const float P[3], const float V[3], float Out[9]) {
  // The upper clamp comes first and the lower one second, so a negative product ends at 0 and a
  // large one at the bound.
  const float K = std::max(std::min(Drag * Dt, ForceDragFactorBound), 0.0f);
  // The floor is applied before the estimate, which keeps a zero mass from giving infinity and a
  // negative mass from reversing the force.
  const float S = Rcp(std::max(Mass, ForceDragMassFloor)) * Dt;
  for (int c = 0; c < 3; ++c) {
    // In lane 0 of the sample the z velocity 5 with force -9.8 and mass 1 becomes 5 - 9.8 / 30 =
    // 4.673. Drag is 0 there, so that is also the new velocity.
    const float V1 = V[c] + S * F[c];
    const float VNew = V1 + (0.0f - K) * V1;
    // Nine outputs in three groups: 0 to 2 are the new position, 3 to 5 the new velocity, 6 to 8
    // the velocity before the step.
    Out[3 + c] = VNew;
    // The position moves with the velocity just computed, not the old one. For lane 0 in z that is
    // 2 + 4.673 / 30 = 2.156.
    Out[c] = P[c] + VNew * Dt;
    Out[6 + c] = V[c];
  }
}

void ScalarModel(float F[3], float Drag, float Mass, const float P[3], const float V[3], float Out[9]) {
  // A true division, with a mass floor and factor bound of its own. The order of operations below
  // matters, because the one-lane body is compared with this model for equality and another order
  // could round differently.
  const float Q = Dt / std::max(Mass, ForceDragScalarMassFloor);
  float K = Drag * Dt;
  // Written as a test for at least 0, so a product that is not a number also falls to 0.
  K = K >= 0.0f ? std::min(K, ForceDragScalarFactorBound) : 0.0f;
  for (int c = 0; c < 3; ++c) {
    const float V1 = F[c] * Q + V[c];
    const float VNew = V1 - V1 * K;
    Out[3 + c] = VNew;
    Out[c] = VNew * Dt + P[c];
    Out[6 + c] = V[c];
  }
}

// Inputs as the variant reads them: a U input is a constant of lane 0's
// value, an I input a register.
void AddInputs(CallHarness& Call, const Particles& P, bool ForceI, bool DragI, bool MassI) {
  // Both branches append exactly one operand, which keeps the operand count the same for every
  // variant.
  auto In = [&](const std::vector<float>& Lanes, bool PerInstance) -> CallHarness& {
    return PerInstance ? Call.Floats(Lanes) : Call.Constant(Lanes[0]);
  };
  Call.Constant(Dt);
  In(P.Fx, ForceI);
  In(P.Fy, ForceI);
  In(P.Fz, ForceI);
  In(P.Drag, DragI);
  In(P.Mass, MassI);
  // Positions and velocities are registers in every variant; the binder sends a constant one to
  // the one-lane body.
  Call.Floats(P.Px).Floats(P.Py).Floats(P.Pz).Floats(P.Vx).Floats(P.Vy).Floats(P.Vz);
}

struct BodyCase {
  const char* Name;
  VmBodyFunction Body;
  // These flags have to agree with what Body reads. They steer both how AddInputs supplies an
  // input and which lane Expected takes it from.
  bool ForceI, DragI, MassI;
};

// There is no row for three per-instance inputs, because that combination runs the one-lane body.
// The binding test takes element 0 as UUU, so that row must stay first.
const BodyCase FourLaneBodies[] = {
    {"UUU", &IntegrateForceDragUUU, false, false, false}, {"UUI", &IntegrateForceDragUUI, false, false, true},
    {"UIU", &IntegrateForceDragUIU, false, true, false},  {"UII", &IntegrateForceDragUII, false, true, true},
    {"IUU", &IntegrateForceDragIUU, true, false, false},  {"IUI", &IntegrateForceDragIUI, true, false, true},
    {"IIU", &IntegrateForceDragIIU, true, true, false},
};

void Expected(const Particles& P, int32_t i, const BodyCase& Case, bool FourLane, float Out[9]) {
  // A constant input has lane 0's value for every particle. For IUU and particle 5 the force comes
  // from lane 5, drag and mass from lane 0.
  const int32_t f = Case.ForceI ? i : 0, d = Case.DragI ? i : 0, m = Case.MassI ? i : 0;
  float F[3] = {P.Fx[f], P.Fy[f], P.Fz[f]};
  const float Pos[3] = {P.Px[i], P.Py[i], P.Pz[i]};
  const float Vel[3] = {P.Vx[i], P.Vy[i], P.Vz[i]};
  (FourLane ? FourLaneModel : ScalarModel)(F, P.Drag[d], P.Mass[m], Pos, Vel, Out);
}

TEST(ForceDragBodies, FourLaneBodiesMatchTheirScalarModel) {
  const Particles P = Sample();
  for (const BodyCase& Case : FourLaneBodies) {
    SCOPED_TRACE(Case.Name);
    // Eight instances make two groups of four, so a body that failed to advance its registers
    // would repeat the first group and be caught.
    CallHarness Call(8);
    AddInputs(Call, P, Case.ForceI, Case.DragI, Case.MassI);
    Call.Outputs(9).Run(Case.Body);
    // Twelve inputs and nine outputs. A body that read one operand too few or too many would put
    // the calls after it out of step.
    EXPECT_EQ(Call.Consumed, 21);
    for (int32_t i = 0; i < 8; ++i) {
      float Model[9];
      Expected(P, i, Case, true, Model);
      for (int32_t k = 0; k < 9; ++k) {
        // The estimate comes from the same instruction; allow its error.
        EXPECT_NEAR(Call.Out(k, i), Model[k], 1.0e-4f * std::max(1.0f, std::fabs(Model[k])))
            << "output " << k << " lane " << i;
      }
      // The previous velocity is a plain copy with no arithmetic, so its bits must match exactly,
      // without the tolerance used above.
      for (int32_t k = 6; k < 9; ++k) EXPECT_EQ(Call.OutBits(k, i), std::bit_cast<uint32_t>(Model[k]));
    }
  }
}

TEST(ForceDragBodies, TheOneLaneBodyDividesExactly) {
  const Particles P = Sample();
  const BodyCase Case{"Scalar", &IntegrateForceDragScalar, true, true, true};
  CallHarness Call(7);  // not a whole group: one instance at a time
  AddInputs(Call, P, true, true, true);
  Call.Outputs(9).Run(Case.Body);
  EXPECT_EQ(Call.Consumed, 21);
  for (int32_t i = 0; i < 7; ++i) {
    float Model[9];
    Expected(P, i, Case, false, Model);
    // No estimate takes part, so equality is expected. The comparison is by value, which lets 0
    // and -0 count as equal.
    for (int32_t k = 0; k < 9; ++k) EXPECT_EQ(Call.Out(k, i), Model[k]) << "output " << k << " lane " << i;
  }
}

TEST(ForceDragBodies, ClampsOfDragAndMass) {
  // One lane each through the one-lane body (exact) and UUU (estimate).
  struct ClampCase {
    const char* Name;
    float Drag, Mass;
    float ExpectedVx;  // force 3 in x, velocity 1 in x
  };
  // The first row works out as 1 + 3 / 30 / 2 = 1.05. In the second, 1000 / 30 = 33.3 is cut to
  // the bound, which has to lie close enough to 1 for the velocity to end near 0.
  const ClampCase Cases[] = {
      {"zero drag: v + F dt / m", 0.0f, 2.0f, 1.0f + 3.0f * Dt / 2.0f},
      {"drag x dt above the bound stops the particle", 1000.0f, 2.0f, 0.0f},
      {"negative drag is no drag", -5.0f, 2.0f, 1.0f + 3.0f * Dt / 2.0f},
      {"mass 0 uses the floor", 0.0f, 0.0f, 1.0f + 3.0f * Dt / ForceDragMassFloor},
  };
  for (const ClampCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // Both bodies are held to the same expected value. The zero-mass row is computed from
    // ForceDragMassFloor, so it also requires ForceDragScalarMassFloor to agree with it within the
    // tolerance.
    for (VmBodyFunction Body : {&IntegrateForceDragScalar, &IntegrateForceDragUUU}) {
      CallHarness Call(4);
      // The first six operands are constants because UUU reads them that way. The one-lane body
      // accepts constants in the same places.
      Call.Constant(Dt).Constant(3.0f).Constant(0.0f).Constant(0.0f).Constant(Case.Drag).Constant(Case.Mass);
      Call.Floats({2, 2, 2, 2}).Floats({0, 0, 0, 0}).Floats({0, 0, 0, 0});
      Call.Floats({1, 1, 1, 1}).Floats({0, 0, 0, 0}).Floats({0, 0, 0, 0});
      Call.Outputs(9).Run(Body);
      const float Tolerance = 3.0e-4f * std::max(1.0f, std::fabs(Case.ExpectedVx));
      for (int32_t i = 0; i < 4; ++i) {
        EXPECT_NEAR(Call.Out(3, i), Case.ExpectedVx, Tolerance);
        // The position is checked against the velocity that came out, not the ideal one, so the
        // error of the estimate does not count twice and a tighter tolerance is possible.
        EXPECT_NEAR(Call.Out(0, i), 2.0f + Call.Out(3, i) * Dt, 1.0e-5f * std::max(1.0f, std::fabs(Call.Out(0, i))));
      }
    }
  }
}

TEST(ForceDragBodies, DiscardedOutputsLeaveNothingBehind) {
  const Particles P = Sample();
  const uint64_t OnlyPreviousVelocity = 0x1C0;  // outputs 6..8
  // Bits 0, 2, 4, 6 and 8. Position x is wanted while velocity x is not, so a body must still
  // compute the velocity when only a result that depends on it is stored.
  const uint64_t Alternate = 0x155;
  for (uint64_t Mask : {OnlyPreviousVelocity, Alternate}) {
    std::vector<BodyCase> Bodies(std::begin(FourLaneBodies), std::end(FourLaneBodies));
    Bodies.push_back({"Scalar", &IntegrateForceDragScalar, true, true, true});
    for (const BodyCase& Case : Bodies) {
      SCOPED_TRACE(Case.Name);
      CallHarness Call(8);
      AddInputs(Call, P, Case.ForceI, Case.DragI, Case.MassI);
      Call.Outputs(9, Mask).Run(Case.Body);
      // A discarded output still occupies its operand, so the count stays at 21 for both masks.
      EXPECT_EQ(Call.Consumed, 21);
      for (int32_t i = 0; i < 8; ++i) {
        float Model[9];
        Expected(P, i, Case, Case.Body != &IntegrateForceDragScalar, Model);
        for (int32_t k = 0; k < 9; ++k) {
          if ((Mask >> k) & 1u) {
            EXPECT_NEAR(Call.Out(k, i), Model[k], 1.0e-4f * std::max(1.0f, std::fabs(Model[k])));
          } else {
            // The harness marks its output lanes with this value beforehand; finding it again
            // shows that nothing was written there.
            EXPECT_EQ(Call.OutBits(k, i), UnwrittenLane) << "output " << k << " lane " << i;
          }
        }
      }
    }
  }
}

TEST(ForceDragBodies, ZeroInstancesWriteNothingAndConsumeTheOperands) {
  for (VmBodyFunction Body : {&IntegrateForceDragUUU, &IntegrateForceDragIIU, &IntegrateForceDragScalar}) {
    CallHarness Call(0);
    // Constants are passed to all three bodies, IIU included. With no instances the checks concern
    // the operand count and the untouched first output lane.
    AddInputs(Call, Sample(), false, false, false);
    Call.Outputs(9).Run(Body);
    EXPECT_EQ(Call.Consumed, 21);
    EXPECT_EQ(Call.OutBits(0, 0), UnwrittenLane);
  }
}

TEST(ForceDragBodies, TheBoundIntegrationRunsTheChosenBody) {
  auto* Provider = Make<ForceDragProvider>();
  const Particles P = Sample();
  struct Bound {
    std::vector<uint8_t> Flags;
    BodyCase Case;
  };
  // The flags and the case in a row describe the same choice twice. If they disagree, the direct
  // call and the bound call run different bodies.
  const Bound Cases[] = {
      {{1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0}, FourLaneBodies[0]},
      {{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {"Scalar", &IntegrateForceDragScalar, true, true, true}},
  };
  for (const Bound& B : Cases) {
    SCOPED_TRACE(B.Case.Name);
    VmBoundFunction Out;
    ASSERT_TRUE(Provider->BindFunction(Request(ForceDragFunctionNames[6], B.Flags), Out));
    CallHarness Direct(8), ThroughBinding(8);
    AddInputs(Direct, P, B.Case.ForceI, B.Case.DragI, B.Case.MassI);
    AddInputs(ThroughBinding, P, B.Case.ForceI, B.Case.DragI, B.Case.MassI);
    Direct.Outputs(9).Run(B.Case.Body);
    // The bound call must run the very body that Direct ran, so the outputs are compared bit for
    // bit and need no model.
    ThroughBinding.Outputs(9).Run([&](VmContext& Context) { Out.GetInstance()->Execute(Context); });
    for (int32_t k = 0; k < 9; ++k)
      for (int32_t i = 0; i < 8; ++i) EXPECT_EQ(ThroughBinding.OutBits(k, i), Direct.OutBits(k, i));
  }
}

TEST(ForceDragBodies, Dot4SumsLaneProductsInItsOrder) {
  CallHarness Call(4);
  // The operands are the four components of the first vector, then the four of the second, mixing
  // registers and constants so that both kinds of input are read.
  Call.Floats({1, 2, 3, 4}).Constant(2.0f).Floats({0, 1, 0, 1}).Constant(-1.0f);
  Call.Constant(3.0f).Floats({1, 1, 1, 1}).Floats({5, 6, 7, 8}).Constant(0.5f);
  Call.Outputs(1).Run(&Dot4Vm);
  EXPECT_EQ(Call.Consumed, 9);
  const float A1 = 2.0f, A3 = -1.0f, B0 = 3.0f, B1 = 1.0f, B3 = 0.5f;
  const float A0[4] = {1, 2, 3, 4}, A2[4] = {0, 1, 0, 1}, B2[4] = {5, 6, 7, 8};
  for (int32_t i = 0; i < 4; ++i) {
    // Float addition is not associative, so the brackets repeat the body's order to allow an exact
    // comparison. Lane 0 gives 3 + 2 + 0 - 0.5 = 4.5.
    const float Expected = ((B0 * A0[i] + A1 * B1) + B2[i] * A2[i]) + B3 * A3;
    EXPECT_EQ(Call.Out(0, i), Expected);
  }
}

TEST(ForceDragBodies, DoNothingConsumesNoOperand) {
  CallHarness Call(4);
  Call.Run(&DoNothingVm);
  // Zero operands even though the harness has four instances, so the function can stand in where
  // nothing has been set up.
  EXPECT_EQ(Call.Consumed, 0);
}

// ---------------------------------------------------------------------------
// Further bodies.

TEST(ForceDragFurtherBodies, MatrixToQuaternionCases) {
  struct QuaternionCase {
    const char* Name;
    // Sixteen elements row by row, with the translation in elements 12 to 14. The identity row
    // puts 5, 6, 7 there, which must not affect the rotation.
    float M[16];
    float Expected[4];
  };
  const float H = std::sqrt(0.5f);
  // The half turns have a diagonal sum of -1, where w is 0 and cannot be divided by. One row per
  // axis covers each choice of the largest diagonal element.
  const QuaternionCase Cases[] = {
      {"identity", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1}, {0, 0, 0, 1}},
      {"180 degrees about x takes the i = 0 branch", {1, 0, 0, 0, 0, -1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1}, {1, 0, 0, 0}},
      {"180 degrees about y", {-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1}, {0, 1, 0, 0}},
      {"180 degrees about z", {-1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, {0, 0, 1, 0}},
      // Rows are the rotated axes: x -> y, y -> -x (90 degrees about z).
      {"90 degrees about z", {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, {0, 0, H, H}},
  };
  for (const QuaternionCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    CallHarness Call(2);
    // Each matrix element is an operand of its own, sixteen in all, with the same value in both
    // lanes. The four outputs make the count 20.
    for (float Value : Case.M) Call.Floats({Value, Value});
    Call.Outputs(4).Run(&MatrixToQuaternionVm);
    EXPECT_EQ(Call.Consumed, 20);
    for (int32_t i = 0; i < 2; ++i)
      for (int32_t k = 0; k < 4; ++k) EXPECT_NEAR(Call.Out(k, i), Case.Expected[k], 1.0e-6f) << k;
  }
}

// One byte per instance packed into register lanes, as the bodies read
// booleans.
std::vector<int32_t> BoolLanes(const std::vector<uint8_t>& Bytes) {
  std::vector<int32_t> Lanes((Bytes.size() + 3) / 4 + 1, 0);
  // Instance 5 lands in lane 1, shifted by 8 bits. The byte is widened to unsigned first, so that
  // shifting it into the top bits does not touch a sign.
  for (size_t i = 0; i < Bytes.size(); ++i) Lanes[i / 4] |= int32_t(uint32_t(Bytes[i]) << (8 * (i % 4)));
  return Lanes;
}

uint8_t OutBool(const CallHarness& Call, int32_t Output, int32_t Instance) {
  // The reverse of BoolLanes: instance 5 is read from output lane 1 after a shift by 8, and the
  // cast drops the neighbouring instances' bytes.
  return uint8_t(Call.OutBits(Output, Instance / 4) >> (8 * (Instance % 4)));
}

struct LoopInputs {
  // The defaults describe an emitter in the middle of a loop: a quarter of the way through a
  // duration of 1, past its first update and without a loop limit. The cases change just the
  // fields they are about.
  float Dt = 0.1f;
  int32_t A = 1, InitialState = 0;
  float InitialDuration = 2.0f, InitialDelay = 0.5f;
  uint8_t Recompute = 0, NoDelay = 0;
  int32_t Limit = 0;
  uint8_t B = 0, C = 0;
  int32_t State = 0, Requested = 0;
  float Age = 1.0f, LoopTime = 0.25f, LoopDuration = 1.0f, Delay = 0.5f;
  int32_t LoopCount = 0;
  float Normalised = 0.25f;
};

CallHarness RunLoop(const LoopInputs& L) {
  CallHarness Call(1);
  // The operand order is the body's own, and the fields of LoopInputs follow it. The two zero
  // constants fill inputs that no case varies.
  Call.Floats({L.Dt}).Ints({L.A}).Ints({L.InitialState}).Constant(0.0f).Constant(0.0f);
  Call.Floats({L.InitialDuration}).Floats({L.InitialDelay});
  Call.Ints(BoolLanes({L.Recompute})).Ints(BoolLanes({L.NoDelay})).Ints({L.Limit});
  Call.Ints(BoolLanes({L.B})).Ints(BoolLanes({L.C}));
  Call.Ints({L.State}).Ints({L.Requested}).Floats({L.Age}).Floats({L.LoopTime}).Floats({L.LoopDuration});
  Call.Floats({L.Delay}).Ints({L.LoopCount}).Floats({L.Normalised});
  Call.Outputs(8).Run(&EmitterLoopStateVm);
  // Twenty inputs and eight outputs.
  EXPECT_EQ(Call.Consumed, 28);
  return Call;
}

TEST(ForceDragFurtherBodies, EmitterLoopStateCases) {
  {
    SCOPED_TRACE("state 4 passes every value through");
    LoopInputs L;
    L.State = 4;
    L.Requested = 2;
    // A loop time of 7 against a duration of 1 would complete several loops if the state were not
    // checked first.
    L.LoopTime = 7.0f;
    L.LoopCount = 9;
    const CallHarness Call = RunLoop(L);
    EXPECT_EQ(Call.OutInt(0, 0), 4);
    EXPECT_EQ(Call.OutInt(1, 0), 2);
    EXPECT_EQ(Call.Out(2, 0), L.Age);
    EXPECT_EQ(Call.Out(3, 0), 7.0f);
    EXPECT_EQ(Call.Out(4, 0), L.LoopDuration);
    EXPECT_EQ(Call.Out(5, 0), L.Delay);
    EXPECT_EQ(Call.OutInt(6, 0), 9);
    EXPECT_EQ(Call.Out(7, 0), L.Normalised);
  }
  {
    SCOPED_TRACE("delta time over three durations adds three loops");
    LoopInputs L;
    // The loop time becomes 0.25 + 3 = 3.25, which is three whole durations of 1 and a rest of
    // 0.25. The count goes from 2 to 5, and the rest is normalised by the recomputed duration 2,
    // giving 0.125.
    L.Dt = 3.0f;
    L.LoopCount = 2;
    L.Recompute = 1;
    L.NoDelay = 1;
    const CallHarness Call = RunLoop(L);
    EXPECT_EQ(Call.OutInt(6, 0), 5);
    EXPECT_FLOAT_EQ(Call.Out(3, 0), 0.25f);
    EXPECT_EQ(Call.Out(4, 0), L.InitialDuration);  // recomputed
    EXPECT_EQ(Call.Out(5, 0), 0.0f);               // no delay after the first loop
    EXPECT_FLOAT_EQ(Call.Out(7, 0), 0.25f / 2.0f);
    EXPECT_FLOAT_EQ(Call.Out(2, 0), 4.0f);
  }
  {
    SCOPED_TRACE("the first update starts from the initial delay and duration");
    LoopInputs L;
    L.Age = 0.0f;
    L.Dt = 0.25f;
    const CallHarness Call = RunLoop(L);
    // An age of 0 discards the stored loop time: the result is the step 0.25 minus the initial
    // delay 0.5. Had the stored 0.25 been kept, the sum would be 0.
    EXPECT_FLOAT_EQ(Call.Out(3, 0), -0.25f);
    EXPECT_EQ(Call.Out(4, 0), L.InitialDuration);
    EXPECT_EQ(Call.OutInt(6, 0), 0);
    EXPECT_EQ(Call.Out(7, 0), L.Normalised);  // no loop completed
  }
  {
    SCOPED_TRACE("reaching the loop limit sets both states to 1");
    LoopInputs L;
    // 0.25 + 1 passes the duration of 1 once, so the count reaches the limit of 1 in this very
    // update.
    L.Dt = 1.0f;
    L.Limit = 1;
    L.Requested = 0;
    const CallHarness Call = RunLoop(L);
    EXPECT_EQ(Call.OutInt(0, 0), 1);
    EXPECT_EQ(Call.OutInt(1, 0), 1);
  }
  {
    SCOPED_TRACE("flag c turns a non-final state into 3");
    LoopInputs L;
    L.Requested = 2;
    L.State = 2;
    L.C = 1;
    const CallHarness Call = RunLoop(L);
    EXPECT_EQ(Call.OutInt(0, 0), 3);
    EXPECT_EQ(Call.OutInt(1, 0), 3);
  }
  {
    SCOPED_TRACE("a final state 0 ignores flag c");
    LoopInputs L;
    L.C = 1;
    const CallHarness Call = RunLoop(L);
    EXPECT_EQ(Call.OutInt(0, 0), 0);
    EXPECT_EQ(Call.OutInt(1, 0), 0);
  }
  {
    SCOPED_TRACE("a zero duration saturates the loop count");
    LoopInputs L;
    // Dividing by this duration gives infinity. The count has to stop at the largest int32, and
    // adding the 5 loops already counted must not wrap it round.
    L.LoopDuration = 0.0f;
    L.LoopCount = 5;
    const CallHarness Call = RunLoop(L);
    EXPECT_EQ(Call.OutInt(6, 0), std::numeric_limits<int32_t>::max());
  }
}

TEST(ForceDragFurtherBodies, SpawnRateCases) {
  CallHarness Call(3);
  // Lane 0: R = 10, delta 0.25, fraction 0.6. Lane 1: switched off. Lane 2:
  // a count far beyond the int32 range.
  Call.Floats({0.25f, 0.25f, 1.0f}).Floats({5.0f, 5.0f, 1.0e30f}).Floats({2.0f, 2.0f, 1.0f}).Constant(1.0f);
  // These are the fraction carried over, the switch and an integer that passes through. Lane 0
  // spawns 10 x 0.25 = 2.5, and with the 0.6 carried over that makes 3.1: three particles and 0.1
  // left.
  Call.Floats({0.6f, 0.6f, 0.0f}).Floats({1.0f, 0.0f, 1.0f}).Ints({7, 7, 7});
  Call.Outputs(6).Run(&SpawnRateVm);
  EXPECT_EQ(Call.Consumed, 13);
  EXPECT_EQ(OutBool(Call, 0, 0), 1);
  EXPECT_EQ(OutBool(Call, 0, 1), 1);
  EXPECT_NEAR(Call.Out(1, 0), 0.1f, 1.0e-6f);
  EXPECT_EQ(Call.OutInt(2, 0), 3);
  // The first particle is due when the fraction fills up to 1: (1 - 0.6) x the interval 0.1 =
  // 0.04.
  EXPECT_NEAR(Call.Out(3, 0), 0.04f, 1.0e-6f);
  EXPECT_FLOAT_EQ(Call.Out(4, 0), 0.1f);
  EXPECT_EQ(Call.OutInt(5, 0), 7);

  // A lane that is switched off keeps its carried fraction, so switching back on continues from
  // 0.6. Its integer output is 0, not the 7 that was passed in.
  EXPECT_EQ(Call.Out(1, 1), 0.6f);
  EXPECT_EQ(Call.OutInt(2, 1), 0);
  EXPECT_EQ(Call.Out(3, 1), 0.0f);
  EXPECT_EQ(Call.Out(4, 1), SpawnIntervalWhenOff);
  EXPECT_EQ(Call.OutInt(5, 1), 0);

  EXPECT_EQ(Call.OutInt(2, 2), std::numeric_limits<int32_t>::max());
}

TEST(ForceDragFurtherBodies, SpawnBurstCases) {
  struct BurstCase {
    const char* Name;
    float TimeA, TimeB;
    uint8_t Passed;
    int32_t Count;
    float Offset;
  };
  // The window runs from time a minus 0.5, included, to time a, excluded: 1.5 to 2 here. The
  // offset is measured from its start, so 1.75 gives 0.25, and a time b at or beyond time a counts
  // as passed.
  const BurstCase Cases[] = {
      {"time b equal to time a: passed, no count", 2.0f, 2.0f, 1, 0, 0.0f},
      {"inside the window", 2.0f, 1.75f, 0, 4, 0.25f},
      {"at the window's start", 2.0f, 1.5f, 0, 4, 0.0f},
      {"before the window", 2.0f, 1.0f, 0, 0, 0.0f},
      {"long past", 2.0f, 9.0f, 1, 0, 0.0f},
  };
  std::vector<float> A, B;
  for (const BurstCase& Case : Cases) {
    A.push_back(Case.TimeA);
    B.push_back(Case.TimeB);
  }
  CallHarness Burst(5);
  // The cases become the lanes of a single call. The last operand differs per lane, so that output
  // 4 shows whether lanes were mixed up.
  Burst.Constant(0.5f).Constant(0.0f).Floats(A).Floats(B).ConstantInt(4).Ints({1, 2, 3, 4, 5});
  Burst.Outputs(5).Run(&SpawnBurstVm);
  EXPECT_EQ(Burst.Consumed, 11);
  for (int32_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(Cases[i].Name);
    EXPECT_EQ(OutBool(Burst, 0, i), Cases[i].Passed);
    EXPECT_EQ(Burst.OutInt(1, i), Cases[i].Count);
    EXPECT_EQ(Burst.Out(2, i), Cases[i].Offset);
    EXPECT_EQ(Burst.OutInt(3, i), 0);
    EXPECT_EQ(Burst.OutInt(4, i), i + 1);
  }
}

TEST(ForceDragFurtherBodies, DiscardedOutputsWriteNowhere) {
  CallHarness Call(3);
  Call.Floats({0.25f, 0.5f, 1.0f}).Constant(10.0f).Constant(1.0f).Constant(1.0f);
  Call.Constant(0.0f).Constant(1.0f).Ints({1, 2, 3});
  // The count still depends on the rate and fraction whose outputs are dropped. The steps give
  // 2.5, 5 and 10, hence counts of 2, 5 and 10.
  Call.Outputs(6, 0b000101).Run(&SpawnRateVm);  // only valid and count wanted
  for (int32_t k : {1, 3, 4, 5})
    for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(Call.OutBits(k, i), UnwrittenLane) << k;
  EXPECT_EQ(Call.OutInt(2, 0), 2);
  EXPECT_EQ(Call.OutInt(2, 1), 5);
  EXPECT_EQ(Call.OutInt(2, 2), 10);
  for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(OutBool(Call, 0, i), 1);
}

TEST(ForceDragFurtherBodies, SaturatingFloorKeepsInRangeResults) {
  struct FloorCase {
    float Value;
    int32_t Expected;
  };
  // The negative rows tell floor from truncation, as -0.25 must give -1. Values outside the int32
  // range stop at its ends, and a value that is not a number gives 0, where a plain cast would be
  // undefined.
  const FloorCase Cases[] = {
      {3.0f, 3},
      {2.9f, 2},
      {2.5f, 2},
      {-0.25f, -1},
      {-3.0f, -3},
      {0.0f, 0},
      {1.5e9f, 1500000000},
      {1.0e10f, std::numeric_limits<int32_t>::max()},
      {-1.0e10f, std::numeric_limits<int32_t>::min()},
      {std::numeric_limits<float>::infinity(), std::numeric_limits<int32_t>::max()},
      {std::numeric_limits<float>::quiet_NaN(), 0},
  };
  for (const FloorCase& Case : Cases) EXPECT_EQ(SaturatingFloorToInt(Case.Value), Case.Expected) << Case.Value;
}

}  // namespace
