// The signature tables of the eight providers: one row per VM function, in
// the order scripts and the compiler see them.
#include <initializer_list>
#include <span>

#include "effects/providers/functions/force_drag_provider.h"
#include "effects/providers/functions/function_providers.h"
#include "effects/render/effects_runtime_declarations.h"
#include "effects/render/vm_builtin_types.h"
#include "effects/runtime/provider_function_tables.h"
#include "host/objects/field_declarations.h"

namespace {

enum class Pin : uint8_t { Float, Int32, Bool, Vector2, Vector3, Vector4, Color, Matrix, Coord };

// Types are fetched through the getters while a signature is being built, not stored in the
// tables. The switch has no default, so a compiler that checks enum switches can point out a Pin
// without a case.
const ReflectedStruct* TypeOf(Pin Type) {
  switch (Type) {
    case Pin::Float: return GetVmFloatType();
    case Pin::Int32: return GetVmInt32Type();
    case Pin::Bool: return GetVmBoolType();
    case Pin::Vector2: return GetVmVector2Type();
    case Pin::Vector3: return GetVmVector3Type();
    case Pin::Vector4: return GetVmVector4Type();
    case Pin::Color: return GetVmLinearColorType();
    case Pin::Matrix: return GetVmMatrix44Type();
    case Pin::Coord: return GetMeshTriangleCoordinateType();
  }
  // Reached only by a value that has no case above.
  return nullptr;
}

// Name is a bare pointer that owns nothing. The tables fill it with string literals, which live as
// long as the program.
struct PinSpec {
  const char16_t* Name;
  Pin Type;
};

// A row is a view for the length of one AppendSignatures call. Name refers to an entry of a name
// table, and the two lists point at arrays the compiler builds for the call expression and drops
// at its end, so a row must not be kept. Pins stand in calling order.
struct SignatureRow {
  const InternedName& Name;
  std::initializer_list<PinSpec> Inputs;
  std::initializer_list<PinSpec> Outputs;
  bool ComputeOnly = false;  // the compute program samples it; the processor cannot
};

// Each row through the shared form: its pins with their types resolved, and
// flags 0x1a (0x12 when the processor cannot compute it).
void AppendSignatures(DynArray<VmFunctionSignature>& Out, const ReflectedClass* ProviderClass,
                      const char16_t* ProviderPin, std::initializer_list<SignatureRow> Rows) {
  // Scratch lists shared by the rows of one call. They hold the resolved pins just long enough to
  // be handed over as spans.
  DynArray<ProviderPinSpec> Inputs;
  DynArray<ProviderPinSpec> Outputs;
  for (const SignatureRow& Row : Rows) {
    // Without these resets a row would also carry the pins of the rows before it. The second
    // spline row, for example, would end up with two UnitDistance inputs.
    Inputs.Reset();
    Outputs.Reset();
    for (const PinSpec& Input : Row.Inputs) Inputs.Add(ProviderPinSpec{Input.Name, TypeOf(Input.Type)});
    for (const PinSpec& Output : Row.Outputs) Outputs.Add(ProviderPinSpec{Output.Name, TypeOf(Output.Type)});
    // The spans look straight into the scratch lists, which the next row refills, so they are good
    // for this call only. ComputeOnly picks between the two flag sets here, and this is its sole
    // effect.
    AppendProviderSignature(Out, ProviderClass, ProviderPin, Row.Name,
                            std::span<const ProviderPinSpec>(Inputs.GetData(), size_t(Inputs.GetCount())),
                            std::span<const ProviderPinSpec>(Outputs.GetData(), size_t(Outputs.GetCount())),
                            Row.ComputeOnly ? ProviderFunctionFlagsGpuOnly : ProviderFunctionFlags);
  }
}

// Picks a name by the numeric value of the enumerator, so the name table must keep the order of
// its enum. There is no bounds check. The result is a reference into the table, which is what
// SignatureRow::Name binds to.
template <typename E>
const InternedName& NameOf(const InternedName* Table, E Function) {
  return Table[int32_t(Function)];
}

}  // namespace

// The local and World variants of a function have the same pins and differ in name alone. The two
// matrix functions take no input but the provider itself.
void SplineProvider::GetFunctionSignatures(DynArray<VmFunctionSignature>& Out) const {
  const InternedName* N = SplineFunctionNames;
  using F = SplineFunction;
  // Serves as the input of ten rows and as the output of ClosestUnitDistance, so changing its name
  // or type changes eleven signatures at once.
  const PinSpec Distance{u"UnitDistance", Pin::Float};
  AppendSignatures(Out, GetClass(), u"Spline",
                   {
                       {NameOf(N, F::PositionAtUnitDistance), {Distance}, {{u"Position", Pin::Vector3}}},
                       {NameOf(N, F::PositionAtUnitDistanceWorld), {Distance}, {{u"Position", Pin::Vector3}}},
                       {NameOf(N, F::RightAtUnitDistance), {Distance}, {{u"Right", Pin::Vector3}}},
                       {NameOf(N, F::RightAtUnitDistanceWorld), {Distance}, {{u"Right", Pin::Vector3}}},
                       {NameOf(N, F::UpAtUnitDistance), {Distance}, {{u"Up", Pin::Vector3}}},
                       {NameOf(N, F::UpAtUnitDistanceWorld), {Distance}, {{u"Up", Pin::Vector3}}},
                       {NameOf(N, F::DirectionAtUnitDistance), {Distance}, {{u"Direction", Pin::Vector3}}},
                       {NameOf(N, F::DirectionAtUnitDistanceWorld), {Distance}, {{u"Direction", Pin::Vector3}}},
                       {NameOf(N, F::TangentAtUnitDistance), {Distance}, {{u"Tangent", Pin::Vector3}}},
                       {NameOf(N, F::TangentAtUnitDistanceWorld), {Distance}, {{u"Tangent", Pin::Vector3}}},
                       {NameOf(N, F::LocalToWorld), {}, {{u"Matrix", Pin::Matrix}}},
                       {NameOf(N, F::LocalToWorldInverseTransposed), {}, {{u"Matrix", Pin::Matrix}}},
                       {NameOf(N, F::ClosestUnitDistance), {{u"QueryPosition", Pin::Vector3}}, {Distance}},
                   });
}

// The shader templates in provider_text.cpp write the same pins out as a parameter list, inputs
// first and then outputs. A pin that is added, moved or retyped here has to change there too.
// RandomTriangleInRange has a row but no template, so WriteFunctionText returns false for it.
void MeshLodProvider::GetFunctionSignatures(DynArray<VmFunctionSignature>& Out) const {
  const InternedName* N = MeshLodFunctionNames;
  using F = MeshLodFunction;
  // Links the two halves of the table: the random triangle functions return a Coord, and the
  // Triangle functions take one. A script can therefore pick a triangle once and read its
  // position, normal and colour from the same point.
  const PinSpec Coord{u"Coord", Pin::Coord};
  // These four are shared so that a pin has the same name and type wherever it occurs. The tangent
  // basis rows return them in the order Tangent, Binormal, Normal, which the shader text repeats.
  const PinSpec Position{u"Position", Pin::Vector3};
  const PinSpec Normal{u"Normal", Pin::Vector3};
  const PinSpec Tangent{u"Tangent", Pin::Vector3};
  const PinSpec Binormal{u"Binormal", Pin::Vector3};
  AppendSignatures(
      Out, GetClass(), u"Mesh",
      {
          {NameOf(N, F::IsValid), {}, {{u"IsValid", Pin::Bool}}},
          {NameOf(N, F::RandomSection), {}, {{u"Section", Pin::Int32}}},
          {NameOf(N, F::RandomTriangle), {}, {Coord}},
          {NameOf(N, F::RandomTriangleInRange), {{u"RangeStart", Pin::Float}, {u"RangeSize", Pin::Float}}, {Coord}},
          {NameOf(N, F::RandomTriangleInSection), {{u"Section", Pin::Int32}}, {Coord}},
          {NameOf(N, F::TrianglePosition), {Coord}, {Position}},
          {NameOf(N, F::TrianglePositionAndVelocityWorld), {Coord}, {Position, {u"Velocity", Pin::Vector3}}},
          {NameOf(N, F::TrianglePositionWorld), {Coord}, {Position}},
          {NameOf(N, F::TriangleNormal), {Coord}, {Normal}},
          {NameOf(N, F::TriangleNormalWorld), {Coord}, {Normal}},
          {NameOf(N, F::TriangleTangentBasis), {Coord}, {Tangent, Binormal, Normal}},
          {NameOf(N, F::TriangleTangentBasisWorld), {Coord}, {Tangent, Binormal, Normal}},
          {NameOf(N, F::TriangleColor), {Coord}, {{u"Color", Pin::Color}}},
          {NameOf(N, F::TriangleUv), {Coord, {u"UvSet", Pin::Int32}}, {{u"Uv", Pin::Vector2}}},
          {NameOf(N, F::LocalToWorld), {}, {{u"Matrix", Pin::Matrix}}},
          {NameOf(N, F::LocalToWorldInverseTransposed), {}, {{u"Matrix", Pin::Matrix}}},
          {NameOf(N, F::Velocity), {}, {{u"Velocity", Pin::Vector3}}},
          {NameOf(N, F::VertexPosition), {{u"Vertex", Pin::Int32}}, {Position}},
          {NameOf(N, F::VertexPositionWorld), {{u"Vertex", Pin::Int32}}, {Position}},
      });
}

// Both sampling functions are marked compute only, while Size keeps the ordinary flags. Sample has
// no mip pin because its shader text reads level 0. SampleTiledVolume takes its mip choice and
// derivatives as inputs.
void Texture2dProvider::GetFunctionSignatures(DynArray<VmFunctionSignature>& Out) const {
  const InternedName* N = Texture2dFunctionNames;
  using F = Texture2dFunction;
  AppendSignatures(Out, GetClass(), u"Texture",
                   {
                       {NameOf(N, F::Sample), {{u"Uv", Pin::Vector2}}, {{u"Value", Pin::Vector4}}, true},
                       {NameOf(N, F::SampleTiledVolume),
                        {{u"Uvw", Pin::Vector3},
                         {u"TileCounts", Pin::Vector2},
                         {u"TileTotal", Pin::Float},
                         {u"MipMode", Pin::Int32},
                         {u"MipLevel", Pin::Float},
                         {u"UvDdx", Pin::Vector2},
                         {u"UvDdy", Pin::Vector2}},
                        {{u"Value", Pin::Vector4}},
                        true},
                       {NameOf(N, F::Size), {}, {{u"Size", Pin::Vector2}}},
                   });
}

// Unlike the 2D version, Sample takes the mip level from the caller. The size pin is called
// VolumeSize and has three components, as in the shader text.
void Texture3dProvider::GetFunctionSignatures(DynArray<VmFunctionSignature>& Out) const {
  const InternedName* N = Texture3dFunctionNames;
  using F = Texture3dFunction;
  AppendSignatures(Out, GetClass(), u"Texture",
                   {
                       {NameOf(N, F::Sample),
                        {{u"Uvw", Pin::Vector3}, {u"MipLevel", Pin::Float}},
                        {{u"Value", Pin::Vector4}},
                        true},
                       {NameOf(N, F::Size), {}, {{u"VolumeSize", Pin::Vector3}}},
                   });
}

// No row is marked compute only, so even Sample gets the flags of a function the processor can
// run. Bounds returns two vectors, the minimum first.
void VectorFieldProvider::GetFunctionSignatures(DynArray<VmFunctionSignature>& Out) const {
  const InternedName* N = VectorFieldFunctionNames;
  using F = VectorFieldFunction;
  AppendSignatures(Out, GetClass(), u"Field",
                   {
                       {NameOf(N, F::Sample), {{u"SamplePoint", Pin::Vector3}}, {{u"Vector", Pin::Vector3}}},
                       {NameOf(N, F::Dimensions), {}, {{u"Dimensions", Pin::Vector3}}},
                       {NameOf(N, F::Tiling), {}, {{u"Tiling", Pin::Vector3}}},
                       {NameOf(N, F::Bounds), {}, {{u"MinBounds", Pin::Vector3}, {u"MaxBounds", Pin::Vector3}}},
                   });
}

// One body serves the sets of two, three and four curves. They share the single input X and differ
// in pin name, function name and value type, all picked by N - 2.
template <int32_t N>
void CurveSetProvider<N>::GetFunctionSignatures(DynArray<VmFunctionSignature>& Out) const {
  // N counts from 2 and the arrays from 0. N = 3 gives index 1, hence CurveXYZ, SampleCurve3Name
  // and Vector3. The three arrays must stay in step.
  static constexpr const char16_t* ProviderPins[] = {u"CurveXY", u"CurveXYZ", u"CurveRGBA"};
  // Holds pointers because C++ has no arrays of references. Dereferencing one gives SignatureRow
  // the original name to bind to, not a local copy that would die with this function.
  const InternedName* Names[] = {&SampleCurve2Name, &SampleCurve3Name, &SampleCurve4Name};
  // Four curves yield a Color, not a Vector4, so the output pin has the linear colour type.
  const Pin ValueTypes[] = {Pin::Vector2, Pin::Vector3, Pin::Color};
  // Writing this-> puts off the lookup of GetClass until N is known, as a member inherited from a
  // base that depends on N requires.
  AppendSignatures(Out, this->GetClass(), ProviderPins[N - 2],
                   {{*Names[N - 2], {{u"X", Pin::Float}}, {{u"Value", ValueTypes[N - 2]}}}});
}

// The template body is visible in this file alone, so other files link against these three
// instantiations. A further N would need a line here and an entry in each of the three arrays
// above.
template void CurveSetProvider<2>::GetFunctionSignatures(DynArray<VmFunctionSignature>&) const;
template void CurveSetProvider<3>::GetFunctionSignatures(DynArray<VmFunctionSignature>&) const;
template void CurveSetProvider<4>::GetFunctionSignatures(DynArray<VmFunctionSignature>&) const;

// Rows pick their names by plain index, not through an enum and NameOf, so N[0] to N[6] must match
// the order of ForceDragFunctionNames. State is passed through pins: N[3] takes eight state values
// as its last inputs and returns the same eight, in the same order and with the same types.
// SpawnRemainder in N[4] and Position and Velocity in N[6] go round in the same way.
void ForceDragProvider::GetFunctionSignatures(DynArray<VmFunctionSignature>& Out) const {
  const InternedName* N = ForceDragFunctionNames;
  // The first input of N[3], N[4] and N[6], the rows that take a time step.
  const PinSpec DeltaTime{u"DeltaTime", Pin::Float};
  AppendSignatures(
      Out, GetClass(), u"Forces",
      {
          {N[0], {{u"A", Pin::Vector4}, {u"B", Pin::Vector4}}, {{u"Dot", Pin::Float}}},
          {N[1], {}, {}},
          {N[2], {{u"Matrix", Pin::Matrix}}, {{u"Quaternion", Pin::Vector4}}},
          {N[3],
           {DeltaTime,
            {u"StateFlagsA", Pin::Int32},
            {u"InitialState", Pin::Int32},
            {u"ReservedA", Pin::Float},
            {u"ReservedB", Pin::Float},
            {u"InitialLoopDuration", Pin::Float},
            {u"InitialLoopDelay", Pin::Float},
            {u"RecomputeDuration", Pin::Bool},
            {u"NoDelayAfterFirstLoop", Pin::Bool},
            {u"LoopLimit", Pin::Int32},
            {u"StateFlagB", Pin::Bool},
            {u"StateFlagC", Pin::Bool},
            {u"State", Pin::Int32},
            {u"RequestedState", Pin::Int32},
            {u"Age", Pin::Float},
            {u"LoopTime", Pin::Float},
            {u"LoopDuration", Pin::Float},
            {u"CurrentDelay", Pin::Int32},
            {u"LoopCount", Pin::Int32},
            {u"NormalizedLoopAge", Pin::Float}},
           {{u"State", Pin::Int32},
            {u"RequestedState", Pin::Int32},
            {u"Age", Pin::Float},
            {u"LoopTime", Pin::Float},
            {u"LoopDuration", Pin::Float},
            {u"CurrentDelay", Pin::Int32},
            {u"LoopCount", Pin::Int32},
            {u"NormalizedLoopAge", Pin::Float}}},
          {N[4],
           {DeltaTime,
            {u"Rate", Pin::Float},
            {u"ScaleA", Pin::Float},
            {u"ScaleB", Pin::Float},
            {u"SpawnRemainder", Pin::Float},
            {u"Enabled", Pin::Float},
            {u"Value", Pin::Int32}},
           {{u"Valid", Pin::Bool},
            {u"SpawnRemainder", Pin::Float},
            {u"Count", Pin::Int32},
            {u"FirstSpawnOffset", Pin::Float},
            {u"Interval", Pin::Float},
            {u"Value", Pin::Int32}}},
          {N[5],
           {{u"WindowLength", Pin::Float},
            {u"Reserved", Pin::Float},
            {u"BurstTime", Pin::Float},
            {u"LoopTime", Pin::Float},
            {u"Count", Pin::Int32},
            {u"Value", Pin::Int32}},
           {{u"Passed", Pin::Bool},
            {u"Count", Pin::Int32},
            {u"Offset", Pin::Float},
            {u"Reserved", Pin::Int32},
            {u"Value", Pin::Int32}}},
          {N[6],
           {DeltaTime,
            {u"Force", Pin::Vector3},
            {u"Drag", Pin::Float},
            {u"Mass", Pin::Float},
            {u"Position", Pin::Vector3},
            {u"Velocity", Pin::Vector3}},
           {{u"Position", Pin::Vector3}, {u"Velocity", Pin::Vector3}, {u"PreviousVelocity", Pin::Vector3}}},
      });
}
