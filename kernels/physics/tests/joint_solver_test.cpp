/*
 * Runs the joint kernels and their scalar references on identical copies of a random record,
 * compares the results float by float, and then pins down single rules with hand-built cases.
 * MakeRecord supplies the start state, AllKernels pairs each kernel call with a reference call on
 * the same arguments, and the Expect helpers check the results. The fixture repeats the tests for
 * each processor-level body. Fixed seeds make a failing round repeatable, but an extra draw in
 * MakeRecord shifts the values of later rounds.
 */
#include "kernels/physics/joint_solver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>

#include "kernels/physics/tests/level_test_support.h"
#include "kernels/physics/tests/physics_reference.h"

namespace {


// Byte ranges that belong to the host.
const struct {
  // Half-open byte offsets into JointRecord: 28 belongs to the host, 48 does not. They are
  // multiples of 4, so a walk in four-byte steps never straddles a boundary. The ranges must move
  // with the record's layout.
  size_t Begin, End;
} HostRanges[] = {{28, 48}, {76, 96}, {152, 160}, {216, 224}, {304, 336}, {392, 416}};

// Four independent normal draws divided by their length give a direction uniform on the unit
// 4-sphere, hence a uniformly distributed rotation. Drawing from a box instead would favour its
// corners.
Quaternion RandomRotation(std::mt19937& Random) {
  std::normal_distribution<float> N(0.0f, 1.0f);
  float q[4] = {N(Random), N(Random), N(Random), N(Random)};
  const float L = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
  return {q[0] / L, q[1] / L, q[2] / L, q[3] / L};
}

// A record that meets the kernels' entry expectations, with the host's bytes
// filled with a pattern.
JointRecord MakeRecord(std::mt19937& Random) {
  // U is scaled by its users: positions reach 3 units, the previous anchor strays by 0.05 and the
  // previous rotation by 0.1 radian per axis, so the previous pose stays close to the current one.
  std::uniform_real_distribution<float> U(-1.0f, 1.0f);
  // The lower limit of 0.2 keeps inverse masses and inertias away from zero, so random records
  // avoid the singular and zero-sum branches, which have tests of their own.
  std::uniform_real_distribution<float> Positive(0.2f, 2.0f);
  JointRecord R;
  std::memset(&R, 0xC3, sizeof(R));
  for (int Body = 0; Body < 2; ++Body) {
    reference::JointBody B = reference::Body(R, Body);
    B.LocalFrame->Rotation = RandomRotation(Random);
    // The translation is set component by component, so its fourth component and the frame's scale
    // keep the 0xC3 pattern.
    B.LocalFrame->Translation.x = U(Random);
    B.LocalFrame->Translation.y = U(Random);
    B.LocalFrame->Translation.z = U(Random);
    *B.Inertia = {Positive(Random), Positive(Random), Positive(Random)};
    *B.Mass = Positive(Random);
    *B.Position = {3 * U(Random), 3 * U(Random), 3 * U(Random)};
    *B.Rotation = RandomRotation(Random);
    *B.Velocity = {U(Random), U(Random), U(Random)};
    *B.Spin = {U(Random), U(Random), U(Random)};
    *B.PreviousRotation =
        NormalizeRotation(reference::Integrate(*B.Rotation, {0.1f * U(Random), 0.1f * U(Random), 0.1f * U(Random)}));
    // Anchor and frame are derived from the pose just drawn, by the same formulas that the
    // reference's Refresh uses. The lever arm, anchor minus position, therefore starts as the
    // rotated local translation.
    const Quaternion q = *B.Rotation;
    const Vector3 Local = {B.LocalFrame->Translation.x, B.LocalFrame->Translation.y, B.LocalFrame->Translation.z};
    *B.Anchor = *B.Position + reference::Rotate(q, Local);
    *B.PreviousAnchor = {B.Anchor->x + 0.05f * U(Random), B.Anchor->y + 0.05f * U(Random),
                         B.Anchor->z + 0.05f * U(Random)};
    *B.Frame = QuaternionProduct(q, B.LocalFrame->Rotation);
  }
  // The hemispheres of the two rotations are left as drawn, so the dot product of A and B may
  // start negative.
  return R;
}

// The vector part of a uniform random rotation has no preferred direction, so normalising it gives
// a uniformly distributed unit axis.
Vector3 RandomAxis(std::mt19937& Random) {
  const Quaternion Q = RandomRotation(Random);
  const float L = std::sqrt(Q.x * Q.x + Q.y * Q.y + Q.z * Q.z);
  return {Q.x / L, Q.y / L, Q.z / L};
}

// The copy reads the bytes without breaking the aliasing rules. Offset must leave four bytes
// before the record's end.
float FloatAt(const JointRecord& R, size_t Offset) {
  float F;
  std::memcpy(&F, reinterpret_cast<const char*>(&R) + Offset, sizeof(F));
  return F;
}

bool IsHostByte(size_t Offset) {
  for (const auto& Range : HostRanges)
    if (Offset >= Range.Begin && Offset < Range.End) return true;
  return false;
}

// Before has to be a copy taken ahead of the kernel call. The comparison is bitwise because the
// fill pattern is not meant as a number.
void ExpectHostBytesUntouched(const JointRecord& After, const JointRecord& Before, const std::string& Name) {
  for (const auto& Range : HostRanges) {
    EXPECT_EQ(std::memcmp(reinterpret_cast<const char*>(&After) + Range.Begin,
                          reinterpret_cast<const char*>(&Before) + Range.Begin, Range.End - Range.Begin),
              0)
        << Name << ": host bytes " << Range.Begin << ".." << Range.End;
  }
}

// Every kernel field against the reference, within a bound (the kernels and
// the reference build the anchor matrix and its inverse differently).
void ExpectRecordNear(const JointRecord& Actual, const JointRecord& Expected, const std::string& Name) {
  // The 416 bytes hold 104 floats; 28 of them are the host's and are skipped, which leaves 76 to
  // compare.
  for (size_t Offset = 0; Offset < sizeof(JointRecord); Offset += 4) {
    if (IsHostByte(Offset)) continue;
    const float E = FloatAt(Expected, Offset);
    const float A = FloatAt(Actual, Offset);
    // The bound is absolute up to magnitude 1 and relative above it: an expected 3 allows 1.5e-4.
    // A NaN on either side fails.
    EXPECT_NEAR(A, E, 5e-5f * std::fmax(1.0f, std::fabs(E))) << Name << ": float at byte " << Offset;
  }
}

// What every kernel leaves behind.
void ExpectInvariants(JointRecord& R, const std::string& Name) {
  // A quaternion and its negative are the same rotation, so the kernels must settle the sign of B
  // against A. The world frames need their own check, because multiplying by the local frames can
  // turn a positive dot product negative.
  EXPECT_GE(QuaternionDot(R.RotationA, R.RotationB), 0.0f) << Name;
  EXPECT_GE(QuaternionDot(R.WorldFrameA, R.WorldFrameB), 0.0f) << Name;
  for (int Body = 0; Body < 2; ++Body) {
    reference::JointBody B = reference::Body(R, Body);
    EXPECT_NEAR(QuaternionDot(*B.Rotation, *B.Rotation), 1.0f, 1e-5f) << Name;
  }
}

// Each kernel with fixed arguments, on the kernels and on the reference.
struct KernelCall {
  const char* Name;
  // The float is the multiplier, read and updated in place. The correction kernels have none and
  // ignore it.
  std::function<void(JointRecord&, float*)> Kernel;
  std::function<void(JointRecord&, float*)> Reference;
};

// Capturing a reference parameter by copy stores the object itself, so &C and &Axis inside the
// closures point to their own copies and stay valid after this function returns. The second
// argument of the one-body kernels has no counterpart in the reference, so the odd values given
// there must not affect the result.
std::vector<KernelCall> AllKernels(const Vector3& C, const Vector3& Axis) {
  const Vector3 c = C, n = Axis;
  return {
      {"pair correction", [=](JointRecord& R, float*) { ApplyJointPairCorrection(&R, &C, 0.7f); },
       [=](JointRecord& R, float*) { reference::ApplyJointPairCorrection(R, c, 0.7f); }},
      {"body correction A", [=](JointRecord& R, float*) { ApplyJointBodyCorrection(&R, 99, 0, &C, 0.6f); },
       [=](JointRecord& R, float*) { reference::ApplyJointBodyCorrection(R, 0, c, 0.6f); }},
      {"body correction B", [=](JointRecord& R, float*) { ApplyJointBodyCorrection(&R, -4, 1, &C, 0.6f); },
       [=](JointRecord& R, float*) { reference::ApplyJointBodyCorrection(R, 1, c, 0.6f); }},
      {"pair correction and rates",
       [=](JointRecord& R, float*) { ApplyJointPairCorrectionAndRates(&R, &C, 0.37f, 0.8f, 0.9f); },
       [=](JointRecord& R, float*) { reference::ApplyJointPairCorrectionAndRates(R, c, 0.37f, 0.8f, 0.9f); }},
      {"linear axis",
       [=](JointRecord& R, float* L) { SolveJointLinearAxis(&R, 1.0f / 60, 5000.0f, 30.0f, 1, &Axis, 0.02f, L); },
       [=](JointRecord& R, float* L) {
         // Normalising divides by the summed inverse masses. With a sum of 2, stiffness becomes
         // 5000 * 0.5 / 3600 = 0.694 and damping 30 * 0.5 / 60 = 0.25.
         reference::SolveJointLinearAxis(R, 1.0f / 60, 5000.0f, 30.0f, 1, n, 0.02f, L);
       }},
      {"angular axis",
       [=](JointRecord& R, float* L) { SolveJointAngularAxis(&R, 1.0f / 60, 800.0f, 2.0f, 0, &Axis, -0.1f, L); },
       [=](JointRecord& R, float* L) {
         // The flag is 0 here, so stiffness and damping go in undivided: 800 / 3600 = 0.222 and 2
         // / 60 = 0.033. The negative error drives the opposite direction.
         reference::SolveJointAngularAxis(R, 1.0f / 60, 800.0f, 2.0f, 0, n, -0.1f, L);
       }},
      {"body angular axis A",
       [=](JointRecord& R, float* L) {
         SolveJointBodyAngularAxis(&R, 5, 0, 1.0f / 30, 300.0f, 1.0f, 1, &Axis, 0.05f, L);
       },
       [=](JointRecord& R, float* L) {
         // For one body the normalising sum is also the response W, so W cancels: the denominator
         // is 300 / 900 + 1 / 30 + 1 = 1.367 whatever the inertia, apart from rounding.
         reference::SolveJointBodyAngularAxis(R, 0, 1.0f / 30, 300.0f, 1.0f, 1, n, 0.05f, L);
       }},
      {"body angular axis B",
       [=](JointRecord& R, float* L) {
         SolveJointBodyAngularAxis(&R, 0, 1, 1.0f / 30, 300.0f, 1.0f, 1, &Axis, 0.05f, L);
       },
       [=](JointRecord& R, float* L) {
         reference::SolveJointBodyAngularAxis(R, 1, 1.0f / 30, 300.0f, 1.0f, 1, n, 0.05f, L);
       }},
  };
}

using JointLevels = BodyLevelTest<JointSolverModule>;
INSTANTIATE_FOR_EVERY_BODY(JointLevels);

// HostRanges holds absolute offsets that end at 416, so a change of size means those ranges need
// another look.
TEST_P(JointLevels, RecordSizeIs416) { EXPECT_EQ(GetJointRecordSize(), 416); }

// Each level makes 25 rounds of 8 kernels in 2 hemisphere variants, 400 comparisons in total.
TEST_P(JointLevels, EveryKernelMatchesTheReferenceAndKeepsTheRecordConsistent) {
  std::mt19937 Random(2024);
  for (int Round = 0; Round < 25; ++Round) {
    const JointRecord Start = MakeRecord(Random);
    std::uniform_real_distribution<float> U(-0.2f, 0.2f);
    const Vector3 C{U(Random), U(Random), U(Random)};
    const Vector3 Axis = RandomAxis(Random);
    for (const KernelCall& Call : AllKernels(C, Axis)) {
      for (bool OppositeHemispheres : {false, true}) {
        JointRecord Actual = Start, Expected = Start;
        // Negating B's rotation and frame keeps the pose but reverses the sign of both dot
        // products, so a start that needs no flip is also run as one that does. The previous
        // rotation keeps its sign, so the damping term has to realign it as well.
        if (OppositeHemispheres) {
          for (JointRecord* R : {&Actual, &Expected}) {
            R->RotationB = {-R->RotationB.x, -R->RotationB.y, -R->RotationB.z, -R->RotationB.w};
            R->WorldFrameB = {-R->WorldFrameB.x, -R->WorldFrameB.y, -R->WorldFrameB.z, -R->WorldFrameB.w};
          }
        }
        // A non-zero starting multiplier makes the term that subtracts the old value count.
        float Lambda = 0.01f, ExpectedLambda = 0.01f;
        Call.Kernel(Actual, &Lambda);
        Call.Reference(Expected, &ExpectedLambda);
        const std::string Name = std::string(Call.Name) + " round " + std::to_string(Round) +
                                 (OppositeHemispheres ? " opposite" : "");
        ExpectRecordNear(Actual, Expected, Name);
        EXPECT_NEAR(Lambda, ExpectedLambda, 5e-5f * std::fmax(1.0f, std::fabs(ExpectedLambda))) << Name;
        ExpectHostBytesUntouched(Actual, Start, Name);
        ExpectInvariants(Actual, Name);
      }
    }
  }
}

// At weight 1 the shift of both bodies and their first-order turn add up to K P, which equals C
// because P is the inverse of K times C. A moves with P and B against it, so the x gap between the
// anchors grows by 1e-3.
TEST_P(JointLevels, PairCorrectionMovesTheAnchorsApartByTheCorrection) {
  std::mt19937 Random(8);
  JointRecord R = MakeRecord(Random);
  // The turn is linearised, so the mismatch grows with the square of the correction.
  // Millimetre-sized values keep it within the 2e-5 bound.
  const Vector3 C{1e-3f, -2e-3f, 0.5e-3f};
  const Vector3 Before = R.WorldAnchorA - R.WorldAnchorB;
  ApplyJointPairCorrection(&R, &C, 1.0f);
  const Vector3 After = R.WorldAnchorA - R.WorldAnchorB;
  EXPECT_NEAR(After.x - Before.x, C.x, 2e-5f);
  EXPECT_NEAR(After.y - Before.y, C.y, 2e-5f);
  EXPECT_NEAR(After.z - Before.z, C.z, 2e-5f);
}

TEST_P(JointLevels, RatesRemoveTheRelativeVelocityAlongTheCorrection) {
  std::mt19937 Random(9);
  JointRecord R = MakeRecord(Random);
  // This vector is exactly 0.05 long, the length passed below, so dividing by it gives the unit
  // direction (0, 0.6, 0.8).
  const Vector3 C{0.0f, 0.03f, 0.04f};
  const Vector3 n = {0.0f, 0.6f, 0.8f};
  // The arms are taken before the call because the kernel moves the positions and rebuilds the
  // anchors, while the velocity change belongs to the old arms.
  const Vector3 rA = reference::Arm(R, 0), rB = reference::Arm(R, 1);
  ApplyJointPairCorrectionAndRates(&R, &C, 0.05f, 1.0f, 1.0f);
  const Vector3 Relative =
      (R.LinearVelocityB + Cross(R.AngularVelocityB, rB)) - (R.LinearVelocityA + Cross(R.AngularVelocityA, rA));
  EXPECT_NEAR(Dot(n, Relative), 0.0f, 1e-5f);
}

TEST_P(JointLevels, ImmovableBodiesStayAndAreStillRefreshed) {
  std::mt19937 Random(10);
  JointRecord R = MakeRecord(Random);
  // With masses and inertias at zero K vanishes, the identity replaces its inverse, and P equals
  // C. The zero inverse masses then cancel the movement, so the positions can be compared bit for
  // bit; the rotation is renormalised and gets a tolerance.
  R.InverseMassA = R.InverseMassB = 0;
  R.InverseInertiaA = R.InverseInertiaB = {0, 0, 0};
  R.WorldAnchorA = {100, 100, 100};  // the lever arm is taken as it is...
  const JointRecord Start = R;
  const Vector3 C{0.3f, 0.1f, -0.2f};
  ApplyJointPairCorrection(&R, &C, 1.0f);
  EXPECT_EQ(std::memcmp(&R.PositionA, &Start.PositionA, 24), 0);
  EXPECT_NEAR(QuaternionDot(R.RotationA, Start.RotationA), 1.0f, 1e-6f);
  // ... and the anchor is rebuilt from the pose.
  const Vector3 Expected =
      Start.PositionA + reference::Rotate(Start.RotationA, {Start.LocalFrameA.Translation.x,
                                                            Start.LocalFrameA.Translation.y,
                                                            Start.LocalFrameA.Translation.z});
  EXPECT_NEAR(R.WorldAnchorA.x, Expected.x, 1e-5f);
  EXPECT_NEAR(R.WorldAnchorA.y, Expected.y, 1e-5f);
  EXPECT_NEAR(R.WorldAnchorA.z, Expected.z, 1e-5f);
}

TEST_P(JointLevels, SingularAnchorMatrixUsesTheIdentity) {
  // Body B immovable, body A with zero inverse mass and its lever arm along
  // x: K = [r]^T Iw [r] has a zero first row, so det(K) is exactly zero.
  JointRecord R;
  std::memset(&R, 0, sizeof(R));
  R.LocalFrameA.Rotation = R.LocalFrameB.Rotation = {0, 0, 0, 1};
  R.RotationA = R.RotationB = {0, 0, 0, 1};
  R.PreviousRotationA = R.PreviousRotationB = {0, 0, 0, 1};
  R.LocalFrameA.Translation = {2, 0, 0, 0};
  R.WorldAnchorA = {2, 0, 0};
  // With r = (2, 0, 0) and unit inertia K is diag(0, 4, 4). Its entries are too large for the
  // near-zero test, so the determinant test has to choose the identity.
  R.InverseInertiaA = {1, 1, 1};
  const Vector3 C{0, 0, 0.01f};
  JointRecord Expected = R;
  ApplyJointPairCorrection(&R, &C, 1.0f);
  reference::ApplyJointPairCorrection(Expected, C, 1.0f);
  ExpectRecordNear(R, Expected, "singular");
  EXPECT_TRUE(std::isfinite(R.RotationA.x) && std::isfinite(R.RotationA.y) && std::isfinite(R.RotationA.w));
  // P is (0, 0, 0.01), r x P is (0, -0.02, 0), and half of that goes into the quaternion, so y
  // ends near -0.01.
  EXPECT_NE(R.RotationA.y, 0.0f) << "P = identity * c turns body A about y";
}

TEST_P(JointLevels, OneBodyKernelsLeaveTheOtherBody) {
  std::mt19937 Random(12);
  const Vector3 C{0.05f, 0.02f, -0.04f};
  const Vector3 Axis{0, 0.6f, 0.8f};
  for (int32_t Body : {0, 1}) {
    for (int Kernel = 0; Kernel < 2; ++Kernel) {
      JointRecord R = MakeRecord(Random);
      const JointRecord Start = R;
      float Lambda = 0;
      if (Kernel == 0) {
        ApplyJointBodyCorrection(&R, 1234567, Body, &C, 1.0f);
      } else {
        SolveJointBodyAngularAxis(&R, -1, Body, 0.02f, 100.0f, 1.0f, 0, &Axis, 0.1f, &Lambda);
      }
      const std::string Name = "body " + std::to_string(Body) + " kernel " + std::to_string(Kernel);
      // The checks differ by body because the sign is settled on B. Changing A may negate B's
      // rotation and frame, hence the absolute values; changing B must leave A's bits alone.
      if (Body == 0) {
        EXPECT_EQ(std::memcmp(&R.WorldAnchorB, &Start.WorldAnchorB, 12), 0) << Name;
        EXPECT_EQ(std::memcmp(&R.PositionB, &Start.PositionB, 12), 0) << Name;
        EXPECT_EQ(std::fabs(R.WorldFrameB.x), std::fabs(Start.WorldFrameB.x)) << Name;
        EXPECT_EQ(std::fabs(R.RotationB.w), std::fabs(Start.RotationB.w)) << Name;
        EXPECT_NE(std::memcmp(&R.RotationA, &Start.RotationA, 16), 0) << Name;
      } else {
        EXPECT_EQ(std::memcmp(&R.WorldAnchorA, &Start.WorldAnchorA, 12), 0) << Name;
        EXPECT_EQ(std::memcmp(&R.PositionA, &Start.PositionA, 12), 0) << Name;
        EXPECT_EQ(std::memcmp(&R.RotationA, &Start.RotationA, 16), 0) << Name;
        EXPECT_EQ(std::memcmp(&R.WorldFrameA, &Start.WorldFrameA, 16), 0) << Name;
        EXPECT_NE(std::memcmp(&R.RotationB, &Start.RotationB, 16), 0) << Name;
      }
      EXPECT_EQ(std::memcmp(&R.LinearVelocityA, &Start.LinearVelocityA, 48), 0) << "velocities: " << Name;
    }
  }
}

TEST_P(JointLevels, MultiplierRules) {
  std::mt19937 Random(13);
  const Vector3 Axis{0.0f, 0.0f, 1.0f};
  // Stiffness and damping zero: the multiplier returns to zero.
  JointRecord R = MakeRecord(Random);
  float Lambda = 0.25f;
  // With k and kd zero the change is (0 - 0 - 0.25) / 1, which cancels the stored 0.25 exactly.
  SolveJointLinearAxis(&R, 0.01f, 0.0f, 0.0f, 0, &Axis, 1.0f, &Lambda);
  EXPECT_EQ(Lambda, 0.0f);

  // Error, multiplier and damping zero: nothing moves, rotations renormalised.
  R = MakeRecord(Random);
  R.RotationA = {R.RotationA.x * 2, R.RotationA.y * 2, R.RotationA.z * 2, R.RotationA.w * 2};
  const JointRecord Start = R;
  Lambda = 0;
  SolveJointLinearAxis(&R, 0.01f, 100.0f, 0.0f, 0, &Axis, 0.0f, &Lambda);
  EXPECT_EQ(Lambda, 0.0f);
  EXPECT_EQ(std::memcmp(&R.PositionA, &Start.PositionA, 24), 0);
  EXPECT_NEAR(QuaternionDot(R.RotationA, R.RotationA), 1.0f, 1e-6f);

  // Damping at or below 1e-4 never reads the step's previous fields.
  for (bool Angular : {false, true}) {
    R = MakeRecord(Random);
    // NaN spreads through arithmetic, so a read of these fields that entered the result would show
    // up in the multiplier or the pose.
    R.PreviousWorldAnchorA = R.PreviousWorldAnchorB = {NaN, NaN, NaN};
    R.PreviousRotationA = R.PreviousRotationB = {NaN, NaN, NaN, NaN};
    Lambda = 0;
    if (Angular) {
      // The limit itself is passed: the displacement is needed for damping strictly above 1e-4.
      SolveJointAngularAxis(&R, 0.01f, 100.0f, 1e-4f, 1, &Axis, 0.1f, &Lambda);
    } else {
      SolveJointLinearAxis(&R, 0.01f, 100.0f, 1e-4f, 1, &Axis, 0.1f, &Lambda);
    }
    EXPECT_TRUE(std::isfinite(Lambda) && Lambda > 0) << Angular;
    EXPECT_TRUE(std::isfinite(R.RotationA.x) && std::isfinite(R.PositionA.z)) << Angular;
  }

  // Only bit 0 of the normalise flag counts.
  const JointRecord Base = MakeRecord(Random);
  float Results[4];
  const uint8_t Flags[4] = {0, 1, 2, 3};
  for (int i = 0; i < 4; ++i) {
    JointRecord Copy = Base;
    Results[i] = 0;
    SolveJointLinearAxis(&Copy, 0.01f, 100.0f, 1.0f, Flags[i], &Axis, 0.1f, &Results[i]);
  }
  EXPECT_EQ(Results[0], Results[2]);
  EXPECT_EQ(Results[1], Results[3]);
  // This relies on Base's inverse masses not summing to 1, the one sum for which normalising would
  // change nothing.
  EXPECT_NE(Results[0], Results[1]);
}

TEST_P(JointLevels, CrossedHemisphereGivesTheSameDisplacement) {
  std::mt19937 Random(14);
  const Vector3 Axis{0.6f, 0.0f, 0.8f};
  JointRecord R = MakeRecord(Random);
  JointRecord Negated = R;
  Negated.RotationA = {-R.RotationA.x, -R.RotationA.y, -R.RotationA.z, -R.RotationA.w};
  float L1 = 0, L2 = 0;
  // The error is zero, so the multiplier comes from damping alone and directly reflects the
  // displacement since the previous rotation. Without aligning signs first, the negated copy would
  // appear to have turned by a huge amount.
  SolveJointAngularAxis(&R, 0.02f, 50.0f, 5.0f, 0, &Axis, 0.0f, &L1);
  SolveJointAngularAxis(&Negated, 0.02f, 50.0f, 5.0f, 0, &Axis, 0.0f, &L2);
  EXPECT_NE(L1, 0.0f);
  EXPECT_NEAR(L1, L2, 1e-6f * std::fabs(L1) + 1e-9f);
}

TEST_P(JointLevels, TinyRotationBecomesTheIdentity) {
  std::mt19937 Random(15);
  JointRecord R = MakeRecord(Random);
  // Without inverse inertia body A gets no turn, so the tiny quaternion reaches the normalisation
  // unchanged.
  R.InverseInertiaA = {0, 0, 0};
  R.RotationA = {1e-5f, 0, 0, 0};
  float Lambda = 0;
  const Vector3 Axis{1, 0, 0};
  SolveJointAngularAxis(&R, 0.01f, 10.0f, 0.0f, 0, &Axis, 0.1f, &Lambda);
  EXPECT_EQ(R.RotationA.x, 0.0f);
  EXPECT_EQ(R.RotationA.w, 1.0f);
}

// Faults the kernels guard against: a zero correction length and a zero
// normalisation sum would otherwise write non-finite values into the record
// (and a NaN rotation renormalises to the identity, losing the pose).
TEST_P(JointLevels, ZeroCorrectionLengthKeepsVelocitiesFinite) {
  std::mt19937 Random(16);
  JointRecord R = MakeRecord(Random);
  const JointRecord Start = R;
  const Vector3 C{0.01f, 0.0f, -0.02f};
  ApplyJointPairCorrectionAndRates(&R, &C, 0.0f, 1.0f, 1.0f);
  EXPECT_EQ(std::memcmp(&R.LinearVelocityA, &Start.LinearVelocityA, 48), 0) << "no direction, no velocity change";
  EXPECT_NE(std::memcmp(&R.PositionA, &Start.PositionA, 12), 0) << "the positions are still corrected";

  // A zero correction with a non-zero length changes no velocity either.
  R = Start;
  const Vector3 Zero{0, 0, 0};
  ApplyJointPairCorrectionAndRates(&R, &Zero, 1.0f, 1.0f, 1.0f);
  EXPECT_EQ(std::memcmp(&R.LinearVelocityA, &Start.LinearVelocityA, 48), 0);
  EXPECT_EQ(std::memcmp(&R.PositionA, &Start.PositionA, 24), 0);
}

TEST_P(JointLevels, NormalisingByAZeroSumMovesNothing) {
  std::mt19937 Random(17);
  const Vector3 Axis{0, 1, 0};
  for (int Kernel = 0; Kernel < 3; ++Kernel) {
    JointRecord R = MakeRecord(Random);
    R.InverseMassA = R.InverseMassB = 0;
    // The linear kernel normalises by inverse masses alone, so it keeps its inertia: the response
    // is non-zero while the sum is zero. The angular kernels normalise by inertia, which therefore
    // has to be zero too.
    if (Kernel > 0) R.InverseInertiaA = R.InverseInertiaB = {0, 0, 0};
    const JointRecord Start = R;
    float Lambda = 0.5f;
    if (Kernel == 0) SolveJointLinearAxis(&R, 0.01f, 100.0f, 1.0f, 1, &Axis, 0.1f, &Lambda);
    if (Kernel == 1) SolveJointAngularAxis(&R, 0.01f, 100.0f, 1.0f, 1, &Axis, 0.1f, &Lambda);
    if (Kernel == 2) SolveJointBodyAngularAxis(&R, 0, 1, 0.01f, 100.0f, 1.0f, 1, &Axis, 0.1f, &Lambda);
    // The multiplier must keep its old value, not be reset to zero.
    EXPECT_EQ(Lambda, 0.5f) << Kernel;
    for (size_t Offset = 0; Offset < sizeof(JointRecord); Offset += 4) {
      if (!IsHostByte(Offset)) {
        EXPECT_TRUE(std::isfinite(FloatAt(R, Offset))) << Kernel << " byte " << Offset;
      }
    }
    EXPECT_EQ(std::memcmp(&R.PositionA, &Start.PositionA, 24), 0) << Kernel;
    EXPECT_NEAR(QuaternionDot(R.RotationA, Start.RotationA), 1.0f, 1e-6f) << Kernel;
    // B may have been negated to match A, so its dot product can be -1.
    EXPECT_NEAR(std::fabs(QuaternionDot(R.RotationB, Start.RotationB)), 1.0f, 1e-6f) << Kernel;
  }
}

TEST_P(JointLevels, MassScaleZeroKeepsBodyAStill) {
  std::mt19937 Random(18);
  // At 0 body A drops out of both K and the update. At -1 it is left out of K but still receives a
  // negatively weighted update, so that case is compared with the reference without a stillness
  // check.
  for (float Scale : {0.0f, -1.0f}) {
    JointRecord R = MakeRecord(Random), Expected = R;
    const JointRecord Start = R;
    const Vector3 C{0.02f, 0.01f, 0.0f};
    ApplyJointPairCorrectionAndRates(&R, &C, 0.03f, Scale, 1.0f);
    reference::ApplyJointPairCorrectionAndRates(Expected, C, 0.03f, Scale, 1.0f);
    ExpectRecordNear(R, Expected, "mass scale " + std::to_string(Scale));
    if (Scale == 0.0f) {
      EXPECT_EQ(std::memcmp(&R.PositionA, &Start.PositionA, 12), 0);
      EXPECT_EQ(std::memcmp(&R.LinearVelocityA, &Start.LinearVelocityA, 12), 0);
    }
  }
}

}  // namespace
