/*
 * Connects the two settings records to the object system and brings stored or older values up to
 * their present meaning. On a load, Serialize notes the stored version in LoadedVersion, and
 * AfterLoad then patches values according to it. MigrateFromSolverConfig tests the same number, so
 * it belongs after Serialize. The two FillFromOlderSettings functions each take their own share of
 * one older combined record.
 */
#include "cloth/cloth_config.h"

#include <algorithm>
#include <cmath>

#include "host/io/archive.h"
#include "host/objects/field_declarations.h"
#include "host/objects/math_reflection.h"
#include "host/startup/modules.h"

const Guid ClothMaterialConfigVersionKey{0x6C1A7E21u, 0x40B94D5Eu, 0x9F3A11C8u, 0x2D7B65E4u};
const Guid ClothSolverConfigVersionKey{0x0E94C3B7u, 0x4F2A8D61u, 0xA7C5903Eu, 0x5B18F2D9u};

namespace {

float Clamp01(float V) { return std::clamp(V, 0.0f, 1.0f); }

class ClothModule final : public ModuleInterface {
 public:
  static ModuleInterface* Create(void*) { return new ClothModule(); }
};

// The constructor runs during static initialization. Objects of one source file are initialized in
// order of definition, so the two keys above are ready when their addresses are passed on.
struct ClothStartup {
  ClothStartup() {
    FormatVersion::Register(&ClothMaterialConfigVersionKey, ClothMaterialConfigLatestVersion,
                            u"Cloth material settings");
    FormatVersion::Register(&ClothSolverConfigVersionKey, ClothSolverConfigLatestVersion, u"Cloth solver settings");
  }
} RegisteredClothVersions;

uint8_t ClothModuleRegistrant = 0;
const int32_t ClothModuleRegistration = RegisterModule(&ClothModuleRegistrant, u"ClothSimul", &ClothModule::Create);

}  // namespace

// LoadedVersion is not in the list, because it describes the archive a record came from and
// Serialize sets it from there.
DEFINE_REFLECTED_CLASS_WITH_MEMBERS(ClothMaterialConfig, u"/Script/Cloth", 0,
    REFLECTED_FIELD(MassMode)
    REFLECTED_FIELD(UniformMass)
    REFLECTED_FIELD(TotalMass)
    REFLECTED_FIELD(Density)
    REFLECTED_FIELD(MinimumMass)
    REFLECTED_FIELD(EdgeStiffness)
    REFLECTED_FIELD(BendingStiffness)
    REFLECTED_FIELD(TriangleHeightStiffness)
    REFLECTED_FIELD(VolumeStiffness)
    REFLECTED_FIELD(TetherStiffness)
    REFLECTED_FIELD(TetherScale)
    REFLECTED_FIELD(TetherMode)
    REFLECTED_FIELD(AnimationDistanceStiffness)
    REFLECTED_FIELD(PerAssetValueA)
    REFLECTED_FIELD(PerAssetValueB)
    REFLECTED_FIELD(PerAssetValueC)
    REFLECTED_FIELD(WindDragCoefficient)
    REFLECTED_FIELD(AnimationDriveStiffness)
    REFLECTED_FIELD(UseDihedralBending)
    REFLECTED_FIELD(SuppressVolumeRule)
    REFLECTED_FIELD(UseNeighbourPairSprings)
    REFLECTED_FIELD(UseSelfCollision)
    REFLECTED_FIELD(ReservedFlag)
    REFLECTED_FIELD(LinearInertiaScale)
    REFLECTED_FIELD(AngularInertiaScale))
DEFINE_REFLECTED_CLASS_WITH_MEMBERS(ClothSolverConfig, u"/Script/Cloth", 0,
    REFLECTED_FIELD(IterationCount)
    REFLECTED_FIELD(SubstepCount)
    REFLECTED_FIELD(SelfCollisionSetting)
    REFLECTED_FIELD(OlderPerAssetValueA)
    REFLECTED_FIELD(UseOlderPerAssetValueC)
    REFLECTED_FIELD(OlderPerAssetValueC)
    REFLECTED_FIELD(UseGravityOverride)
    REFLECTED_FIELD(GravityScale)
    REFLECTED_FIELD(GravityOverride)
    REFLECTED_FIELD(UseLocalSpace)
    REFLECTED_FIELD(UseXpbdConstraints))

ClothMaterialConfig* ClothMaterialConfig::CreateDefault() {
  ReflectedObject* Owner = GetDefaultObjectOwner();
  if (!ValidateNewObjectOwner(Owner, u"ClothMaterialConfig::CreateDefault")) return nullptr;
  return CastObject<ClothMaterialConfig>(ConstructObject(StaticClass(), Owner, nullptr, 0, nullptr));
}

void ClothMaterialConfig::Serialize(Archive& Ar) {
  ReflectedObject::Serialize(Ar);
  Ar.DeclareFormatVersion(ClothMaterialConfigVersionKey);
  if (Ar.IsLoading()) LoadedVersion = Ar.GetFormatVersion(ClothMaterialConfigVersionKey);
}

// A record below version 1 gets 0.07 here, not the class default of 0.1 and not a value it may
// have stored.
void ClothMaterialConfig::AfterLoad() {
  ReflectedObject::AfterLoad();
  if (LoadedVersion < 1) WindDragCoefficient = 0.07f;
}

// A record that was never loaded carries the latest version, 2, and is left alone. LoadedVersion
// is not raised here, so a second call copies the values again, over any edits made in between.
void ClothMaterialConfig::MigrateFromSolverConfig(const ClothConfigBase* Other) {
  const ClothSolverConfig* Solver = CastObject<ClothSolverConfig>(Other);
  if (!Solver || LoadedVersion >= 2) return;
  if (Solver->UseOlderPerAssetValueC) PerAssetValueC = Solver->OlderPerAssetValueC;
  PerAssetValueA = Solver->OlderPerAssetValueA;
}

// Fields not assigned here, such as the mass settings and VolumeStiffness, keep the values they
// had.
void ClothMaterialConfig::FillFromOlderSettings(const ClothOlderSettingsRecord& Older) {
  float Product[4];
  for (int G = 0; G < 4; ++G) Product[G] = Older.Groups[G].Value * Older.Groups[G].Multiplier;
  // The first two groups share one setting, so their products are averaged: 0.8 and 0.4 give 0.6.
  EdgeStiffness = Clamp01(0.5f * (Product[0] + Product[1]));
  BendingStiffness = Clamp01(Product[2]);
  TriangleHeightStiffness = Clamp01(Product[3]);
  AnimationDriveStiffness = Clamp01(Older.Closing[3]);
  PerAssetValueB = std::clamp(Older.PerAssetValueB, 0.0f, ClothOlderUpperBound);
  const float Sum = Older.Summed[0] + Older.Summed[1] + Older.Summed[2];
  // The sum is squared before scaling: 1 + 2 + 2 = 5 gives 0.01 * 25 = 0.25, and a sum of 10 or
  // more ends at 1.
  PerAssetValueC = Clamp01(ClothOlderValueCScale * Sum * Sum);
  PerAssetValueA = std::clamp(Older.Closing[2], 0.0f, ClothOlderPerAssetValueABound);
  UseDihedralBending = 0;
  UseSelfCollision = (Older.SelfCollision[0] > 0.0f && Older.SelfCollision[1] > 0.0f) ? 1 : 0;
  TetherStiffness = Clamp01(Older.Closing[0]);
  TetherScale = std::clamp(Older.Closing[1], ClothOlderTetherScaleLow, ClothOlderUpperBound);
  // At zero, BuildClothConstraintRules adds no animation distance rule.
  AnimationDistanceStiffness = 0.0f;
  // Only the low byte of the truncated number counts: a Lead of 257.9 becomes 257, whose low byte
  // is 1, so the stored wind coefficient is used.
  const uint8_t ModeByte = uint8_t(int32_t(Older.Groups[0].Lead) & 0xFF);
  WindDragCoefficient = ModeByte == 1 ? Older.WindCoefficient : ClothOlderWindFallback;
  LinearInertiaScale = Older.LinearInertia * ClothOlderLinearInertiaScale;
  AngularInertiaScale = ClothOlderAngularInertiaScale * Dot(Older.AngularA, Older.AngularB);
}

void ClothSolverConfig::Serialize(Archive& Ar) {
  ReflectedObject::Serialize(Ar);
  Ar.DeclareFormatVersion(ClothSolverConfigVersionKey);
  if (Ar.IsLoading()) LoadedVersion = Ar.GetFormatVersion(ClothSolverConfigVersionKey);
}

void ClothSolverConfig::AfterLoad() {
  ReflectedObject::AfterLoad();
  if (LoadedVersion < 1) UseGravityOverride = 1;
}

void ClothSolverConfig::FillFromOlderSettings(const ClothOlderSettingsRecord& Older) {
  const float Scaled = Older.Iterations * ClothOlderIterationScale;
  // Truncation toward zero, with the range test done in float so that huge
  // or NaN values cannot overflow the conversion.
  int32_t Count = 1;
  // NaN fails both tests and keeps the count of 1. A value of 0.4 also gives 1, 7.9 gives 7 and
  // 250 gives 100.
  if (Scaled >= 100.0f) {
    Count = 100;
  } else if (Scaled >= 1.0f) {
    Count = int32_t(Scaled);
  }
  IterationCount = Count;
  SelfCollisionSetting = std::clamp(Older.SelfCollision[0], 0.0f, ClothOlderPerAssetValueABound);
  UseGravityOverride = Older.UseGravity;
  GravityScale = Older.GravityScale;
  GravityOverride = Older.Gravity;
  // With the flag off, MigrateFromSolverConfig does not copy OlderPerAssetValueC over the
  // PerAssetValueC that the material record computes from the same older record.
  UseOlderPerAssetValueC = 0;
}
