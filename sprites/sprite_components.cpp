/*
 * Registers the sprite components' stored fields and implements their defaults, loading and
 * material and texture queries. Loading runs in two steps: Serialize records the format version of
 * the data where a later upgrade needs it, and AfterLoad uses that version to bring old fields up
 * to date. Material queries try the slot's override first and then fall back to the component's
 * asset or material list. Texture queries collect from the sprites in use before passing on to the
 * base class. The spline component announces edits through a callback that the terrain installs.
 */
#include "sprites/sprite_components.h"

#include "host/objects/field_declarations.h"
#include "sprites/default_objects.h"

// Shared by the flipbook, single-sprite and instanced constructors; the terrain's constructor does
// not set it.
InternedName SpriteCollisionProfileName(u"SpriteCollision");

// Fields take part in reflection by being listed here. Runtime members such as LoadedFormatVersion
// and PlaybackFinished are left out, so a new member that must be stored has to be added to its
// class's list.
DEFINE_REFLECTED_CLASS_WITH_MEMBERS(FlipbookComponent, u"/Script/Sprites", 0,
    REFLECTED_FIELD(Flipbook)
    REFLECTED_FIELD(LegacyMaterial)
    REFLECTED_FIELD(PlayRate)
    REFLECTED_FIELD(PlaybackFlags)
    REFLECTED_FIELD(PlaybackTime)
    REFLECTED_FIELD(CachedKeyFrameIndex)
    REFLECTED_FIELD(Color)
    REFLECTED_FIELD(CachedCollisionSetup))

DEFINE_REFLECTED_CLASS_WITH_MEMBERS(SpriteModuleComponentC, u"/Script/Sprites", 0,
    REFLECTED_FIELD(Sprite)
    REFLECTED_FIELD(LegacyMaterial)
    REFLECTED_FIELD(Color))

DEFINE_REFLECTED_STRUCT(SpriteInstance,
    REFLECTED_FIELD(Matrix)
    REFLECTED_FIELD(Sprite)
    REFLECTED_FIELD(Color)
    REFLECTED_FIELD(MaterialIndex))

DEFINE_REFLECTED_CLASS_WITH_MEMBERS(SpriteModuleComponentB, u"/Script/Sprites", 0,
    REFLECTED_FIELD(Materials)
    REFLECTED_FIELD(Instances))

DEFINE_REFLECTED_CLASS(SpriteModuleComponentE, u"/Script/Sprites", 0)

DEFINE_REFLECTED_CLASS_WITH_MEMBERS(SpriteModuleComponentD, u"/Script/Sprites", 0,
    REFLECTED_FIELD(TerrainRuleList)
    REFLECTED_FIELD(ClosedLoop)
    REFLECTED_FIELD(FillInterior)
    REFLECTED_FIELD(SplineComponent)
    REFLECTED_FIELD(RandomSeed)
    REFLECTED_FIELD(PieceOverlap)
    REFLECTED_FIELD(Color)
    REFLECTED_FIELD(DistanceSamplesPerSegment)
    REFLECTED_FIELD(CollisionMode)
    REFLECTED_FIELD(CollisionThickness)
    REFLECTED_FIELD(CollisionSetupRef))

SpriteModuleEntryList* GetDefaultTerrainRuleList() {
  // The static is built on the first call, and later calls reuse the same finder. The cast below
  // relies on the class passed here.
  static DefaultObjectFinder Finder(SpriteModuleEntryList::StaticClass(), DefaultTerrainRuleListPath);
  return static_cast<SpriteModuleEntryList*>(Finder.Get());
}

namespace {

// The upkeep of a drawn component's older data: the material it stored
// itself before material slots (below MaterialSlotsVersion) moves into
// slot 0 when set; a colour stored linear (below 17) is upgraded.
void UpgradeDrawnComponent(RenderComponentBase& Component, int32_t Version, int32_t MaterialSlotsVersion,
                           ReflectedObject*& LegacyMaterial, StoredLinearColor& Color) {
  // The two upgrades are independent. Flipbook data of version 12 is past the material change at
  // 10 but before the colour change at 17, so just its colour is converted. LegacyMaterial is a
  // reference to the component's field, so clearing it keeps the old material from being applied
  // twice.
  if (Version < MaterialSlotsVersion && LegacyMaterial) {
    Component.SetMaterial(0, LegacyMaterial);
    LegacyMaterial = nullptr;
  }
  if (Version < SpriteFormat::ColorsInSrgb) Color = UpgradeStoredColor(Color.Get());
}

// S must not be null; both callers test it first. The base texture goes in ahead of the additional
// ones.
void AddSpriteTextures(DynArray<ReflectedObject*>& Out, const Sprite* S) {
  AddUniqueTexture(Out, S->BaseTexture);
  const DynArray<ReflectedObject*> Additional = S->AdditionalTextures;
  for (ReflectedObject* Texture : Additional) AddUniqueTexture(Out, Texture);
}

}  // namespace

// ---------------------------------------------------------------------------
// Flipbook component

FlipbookComponent::FlipbookComponent() {
  Color = DefaultSpriteColor;
  SetCollisionProfileName(SpriteCollisionProfileName, true);
  AttachesWhenRegistered = true;
  // Playback advances in the component's tick.
  SetTickEnabled(true);
}

void FlipbookComponent::Serialize(Archive& Ar) {
  Super::Serialize(Ar);
  // The version is kept for AfterLoad. A component that was never loaded keeps the latest version
  // from its initializer, so no upgrade would apply to it. The null argument stands where the
  // terrain passes its collision mode.
  LoadedFormatVersion = FinishSpriteModuleSerialize(Ar, nullptr);
}

void FlipbookComponent::AfterLoad() {
  Super::AfterLoad();
  UpgradeDrawnComponent(*this, LoadedFormatVersion, SpriteFormat::FlipbookMaterialSlots, LegacyMaterial, Color);
}

ReflectedObject* FlipbookComponent::GetMaterial(int32_t Slot) const {
  if (ReflectedObject* Override = GetOverrideMaterial(Slot)) return Override;
  // The slot number is not looked at here: without an override, every slot answers with the
  // flipbook's one material.
  return Flipbook ? Flipbook->PrimaryMaterial : nullptr;
}

int32_t FlipbookComponent::GetMaterialCount() const { return MaterialCountAtLeast(1); }

// Takes just the base texture of each frame's sprite, unlike the single and instanced components,
// which add the additional textures too. Key frames without a sprite are skipped.
void FlipbookComponent::GetReferencedTextures(DynArray<ReflectedObject*>& Out, int32_t QualityLevel) const {
  if (Flipbook)
    for (const FlipbookKeyFrame& Frame : Flipbook->KeyFrames)
      if (Frame.FrameSprite) AddUniqueTexture(Out, Frame.FrameSprite->BaseTexture);
  Super::GetReferencedTextures(Out, QualityLevel);
}

// ---------------------------------------------------------------------------
// Single sprite

SpriteModuleComponentC::SpriteModuleComponentC() {
  Color = DefaultSpriteColor;
  SetCollisionProfileName(SpriteCollisionProfileName, true);
  AttachesWhenRegistered = true;
}

void SpriteModuleComponentC::Serialize(Archive& Ar) {
  Super::Serialize(Ar);
  LoadedFormatVersion = FinishSpriteModuleSerialize(Ar, nullptr);
}

void SpriteModuleComponentC::AfterLoad() {
  Super::AfterLoad();
  UpgradeDrawnComponent(*this, LoadedFormatVersion, SpriteFormat::SpriteMaterialSlots, LegacyMaterial, Color);
}

ReflectedObject* SpriteModuleComponentC::GetMaterial(int32_t Slot) const {
  if (ReflectedObject* Override = GetOverrideMaterial(Slot)) return Override;
  if (!Sprite) return nullptr;
  // Slots past 1 have no material in the sprite, so they answer null unless overridden.
  return Slot == 0 ? Sprite->PrimaryMaterial : (Slot == 1 ? Sprite->SecondaryMaterial : nullptr);
}

int32_t SpriteModuleComponentC::GetMaterialCount() const {
  // A start index of -1 means the sprite has no part drawn with the secondary material, so one
  // slot is enough.
  return MaterialCountAtLeast(Sprite && Sprite->SecondaryMaterialStartIndex != -1 ? 2 : 1);
}

void SpriteModuleComponentC::GetReferencedTextures(DynArray<ReflectedObject*>& Out, int32_t QualityLevel) const {
  if (Sprite) AddSpriteTextures(Out, Sprite);
  Super::GetReferencedTextures(Out, QualityLevel);
}

// ---------------------------------------------------------------------------
// Instanced sprites

Matrix44 SpriteInstance::GetMatrix() const {
  Matrix44 M;
  // The flat array is stored row by row: element 13 goes to row 3, column 1, the y translation.
  // SetMatrix uses the same mapping, so the two must change together.
  for (int32_t I = 0; I < 16; ++I) M.M[I / 4][I % 4] = Matrix[I];
  return M;
}

void SpriteInstance::SetMatrix(const Matrix44& M) {
  for (int32_t I = 0; I < 16; ++I) Matrix[I] = M.M[I / 4][I % 4];
}

SpriteModuleComponentB::SpriteModuleComponentB() {
  SetCollisionProfileName(SpriteCollisionProfileName, true);
  AttachesWhenRegistered = true;
}

void SpriteModuleComponentB::Serialize(Archive& Ar) {
  Super::Serialize(Ar);
  // The returned version is dropped because this component has no AfterLoad upgrade that would
  // need it.
  FinishSpriteModuleSerialize(Ar, nullptr);
}

ReflectedObject* SpriteModuleComponentB::GetMaterial(int32_t Slot) const {
  if (ReflectedObject* Override = GetOverrideMaterial(Slot)) return Override;
  // The range check also covers -1, the index that stands for no material.
  return Slot >= 0 && Slot < Materials.GetCount() ? Materials[Slot] : nullptr;
}

int32_t SpriteModuleComponentB::GetMaterialCount() const {
  // At least one slot is reported even while Materials is empty.
  return MaterialCountAtLeast(Materials.GetCount() > 1 ? Materials.GetCount() : 1);
}

void SpriteModuleComponentB::GetReferencedTextures(DynArray<ReflectedObject*>& Out, int32_t QualityLevel) const {
  for (const SpriteInstance& Instance : Instances)
    if (Instance.Sprite) AddSpriteTextures(Out, Instance.Sprite);
  Super::GetReferencedTextures(Out, QualityLevel);
}

// ---------------------------------------------------------------------------
// Spline terrain

void SpriteModuleComponentE::NotifyChanged() {
  // The distance table must be current before the callback runs, since the terrain rebuilds from
  // this spline. Until a terrain installs the callback, the second call does nothing.
  Path.Update();
  OnSplineChanged.ExecuteIfBound();
}

SpriteModuleComponentD::SpriteModuleComponentD() {
  TerrainRuleList = GetDefaultTerrainRuleList();
  Color = DefaultSpriteColor;
  AttachesWhenRegistered = true;
}

void SpriteModuleComponentD::Serialize(Archive& Ar) {
  Super::Serialize(Ar);
  // Passes the address of CollisionMode, so the shared finishing step can reach that field as well
  // as report the version.
  LoadedFormatVersion = FinishSpriteModuleSerialize(Ar, &CollisionMode);
}

void SpriteModuleComponentD::AfterLoad() {
  Super::AfterLoad();
  // The terrain has no material field of its own from older data, so it needs the colour step
  // alone and does not go through UpgradeDrawnComponent.
  if (LoadedFormatVersion < SpriteFormat::ColorsInSrgb) Color = UpgradeStoredColor(Color.Get());
}
