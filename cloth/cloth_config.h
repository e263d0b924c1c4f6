#pragma once
// The two settings records of the cloth simulation: ClothMaterialConfig (one
// per cloth asset) and ClothSolverConfig (one per simulation). Both are
// reflected object classes under ClothConfigBase: make them with
// ConstructObject (or ClothMaterialConfig::CreateDefault), never on the
// stack, so that is-a tests, storage and collection see their class.
//
// Every setting is a reflected field, so the host stores and edits the
// records by field name. Stored form (Serialize): the base object form (the
// reflected fields by name and kind), then the record's format-version key
// is declared. The layout is the same under every version; older versions
// differ only in the fix-ups AfterLoad applies.
#include <cstdint>

#include "core/math/math_types.h"
#include "host/physics/cloth_solver.h"
#include "host/io/format_version.h"

class Archive;

extern const Guid ClothMaterialConfigVersionKey;
extern const Guid ClothSolverConfigVersionKey;
inline constexpr int32_t ClothMaterialConfigLatestVersion = 2;
inline constexpr int32_t ClothSolverConfigLatestVersion = 1;

// The values read from an older combined settings record, in stored order.
struct ClothOlderSettingsRecord {
  struct Group {
    float Lead;  // group 1: its low byte is the mode byte
    float Value;
    float Multiplier;
    float Extra;
  };
  Group Groups[4];
  float SelfCollision[2];
  float Summed[3];
  float PerAssetValueB;
  float WindCoefficient;
  Vector3 LinearInertia;
  Vector3 AngularA;
  Vector3 AngularB;
  float Iterations;
  float GravityScale;
  Vector3 Gravity;
  uint8_t UseGravity;
  float Closing[4];
};

// Constants of the conversion from the older record.
inline constexpr float ClothOlderUpperBound = 10.0f;        // PerAssetValueB and TetherScale
inline constexpr float ClothOlderTetherScaleLow = 0.01f;
inline constexpr float ClothOlderValueCScale = 0.01f;
inline constexpr float ClothOlderPerAssetValueABound = 10.0f;  // also SelfCollisionSetting
inline constexpr float ClothOlderWindFallback = 0.1f;
inline constexpr float ClothOlderLinearInertiaScale = 1.0f;
inline constexpr float ClothOlderAngularInertiaScale = 1.0f;
inline constexpr float ClothOlderIterationScale = 1.0f;

class ClothSolverConfig;

class ClothMaterialConfig : public ClothConfigBase {
  DECLARE_REFLECTED_CLASS(ClothMaterialConfig, ClothConfigBase)

 public:
  ClothMaterialConfig() = default;
  static constexpr const char* ClassName = "ClothMaterialConfig";
  const char* GetConfigClassName() const override { return ClassName; }

  // A new record with the defaults, made by the object system in the
  // default object owner (no name, no flags); null when it cannot be made.
  // The object system owns it: MarkForDisposal ends it.
  static ClothMaterialConfig* CreateDefault();

  void Serialize(Archive& Ar) override;
  void AfterLoad() override;
  // Nothing unless Other is a ClothSolverConfig and this record was stored
  // below version 2.
  void MigrateFromSolverConfig(const ClothConfigBase* Other);
  void FillFromOlderSettings(const ClothOlderSettingsRecord& Older);

  uint8_t MassMode = 2;
  float UniformMass = 0.00015f;
  float TotalMass = 0.5f;
  float Density = 0.35f;
  float MinimumMass = 0.0001f;
  float EdgeStiffness = 1.0f;
  float BendingStiffness = 1.0f;
  float TriangleHeightStiffness = 1.0f;
  float VolumeStiffness = 0.0f;
  float TetherStiffness = 0.5f;
  float TetherScale = 1.0f;
  uint8_t TetherMode = 1;
  float AnimationDistanceStiffness = 0.0f;
  float PerAssetValueA = 1.0f;
  float PerAssetValueB = 0.2f;
  float PerAssetValueC = 0.01f;
  float WindDragCoefficient = 0.1f;
  float AnimationDriveStiffness = 0.001f;
  uint8_t UseDihedralBending = 0;
  uint8_t SuppressVolumeRule = 0;
  uint8_t UseNeighbourPairSprings = 0;
  uint8_t UseSelfCollision = 0;
  uint8_t ReservedFlag = 0;
  Vector3 LinearInertiaScale{0.75f, 0.75f, 0.75f};
  float AngularInertiaScale = 0.75f;

  // The version the record was loaded with (latest when never loaded).
  int32_t LoadedVersion = ClothMaterialConfigLatestVersion;
};

class ClothSolverConfig : public ClothConfigBase {
  DECLARE_REFLECTED_CLASS(ClothSolverConfig, ClothConfigBase)

 public:
  ClothSolverConfig() = default;
  static constexpr const char* ClassName = "ClothSolverConfig";
  const char* GetConfigClassName() const override { return ClassName; }

  void Serialize(Archive& Ar) override;
  void AfterLoad() override;
  void FillFromOlderSettings(const ClothOlderSettingsRecord& Older);

  int32_t IterationCount = 2;
  int32_t SubstepCount = 1;
  float SelfCollisionSetting = 2.0f;
  float OlderPerAssetValueA = 1.0f;
  uint8_t UseOlderPerAssetValueC = 1;
  float OlderPerAssetValueC = 0.01f;
  uint8_t UseGravityOverride = 0;
  float GravityScale = 1.0f;
  Vector3 GravityOverride{0.0f, 0.0f, -980.665f};
  uint8_t UseLocalSpace = 1;
  uint8_t UseXpbdConstraints = 0;

  int32_t LoadedVersion = ClothSolverConfigLatestVersion;
};
