#pragma once
// Eight function providers that emitter scripts call: a spline, a mesh's
// levels of detail, a 2-D texture, a volume texture, a vector field and
// three curve sets. Each publishes its functions' signatures, binds a call
// by its interned name to a body that runs once per script run over all
// instances, writes the compute-program text of its functions, copies and
// compares its settings; the spline and mesh providers keep data per effect
// instance, the texture and field providers push their source's values to
// their render proxy.
//
// Where each part lives: the names, prefixes, sampler states and layout
// registrations made before main in provider_declarations.cpp; signatures
// in provider_signatures.cpp; compute-program text in provider_text.cpp;
// the bodies in provider_bodies.h; binders in provider_binders.cpp;
// settings, curves and per-instance data in provider_settings.cpp and
// provider_instance_data.cpp; the render side in provider_render.h.
//
// Threads: settings change on the main thread; the bodies run on the
// emitter's tick thread and only read; the render proxies live on the
// render side.
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "core/containers/hash_map.h"
#include "core/math/math_types.h"
#include "core/math/matrix_math.h"
#include "effects/runtime/compute_program_text.h"
#include "effects/runtime/function_provider.h"
#include "effects/runtime/triangle_bucket_cache.h"
#include "effects/runtime/vm_function_signature.h"
#include "host/curves/curve.h"
#include "host/objects/objects.h"
#include "host/tasks/shared_resource.h"

class MeshRecord;
class PlaceableObject;
class SceneComponent;
class Texture2D;
class VolumeTexture;

// ---------------------------------------------------------------------------
// Function names, in each provider's table order (made before main from
// fixed texts; the signatures, binders and text writers read the same
// globals).

enum class SplineFunction : int32_t {
  PositionAtUnitDistance, PositionAtUnitDistanceWorld, RightAtUnitDistance, RightAtUnitDistanceWorld,
  UpAtUnitDistance, UpAtUnitDistanceWorld, DirectionAtUnitDistance, DirectionAtUnitDistanceWorld,
  TangentAtUnitDistance, TangentAtUnitDistanceWorld, LocalToWorld, LocalToWorldInverseTransposed,
  ClosestUnitDistance, Count
};
enum class MeshLodFunction : int32_t {
  IsValid, RandomSection, RandomTriangle, RandomTriangleInRange, RandomTriangleInSection, TrianglePosition,
  TrianglePositionAndVelocityWorld, TrianglePositionWorld, TriangleNormal, TriangleNormalWorld,
  TriangleTangentBasis, TriangleTangentBasisWorld, TriangleColor, TriangleUv, LocalToWorld,
  LocalToWorldInverseTransposed, Velocity, VertexPosition, VertexPositionWorld, Count
};
enum class Texture2dFunction : int32_t { Sample, SampleTiledVolume, Size, Count };
enum class Texture3dFunction : int32_t { Sample, Size, Count };
enum class VectorFieldFunction : int32_t { Sample, Dimensions, Tiling, Bounds, Count };

extern InternedName SplineFunctionNames[int32_t(SplineFunction::Count)];
extern InternedName MeshLodFunctionNames[int32_t(MeshLodFunction::Count)];
extern InternedName Texture2dFunctionNames[int32_t(Texture2dFunction::Count)];
extern InternedName Texture3dFunctionNames[int32_t(Texture3dFunction::Count)];
extern InternedName VectorFieldFunctionNames[int32_t(VectorFieldFunction::Count)];
extern InternedName SampleCurve2Name;
extern InternedName SampleCurve3Name;
extern InternedName SampleCurve4Name;  // "SampleColourCurve": the colour curve's one name
// The general providers' name of the four-curve function (one name).
inline InternedName& SampleColourCurveName = SampleCurve4Name;
extern InternedName SampleFloatCurveName;

template <typename E>
inline const InternedName& FunctionNameOf(const InternedName* Table, E Function) {
  return Table[int32_t(Function)];
}

// ---------------------------------------------------------------------------
// GPU parameter-name prefixes (a parameter's name is its prefix followed by
// the instance's Symbol).

inline constexpr int32_t MeshLodParameterCount = 16;
enum class TextureParameter : int32_t { Texture, Sampler, Size, Count };
enum class VectorFieldParameter : int32_t { Field, Sampler, Dimensions, Tiling, MinBounds, MaxBounds, Count };

extern String MeshLodParameterPrefixes[MeshLodParameterCount];
extern String TextureParameterPrefixes[int32_t(TextureParameter::Count)];
extern String Texture3dParameterPrefixes[int32_t(TextureParameter::Count)];
extern String VectorFieldParameterPrefixes[int32_t(VectorFieldParameter::Count)];

// MakeProviderParameterName (effects/runtime/compute_program_text.h)
// composes a parameter's name from these prefixes.

// ---------------------------------------------------------------------------
// The per-instance data of the spline provider (144 bytes).

struct SplineInstanceData {
  WeakObjectReference Spline;  // the spline component; none: (-1, 0)
  uint8_t Reserved[8] = {};
  Matrix44 LocalToWorld = DefaultMatrix;
  Matrix44 LocalToWorldInverseTransposed = DefaultMatrix;
};
static_assert(sizeof(SplineInstanceData) == 144);

// The transpose of M's inverse (the identity for a singular M, by
// Matrix44Inverse's rule): what normals go through.
Matrix44 InverseTransposedOf(const Matrix44& M);
// The matrix of a transform (rows from the rotation scaled per axis,
// translation in the fourth row) and InverseTransposedOf it.
void ComputeInstanceMatrices(const Transform& Placement, Matrix44& LocalToWorld, Matrix44& InverseTransposed);

// ---------------------------------------------------------------------------
// Providers.

class SplineProvider : public FunctionProvider {
  DECLARE_REFLECTED_CLASS(SplineProvider, FunctionProvider)

 public:
  SplineProvider() = default;
  SplineProvider& operator=(const SplineProvider&) = delete;

  int32_t PerInstanceDataSize() const override { return int32_t(sizeof(SplineInstanceData)); }
  bool InitPerInstanceData(void* Data, EffectInstance* Instance) override;
  void DestroyPerInstanceData(void* Data, EffectInstance* Instance) override;
  // The per-instance tick: resolves the spline component and refreshes the
  // matrices; never asks for re-initialisation (false).
  bool PreSimulateInstance(void* Data, EffectInstance* Instance, float DeltaTime) override;
  void GetFunctionSignatures(DynArray<VmFunctionSignature>& Out) const override;
  // The queries bind the body of their distance's operand kind, the
  // nearest-point call the body of its three coordinates' kinds; the two
  // matrices bind weakly to the provider.
  void BindExternalFunction(const VmFunctionBindingRequest& Request, void* InstanceData, VmBoundFunction& Out) override;
  bool CopySettingsIfSameClass(FunctionProvider* Other) const override;
  bool HasEqualSettings(const FunctionProvider* Other) const override;

  // The explicit source: an object whose spline component is sampled
  // (null: the owner of the instance's component).
  ReflectedObject* Source = nullptr;
};

// The render-side per-instance entry of a mesh provider.
class MeshLodRenderObject {
 public:
  virtual ~MeshLodRenderObject() = default;
  // The GPU set-up, run on the render side when the entry is added.
  virtual void InitializeGpu(GpuCommandList& Commands) { (void)Commands; }
  // Gives the GPU resources back before the object is deleted.
  virtual void Release() {}
  // Release, then delete (null: nothing).
  static void Destroy(MeshLodRenderObject* Object) {
    if (!Object) return;
    Object->Release();
    delete Object;
  }
};

// What MeshLodProvider::CopyRenderData copies for the render side.
struct MeshLodRenderTickData {
  uint8_t Flags = 0;  // bit 0: the instance samples by area (MeshAccessAreaData)
  Matrix44 LocalToWorld = DefaultMatrix;
  Matrix44 PreviousLocalToWorld = DefaultMatrix;
  float DeltaTime = 0.0f;
};

// The render side's entry of one instance: the last tick data taken and the
// instance's render object.
struct MeshLodRenderEntry : MeshLodRenderTickData {
  MeshLodRenderObject* Object = nullptr;  // owned
};

class MeshLodRenderProxy final : public ProviderRenderProxy {
 public:
  MeshLodRenderProxy() = default;
  ~MeshLodRenderProxy() override;
  // Data is a MeshLodRenderTickData; an id without an entry is ignored.
  void TakePerInstanceData(void* Data, const uint64_t* InstanceId) override;
  // Releases and deletes every entry's object, then empties the map.
  static void DestroyInstanceMap(HashMap<uint64_t, MeshLodRenderEntry>& Map);
  // Removes an entry and destroys its object; false when the id has none.
  bool RemoveInstance(uint64_t InstanceId);

  HashMap<uint64_t, MeshLodRenderEntry> Instances;
};

class MeshLodProvider : public FunctionProvider {
  DECLARE_REFLECTED_CLASS(MeshLodProvider, FunctionProvider)

 public:
  MeshLodProvider() = default;
  MeshLodProvider& operator=(const MeshLodProvider&) = delete;
  // Its render-side changes queue unless made on the render thread, so its
  // proxy is deleted there after them.

  int32_t PerInstanceDataSize() const override { return int32_t(sizeof(MeshLodInstanceData)); }
  bool InitPerInstanceData(void* Data, EffectInstance* Instance) override;
  void DestroyPerInstanceData(void* Data, EffectInstance* Instance) override;
  // The per-instance tick: true when the instance must re-initialise.
  bool PreSimulateInstance(void* Data, EffectInstance* Instance, float DeltaTime) override;
  void GetFunctionSignatures(DynArray<VmFunctionSignature>& Out) const override;
  // Binds by name; the picks, frames and texture coordinates through the
  // variant binders below, by the instance's mesh at bind time (InstanceData
  // is its MeshLodInstanceData, or null: no mesh).
  void BindExternalFunction(const VmFunctionBindingRequest& Request, void* InstanceData, VmBoundFunction& Out) override;
  void BindSectionPick(const MeshLodInstanceData* Data, VmBoundFunction& Out);
  void BindTrianglePick(const MeshLodInstanceData* Data, VmBoundFunction& Out);
  void BindTrianglePickInSection(const MeshLodInstanceData* Data, VmBoundFunction& Out);
  void BindWorldFrame(const MeshLodInstanceData* Data, VmBoundFunction& Out);
  void BindLocalFrame(const MeshLodInstanceData* Data, VmBoundFunction& Out);
  void BindTexCoord(const MeshLodInstanceData* Data, VmBoundFunction& Out);
  void WriteParameterDeclarations(const ProviderParameterInfo& Info, String& Out) const override;
  bool WriteFunctionText(const ProviderParameterInfo& Info, const GeneratedFunction& Function, int32_t FunctionIndex,
                         String& Out) const override;
  bool CopySettingsIfSameClass(FunctionProvider* Other) const override;
  bool HasEqualSettings(const FunctionProvider* Other) const override;

  // The explicit sources, each clearing the other (the change counter makes
  // every instance re-initialise).
  void SetDefaultMesh(MeshRecord* Mesh);
  void SetSourceComponent(SceneComponent* Component);
  // The tick data of one instance for the render side.
  static void CopyRenderData(MeshLodRenderTickData& Out, const MeshLodInstanceData& Data);
  // Fills Weights with the sampling weight of each sampled section (its area
  // when the instance samples by area and the level holds areas, else 1);
  // returns their sum (0 without a mesh).
  static float GatherSectionWeights(const MeshLodInstanceData& Data, DynArray<float>& Weights);

  MeshLodRenderProxy* GetMeshRenderProxy();

  SceneComponent* SourceComponent = nullptr;  // shows the mesh
  PlaceableObject* SourceActor = nullptr;     // owns a component that shows it
  MeshRecord* DefaultMesh = nullptr;
  DynArray<int32_t> SectionFilter;  // empty: every section
  int32_t ChangeCounter = 0;
};

// The providers that read a texture or a field push its values to a render
// proxy of this kind (the render side's copy of the last push).
class SourceRenderProxy final : public ProviderRenderProxy {
 public:
  SharedResourceHandle Resource;  // the source's GPU resource
  SharedResourceHandle Sampler;   // the texture's own sampler, or empty
  float Size[3] = {0.0f, 0.0f, 0.0f};
  Vector3 MinBounds{-1.0f, -1.0f, -1.0f};
  Vector3 MaxBounds{1.0f, 1.0f, 1.0f};
  uint8_t Tiling[3] = {0, 0, 0};
  int32_t Pushes = 0;  // pushes applied so far
};

class Texture2dProvider : public FunctionProvider {
  DECLARE_REFLECTED_CLASS(Texture2dProvider, FunctionProvider)

 public:
  Texture2dProvider() = default;
  Texture2dProvider& operator=(const Texture2dProvider&) = delete;
  // Its render-side changes queue unless made on the render thread, so its
  // proxy is deleted there after them.

  void PostInitialize() override;
  void AfterLoad() override;
  void GetFunctionSignatures(DynArray<VmFunctionSignature>& Out) const override;
  void BindExternalFunction(const VmFunctionBindingRequest& Request, void* InstanceData, VmBoundFunction& Out) override;
  void WriteParameterDeclarations(const ProviderParameterInfo& Info, String& Out) const override;
  bool WriteFunctionText(const ProviderParameterInfo& Info, const GeneratedFunction& Function, int32_t FunctionIndex,
                         String& Out) const override;
  bool CopySettingsIfSameClass(FunctionProvider* Other) const override;
  bool HasEqualSettings(const FunctionProvider* Other) const override;

  // Stores any object, null included, and pushes.
  void SetSource(ReflectedObject* Texture);
  void PushSourceValues();
  SourceRenderProxy* GetSourceRenderProxy();

  ReflectedObject* Source = nullptr;  // a Texture2D to count
};

class Texture3dProvider : public FunctionProvider {
  DECLARE_REFLECTED_CLASS(Texture3dProvider, FunctionProvider)

 public:
  Texture3dProvider() = default;
  Texture3dProvider& operator=(const Texture3dProvider&) = delete;
  // Its render-side changes queue unless made on the render thread, so its
  // proxy is deleted there after them.

  void PostInitialize() override;
  void AfterLoad() override;
  void GetFunctionSignatures(DynArray<VmFunctionSignature>& Out) const override;
  void BindExternalFunction(const VmFunctionBindingRequest& Request, void* InstanceData, VmBoundFunction& Out) override;
  void WriteParameterDeclarations(const ProviderParameterInfo& Info, String& Out) const override;
  bool WriteFunctionText(const ProviderParameterInfo& Info, const GeneratedFunction& Function, int32_t FunctionIndex,
                         String& Out) const override;
  bool CopySettingsIfSameClass(FunctionProvider* Other) const override;
  bool HasEqualSettings(const FunctionProvider* Other) const override;

  // Null is ignored (the source and the proxy stay as they are).
  void SetSource(ReflectedObject* Texture);
  void PushSourceData();
  SourceRenderProxy* GetSourceRenderProxy();

  ReflectedObject* Source = nullptr;  // a VolumeTexture to count
};

class VectorFieldProvider : public FunctionProvider {
  DECLARE_REFLECTED_CLASS(VectorFieldProvider, FunctionProvider)

 public:
  VectorFieldProvider() = default;
  VectorFieldProvider& operator=(const VectorFieldProvider&) = delete;
  // Its render-side changes queue unless made on the render thread, so its
  // proxy is deleted there after them.

  void AfterLoad() override;
  void GetFunctionSignatures(DynArray<VmFunctionSignature>& Out) const override;
  void BindExternalFunction(const VmFunctionBindingRequest& Request, void* InstanceData, VmBoundFunction& Out) override;
  void WriteParameterDeclarations(const ProviderParameterInfo& Info, String& Out) const override;
  bool WriteFunctionText(const ProviderParameterInfo& Info, const GeneratedFunction& Function, int32_t FunctionIndex,
                         String& Out) const override;
  bool CopySettingsIfSameClass(FunctionProvider* Other) const override;
  bool HasEqualSettings(const FunctionProvider* Other) const override;

  void SetSource(ReflectedObject* Field);
  void PushSourceState();
  SourceRenderProxy* GetSourceRenderProxy();

  ReflectedObject* Source = nullptr;  // a VectorField to count
  uint8_t TilingX = 0;
  uint8_t TilingY = 0;
  uint8_t TilingZ = 0;
};

// One curve of a curve provider as ListCurves reports it.
//
// The third field points at a 16-byte process-wide constant that tells a
// curve editor how to show the curve. Which one is the provider's rule
// (GetCurveDisplay): the float curve and the colour curve's channels point
// at their display colour (CurveListColours: four floats; channel k of the
// colour curve at colour k, the float curve at colour 0, which it shares
// with the red channel); the two- and three-curve providers, which have no
// colour per curve, point at CurveTypeDescriptor. One record, one
// ListCurves for every curve provider.
struct CurveListEntry {
  Curve* Address = nullptr;
  InternedName MemberName;
  const void* Display = nullptr;  // CurveTypeDescriptor or a CurveListColours entry
};
// The type descriptor of the providers' curves (one process-wide constant).
extern const uint8_t CurveTypeDescriptor[16];
// The display colours of the float and colour curves (red, green, blue and
// alpha channels; the float curve shows in the first).
extern const LinearColor CurveListColours[4];

// The part every curve provider shares: the lookup table of the curves'
// values at evenly spaced inputs over their time range, and whether the
// bodies read the table (UseLookupTable) or evaluate the curves.
//
// This is the array function provider of the general providers
// (ArrayFunctionProvider below names it once): its table is ShaderLut
// (LookupTable), the range LutMinTime / LutMaxTime / LutInvTimeRange
// (LookupStart / LookupEnd / LookupInvRange) and UseLut (UseLookupTable).
// One field holds the table's length: LookupPointCount, the number of
// points; the last index the GPU side reads (LutLastIndex, a float) is
// LookupPointCount - 1 (GetLutLastIndex). Its render proxy is a
// CurveLutProxy, made by the constructor, which receives the table through
// PushLut.
class CurveProviderBase : public FunctionProvider {
  DECLARE_REFLECTED_CLASS(CurveProviderBase, FunctionProvider)

 public:
  bool CanExecuteOnTarget(uint8_t Target) const override { return ServesBothSimulationTargets(Target); }
  CurveProviderBase();
  CurveProviderBase& operator=(const CurveProviderBase&) = delete;

  // The shared settings: the flag, the table and its point count (the
  // table and count compared only when the flag is set).
  bool CopySettingsIfSameClass(FunctionProvider* Other) const override;
  bool HasEqualSettings(const FunctionProvider* Other) const override;

  virtual int32_t GetCurveCount() const { return 0; }
  virtual Curve* GetCurve(int32_t Index) { (void)Index; return nullptr; }
  const Curve* GetCurve(int32_t Index) const { return const_cast<CurveProviderBase*>(this)->GetCurve(Index); }
  // Appends one entry per curve, in curve order (what is in Out stays).
  void ListCurves(DynArray<CurveListEntry>& Out);
  // The time range of the curves that have keys: [0, 1] when none has. A
  // range of one instant gets an inverse range of 0 (the table then reads
  // its first point everywhere).
  virtual void UpdateTimeRange();
  // Out = Points entries of GetCurveCount() floats each (interleaved) over
  // the time range; one point is the range start, none an empty table.
  void BuildLookupTable(DynArray<float>& Out, int32_t Points) const;
  // The one upkeep of the table: UpdateTimeRange, then the table of
  // LookupPointCount points, so that the table always holds
  // GetLutLastIndex() + 1 entries over the current range. Run after load
  // (AfterLoad) and by whatever changes the curves or the point count; a
  // settings copy hands the destination the source's table and count with
  // the range of its new curves (UpdateTimeRange), which is the same table.
  void RebuildLookupTable();
  // The number of floats the table holds: LookupPointCount points of every
  // curve.
  int32_t GetLutFloatCount() const { return LookupPointCount > 0 ? LookupPointCount * GetCurveCount() : 0; }
  // The end of a curve provider's construction: the table becomes
  // GetLutFloatCount() zeros, which is what the new provider's curves
  // (no keys, no default) evaluate to everywhere.
  void ResizeValueArray();
  // Whether the table holds GetLutLastIndex() + 1 whole entries and a
  // finite range: the table bodies may be bound only then (a provider whose
  // table is short binds the direct evaluation instead).
  bool HasCompleteLut() const;
  // The base's after-load step, then RebuildLookupTable.
  void AfterLoad() override;
  // The declarations every curve provider's compute program gets: the table
  // buffer, the four range values and the two helpers the function texts
  // call (WriteArrayProviderCommonText).
  void WriteParameterDeclarations(const ProviderParameterInfo& Info, String& Out) const override;
  // The GPU parameter object (CurveLutGpuParameters, curve_gpu_parameters.cpp):
  // made, bound by the provider symbol, and set at each dispatch from the
  // render proxy.
  LaidOutObject* CreateGpuParameterObject() const override;
  void BindGpuParameterObject(LaidOutObject* Object, const ProviderGpuParameterInfo& Info,
                              const ShaderParameterMap& Map) const override;
  void SetGpuParameterObject(const LaidOutObject* Object, GpuCommandList& Commands,
                             const ProviderDispatchContext& Context) const override;
  // True when Values has as many entries as the table and none differs
  // from its entry by more than CurveLutCompareTolerance (two empty tables
  // match).
  bool LutMatches(const DynArray<float>& Values) const;
  float GetLutLastIndex() const { return float(LookupPointCount > 0 ? LookupPointCount - 1 : 0); }
  // Hands the range and a copy of the table to the render proxy
  // (UploadCurveLutCommand) while CurveLutPushEnabled is set; nothing
  // otherwise. RebuildLookupTable ends with it.
  void PushLut();
  // The reflected load, then (when loading) the table goes to the proxy.
  void Serialize(Archive& Ar) override;

  bool UseLookupTable = true;
  DynArray<float> LookupTable;
  int32_t LookupPointCount = 128;
  // The range: LookupStart is the first point's input, LookupInvRange the
  // reciprocal of the range's length (not settings: derived from the curves).
  float LookupStart = 0.0f;
  float LookupEnd = 1.0f;
  float LookupInvRange = 1.0f;

 protected:
  virtual const char16_t* const* GetCurveMemberNames() const { return nullptr; }
  // The third field of curve K's list entry (see CurveListEntry).
  virtual const void* GetCurveDisplay(int32_t K) const {
    (void)K;
    return CurveTypeDescriptor;
  }
};

template <int32_t N>
class CurveSetProvider : public CurveProviderBase {
 public:
  CurveSetProvider() { ResizeValueArray(); }
  static constexpr int32_t CurveCount = N;
  int32_t GetCurveCount() const override { return N; }
  Curve* GetCurve(int32_t Index) override { return Index >= 0 && Index < N ? &Curves[Index] : nullptr; }
  using CurveProviderBase::GetCurve;
  void GetFunctionSignatures(DynArray<VmFunctionSignature>& Out) const override;
  void BindExternalFunction(const VmFunctionBindingRequest& Request, void* InstanceData, VmBoundFunction& Out) override;
  // The two- and three-curve providers write their function's text.
  bool WriteFunctionText(const ProviderParameterInfo& Info, const GeneratedFunction& Function, int32_t FunctionIndex,
                         String& Out) const override;
  bool CopySettingsIfSameClass(FunctionProvider* Other) const override;
  bool HasEqualSettings(const FunctionProvider* Other) const override;

  Curve Curves[N];
};

class Curve2Provider : public CurveSetProvider<2> {
  DECLARE_REFLECTED_CLASS(Curve2Provider, CurveProviderBase)

 public:
  Curve2Provider() = default;

 protected:
  const char16_t* const* GetCurveMemberNames() const override;
};

class Curve3Provider : public CurveSetProvider<3> {
  DECLARE_REFLECTED_CLASS(Curve3Provider, CurveProviderBase)

 public:
  Curve3Provider() = default;

 protected:
  const char16_t* const* GetCurveMemberNames() const override;
};

class Curve4Provider : public CurveSetProvider<4> {
  DECLARE_REFLECTED_CLASS(Curve4Provider, CurveProviderBase)

 public:
  Curve4Provider() = default;
  // The colour function's text, for every requested name (true).
  bool WriteFunctionText(const ProviderParameterInfo& Info, const GeneratedFunction& Function, int32_t FunctionIndex,
                         String& Out) const override;

 protected:
  const char16_t* const* GetCurveMemberNames() const override;
  const void* GetCurveDisplay(int32_t K) const override;
};

// Whether curve tables reach the render side (read at each push).
extern bool CurveLutPushEnabled;

// The general providers' names of the curve classes.
using ArrayFunctionProvider = CurveProviderBase;
using ColourCurveProvider = Curve4Provider;  // channels 0 to 3

inline constexpr float CurveLutCompareTolerance = 1.0e-4f;

// One curve and its table. Its functions (table sampling and the direct
// evaluation) are bound by the float-curve binder.
class FloatCurveProvider : public CurveProviderBase {
  DECLARE_REFLECTED_CLASS(FloatCurveProvider, CurveProviderBase)

 public:
  FloatCurveProvider();
  int32_t GetCurveCount() const override { return 1; }
  Curve* GetCurve(int32_t Index) override { return Index == 0 ? &FloatCurve : nullptr; }
  using CurveProviderBase::GetCurve;
  bool CopySettingsIfSameClass(FunctionProvider* Other) const override;
  bool HasEqualSettings(const FunctionProvider* Other) const override;
  // SampleFloatCurve: the time pin and the value.
  void GetFunctionSignatures(DynArray<VmFunctionSignature>& Out) const override;
  // SampleFloatCurve with one input and one output: the table body when
  // UseLookupTable is set and the table is complete (HasCompleteLut), else
  // the direct evaluation. Any other request leaves Out as it was.
  void BindExternalFunction(const VmFunctionBindingRequest& Request, void* InstanceData, VmBoundFunction& Out) override;
  // The float function's text, for every requested name (true).
  bool WriteFunctionText(const ProviderParameterInfo& Info, const GeneratedFunction& Function, int32_t FunctionIndex,
                         String& Out) const override;
  // The range of the one curve: no keys [0, C] with inverse range C;
  // otherwise the first and last key times and C / (last - first), 0 when
  // both keys share a time (C: LutTimeRangeScale).
  void UpdateLutTimeRange();
  void UpdateTimeRange() override { UpdateLutTimeRange(); }

  // The table of Count samples over the current range (BuildLookupTable of
  // the one curve): Count 0 or less gives an empty table, Count 1 the one
  // sample at the range start.
  DynArray<float> BuildLut(int32_t Count) const;

  Curve FloatCurve;

 protected:
  const char16_t* const* GetCurveMemberNames() const override;
  const void* GetCurveDisplay(int32_t K) const override;
};

// The float curve's direct evaluation: operands time (register or
// constant) and one output; each instance gets the curve at its time
// (default 0).
void EvaluateFloatCurveBody(FloatCurveProvider& Provider, VmContext& Context);
// The float curve's table body: operands as the direct evaluation; each
// instance gets the table blended at its time (see SampleCurveTableBody).
void SampleFloatLutBody(FloatCurveProvider& Provider, VmContext& Context);

// The equality of a provider whose only setting is its source: the same
// class and the same source.
template <typename P>
bool ProviderSourceEquals(const P& Provider, const FunctionProvider* Other) {
  return HaveSameClass(&Provider, Other) && static_cast<const P*>(Other)->Source == Provider.Source;
}

// The struct type of a MeshTriangleCoordinate pin is the built-in one of
// effects/render/vm_builtin_types.h (GetMeshTriangleCoordinateType).
