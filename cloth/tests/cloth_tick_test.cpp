// The per-frame tick: step smoothing, gravity, teleport and inertia carry,
// its transforms, and whole simulations against colliders.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "cloth/cloth_simulation.h"
#include "cloth/tests/cloth_test_asset.h"
#include "core/math/quaternion_math.h"
#include "core/math/transform_math.h"

namespace {

// Compares each component on its own, so the distance between A and B may exceed Tolerance
// slightly. Failures are not fatal, and a loop over particles reports each one that is off.
void ExpectClose(const Vector3& A, const Vector3& B, float Tolerance, const char* What = "") {
  EXPECT_NEAR(A.x, B.x, Tolerance) << What;
  EXPECT_NEAR(A.y, B.y, Tolerance) << What;
  EXPECT_NEAR(A.z, B.z, Tolerance) << What;
}

// One registered 3 x 3 sheet, with inertia settings chosen before
// registration.
struct TickFixture {
  // Declared before S and so destroyed after it: the simulation is given this asset's address and
  // must not outlive it.
  ClothTestAsset A;
  ClothSimulation S;
  ClothSimulationContext Context;

  // An inertia scale is the share of the component's motion the cloth does not follow: 1 carries
  // nothing, 0 carries everything, and the default 0.75 carries a quarter in mode 0.
  explicit TickFixture(bool LocalSpace, float LinearInertia = 0.75f, float AngularInertia = 0.75f,
                       const Transform& Start = ClothTestLocation(0, 0, 0)) {
    // The coordinates are -1, 0 and 1 on each axis, so particle 4 is the middle at the origin and
    // particle 5 lies at (1, 0, 0). Later tests rely on both.
    A.BuildSheet(3, 2.0f, 0.0f);
    A.SolverConfig->UseLocalSpace = LocalSpace ? 1 : 0;
    A.Material->LinearInertiaScale = {LinearInertia, LinearInertia, LinearInertia};
    A.Material->AngularInertiaScale = AngularInertia;
    Context = MakeClothTestContext(Start);
    // A fatal assertion returns from its function with a value-less return, which GoogleTest does
    // not support in a constructor, so this one is not fatal.
    EXPECT_TRUE(S.RegisterAsset(&A.Asset, Context, 0));
  }
  // Ticks once at Component with Mode, without substeps, so that only the
  // carry moves the particles.
  void TeleportTo(const Transform& Component, uint8_t Mode) {
    // Stays 0 for later ticks of the same fixture too, so a test that needs the solver to advance
    // must set it again.
    S.SubstepCount = 0;
    Context.ComponentTransform = Component;
    Context.TeleportMode = Mode;
    S.Tick(Context);
  }
  // Returns a copy, so a caller can keep the positions from before a tick and compare them
  // afterwards.
  DynArray<Vector3> Positions() const { return S.Solver->Positions; }
};

}  // namespace

TEST(ClothTick, StepsThatAreNotPositiveAndFiniteChangeNothing) {
  const float Steps[] = {0.0f, -0.01f, std::numeric_limits<float>::quiet_NaN(),
                         std::numeric_limits<float>::infinity()};
  for (const float Step : Steps) {
    SCOPED_TRACE(Step);
    TickFixture F(true);
    F.S.Solver->Velocities[4] = {1, 2, 3};
    const DynArray<Vector3> Before = F.Positions();
    const float Smoothed = F.S.SmoothedDeltaTime, Start = F.S.FrameStartTime, Time = F.S.Solver->Time;
    F.Context.DeltaTime = Step;
    // Moves the component as well. In local space a tick that ran would take this as its new
    // reference location, so the check for (0, 0, 0) below shows that the tick stopped before
    // that.
    F.Context.ComponentTransform = ClothTestLocation(5, 0, 0);
    F.S.Tick(F.Context);
    EXPECT_EQ(F.Positions(), Before);
    EXPECT_EQ(F.S.Solver->Velocities[4], (Vector3{1, 2, 3}));
    EXPECT_EQ(F.S.SmoothedDeltaTime, Smoothed);
    EXPECT_EQ(F.S.FrameStartTime, Start);
    EXPECT_EQ(F.S.Solver->Time, Time);
    EXPECT_EQ(F.S.ReferenceLocation, (Vector3{0, 0, 0}));
  }
}

TEST(ClothTick, TheSolverGetsTheSmoothedStepWhichConvergesGeometrically) {
  TickFixture F(true);
  ASSERT_EQ(F.S.SubstepCount, 1);
  const float Step = 1.0f / 90.0f;
  F.Context.DeltaTime = Step;
  // The smoothed step starts at 1/30. Each frame closes the fraction ClothTimeStepSmoothing of the
  // gap to the real step, so the gap of 1/45 at the start shrinks by the same factor every time.
  double Expected = 1.0 / 30.0;
  for (int32_t Frame = 0; Frame < 100; ++Frame) {
    const float Time = F.S.Solver->Time;
    F.S.Tick(F.Context);
    Expected += (Step - Expected) * double(ClothTimeStepSmoothing);
    EXPECT_NEAR(F.S.SmoothedDeltaTime, Expected, 1e-6);
    // The solver's clock must move by the smoothed step, not by the 1/90 passed in the context.
    EXPECT_NEAR(F.S.Solver->Time - Time, F.S.SmoothedDeltaTime, 1e-6f);
    EXPECT_EQ(F.S.FrameStartTime, F.S.Solver->Time);
  }
  EXPECT_NEAR(F.S.SmoothedDeltaTime, Step, 1e-4f);
  // Without substeps the start time is still refreshed.
  F.S.SubstepCount = 0;
  // The clock cannot hold a negative time here, so a start time that was not refreshed would be
  // noticed.
  F.S.FrameStartTime = -1.0f;
  F.S.Tick(F.Context);
  EXPECT_EQ(F.S.FrameStartTime, F.S.Solver->Time);
}

TEST(ClothTick, GravityComesFromTheCommandTheConfigOrTheWorld) {
  struct Case {
    const char* Name;
    uint8_t Command, Config;
    Vector3 Expected;
  };
  // Scale 2; command (0, 0, -1), config (0, -5, 0), world (0, 0, -10).
  const Case Cases[] = {{"command over config", 1, 1, {0, 0, -2}},
                        {"config, unscaled", 0, 1, {0, -5, 0}},
                        {"world, scaled", 0, 0, {0, 0, -20}}};
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    TickFixture F(true);
    // All three sources hold a value in each case, so only the two flags decide. The command gives
    // -1 * 2 = -2 and the world -10 * 2 = -20, while the config's -5 is used as it is.
    F.S.GravityScale = 2.0f;
    F.S.UseGravityOverrideCommand = C.Command;
    F.S.CommandGravityOverride = {0, 0, -1};
    F.S.UseConfigGravityOverride = C.Config;
    F.S.ConfigGravityOverride = {0, -5, 0};
    F.Context.WorldGravity = {0, 0, -10};
    F.Context.WindVelocity = {3, 0, 0};
    F.S.Tick(F.Context);
    EXPECT_EQ(F.S.Solver->Gravity, C.Expected);
    EXPECT_EQ(F.S.WindVelocity, (Vector3{3, 0, 0}) * ClothWindVelocityFactor);
  }
}

TEST(ClothTick, TeleportAndResetPutsEverythingOnItsCurrentPose) {
  TickFixture F(false);
  // One sphere of radius 1 on bone 0, added after registration, so that the reset has a collider
  // to place as well as particles.
  F.S.AddExtraCollisionData([] {
    ClothCollisionData Data;
    Data.Spheres.Add({0, 1.0f, {0, 0, 0}});
    return Data;
  }());
  F.S.Solver->Velocities[2] = {5, 5, 5};
  F.Context.BoneTransforms[0] = ClothTestLocation(0, 0, 1);
  // Mode 2 drops the simulated state: positions are copied from the new animated pose, so they
  // match it exactly, and the velocity set above is cleared.
  F.TeleportTo(MakeTransform(ClothTestAboutZ(30), {10, 0, 0}, {1, 1, 1}), 2);
  for (int32_t J = 0; J < 9; ++J) {
    EXPECT_EQ(F.S.Solver->Positions[J], F.S.AnimatedPositions[J]);
    EXPECT_EQ(F.S.Solver->Velocities[J], (Vector3{0, 0, 0}));
    EXPECT_EQ(F.S.PreviousAnimatedPositions[J], F.S.AnimatedPositions[J]);
  }
  EXPECT_NEAR(F.S.Solver->Positions[4].x, 10.0f, 1e-5f);
  const ColliderParticles& Colliders = F.S.Solver->CollisionParticles;
  ASSERT_EQ(Colliders.GetCount(), 1);
  EXPECT_EQ(Colliders.Positions[0], TransformGetLocation(F.S.CurrentColliderTransforms[0]));
  EXPECT_EQ(Colliders.Positions[0].x, 10.0f);
  EXPECT_EQ(Colliders.Rotations[0].z, F.S.CurrentColliderTransforms[0].Rotation.z);
  // The previous collider pose has to jump too. If it stayed at x = 0, the collider would seem to
  // sweep 10 units in the next step.
  EXPECT_EQ(F.S.PreviousColliderTransforms[0].Translation.x, 10.0f);
}

TEST(ClothTick, ATeleportByATranslationCarriesTheCloth) {
  for (const bool Local : {false, true}) {
    SCOPED_TRACE(Local);
    TickFixture F(Local);
    F.S.Solver->Velocities[1] = {1, 0, 0};
    const DynArray<Vector3> Before = F.Positions();
    const DynArray<Vector3> PreviousBefore = F.S.AnimatedPositions;  // becomes the previous pose
    const Vector3 T{3, -2, 7};
    F.TeleportTo(ClothTestLocation(T.x, T.y, T.z), 1);
    // In local space the origin follows the component. The carry adds T and the origin shift takes
    // it away again, so the stored positions stay the same and ReferenceLocation holds T.
    const Vector3 Move = Local ? Vector3{0, 0, 0} : T;
    for (int32_t J = 0; J < 9; ++J) {
      ExpectClose(F.S.Solver->Positions[J], Before[J] + Move, 1e-5f, "position");
      ExpectClose(F.S.PreviousAnimatedPositions[J], PreviousBefore[J] + Move, 1e-5f, "previous");
    }
    // A pure translation has no rotation to apply, so the velocity is kept exactly, unlike in mode
    // 2.
    EXPECT_EQ(F.S.Solver->Velocities[1], (Vector3{1, 0, 0}));
    EXPECT_EQ(F.S.ReferenceLocation, (Local ? T : Vector3{0, 0, 0}));
  }
}

TEST(ClothTick, WithoutCarryOnlyTheOriginShiftMovesTheCloth) {
  for (const bool Local : {false, true}) {
    SCOPED_TRACE(Local);
    TickFixture F(Local, 1.0f, 1.0f);  // inertia 1: carry fractions 0
    ASSERT_EQ(F.S.AssetAngularCarry[0], 0.0f);
    const DynArray<Vector3> Before = F.Positions();
    // The 40 degree turn must leave no trace, since the angular fraction is 0. In local space the
    // positions still drop by 4 in x, because the origin moved under cloth that stayed where it
    // was.
    F.TeleportTo(MakeTransform(ClothTestAboutZ(40), {4, 0, 0}, {1, 1, 1}), 0);
    for (int32_t J = 0; J < 9; ++J)
      ExpectClose(F.S.Solver->Positions[J], Before[J] - (Local ? Vector3{4, 0, 0} : Vector3{0, 0, 0}), 1e-5f);
  }
}

TEST(ClothTick, FullCarryMatchesATeleportAndAnyOtherModeIsATeleport) {
  const Transform Target = MakeTransform(ClothTestAboutZ(50), {4, 1, 0}, {1, 1, 1});
  TickFixture Teleported(false);
  Teleported.TeleportTo(Target, 1);
  // With fractions of 1 the inertia path of mode 0 should end where the teleport does. It gets
  // there by other arithmetic, hence the tolerance, while modes 3 and 255 must match mode 1 bit
  // for bit.
  TickFixture Carried(false, 0.0f, 0.0f);  // carry fractions 1
  Carried.TeleportTo(Target, 0);
  for (int32_t J = 0; J < 9; ++J)
    ExpectClose(Carried.S.Solver->Positions[J], Teleported.S.Solver->Positions[J], 1e-4f);
  for (const uint8_t Mode : {uint8_t(3), uint8_t(255)}) {
    SCOPED_TRACE(int(Mode));
    TickFixture Other(false);
    Other.TeleportTo(Target, Mode);
    EXPECT_EQ(Other.Positions(), Teleported.Positions());
  }
}

TEST(ClothTick, APartialCarryTurnsTheShortWay) {
  // 270 degrees about z is -90 the short way; half of it carries -45.
  TickFixture F(false, 1.0f, 0.5f);
  const Vector3 P = F.S.Solver->Positions[5];  // (1, 0, 0)
  ASSERT_NEAR(P.x, 1.0f, 1e-6f);
  // The quaternion for 270 degrees has a negative w, so interpolating it without a sign check
  // would go the long way: half of 270 is 135, which would put the particle at (-R, R, 0) instead
  // of (R, -R, 0).
  F.TeleportTo(MakeTransform(ClothTestAboutZ(270), {0, 0, 0}, {1, 1, 1}), 0);
  const float R = std::sqrt(0.5f);
  ExpectClose(F.S.Solver->Positions[5], {R, -R, 0}, 1e-5f);
  // The same turn by 90 degrees the other way gives +45.
  TickFixture G(false, 1.0f, 0.5f);
  G.TeleportTo(MakeTransform(ClothTestAboutZ(90), {0, 0, 0}, {1, 1, 1}), 0);
  ExpectClose(G.S.Solver->Positions[5], {R, R, 0}, 1e-5f);
}

TEST(ClothSinCos, MatchesTheLibraryOverManyTurns) {
  // Covers about 12.7 turns in some 5800 samples. The reference takes the same float X in double
  // precision, so the difference is the tested function's own error.
  for (float X = -40.0f; X <= 40.0f; X += 0.0137f) {
    float S, C;
    ClothSinCos(X, S, C);
    ASSERT_NEAR(S, std::sin(double(X)), 2e-6) << X;
    ASSERT_NEAR(C, std::cos(double(X)), 2e-6) << X;
  }
}

// ---- Transforms of the carry

namespace {

// The simulation's transform rules in double precision, for scales without
// a negative component: A then B, and the inverse.
struct RefTransform {
  double R[4];  // x, y, z, w
  double T[3];
  double S[3];
};

RefTransform ToRef(const Transform& X) {
  return {{X.Rotation.x, X.Rotation.y, X.Rotation.z, X.Rotation.w},
          {X.Translation.x, X.Translation.y, X.Translation.z},
          {X.Scale.x, X.Scale.y, X.Scale.z}};
}

// The product applies B's rotation first. Out must not be A or B, because its components are
// written while the inputs are still being read.
void RefProduct(const double* A, const double* B, double* Out) {  // A * B
  Out[0] = A[3] * B[0] + A[0] * B[3] + A[1] * B[2] - A[2] * B[1];
  Out[1] = A[3] * B[1] - A[0] * B[2] + A[1] * B[3] + A[2] * B[0];
  Out[2] = A[3] * B[2] + A[0] * B[1] - A[1] * B[0] + A[2] * B[3];
  Out[3] = A[3] * B[3] - A[0] * B[0] - A[1] * B[1] - A[2] * B[2];
}

// Computes Q * V * conjugate(Q), which is a rotation only for a unit Q; otherwise the result is
// scaled by the squared length. Out is written last and may be V.
void RefRotate(const double* Q, const double* V, double* Out) {
  const double P[4] = {V[0], V[1], V[2], 0.0};
  const double C[4] = {-Q[0], -Q[1], -Q[2], Q[3]};
  double T[4], U[4];
  RefProduct(Q, P, T);
  RefProduct(T, C, U);
  for (int I = 0; I < 3; ++I) Out[I] = U[I];
}

// A's translation goes through B's scale, rotation and translation in turn. With A.T = (1, 0, 0)
// and B scaling by 2, turning 90 degrees about z and moving by (0, 0, 5), it becomes (2, 0, 0),
// then (0, 2, 0), then (0, 2, 5). Scales multiply per component, whatever A's rotation.
RefTransform RefCompose(const RefTransform& A, const RefTransform& B) {
  RefTransform Out;
  RefProduct(B.R, A.R, Out.R);
  double Scaled[3];
  for (int I = 0; I < 3; ++I) {
    Out.S[I] = A.S[I] * B.S[I];
    Scaled[I] = B.S[I] * A.T[I];
  }
  RefRotate(B.R, Scaled, Out.T);
  for (int I = 0; I < 3; ++I) Out.T[I] += B.T[I];
  return Out;
}

// Needs a scale without zeros. The inverse scale is applied before the inverse rotation, so with a
// non-uniform scale and a rotation this is the simulation's rule and not a true inverse.
RefTransform RefInverse(const RefTransform& A) {
  RefTransform Out;
  for (int I = 0; I < 3; ++I) Out.R[I] = -A.R[I];
  Out.R[3] = A.R[3];
  double Back[3];
  for (int I = 0; I < 3; ++I) {
    Out.S[I] = 1.0 / A.S[I];
    Back[I] = -A.T[I] * Out.S[I];
  }
  RefRotate(Out.R, Back, Out.T);
  return Out;
}

// Row-vector matrices: a point goes through the first factor first.
struct RefMatrix {
  double M[4][4];
};

// The first three rows are the scaled axes after rotation and the fourth is the translation, so a
// negative scale simply flips its row. Unlike RefCompose, this can represent mirrored transforms.
RefMatrix RefMatrixOf(const RefTransform& X) {
  RefMatrix Out{};
  for (int Row = 0; Row < 3; ++Row) {
    double Axis[3] = {0, 0, 0};
    Axis[Row] = X.S[Row];
    RefRotate(X.R, Axis, Out.M[Row]);
  }
  for (int I = 0; I < 3; ++I) Out.M[3][I] = X.T[I];
  Out.M[3][3] = 1.0;
  return Out;
}

// Out has to start at zero because the loop only adds to it.
RefMatrix RefMultiply(const RefMatrix& A, const RefMatrix& B) {
  RefMatrix Out{};
  for (int R = 0; R < 4; ++R)
    for (int C = 0; C < 4; ++C)
      for (int K = 0; K < 4; ++K) Out.M[R][C] += A.M[R][K] * B.M[K][C];
  return Out;
}

Vector3 RefApply(const RefMatrix& X, const Vector3& P) {
  double Out[3];
  for (int C = 0; C < 3; ++C) Out[C] = P.x * X.M[0][C] + P.y * X.M[1][C] + P.z * X.M[2][C] + X.M[3][C];
  return {float(Out[0]), float(Out[1]), float(Out[2])};
}

// Scales, then rotates, then translates, the same order that RefMatrixOf builds into its rows.
Vector3 RefApply(const RefTransform& X, const Vector3& P) {
  const double Scaled[3] = {X.S[0] * P.x, X.S[1] * P.y, X.S[2] * P.z};
  double Out[3];
  RefRotate(X.R, Scaled, Out);
  return {float(Out[0] + X.T[0]), float(Out[1] + X.T[1]), float(Out[2] + X.T[2])};
}

}  // namespace

TEST(ClothTickTransforms, TheCarryFollowsTheCompositionRulesOnAScaledRotatedComponent) {
  // A component with a non-uniform scale, rotated, then turned and moved:
  // the carry is old^-1, then (new then old^-1), then old, by the rules.
  const Transform Old = MakeTransform(QuaternionNormalize({0.2f, 0.1f, 0.3f, 0.9f}), {1, 2, 3}, {2.0f, 1.0f, 0.5f});
  const Transform New = MakeTransform(QuaternionNormalize({-0.1f, 0.4f, 0.2f, 0.8f}), {4, 0, 1}, {2.0f, 1.0f, 0.5f});
  // Registers at Old, so the particles start on that pose and Old is the component transform the
  // teleport measures its motion from.
  TickFixture F(false, 0.75f, 0.75f, Old);
  const DynArray<Vector3> Before = F.Positions();
  F.TeleportTo(New, 1);
  const RefTransform O = ToRef(Old), N = ToRef(New);
  const RefTransform Motion = RefCompose(N, RefInverse(O));
  const RefTransform Carry = RefCompose(RefCompose(RefInverse(O), Motion), O);
  // The relative transform that undoes the scale after the rotation gives
  // another carry: this component tells the two apart.
  Transform HostMotion;
  // The result goes into the middle argument; New and Old are inputs.
  TransformGetRelativeTransform(New, HostMotion, Old);
  const Transform HostCarry = TransformComposeSignedScale(
      TransformComposeSignedScale(TransformInverse(Old), HostMotion), Old);
  float Apart = 0.0f;
  for (int32_t J = 0; J < 9; ++J) {
    SCOPED_TRACE(J);
    ExpectClose(F.S.Solver->Positions[J], RefApply(Carry, Before[J]), 2e-4f);
    // Keeps the largest gap over the sheet, since single particles may agree under both carries.
    // The limit of 0.05 below is far above the 2e-4 tolerance, so matching one carry rules out the
    // other.
    Apart = std::max(Apart, std::sqrt(LengthSquared(TransformPosition(HostCarry, Before[J]) -
                                                    F.S.Solver->Positions[J])));
  }
  EXPECT_GT(Apart, 0.05f);
}

TEST(ClothTickTransforms, AMirroredComponentIsCarriedByTheMatrixPathOfTheRules) {
  // With a mirrored scale every composition takes the matrix path, which
  // for scales of one magnitude is the product of the scaled matrices; the
  // inverse is the rules' (conjugate rotation, reciprocal scale, translation
  // R^-1 (S^-1 * -T)), which is not the matrix inverse once the mirror and
  // the rotation do not commute.
  struct Case {
    const char* Name;
    Transform Old, New;
  };
  const Case Cases[] = {
      {"mirror in x, turned and moved", MakeTransform(ClothTestAboutZ(20), {1, 0, 0}, {-1, 1, 1}),
       MakeTransform(ClothTestAboutZ(75), {3, 2, 1}, {-1, 1, 1})},
      {"mirror in y and z, scaled 2", MakeTransform(QuaternionNormalize({0.3f, 0, 0, 1}), {0, 1, 0}, {2, -2, -2}),
       MakeTransform(QuaternionNormalize({0.3f, 0.2f, 0, 1}), {0, 1, 5}, {2, -2, -2})},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    TickFixture F(false, 0.75f, 0.75f, C.Old);
    const DynArray<Vector3> Before = F.Positions();
    F.TeleportTo(C.New, 1);
    // Inverts by the rules first and only then turns the result into a matrix. Inverting the
    // matrix itself would give a different carry for these mirrored, rotated components.
    const RefMatrix OldInverse = RefMatrixOf(RefInverse(ToRef(C.Old)));
    const RefMatrix Carry =
        RefMultiply(RefMultiply(OldInverse, RefMultiply(RefMatrixOf(ToRef(C.New)), OldInverse)),
                    RefMatrixOf(ToRef(C.Old)));
    for (int32_t J = 0; J < 9; ++J) ExpectClose(F.S.Solver->Positions[J], RefApply(Carry, Before[J]), 2e-4f);
  }
}

// ---- Whole simulations

namespace {

// The signed distance of P from collision particle C at its pose.
float ColliderDistance(const ColliderParticles& Colliders, int32_t C, const Vector3& P) {
  // Brings P into the collider's own frame by undoing the translation and then the rotation; the
  // conjugate is the inverse only for a unit rotation.
  const Vector3 Local = QuaternionRotateVector(QuaternionConjugate(Colliders.Rotations[C]), P - Colliders.Positions[C]);
  return Colliders.Geometries[C]->GetSignedDistance(Local);
}

}  // namespace

TEST(ClothSimulationRun, ASheetDroppedOnASphereSettlesDrapedOverIt) {
  ClothTestAsset A;
  // The sheet starts flat, 4 above the top of the sphere of radius 10. Its half width of 17 is
  // more than the radius, so the edges can hang past the sphere.
  A.BuildSheet(17, 34.0f, 14.0f);
  A.SolverConfig->UseLocalSpace = 0;
  A.SolverConfig->SubstepCount = 1;
  A.SolverConfig->IterationCount = 4;
  A.Asset.Mesh.Collision.Spheres.Add({0, 10.0f, {0, 0, 0}});
  A.Asset.BoneMap = {0};
  ClothSimulation S;
  ClothSimulationContext Context = MakeClothTestContext(ClothTestLocation(0, 0, 0), 1.0f / 120.0f);
  ASSERT_TRUE(S.RegisterAsset(&A.Asset, Context, 0));
  const float Thickness = A.Material->PerAssetValueB;
  const ClothSolver& Solver = *S.Solver;
  ASSERT_EQ(Solver.CollisionParticles.GetCount(), 1);
  auto Energy = [&] {
    double E = 0.0;
    for (int32_t I = 0; I < Solver.ParticleCount; ++I)
      E += 0.5 * Solver.Masses[I] * LengthSquared(Solver.Velocities[I]);
    return E;
  };
  double Peak = 0.0, Late = 0.0;
  // At 1/120 s a frame this is about 10 s, and the last 300 frames must keep less than 1% of the
  // highest kinetic energy.
  const int32_t Frames = 1200, SettledFrom = 900;
  for (int32_t Frame = 0; Frame < Frames; ++Frame) {
    S.Tick(Context);  // one substep: every substep end is a frame end
    for (int32_t I = 0; I < Solver.ParticleCount; ++I)
      ASSERT_GE(ColliderDistance(Solver.CollisionParticles, 0, Solver.Positions[I]), -Thickness)
          << "frame " << Frame << " particle " << I;
    const double E = Energy();
    Peak = std::max(Peak, E);
    if (Frame >= SettledFrom) Late = std::max(Late, E);
  }
  EXPECT_LT(Late, 0.01 * Peak);
  float Lowest = 1e9f;
  for (int32_t I = 0; I < Solver.ParticleCount; ++I) Lowest = std::min(Lowest, Solver.Positions[I].z);
  // Some particle must hang below the sphere's centre, so a sheet that stayed flat on top would
  // fail.
  EXPECT_LT(Lowest, 0.0f);
  // Still over the sphere: its middle rests on the top.
  EXPECT_NEAR(Solver.Positions[A.Index(8, 8)].z, 10.0f + Thickness, 0.5f);
}

TEST(ClothSimulationRun, MovingCollidersAndATeleportNeverLeaveParticlesInsideOrNonFinite) {
  ClothTestAsset A;
  A.BuildSheet(12, 30.0f, 0.0f);
  A.SolverConfig->SubstepCount = 2;
  // Pin one edge row so that the cloth hangs in front of the colliders (the
  // kinematic map is the max-distance map: the others may go far).
  DynArray<float> Pins;
  // The first 12 entries are row 0, at y = -15, and their 0 makes them kinematic. The other
  // particles get a limit too large to hold them back here.
  for (int32_t I = 0; I < 144; ++I) Pins.Add(I < 12 ? 0.0f : 1.0e4f);
  // Has to be set before registration, as the simulation takes the pins from it there.
  A.Asset.Mesh.SetWeightMap(ClothWeightMapKind::MaxDistance, Pins);
  // A sphere on bone 1 and a capsule on bone 2.
  A.Asset.BoneMap = {1, 2};
  ClothCollisionData& Own = A.Asset.Mesh.Collision;
  Own.Spheres.Add({0, 4.0f, {0, 0, 0}});
  Own.Spheres.Add({1, 2.0f, {-6, 0, 0}});
  Own.Spheres.Add({1, 2.0f, {6, 0, 0}});
  // Joins the second and third sphere into one capsule, so the three spheres make only two
  // collision particles, as asserted below.
  Own.SphereConnections.Add({1, 2});
  ClothSimulation S;
  ClothSimulationContext Context = MakeClothTestContext(ClothTestLocation(0, 0, 0));
  // The two poses are those the loop computes for frame 0, where the sines are 0 and the cosines
  // 1, so the colliders do not jump on the first tick.
  Context.BoneTransforms.Add(ClothTestLocation(0, -13, -6));
  Context.BoneTransforms.Add(ClothTestLocation(6, -16, -21));
  ASSERT_TRUE(S.RegisterAsset(&A.Asset, Context, 0));
  const ClothSolver& Solver = *S.Solver;
  ASSERT_EQ(Solver.CollisionParticles.GetCount(), 2);
  const float Thickness = A.Material->PerAssetValueB;
  int32_t Touching[2] = {0, 0};  // particle frames in contact, per collider
  for (int32_t Frame = 0; Frame < 600; ++Frame) {
    const float T = float(Frame) / 60.0f;
    // The cloth hangs from y = -15; both colliders sweep through that plane.
    Context.BoneTransforms[1] =
        ClothTestLocation(8.0f * std::sin(T * 2.0f), -13.0f, -10.0f + 4.0f * std::cos(T * 1.5f));
    Context.BoneTransforms[2] =
        MakeTransform(ClothTestAboutZ(20.0f * std::sin(T)),
                      {6.0f * std::cos(T), -16.0f, -21.0f + 3.0f * std::sin(T * 3.0f)}, {1, 1, 1});
    // Only frame 300 teleports. The component keeps its new place afterwards, so later frames are
    // back in mode 0 with no component motion to carry.
    Context.TeleportMode = Frame == 300 ? 1 : 0;
    if (Frame == 300) Context.ComponentTransform = MakeTransform(ClothTestAboutZ(60), {100, -40, 5}, {1, 1, 1});
    S.Tick(Context);
    for (int32_t I = 0; I < Solver.ParticleCount; ++I) {
      const Vector3 P = Solver.Positions[I];
      ASSERT_TRUE(std::isfinite(P.x) && std::isfinite(P.y) && std::isfinite(P.z)) << Frame;
      const Vector3 V = Solver.Velocities[I];
      ASSERT_TRUE(std::isfinite(V.x) && std::isfinite(V.y) && std::isfinite(V.z)) << Frame;
      // Pinned particles follow the animation and cannot be pushed, so a collider may pass through
      // them. They must still be finite, which is why this comes after those checks.
      if (Solver.InverseMasses[I] == 0.0f) continue;
      for (int32_t C = 0; C < 2; ++C) {
        const float Distance = ColliderDistance(Solver.CollisionParticles, C, P);
        ASSERT_GE(Distance, -Thickness) << "frame " << Frame << " particle " << I << " collider " << C;
        // Cloth resting on a collider sits about one thickness away, so twice that counts as
        // contact.
        Touching[C] += Distance < 2.0f * Thickness ? 1 : 0;
      }
    }
  }
  // Both colliders did push the cloth.
  EXPECT_GT(Touching[0], 100);
  // Without a minimum contact count, the distance checks above would also pass if the colliders
  // missed the cloth altogether.
  EXPECT_GT(Touching[1], 100);
}
