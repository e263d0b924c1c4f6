/*
 * Stores material parameters under hashed names and answers the renderer's queries for them
 * through proxies. A setter hashes the name, writes the matching entry and then gives the
 * material's own proxy a new cache serial; a query enters at a proxy, may pass through wrapping
 * proxies to a parent, and ends in a linear search of the owning material's list. One process-wide
 * counter supplies the serials. The default materials for empty slots are built here too, on first
 * request.
 */
#include "host/render/material.h"

#include "core/containers/hashing.h"
#include "host/render/scene_drawing.h"

DEFINE_REFLECTED_CLASS(Material, u"/Script/Engine", 0)

uint64_t& MakeHashedName(uint64_t& Out, InternedName Name) {
  // FNV-1a over the lower-cased text, then the number mixed in: equal names
  // hash equal whatever their spelling's case.
  const uint64_t Hash = HashTextFnv64(Name.GetPlainText(), true);
  // A Number of 0 stays 0 through the multiply and the shift, so such a name hashes to its text
  // hash alone. Both steps are reversible in 64 bits, so two names with the same text and
  // different numbers get different hashes.
  uint64_t Number = uint64_t(uint32_t(Name.Number)) * 0x9e3779b97f4a7c15ull;
  Number ^= Number >> 29;
  Out = Hash ^ Number;
  return Out;
}

// Association and Index keep their defaults, 0 and -1: the material's own parameter, outside any
// layer.
MaterialParameterInfo MakeParameterInfo(InternedName Name) {
  MaterialParameterInfo Info;
  MakeHashedName(Info.HashedName, Name);
  return Info;
}

// Bits accumulate over the materials applied to one record: Opaque (1) followed by Translucent (4)
// leaves 5. Nothing is cleared here, so a record must start empty for each new view.
void MaterialRelevance::ApplyToViewRelevance(ViewRelevance& Out) const { Out.Materials |= *this; }

// ---------------------------------------------------------------------------

namespace {
std::atomic<int32_t> NextCacheSerial{1};
}  // namespace

MaterialRenderProxy::MaterialRenderProxy() : CacheSerial(NextCacheSerial.fetch_add(1)) {}
MaterialRenderProxy::~MaterialRenderProxy() = default;

const Material* MaterialRenderProxy::GetMaterial(int32_t) const { return nullptr; }
// Not null even though the base has no material; a caller must still test GetMaterial on the proxy
// it gets.
const MaterialRenderProxy* MaterialRenderProxy::GetFallback(int32_t) const { return this; }
bool MaterialRenderProxy::GetVectorValue(const MaterialParameterInfo&, LinearColor*,
                                         const MaterialRenderContext&) const {
  return false;
}
bool MaterialRenderProxy::GetScalarValue(const MaterialParameterInfo&, float*, const MaterialRenderContext&) const {
  return false;
}
bool MaterialRenderProxy::GetTextureValue(const MaterialParameterInfo&, const ReflectedObject**,
                                          const MaterialRenderContext&) const {
  return false;
}

// The release store pairs with the acquire load in GetCacheSerial, so a reader that sees the new
// serial also sees the parameter writes made before this call. The count and the reason are plain
// integers without that ordering. A proxy wrapping this one keeps its own serial.
void MaterialRenderProxy::InvalidateCache(int32_t Reason) {
  CacheSerial.store(NextCacheSerial.fetch_add(1), std::memory_order_release);
  ++Invalidations;
  LastReason = Reason;
}

const Material* WrappingMaterialProxy::GetMaterial(int32_t FeatureLevel) const {
  return Parent ? Parent->GetMaterial(FeatureLevel) : nullptr;
}
// With a parent, the result is the parent's fallback and not this proxy, so values a derived
// wrapper overrides are not seen through the returned pointer. Parent is not owned and must
// outlive the queries.
const MaterialRenderProxy* WrappingMaterialProxy::GetFallback(int32_t FeatureLevel) const {
  return Parent ? Parent->GetFallback(FeatureLevel) : this;
}
bool WrappingMaterialProxy::GetVectorValue(const MaterialParameterInfo& Parameter, LinearColor* Out,
                                           const MaterialRenderContext& Context) const {
  return Parent && Parent->GetVectorValue(Parameter, Out, Context);
}
bool WrappingMaterialProxy::GetScalarValue(const MaterialParameterInfo& Parameter, float* Out,
                                           const MaterialRenderContext& Context) const {
  return Parent && Parent->GetScalarValue(Parameter, Out, Context);
}
bool WrappingMaterialProxy::GetTextureValue(const MaterialParameterInfo& Parameter, const ReflectedObject** Out,
                                            const MaterialRenderContext& Context) const {
  return Parent && Parent->GetTextureValue(Parameter, Out, Context);
}

const Material* MaterialParameterProxy::GetMaterial(int32_t) const { return Owner; }
const MaterialRenderProxy* MaterialParameterProxy::GetFallback(int32_t) const { return this; }

// Looks up by hash alone; Association and Index play no part. A null Out turns the call into a
// test for existence, and on false *Out is left as it was, so a caller can preset its default.
bool MaterialParameterProxy::GetVectorValue(const MaterialParameterInfo& Parameter, LinearColor* Out,
                                            const MaterialRenderContext&) const {
  LinearColor Found;
  if (!Owner->FindVector(Parameter.HashedName, Found)) return false;
  if (Out) *Out = Found;
  return true;
}

bool MaterialParameterProxy::GetScalarValue(const MaterialParameterInfo& Parameter, float* Out,
                                            const MaterialRenderContext&) const {
  float Found = 0.0f;
  if (!Owner->FindScalar(Parameter.HashedName, Found)) return false;
  if (Out) *Out = Found;
  return true;
}

bool MaterialParameterProxy::GetTextureValue(const MaterialParameterInfo& Parameter, const ReflectedObject** Out,
                                             const MaterialRenderContext&) const {
  const ReflectedObject* Found = nullptr;
  // Success means that the entry exists: a texture parameter set to null still answers true, with
  // *Out null.
  if (!Owner->FindTexture(Parameter.HashedName, Found)) return false;
  if (Out) *Out = Found;
  return true;
}

// ---------------------------------------------------------------------------

Material::Material() = default;
Material::~Material() = default;

// The key is the hash together with the kind, so one name can hold a scalar, a vector and a
// texture side by side. A new entry starts zeroed with no texture. Use the returned reference at
// once, since a later Add may move the entries.
Material::Parameter& Material::FindOrAdd(uint64_t HashedName, uint8_t Kind) {
  for (Parameter& P : Parameters)
    if (P.HashedName == HashedName && P.Kind == Kind) return P;
  return Parameters[Parameters.Add({HashedName, Kind, {0, 0, 0, 0}, nullptr})];
}

const Material::Parameter* Material::Find(uint64_t HashedName, uint8_t Kind) const {
  for (const Parameter& P : Parameters)
    if (P.HashedName == HashedName && P.Kind == Kind) return &P;
  return nullptr;
}

void Material::SetScalarParameter(InternedName Name, float Value) {
  uint64_t Hash = 0;
  // The value is written before the serial changes; in the other order a reader could rebuild
  // under the new serial from the old value and keep it. A scalar lives in the first component,
  // where FindScalar reads it.
  FindOrAdd(MakeHashedName(Hash, Name), 0).Value = {Value, 0, 0, 0};
  OwnProxy.InvalidateCache(0);
}

void Material::SetVectorParameter(InternedName Name, const LinearColor& Value) {
  uint64_t Hash = 0;
  FindOrAdd(MakeHashedName(Hash, Name), 1).Value = Value;
  OwnProxy.InvalidateCache(0);
}

void Material::SetTextureParameter(InternedName Name, const ReflectedObject* Texture) {
  uint64_t Hash = 0;
  FindOrAdd(MakeHashedName(Hash, Name), 2).Texture = Texture;
  OwnProxy.InvalidateCache(0);
}

// Out is untouched when no scalar entry has this hash, even if a vector or texture entry does.
bool Material::FindScalar(uint64_t HashedName, float& Out) const {
  const Parameter* P = Find(HashedName, 0);
  if (P) Out = P->Value.R;
  return P != nullptr;
}

bool Material::FindVector(uint64_t HashedName, LinearColor& Out) const {
  const Parameter* P = Find(HashedName, 1);
  if (P) Out = P->Value;
  return P != nullptr;
}

bool Material::FindTexture(uint64_t HashedName, const ReflectedObject*& Out) const {
  const Parameter* P = Find(HashedName, 2);
  if (P) Out = P->Texture;
  return P != nullptr;
}

Material* GetDefaultMaterial(int32_t Domain) {
  // An unknown domain falls back instead of failing: 7 or -1 becomes 0 and gives
  // DefaultSurfaceMaterial.
  if (Domain < 0 || Domain >= MaterialDomainCount) Domain = MaterialDomainSurface;
  // Made once, on the first call (a thread-safe static), and held for the
  // process's life.
  static Material* const* const Made = [] {
    // Static, so the pointer the lambda returns stays valid after it ends.
    static Material* Materials[MaterialDomainCount] = {};
    static const char16_t* const Names[MaterialDomainCount] = {u"DefaultSurfaceMaterial", u"DefaultDecalMaterial",
                                                               u"DefaultLightMaterial", u"DefaultPostMaterial"};
    for (int32_t I = 0; I < MaterialDomainCount; ++I) {
      Materials[I] = ConstructObject<Material>(GetDefaultObjectOwner(), Names[I]);
      // The index is the domain, which ties the order of Names to the domain numbers. Relevance
      // and blend mode keep the class defaults, opaque for all four.
      Materials[I]->Domain = uint8_t(I);
      SetObjectHeld(Materials[I], true);
    }
    return Materials;
  }();
  return Made[Domain];
}
