#pragma once
// Materials as the drawing code sees them: what a material needs of a view
// (its relevance), the material's parameters, and material render proxies,
// the render-side objects that answer the renderer's parameter questions.
//
// Material render proxies. A draw carries a MaterialRenderProxy; the
// renderer asks it for the material it draws with and for parameter values
// by hashed name (MakeHashedName). Every proxy carries a cache serial: the
// renderer keeps what it derived from a proxy (uniform blocks, texture
// bindings) under that serial and rebuilds it when the serial changes.
// InvalidateCache gives the proxy a new serial, unique in the process, so a
// proxy that wraps another (its parent) notices a change of the parent by
// comparing the parent's serial with the one it saw last.
//
// Proxies that wrap a parent derive from WrappingMaterialProxy, which
// passes every query to the parent, and override the ones they answer
// themselves; the base MaterialRenderProxy answers nothing (no material,
// no values).
//
// Material. A reflected object with a domain, a relevance word and
// parameters by name (scalars, colours, textures). Its own render proxy
// answers from those parameters; changing a parameter invalidates that
// proxy's cache. GetDefaultMaterial(domain) is the material drawn where a
// slot is empty: one per domain, made on first use and never null.
//
// Threads: parameters change on the main thread; render proxies are read
// by render work. The stand-in does not hand parameter changes over to the
// render side: change them while no render work draws with the material.
#include <atomic>
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "core/math/math_types.h"
#include "host/text/names.h"
#include "host/objects/objects.h"

class Material;
struct ViewRelevance;

// The renderer's identification of a parameter: its hashed name first.
struct MaterialParameterInfo {
  uint64_t HashedName = 0;
  int32_t Association = 0;  // 0: the material's own parameter
  int32_t Index = -1;       // layer index of layered parameters, -1 none
};

// Out = the 64-bit hash of Name (its text, letter case ignored, and its
// number); returns Out.
uint64_t& MakeHashedName(uint64_t& Out, InternedName Name);
// The parameter information of a name.
MaterialParameterInfo MakeParameterInfo(InternedName Name);

// What the renderer passes through parameter queries (the stand-in passes
// the feature level only).
struct MaterialRenderContext {
  int32_t FeatureLevel = 0;
};

// What a material needs of the views that draw it: one bit per kind of
// pass. ApplyToViewRelevance adds the bits to a view's relevance record.
struct MaterialRelevance {
  static constexpr uint16_t Opaque = 1u << 0;
  static constexpr uint16_t Masked = 1u << 1;
  static constexpr uint16_t Translucent = 1u << 2;
  static constexpr uint16_t Distortion = 1u << 3;
  static constexpr uint16_t Unlit = 1u << 4;
  static constexpr uint16_t TwoSided = 1u << 5;

  uint16_t Bits = 0;

  MaterialRelevance& operator|=(const MaterialRelevance& Other) {
    Bits = uint16_t(Bits | Other.Bits);
    return *this;
  }
  friend bool operator==(const MaterialRelevance& A, const MaterialRelevance& B) { return A.Bits == B.Bits; }
  void ApplyToViewRelevance(ViewRelevance& Out) const;
};

class MaterialRenderProxy {
 public:
  // The base: a fresh cache serial, no parent.
  MaterialRenderProxy();
  virtual ~MaterialRenderProxy();
  MaterialRenderProxy(const MaterialRenderProxy&) = delete;
  MaterialRenderProxy& operator=(const MaterialRenderProxy&) = delete;

  // The four queries before the texture query. A wrapping proxy passes them
  // to its parent unchanged.
  // The material whose shaders draw, or null.
  virtual const Material* GetMaterial(int32_t FeatureLevel) const;
  // The proxy that answers for the material at FeatureLevel (the proxy
  // itself when it has a material there).
  virtual const MaterialRenderProxy* GetFallback(int32_t FeatureLevel) const;
  virtual bool GetVectorValue(const MaterialParameterInfo& Parameter, LinearColor* Out,
                              const MaterialRenderContext& Context) const;
  virtual bool GetScalarValue(const MaterialParameterInfo& Parameter, float* Out,
                              const MaterialRenderContext& Context) const;
  // The texture of a parameter: true and *Out set when answered (*Out may
  // be null: the parameter has no texture).
  virtual bool GetTextureValue(const MaterialParameterInfo& Parameter, const ReflectedObject** Out,
                               const MaterialRenderContext& Context) const;

  int32_t GetCacheSerial() const { return CacheSerial.load(std::memory_order_acquire); }
  // A new serial; Reason is recorded (tests read the last one).
  void InvalidateCache(int32_t Reason);
  int32_t GetInvalidationCount() const { return Invalidations; }
  int32_t GetLastInvalidationReason() const { return LastReason; }

 private:
  std::atomic<int32_t> CacheSerial;
  int32_t Invalidations = 0;
  int32_t LastReason = 0;
};

// A proxy in front of another (Parent, which may be null): every query is
// the parent's answer; without a parent there is no material, no value,
// and the proxy is its own fallback.
class WrappingMaterialProxy : public MaterialRenderProxy {
 public:
  explicit WrappingMaterialProxy(const MaterialRenderProxy* Parent) : Parent(Parent) {}
  const Material* GetMaterial(int32_t FeatureLevel) const override;
  const MaterialRenderProxy* GetFallback(int32_t FeatureLevel) const override;
  bool GetVectorValue(const MaterialParameterInfo& Parameter, LinearColor* Out,
                      const MaterialRenderContext& Context) const override;
  bool GetScalarValue(const MaterialParameterInfo& Parameter, float* Out,
                      const MaterialRenderContext& Context) const override;
  bool GetTextureValue(const MaterialParameterInfo& Parameter, const ReflectedObject** Out,
                       const MaterialRenderContext& Context) const override;

  const MaterialRenderProxy* Parent;
};

// The proxy a material answers with: its parameters, else nothing.
class MaterialParameterProxy final : public MaterialRenderProxy {
 public:
  explicit MaterialParameterProxy(const Material& Owner) : Owner(&Owner) {}
  const Material* GetMaterial(int32_t FeatureLevel) const override;
  const MaterialRenderProxy* GetFallback(int32_t FeatureLevel) const override;
  bool GetVectorValue(const MaterialParameterInfo& Parameter, LinearColor* Out,
                      const MaterialRenderContext& Context) const override;
  bool GetScalarValue(const MaterialParameterInfo& Parameter, float* Out,
                      const MaterialRenderContext& Context) const override;
  bool GetTextureValue(const MaterialParameterInfo& Parameter, const ReflectedObject** Out,
                       const MaterialRenderContext& Context) const override;

 private:
  const Material* Owner;
};

class Material : public ReflectedObject {
  DECLARE_REFLECTED_CLASS(Material, ReflectedObject)

 public:
  Material();
  ~Material() override;

  uint8_t Domain = 0;
  MaterialRelevance Relevance{MaterialRelevance::Opaque};
  // How the material's colour meets what is behind it: 0 opaque, 1 masked,
  // 2 translucent, 3 additive, 4 modulated, 5 and 6 the two pre-multiplied
  // forms.
  int32_t BlendMode = 0;

  // The kinds of geometry the material may draw (MaterialUsage bits); a
  // drawing path that needs a usage the material lacks draws the default
  // material instead.
  uint32_t Usages = ~0u;
  bool IsUsableWith(uint32_t Usage) const { return (Usages & Usage) == Usage; }

  // What the material needs of a view at FeatureLevel.
  MaterialRelevance GetRelevance(int32_t FeatureLevel) const {
    (void)FeatureLevel;
    return Relevance;
  }
  // Its render proxy (lives as long as the material).
  const MaterialRenderProxy* GetRenderProxy() const { return &OwnProxy; }
  MaterialRenderProxy* GetRenderProxy() { return &OwnProxy; }

  // Setting a parameter (adding or replacing it) invalidates the proxy.
  void SetScalarParameter(InternedName Name, float Value);
  void SetVectorParameter(InternedName Name, const LinearColor& Value);
  void SetTextureParameter(InternedName Name, const ReflectedObject* Texture);

  bool FindScalar(uint64_t HashedName, float& Out) const;
  bool FindVector(uint64_t HashedName, LinearColor& Out) const;
  bool FindTexture(uint64_t HashedName, const ReflectedObject*& Out) const;

 private:
  struct Parameter {
    uint64_t HashedName;
    uint8_t Kind;  // 0 scalar, 1 vector, 2 texture
    LinearColor Value;
    const ReflectedObject* Texture;
  };
  Parameter& FindOrAdd(uint64_t HashedName, uint8_t Kind);
  const Parameter* Find(uint64_t HashedName, uint8_t Kind) const;

  DynArray<Parameter> Parameters;
  MaterialParameterProxy OwnProxy{*this};
};

// Where a drawing path finds the materials of its slots: the material of a
// slot index (null when the slot has none), then that material's blend mode.
class MaterialSource {
 public:
  virtual ~MaterialSource() = default;
  virtual const Material* GetMaterial(int32_t Index) const = 0;
  virtual int32_t GetBlendMode(const Material* Found) const { return Found ? Found->BlendMode : 0; }
};

// Bits of Material::Usages.
namespace MaterialUsage {
inline constexpr uint32_t StaticMesh = 1u << 0;
inline constexpr uint32_t Sprites = 1u << 1;
inline constexpr uint32_t GeometrySequence = 1u << 2;
// Usage codes of the particle paths (bit 1 << code): ribbons and mesh
// particles.
inline constexpr int32_t RibbonsCode = 11;
inline constexpr int32_t MeshParticlesCode = 12;
inline constexpr uint32_t Ribbons = 1u << RibbonsCode;
inline constexpr uint32_t MeshParticles = 1u << MeshParticlesCode;
}  // namespace MaterialUsage

// Whether Found may draw the geometry of usage code Code (0 .. 31); false
// for a null material or a code outside that range.
inline bool MaterialSupportsUsage(const Material* Found, int32_t Code);

// The domains of GetDefaultMaterial.
inline constexpr int32_t MaterialDomainSurface = 0;
inline constexpr int32_t MaterialDomainCount = 4;
// The default material of Domain (0 .. MaterialDomainCount - 1; any other
// value gives the surface domain's).
Material* GetDefaultMaterial(int32_t Domain);

// Object as a material, or null when it is not one.
inline Material* AsMaterial(ReflectedObject* Object) { return CastObject<Material>(Object); }
inline const Material* AsMaterial(const ReflectedObject* Object) { return CastObject<Material>(Object); }
// The material of a slot as drawn: the slot's material, or the default
// surface material when the slot is empty or holds no material.
inline Material* MaterialOrDefault(ReflectedObject* Object) {
  Material* Found = AsMaterial(Object);
  return Found ? Found : GetDefaultMaterial(MaterialDomainSurface);
}

inline bool MaterialSupportsUsage(const Material* Found, int32_t Code) {
  return Found && Code >= 0 && Code < 32 && Found->IsUsableWith(1u << Code);
}
