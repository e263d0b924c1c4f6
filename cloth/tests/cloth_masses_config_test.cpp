// Particle masses, the settings records, transform composition and the
// simulation's bounds and output.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "cloth/cloth_simulation.h"
#include "cloth/tests/cloth_test_records.h"
#include "core/math/quaternion_math.h"
#include "host/io/archive.h"
#include "host/objects/fields.h"
#include "host/testing/text_testing.h"

namespace {

// Two triangles of areas 0.5 and 2 sharing particle 0; particle 4 in none.
struct MassFixture {
  ClothSolver Solver;
  std::unique_ptr<ClothTriangleMesh> Mesh;
  ClothMeshData Data;
  MassFixture() {
    // The solver needs its particles before any position can be written.
    Solver.AddParticles(5, 0);
    const Vector3 P[5] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {-2, 0, 0}, {9, 9, 9}};
    for (int32_t I = 0; I < 5; ++I) Solver.Positions[I] = P[I];
    // The mesh receives indices only, so moving particle 3 afterwards still changes the area that
    // the mass code sees.
    Mesh = std::make_unique<ClothTriangleMesh>(DynArray<ClothTriangle>{{{0, 1, 2}}, {{0, 2, 3}}});
    // Triangle (0, 2, 3) is 2 x 1 / 2 = 1, so make its far corner -4 for 2.
    Solver.Positions[3] = {-4, 0, 0};
  }
  // The range covers all five particles, including the one that belongs to no triangle.
  void Run(const ClothMaterialConfig& M) {
    ComputeClothParticleMasses(Solver, Mesh.get(), {0, 5}, M, Data);
  }
};

TEST(ClothMasses, ModesClampAndKinematicThreshold) {
  {
    ClothTestRecord<ClothMaterialConfig> M;
    // Mode 1 shares a fixed total mass out by area. Each triangle gives a third of its area to
    // each corner, then everything is scaled so that the sum meets TotalMass.
    M->MassMode = 1;
    M->TotalMass = 5.0f;
    // A minimum of 0 leaves the shares as computed and lets the loose particle reach a mass of
    // exactly 0.
    M->MinimumMass = 0.0f;
    MassFixture F;
    F.Run(*M);
    // Shares: 0 gets (0.5 + 2) / 3, 1 gets 0.5 / 3, 2 gets 2.5 / 3, 3 gets 2 / 3; scaled by 5 / 2.5.
    EXPECT_FLOAT_EQ(F.Solver.Masses[0], 2.5f / 3.0f * 2.0f);
    EXPECT_FLOAT_EQ(F.Solver.Masses[1], 0.5f / 3.0f * 2.0f);
    // About 1.667 + 0.333 + 1.667 + 1.333 = 5; the particle outside the triangles takes no part in
    // the total.
    EXPECT_NEAR(F.Solver.Masses[0] + F.Solver.Masses[1] + F.Solver.Masses[2] + F.Solver.Masses[3], 5.0f, 1e-5f);
    // A particle in no triangle with a minimum mass of 0: inverse 0, not infinity.
    EXPECT_EQ(F.Solver.Masses[4], 0.0f);
    EXPECT_EQ(F.Solver.InverseMasses[4], 0.0f);
  }
  {
    ClothTestRecord<ClothMaterialConfig> M;
    // Mode 0 gives the same mass to each particle that is in a triangle, whatever its area; the
    // loose one gets the minimum mass.
    M->MassMode = 0;
    MassFixture F;
    F.Run(*M);
    for (int32_t I = 0; I < 4; ++I) EXPECT_EQ(F.Solver.Masses[I], M->UniformMass);
    EXPECT_EQ(F.Solver.Masses[4], M->MinimumMass);
    EXPECT_EQ(F.Solver.InverseMasses[4], 1.0f / M->MinimumMass);
  }
  {
    ClothTestRecord<ClothMaterialConfig> M;
    // The mode stays at its default, where a mass is the particle's area share times the density
    // and the unit factor.
    M->Density = 1000.0f;
    MassFixture F;
    // The map has three entries for five particles. Particle 0 lies above the threshold and
    // particle 1 exactly on it, while particles 3 and 4 have no entry.
    F.Data.SetWeightMap(ClothWeightMapKind::MaxDistance, DynArray<float>{1.0f, ClothKinematicThreshold, 0.5f});
    F.Run(*M);
    EXPECT_FLOAT_EQ(F.Solver.Masses[3], 2.0f / 3.0f * 1000.0f * ClothDensityUnitFactor);
    EXPECT_GT(F.Solver.InverseMasses[0], 0.0f);
    EXPECT_EQ(F.Solver.InverseMasses[1], 0.0f);  // at the threshold: kinematic, mass kept
    EXPECT_GT(F.Solver.Masses[1], 0.0f);
    EXPECT_GT(F.Solver.InverseMasses[3], 0.0f);  // beyond the map: dynamic
    // The minimum mass puts a ceiling on the inverse mass; a kinematic particle passes with its 0.
    for (int32_t I = 0; I < 5; ++I) EXPECT_LE(F.Solver.InverseMasses[I], 1.0f / M->MinimumMass);
  }
}

using MaterialRecord = ClothTestRecord<ClothMaterialConfig>;
using SolverRecord = ClothTestRecord<ClothSolverConfig>;

// Writes both records into one stream, material first. Readers must load them in the same order,
// since the second starts where the first ends.
std::vector<uint8_t> SaveRecords(ClothMaterialConfig& M, ClothSolverConfig& S) {
  std::vector<uint8_t> Bytes;
  MemoryWriter Writer(Bytes);
  M.Serialize(Writer);
  S.Serialize(Writer);
  return Bytes;
}

TEST(ClothSettings, CreateDefaultMakesAnObjectOfTheClassInTheDefaultOwner) {
  ClothMaterialConfig* Made = ClothMaterialConfig::CreateDefault();
  ASSERT_NE(Made, nullptr);
  EXPECT_EQ(Made->GetClass(), ClothMaterialConfig::StaticClass());
  EXPECT_TRUE(Made->IsA(ClothConfigBase::StaticClass()));
  EXPECT_EQ(Made->GetOuter(), GetDefaultObjectOwner());
  EXPECT_EQ(Made->GetFlags(), 0u);
  EXPECT_EQ(Made->MassMode, 2);
  EXPECT_EQ(Made->WindDragCoefficient, 0.1f);
  EXPECT_EQ(Made->LinearInertiaScale.y, 0.75f);
  // Each call makes a new object under its own name.
  ClothMaterialConfig* Second = ClothMaterialConfig::CreateDefault();
  ASSERT_NE(Second, nullptr);
  EXPECT_NE(Second, Made);
  // Both objects share one owner, so equal names would make them impossible to tell apart there.
  EXPECT_NE(std::u16string(Second->GetName()), std::u16string(Made->GetName()));
  EXPECT_TRUE(ClothConfigBase::StaticClass()->IsAbstract());
  Made->MarkForDisposal();
  Second->MarkForDisposal();
  // At least two, as objects left over from elsewhere may be collected in the same pass.
  EXPECT_GE(CollectGarbage(), 2);
}

TEST(ClothSettings, DefaultsFixUpsAndMigration) {
  SolverRecord Solver;
  EXPECT_EQ(Solver->UseGravityOverride, 0);
  EXPECT_EQ(Solver->GravityOverride.z, -980.665f);
  EXPECT_EQ(Solver->IterationCount, 2);

  struct Case {
    int32_t Version;
    float ExpectedWind;
    uint8_t ExpectedGravityOverride;
  };
  // Version 0 replaces the stored wind value 0.3 with 0.07 and turns the gravity override on. From
  // version 1 both stored values survive.
  for (const Case& C : {Case{0, 0.07f, 1}, Case{1, 0.3f, 0}, Case{2, 0.3f, 0}}) {
    SCOPED_TRACE(C.Version);
    MaterialRecord M;
    M->WindDragCoefficient = 0.3f;
    SolverRecord S;
    // The bytes are written in the current form; only the version reported by the reader makes
    // them count as older data.
    const std::vector<uint8_t> Bytes = SaveRecords(*M, *S);
    MemoryReader Reader(Bytes);
    Reader.SetFormatVersion(ClothMaterialConfigVersionKey, C.Version);
    // The solver record's versions stop at 1, so the material's version 2 is capped for it.
    Reader.SetFormatVersion(ClothSolverConfigVersionKey, std::min(C.Version, 1));
    MaterialRecord LoadedM;
    SolverRecord LoadedS;
    LoadedM->Serialize(Reader);
    LoadedS->Serialize(Reader);
    ASSERT_FALSE(Reader.HasError());
    // The values are checked only after this step, because a load counts as complete once
    // AfterLoad has run.
    LoadedM->AfterLoad();
    LoadedS->AfterLoad();
    EXPECT_EQ(LoadedM->WindDragCoefficient, C.ExpectedWind);
    EXPECT_EQ(LoadedS->UseGravityOverride, C.ExpectedGravityOverride);
  }

  SolverRecord Older;
  // With the switch off, the older value 0.5 must be ignored and 0.01 used in its place.
  Older->UseOlderPerAssetValueC = 0;
  Older->OlderPerAssetValueA = 7.0f;
  Older->OlderPerAssetValueC = 0.5f;
  MaterialRecord Migrated;
  // Marks the record as loaded from version 1, which lets the migration act; a version 2 record is
  // left alone below.
  Migrated->LoadedVersion = 1;
  Migrated->MigrateFromSolverConfig(Older.Get());
  EXPECT_EQ(Migrated->PerAssetValueA, 7.0f);
  EXPECT_EQ(Migrated->PerAssetValueC, 0.01f);
  Older->UseOlderPerAssetValueC = 1;
  // Migrating the same record again picks up the changed switch, so the first call does not lock
  // the values.
  Migrated->MigrateFromSolverConfig(Older.Get());
  EXPECT_EQ(Migrated->PerAssetValueC, 0.5f);
  MaterialRecord Current;  // version 2: untouched
  Current->MigrateFromSolverConfig(Older.Get());
  EXPECT_EQ(Current->PerAssetValueA, 1.0f);
  Migrated->PerAssetValueA = 3.0f;
  // A config of the wrong class and a null pointer are both ignored, so the 3 set just before
  // stays.
  Migrated->MigrateFromSolverConfig(Current.Get());  // not a solver config
  Migrated->MigrateFromSolverConfig(nullptr);
  EXPECT_EQ(Migrated->PerAssetValueA, 3.0f);
}

TEST(ClothSettings, SaveAndLoadKeepsEveryValue) {
  MaterialRecord M;
  // The values differ from the defaults where those are checked in this file, so a field that was
  // skipped on load would not pass by luck.
  M->MassMode = 1;
  M->TetherMode = 0;
  M->UseSelfCollision = 1;
  M->LinearInertiaScale = {0.1f, 0.2f, 0.3f};
  M->AngularInertiaScale = 0.4f;
  M->Density = 9.5f;
  SolverRecord S;
  S->IterationCount = 7;
  S->GravityOverride = {1, 2, 3};
  S->UseXpbdConstraints = 1;
  const std::vector<uint8_t> Bytes = SaveRecords(*M, *S);
  MemoryReader Reader(Bytes);
  MaterialRecord LM;
  SolverRecord LS;
  LM->Serialize(Reader);
  LS->Serialize(Reader);
  ASSERT_FALSE(Reader.HasError());
  // Saving the loaded records and comparing bytes covers each stored value at once; the single
  // checks after it show that the values reached the right members.
  EXPECT_EQ(SaveRecords(*LM, *LS), Bytes);
  EXPECT_EQ(LM->LinearInertiaScale.z, 0.3f);
  EXPECT_EQ(LS->GravityOverride.y, 2.0f);
  EXPECT_EQ(LS->IterationCount, 7);
  EXPECT_EQ(LS->UseXpbdConstraints, 1);

  // A base form naming a field the record does not have is an error.
  std::vector<uint8_t> Bad = Bytes;
  Bad[0] ^= 0x5A;
  MemoryReader BadReader(Bad);
  MaterialRecord Rejected;
  Rejected->Serialize(BadReader);
  EXPECT_TRUE(BadReader.HasError());
}

// The host edits the records through their reflected fields, by name.
TEST(ClothSettings, EverySettingIsAReflectedFieldTheHostSetsByName) {
  // These names are the contract with the host: renaming or dropping a reflected field breaks
  // lookup by name even when the C++ code still builds.
  const char16_t* const MaterialFields[] = {
      u"MassMode", u"UniformMass", u"TotalMass", u"Density", u"MinimumMass", u"EdgeStiffness",
      u"BendingStiffness", u"TriangleHeightStiffness", u"VolumeStiffness", u"TetherStiffness", u"TetherScale",
      u"TetherMode", u"AnimationDistanceStiffness", u"PerAssetValueA", u"PerAssetValueB", u"PerAssetValueC",
      u"WindDragCoefficient", u"AnimationDriveStiffness", u"UseDihedralBending", u"SuppressVolumeRule",
      u"UseNeighbourPairSprings", u"UseSelfCollision", u"ReservedFlag", u"LinearInertiaScale",
      u"AngularInertiaScale"};
  const char16_t* const SolverFields[] = {u"IterationCount", u"SubstepCount", u"SelfCollisionSetting",
                                          u"OlderPerAssetValueA", u"UseOlderPerAssetValueC", u"OlderPerAssetValueC",
                                          u"UseGravityOverride", u"GravityScale", u"GravityOverride",
                                          u"UseLocalSpace", u"UseXpbdConstraints"};
  for (const char16_t* Name : MaterialFields)
    EXPECT_NE(FindFieldByNameText(ClothMaterialConfig::StaticClass(), Name), nullptr) << Narrow(std::u16string_view(Name));
  for (const char16_t* Name : SolverFields)
    EXPECT_NE(FindFieldByNameText(ClothSolverConfig::StaticClass(), Name), nullptr) << Narrow(std::u16string_view(Name));
  MaterialRecord M;
  const ReflectedField* Edge = FindFieldByNameText(ClothMaterialConfig::StaticClass(), u"EdgeStiffness");
  ASSERT_NE(Edge, nullptr);
  // ContainerToValue turns the record's address into the address of this field's value, and
  // ImportText parses the text into it.
  ASSERT_TRUE(Edge->ImportText(u"0.25", Edge->ContainerToValue(M.Get())));
  EXPECT_EQ(M->EdgeStiffness, 0.25f);
  SolverRecord S;
  const ReflectedField* Substeps = FindFieldByNameText(ClothSolverConfig::StaticClass(), u"SubstepCount");
  ASSERT_NE(Substeps, nullptr);
  ASSERT_TRUE(Substeps->ImportText(u"4", Substeps->ContainerToValue(S.Get())));
  EXPECT_EQ(S->SubstepCount, 4);
}

TEST(ClothSettings, OlderRecordConversion) {
  ClothOlderSettingsRecord Older{};
  // Inputs are chosen so that each rule shows in the result: the expected edge stiffness 0.6 is
  // the mean of 0.8 and 0.4, bending is held to 1 although 3.0 goes in, and 0.5 times 0.5 gives
  // 0.25.
  Older.Groups[0] = {1.0f, 0.8f, 1.0f, 0.0f};
  Older.Groups[1] = {0.0f, 0.4f, 1.0f, 0.0f};
  Older.Groups[2] = {0.0f, 3.0f, 1.0f, 0.0f};
  Older.Groups[3] = {0.0f, 0.5f, 0.5f, 0.0f};
  Older.SelfCollision[0] = 1.0f;
  Older.SelfCollision[1] = 2.0f;
  Older.WindCoefficient = 0.6f;
  Older.Closing[0] = 0.3f;
  // This value, the -1 and the 2 after it lie outside the accepted ranges; the expected results
  // are a limit each time, not the raw input.
  Older.Closing[1] = 50.0f;
  Older.Closing[2] = -1.0f;
  Older.Closing[3] = 2.0f;
  MaterialRecord M;
  M->FillFromOlderSettings(Older);
  EXPECT_FLOAT_EQ(M->EdgeStiffness, 0.6f);
  EXPECT_EQ(M->BendingStiffness, 1.0f);
  EXPECT_EQ(M->TriangleHeightStiffness, 0.25f);
  EXPECT_EQ(M->UseSelfCollision, 1);
  EXPECT_EQ(M->WindDragCoefficient, 0.6f);  // mode byte 1
  EXPECT_EQ(M->TetherScale, ClothOlderUpperBound);
  EXPECT_EQ(M->PerAssetValueA, 0.0f);
  EXPECT_EQ(M->AnimationDriveStiffness, 1.0f);
  Older.Groups[0].Lead = 2.0f;  // another mode byte: the fallback coefficient
  // The first self-collision value is still 1, so a zero in the second alone is enough to switch
  // the feature off.
  Older.SelfCollision[1] = 0.0f;
  // Converting into the same record again must overwrite what the first conversion left there.
  M->FillFromOlderSettings(Older);
  EXPECT_EQ(M->WindDragCoefficient, ClothOlderWindFallback);
  EXPECT_EQ(M->UseSelfCollision, 0);
  // The count is cut to a whole number and held within 1 to 100, so 7.9 gives 7 and 250 gives 100.
  // NaN needs care, because converting it straight to an integer is undefined in C++; here it has
  // to end up as 1.
  for (const auto& [Iterations, Expected] : {std::pair{0.0f, 1}, {-5.0f, 1}, {250.0f, 100}, {7.9f, 7}, {NAN, 1}}) {
    Older.Iterations = Iterations;
    SolverRecord S;
    S->FillFromOlderSettings(Older);
    EXPECT_EQ(S->IterationCount, Expected) << Iterations;
    EXPECT_EQ(S->UseOlderPerAssetValueC, 0);
  }
}

// Builds a rotation from the sine and cosine of half the angle. The axis must have unit length, or
// the quaternion will not: 0.7 about z gives roughly (0, 0, 0.343, 0.939).
Quaternion AxisRotation(const Vector3& Axis, float Angle) {
  const float S = std::sin(Angle * 0.5f);
  return {Axis.x * S, Axis.y * S, Axis.z * S, std::cos(Angle * 0.5f)};
}

// The reference result for composing A and then B, taken through plain matrices so that it does
// not depend on the composition code under test.
Matrix44 Product(const Transform& A, const Transform& B) { return TransformToMatrix(A) * TransformToMatrix(B); }

TEST(ClothTransforms, SignedScaleCompositionMatchesTheMatrixProduct) {
  const Quaternion Q1 = AxisRotation({0, 0, 1}, 0.7f), Q2 = AxisRotation({1, 0, 0}, -0.4f);
  struct Case {
    Vector3 ScaleA, ScaleB;
  };
  // The scales mix mirrored axes on either side. A turns about z, and each B scale has x and y of
  // equal size, so the product has no shear and a single rotation, translation and scale can
  // represent it. A B scale such as (1, 2, 1) would break this, and the comparison could not
  // succeed.
  for (const Case& C : {Case{{-1, 1, 1}, {1, 1, 1}}, Case{{1, 2, 1}, {1, -1, 3}}, Case{{-2, -2, 1}, {1, 1, -1}}}) {
    const Transform A = MakeTransform(Q1, {1, 2, 3}, C.ScaleA);
    const Transform B = MakeTransform(Q2, {-4, 5, 0.5f}, C.ScaleB);
    const Matrix44 Expected = Product(A, B);
    const Matrix44 Got = TransformToMatrix(TransformComposeSignedScale(A, B));
    for (int R = 0; R < 4; ++R)
      for (int K = 0; K < 3; ++K) EXPECT_NEAR(Got.M[R][K], Expected.M[R][K], 1e-4f) << R << " " << K;
  }
  // A zero or tiny scale: the signed-scale form keeps the direct path (its
  // rotation exact), the other composition takes the matrix path, whose
  // rotation comes from a degenerate matrix.
  for (float Tiny : {0.0f, 1.0e-9f}) {
    const Transform A = MakeTransform(Q1, {1, 0, 0}, {Tiny, 1, 1});
    const Transform B = MakeTransform(Q2, {0, 0, 0}, {1, 1, 1});
    const Transform Signed = TransformComposeSignedScale(A, B);
    // The rotation expected from the direct path. Q1 belongs to A, which applies first, so it
    // stands on the right.
    const Quaternion Direct = QuaternionNormalize(QuaternionProduct(Q2, Q1));
    EXPECT_NEAR(Signed.Rotation.w, Direct.w, 1e-6f);
    EXPECT_NEAR(Signed.Rotation.z, Direct.z, 1e-6f);
    const Transform Other = TransformCompose(A, B);
    const float Difference = std::fabs(Other.Rotation.x - Direct.x) + std::fabs(Other.Rotation.y - Direct.y) +
                             std::fabs(Other.Rotation.z - Direct.z) + std::fabs(Other.Rotation.w - Direct.w);
    // The two compositions must differ here, which shows that they cannot be swapped for each
    // other when a scale is near zero.
    EXPECT_GT(Difference, 1e-3f) << Tiny;
  }
  // Inverse: undoes a uniform-scale transform; near-zero scale gives identity.
  const Transform T = MakeTransform(Q1, {3, -2, 7}, {2, 2, 2});
  const Vector3 P{0.5f, 1.5f, -2.0f};
  // Moves a point out and back. The scale is uniform, so the inverse fits exactly in one
  // transform.
  const Vector3 Back = TransformPosition(TransformInverse(T), TransformPosition(T, P));
  EXPECT_NEAR(Back.x, P.x, 1e-5f);
  EXPECT_NEAR(Back.z, P.z, 1e-5f);
  // No scale axis can be inverted, so the whole result is identity and even the translation of 3
  // is dropped.
  const Transform Zero = TransformInverse(MakeTransform(Q1, {3, 0, 0}, {0, 1e-9f, 0}));
  EXPECT_EQ(Zero.Translation.x, 0.0f);
  EXPECT_EQ(Zero.Rotation.w, 1.0f);
}

// Two assets' particles for the bounds.
struct BoundsFixture {
  ClothSimulation Simulation;
  ClothAsset Assets[2];
  // Both assets point at this one material and one solver config, so a change to either record
  // reaches both.
  ClothTestRecord<ClothMaterialConfig> Material;
  ClothTestRecord<ClothSolverConfig> Config;
  BoundsFixture(float Apart) {
    Config->UseLocalSpace = 0;
    for (int32_t A = 0; A < 2; ++A) {
      Assets[A].Configs.Add({ClothMaterialConfig::ClassName, Material.Get()});
      Assets[A].Configs.Add({ClothSolverConfig::ClassName, Config.Get()});
      Assets[A].Mesh.VertexCount = 3;
      // A triangle 2 wide and 4 high, with the second asset shifted along x by Apart.
      Assets[A].Mesh.Positions = {{A * Apart, 0, 0}, {A * Apart + 2, 0, 0}, {A * Apart, 4, 0}};
      Assets[A].Mesh.Indices = {0, 1, 2};
    }
    ClothSimulationContext Context;
    Context.BoneTransforms.Add(IdentityTransform);
    // A constructor cannot use the ASSERT macros, since they return from the function; a failed
    // registration is therefore only recorded, and the test goes on.
    EXPECT_TRUE(Simulation.RegisterAsset(&Assets[0], Context, 0));
    EXPECT_TRUE(Simulation.RegisterAsset(&Assets[1], Context, 1));
  }
};

TEST(ClothOutput, BoundsMergeAndTransform) {
  {
    BoundsFixture F(0.0f);
    // Clearing the slot takes the asset out of the bounds although its particles are still in the
    // solver.
    F.Simulation.Assets[1] = nullptr;  // one asset
    // The remaining box spans 0 to 2 in x and 0 to 4 in y, so its centre is (1, 2), its half sizes
    // are 1 and 2, and the radius is the square root of 5.
    const BoxSphereBounds B = F.Simulation.CalculateBounds(nullptr);
    EXPECT_EQ(B.Origin.x, 1.0f);
    EXPECT_EQ(B.Origin.y, 2.0f);
    EXPECT_EQ(B.BoxExtent.y, 2.0f);
    EXPECT_FLOAT_EQ(B.SphereRadius, std::sqrt(1.0f + 4.0f));
  }
  {
    BoundsFixture F(1000.0f);
    const BoxSphereBounds B = F.Simulation.CalculateBounds(nullptr);
    // The union runs from x = 0 to 1002, with its centre at 501.
    EXPECT_FLOAT_EQ(B.Origin.x, 501.0f);
    // Half the union box's diagonal beats the enclosing-sphere estimate.
    EXPECT_FLOAT_EQ(B.SphereRadius, 0.5f * std::sqrt(1002.0f * 1002.0f + 16.0f));
    // Through the inverse of a moved component; a zero scale uses identity.
    const Transform Moved = MakeTransform({0, 0, 0, 1}, {100, 0, 0}, {1, 1, 1});
    // The inverse of a component at x = 100 moves the centre from 501 to 401.
    EXPECT_FLOAT_EQ(F.Simulation.CalculateBounds(&Moved).Origin.x, 401.0f);
    const Transform Flat = MakeTransform({0, 0, 0, 1}, {100, 0, 0}, {0, 0, 0});
    // A zero scale has no inverse; with identity in its place, the translation of 100 has no
    // effect and the centre stays at 501.
    EXPECT_FLOAT_EQ(F.Simulation.CalculateBounds(&Flat).Origin.x, 501.0f);
  }
}

TEST(ClothOutput, PerAssetPositionsNormalsAndEmptySlots) {
  BoundsFixture F(10.0f);
  ClothSimulationContext Context;
  Context.BoneTransforms.Add(IdentityTransform);
  Context.ComponentTransform = MakeTransform({0, 0, 0, 1}, {0, 0, 5}, {1, 1, 1});
  DynArray<std::pair<int32_t, ClothAssetOutput>> Out;
  F.Simulation.Assets[1] = nullptr;  // a mesh without an asset: empty record
  F.Simulation.GetSimulationOutput(Out, Context);
  // One record per mesh is returned even when its asset is gone, so positions in the list still
  // match the asset indices.
  ASSERT_EQ(Out.GetCount(), 2);
  const ClothAssetOutput& First = Out[0].second;
  ASSERT_EQ(First.Positions.GetCount(), 3);
  EXPECT_EQ(First.Positions[1].x, 2.0f);
  // The face (0, 1, 2) faces +z; its output normals point the other way.
  EXPECT_NEAR(First.Normals[0].z, -1.0f, 1e-6f);
  EXPECT_EQ(First.InverseComponentTransform.Translation.z, -5.0f);
  // The single bone is identity, so its transform is just the component's shift of 5, while the
  // inverse above carries -5.
  EXPECT_EQ(First.ReferenceBoneTransform.Translation.z, 5.0f);
  EXPECT_TRUE(Out[1].second.Positions.IsEmpty());
  // Release starts from empty; a new registration works again.
  F.Simulation.ReleaseAll();
  EXPECT_EQ(F.Simulation.SolverConfig, nullptr);
  EXPECT_EQ(F.Simulation.Solver, nullptr);
  EXPECT_TRUE(F.Simulation.Assets.IsEmpty());
  // The assets and config records belong to the fixture and survive the release, so the same asset
  // can be registered again.
  EXPECT_TRUE(F.Simulation.RegisterAsset(&F.Assets[0], Context, 0));
  // Three, not nine: the new solver counts from zero and holds only this asset's particles.
  EXPECT_EQ(F.Simulation.Solver->ParticleCount, 3);
}

TEST(ClothSimulationObject, InterpolationFollowsTheFrame) {
  BoundsFixture F(0.0f);
  ClothSimulation& S = F.Simulation;
  ClothSolver& Solver = *S.Solver;
  // An inverse mass of 0 makes particle 0 kinematic, so it follows the animation; particle 1 stays
  // free.
  Solver.InverseMasses[0] = 0.0f;
  S.PreviousAnimatedPositions[0] = {0, 0, 0};
  S.AnimatedPositions[0] = {10, 0, 0};
  // The frame runs from time 1.0 to 1.5, so the fraction is (time - 1.0) / 0.5: 0 at the start, 1
  // at the end and one half at 1.25.
  S.FrameStartTime = 1.0f;
  S.SmoothedDeltaTime = 0.5f;
  S.UpdateKinematicTarget(Solver, 0.1f, 1.0f, 0);
  EXPECT_EQ(Solver.Positions[0].x, 0.0f);
  S.UpdateKinematicTarget(Solver, 0.1f, 1.5f, 0);
  EXPECT_EQ(Solver.Positions[0].x, 10.0f);
  const Vector3 Before = Solver.Positions[1];
  S.UpdateKinematicTarget(Solver, 0.1f, 1.25f, 1);  // free: untouched
  EXPECT_EQ(Solver.Positions[1], Before);
  // The solver holds six particles, so index 99 must be rejected before any array is read.
  S.UpdateKinematicTarget(Solver, 0.1f, 1.25f, 99);  // out of range: ignored

  // A collider whose rotation did not change gets no angular velocity.
  Solver.AddColliderParticles(1, 0);  // ColliderLocalTransforms grows with the set
  ClothSimulationContext Context;
  // Gives asset 0 the single new collider by hand, as the fixture's assets bring none of their
  // own.
  S.AssetCollisionRanges[0] = {0, 1};
  S.UpdateAssetColliders(Context, 0);
  // The first update also fills the previous transforms, so the interpolation below has a start
  // pose to work from.
  ASSERT_EQ(S.PreviousColliderTransforms.GetCount(), 1);
  S.CurrentColliderTransforms[0].Translation.x = 4.0f;
  // Halfway through the frame, the collider is at 2 on its way from 0 to 4. Its velocity is 8,
  // which is 2 units in the 0.25 step or, equally, 4 units in the 0.5 frame.
  S.InterpolateCollider(Solver.CollisionParticles, 0.25f, 1.25f, 0);
  EXPECT_EQ(Solver.CollisionParticles.Positions[0].x, 2.0f);
  EXPECT_EQ(Solver.CollisionParticles.Velocities[0].x, 8.0f);
  EXPECT_EQ(Solver.CollisionParticles.AngularVelocities[0].x, 0.0f);
  EXPECT_EQ(Solver.CollisionParticles.AngularVelocities[0].y, 0.0f);
}

}  // namespace
