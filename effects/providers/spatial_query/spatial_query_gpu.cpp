/*
 * Carries the provider's entry arrays to shader programs and generates the shader text that reads
 * them. At start-up a layout describes the parameter struct; binding then looks up each parameter
 * by base name and symbol, and setting uploads the arrays of the dispatched instance or binds
 * fallback buffers when it has no entries. Array number, base name, buffer and format all share
 * one index, so the tables must keep the same order. The text methods fill templates using that
 * same symbol.
 */
#include "effects/providers/spatial_query/spatial_query_gpu.h"

#include <cstring>
#include <span>
#include <type_traits>

#include "effects/render/fallback_gpu_resources.h"
#include "effects/render/provider_parameter_info.h"
#include "effects/runtime/compute_program_text.h"
#include "effects/runtime/provider_function_tables.h"
#include "effects/providers/spatial_query/spatial_query_functions.h"
#include "host/render/render_device.h"

// Array is the index that ForEachArray passes. The code is used both to create the real buffer and
// to choose the fallback, so the two agree. For Vector3 arrays it also decides the element stride:
// format 1 means 16-byte slots, other formats 12 bytes.
uint8_t SpatialQueryArrayFormat(int32_t Array) {
  switch (Array) {
    case 2: case 3: case 4: case 6: case 7: case 8: case 18: case 19: case 20:
      return 13;
    case 5: case 9:
      return 29;
    default:
      return 1;
  }
}

StaticTypeLayout* GetSpatialQueryGpuParametersLayout() {
  // Static because the layout is returned by pointer and registered at start-up, so it must
  // outlive this call.
  static ProviderGpuParametersLayout<SpatialEntryArrayCount + 2> Storage;
  ProviderGpuParameterMember Specs[SpatialEntryArrayCount + 2];
  // The buffer parameters start at byte 8 and take 4 bytes each: array 0 is at 8 and array 24 at
  // 104. These offsets must match where Buffers lies in the struct.
  for (int32_t k = 0; k < SpatialEntryArrayCount; ++k)
    Specs[k] = {SpatialQueryParameterBaseNames[k], GetShaderResourceParameterTypeInfo(), uint32_t(8 + 4 * k)};
  // The indices 25 and 26 are the two places after the arrays, so they must move if the array
  // count changes.
  Specs[25] = {SpatialQueryParameterBaseNames[25], GetShaderParameterTypeInfo(),
               uint32_t(offsetof(SpatialQueryGpuParameters, EntryIdBaseValue))};
  Specs[26] = {SpatialQueryParameterBaseNames[26], GetShaderParameterTypeInfo(),
               uint32_t(offsetof(SpatialQueryGpuParameters, SourceTimeValue))};
  return Storage.Build(u"SpatialQueryGpuParameters", sizeof(SpatialQueryGpuParameters),
                       alignof(SpatialQueryGpuParameters), Specs);
}

// Builds each shader name from the same base-name table as the layout, joined with the provider's
// symbol. Name is a scratch string refilled for each parameter.
void SpatialQueryGpuParameters::Bind(SpatialQueryGpuParameters& Parameters, const ShaderParameterMap& Map,
                                   const String& Symbol) {
  String Name;
  for (int32_t k = 0; k < SpatialEntryArrayCount; ++k) {
    MakeProviderParameterName(Name, String(SpatialQueryParameterBaseNames[k]), Symbol);
    ShaderResourceParameter::Bind(Parameters.Buffers[k], Map, Name.GetText(), 0);
  }
  MakeProviderParameterName(Name, String(SpatialQueryParameterBaseNames[25]), Symbol);
  ShaderParameter::Bind(Parameters.EntryIdBaseValue, Map, Name.GetText(), 0);
  MakeProviderParameterName(Name, String(SpatialQueryParameterBaseNames[26]), Symbol);
  ShaderParameter::Bind(Parameters.SourceTimeValue, Map, Name.GetText(), 0);
}

LaidOutObject* SpatialQueryProvider::CreateGpuParameterObject() const {
  return SpatialQueryGpuParameterObject::Create();
}

void SpatialQueryProvider::BindGpuParameterObject(LaidOutObject* Object, const ProviderGpuParameterInfo& Info,
                                                  const ShaderParameterMap& Map) const {
  // An object that ForBinding turns into null is left unbound.
  if (auto* Parameters = SpatialQueryGpuParameterObject::ForBinding(Object))
    SpatialQueryGpuParameters::Bind(*Parameters, Map, Info.Symbol);
}

void SpatialQueryProvider::SetGpuParameterObject(const LaidOutObject* Object, GpuCommandList& Commands,
                                                 const ProviderDispatchContext& Context) const {
  if (const auto* Parameters = SpatialQueryGpuParameterObject::From(Object))
    SpatialQueryGpuParameters::Set(*Parameters, Commands, Context);
}

namespace {

// Makes Buffer hold at least Count elements of ElementSize bytes (never
// shrinking it) and locks it; null when it cannot be had. An empty array
// keeps one element, so its buffer and view exist and can be bound.
void* PrepareUpload(GpuReadBuffer& Buffer, int32_t Count, uint32_t ElementSize, uint8_t Format) {
  if (!GpuDeviceInstance) return nullptr;
  const uint32_t Elements = Count > 0 ? uint32_t(Count) : 1u;
  // Computed in 64 bits: 268435456 elements of 16 bytes make 2^32, which would wrap to 0 in 32
  // bits and slip past the limit below.
  const uint64_t Required = uint64_t(Elements) * ElementSize;
  if (Required > GpuStorageMaxBytes) return nullptr;
  // The buffer is reused while it is large enough. One of 160 bytes serves 4 elements of 16 bytes
  // as it is, but 11 elements need 176, so it is released and created anew.
  if (Buffer.ByteSize == 0 || Buffer.ByteSize < Required) {
    Buffer.Release();
    if (!Buffer.Initialize(ElementSize, Elements, Format, 2)) return nullptr;
  }
  // Locks the whole allocated size, which can exceed Required after the array has shrunk.
  return GpuDeviceInstance->LockBuffer(Buffer.Buffer, 0, Buffer.ByteSize, 1);
}

void FinishUpload(GpuCommandList& Commands, const ShaderResourceParameter& Parameter, const ShaderObject* Program,
                  GpuReadBuffer& Buffer, void* Mapped, uint8_t Format) {
  if (Mapped) {
    // The unlock comes before the view is bound, so the program does not get a buffer that is
    // still mapped. A non-null Mapped also implies that the device exists.
    GpuDeviceInstance->UnlockBuffer(Buffer.Buffer);
    GpuCommandList::BindShaderResourceView(Parameter, Commands, Program, Buffer.ShaderView);
  } else {
    // No buffer could be had: the program reads the fallback, never stale data.
    GpuCommandList::BindShaderResourceView(Parameter, Commands, Program, GetFallbackGpuBuffer(Format));
  }
}

void UploadBlock(GpuCommandList& Commands, const ShaderResourceParameter& Parameter, const ShaderObject* Program,
                 GpuReadBuffer& Buffer, const void* Elements, int32_t Count, uint32_t ElementSize, uint8_t Format) {
  // A parameter with no resources has nothing to bind to, so the upload is skipped altogether.
  if (Parameter.NumResources == 0) return;
  void* Mapped = PrepareUpload(Buffer, Count, ElementSize, Format);
  // An empty array still gets a locked buffer of one element, but there is no source data to copy,
  // so the copy is guarded by Count.
  if (Mapped && Count > 0) std::memcpy(Mapped, Elements, size_t(Count) * ElementSize);
  FinishUpload(Commands, Parameter, Program, Buffer, Mapped, Format);
}

}  // namespace

void SpatialQueryGpuParameters::UploadScalarArray(GpuCommandList& Commands, const ShaderResourceParameter& Parameter,
                              const ShaderObject* Program, GpuReadBuffer& Buffer, const void* Elements,
                              int32_t Count, uint8_t Format) {
  UploadBlock(Commands, Parameter, Program, Buffer, Elements, Count, 4, Format);
}

void SpatialQueryGpuParameters::UploadVector4Array(GpuCommandList& Commands, const ShaderResourceParameter& Parameter,
                               const ShaderObject* Program, GpuReadBuffer& Buffer, const SpatialWord4* Elements,
                               int32_t Count, uint8_t Format) {
  UploadBlock(Commands, Parameter, Program, Buffer, Elements, Count, 16, Format);
}

// For format 1 the vectors cannot be copied as one block, because each 12-byte vector goes into a
// 16-byte slot.
void SpatialQueryGpuParameters::UploadVector3Array(GpuCommandList& Commands, const ShaderResourceParameter& Parameter,
                               const ShaderObject* Program, GpuReadBuffer& Buffer, const Vector3* Elements,
                               int32_t Count, uint8_t Format) {
  if (Format != 1) {
    UploadBlock(Commands, Parameter, Program, Buffer, Elements, Count, 12, Format);
    return;
  }
  if (Parameter.NumResources == 0) return;
  void* Mapped = PrepareUpload(Buffer, Count, 16, Format);
  if (Mapped) {
    auto* Slots = static_cast<uint8_t*>(Mapped);
    // Element 2 goes to byte 32. The last 4 bytes of each slot are not written.
    for (int32_t e = 0; e < Count; ++e) std::memcpy(Slots + 16 * size_t(e), &Elements[e], 12);
  }
  FinishUpload(Commands, Parameter, Program, Buffer, Mapped, Format);
}

// Both paths set every buffer and both scalars, so the program does not keep parameters from an
// earlier dispatch. The instance is looked up by id in the proxy; a missing proxy, a missing
// instance and an instance without entries all take the fallback path.
void SpatialQueryGpuParameters::Set(const SpatialQueryGpuParameters& Parameters, GpuCommandList& Commands,
                                  const ProviderDispatchContext& Context) {
  const ShaderObject* Program = Context.Program.Shader;
  auto* Proxy = static_cast<SpatialQueryRenderProxy*>(Context.Proxy);
  SpatialQueryRenderInstanceState* State = Proxy ? Proxy->States.Find(Context.InstanceId) : nullptr;
  if (!State || State->EntryPositions.IsEmpty()) {
    for (int32_t k = 0; k < SpatialEntryArrayCount; ++k)
      GpuCommandList::BindShaderResourceView(Parameters.Buffers[k], Commands, Program,
                                             GetFallbackGpuBuffer(SpatialQueryArrayFormat(k)));
    // An instance that exists but is empty still sends its own id base and time; only a missing
    // one sends -1 and 0.
    const int32_t IdBase = State ? State->EntryIdBase : -1;
    const float Time = State ? State->SourceTime : 0.0f;
    GpuCommandList::SetShaderParameterScalar(Commands, Program, Parameters.EntryIdBaseValue, &IdBase, 0);
    GpuCommandList::SetShaderParameterScalar(Commands, Program, Parameters.SourceTimeValue, &Time, 0);
    return;
  }
  State->ForEachArray([&](int32_t k, auto& Array) {
    using Element = typename std::remove_reference_t<decltype(Array)>::ElementType;
    const uint8_t Format = SpatialQueryArrayFormat(k);
    // The element type picks the upload routine at compile time, and the index ties the array to
    // its parameter and to the buffer kept in the state between dispatches.
    if constexpr (std::is_same_v<Element, Vector3>) {
      UploadVector3Array(Commands, Parameters.Buffers[k], Program, State->Buffers[k], Array.GetData(),
                                Array.GetCount(), Format);
    } else if constexpr (std::is_same_v<Element, SpatialWord4>) {
      UploadVector4Array(Commands, Parameters.Buffers[k], Program, State->Buffers[k], Array.GetData(),
                                Array.GetCount(), Format);
    } else {
      // This branch copies 4 bytes per element, so an array with any other element size needs a
      // branch of its own above.
      UploadScalarArray(Commands, Parameters.Buffers[k], Program, State->Buffers[k], Array.GetData(),
                               Array.GetCount(), Format);
    }
  });
  GpuCommandList::SetShaderParameterScalar(Commands, Program, Parameters.EntryIdBaseValue, &State->EntryIdBase, 0);
  GpuCommandList::SetShaderParameterScalar(Commands, Program, Parameters.SourceTimeValue, &State->SourceTime, 0);
}

// ---- Texts.

void SpatialQueryProvider::WriteParameterDeclarations(const ProviderParameterInfo& Info, String& Out) const {
  const String NoBase;
  const NamedTemplateParameter Parameters[] = {{SpatialProviderSymbolKey, &NoBase}};
  // The declarations belong to no single function, so null is passed where WriteFunctionText
  // passes the instance name.
  AppendNamedTemplateText(Out, SpatialQueryCommonTemplate, SpatialFunctionSymbolKey, nullptr, Info.Symbol,
                          Parameters);
}

// Finds the function by its definition name and appends the template of the same index, so the
// template table must follow the enum order. An unknown name returns false and leaves Out as it
// was.
bool SpatialQueryProvider::WriteFunctionText(const ProviderParameterInfo& Info, const GeneratedFunction& Function,
                                             int32_t, String& Out) const {
  for (int32_t k = 0; k < SpatialQueryFunctionCount; ++k) {
    if (Function.DefinitionName != SpatialQueryFunctionNames[k]) continue;
    const String NoBase;
    // The span below only refers to this array, so the array and NoBase must live until the
    // template has been appended.
    const NamedTemplateParameter WithSymbol[] = {{SpatialProviderSymbolKey, &NoBase}};
    // The zero value's text takes the function symbol alone.
    const std::span<const NamedTemplateParameter> Parameters =
        k == int32_t(SpatialQueryFunction::GetZeroValue) ? std::span<const NamedTemplateParameter>()
                                                          : std::span<const NamedTemplateParameter>(WithSymbol);
    AppendNamedTemplateText(Out, SpatialQueryFunctionTemplates[k], SpatialFunctionSymbolKey,
                            &Function.InstanceName, Info.Symbol, Parameters);
    return true;
  }
  return false;
}
