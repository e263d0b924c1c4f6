#pragma once
// The spatial query provider on the GPU: the parameter object (120 bytes,
// its offsets pinned below and by its registered layout, part of the stored
// format of compiled programs), its binding by composed names, the
// per-dispatch setting with the uploads of the 25 entry arrays, and the
// compute-program texts of the common part and the twenty functions.
//
// Every dispatch binds all 27 parameters: an instance without a render
// record or without entries gets the fallback buffers (format 1 for vector
// arrays, 13 for floats, 29 for integers), EntryIdBase -1 and SourceTime 0,
// so the program never reads the buffers of an earlier dispatch.
#include <cstddef>
#include <cstdint>

#include "core/containers/string.h"
#include "effects/providers/spatial_query/spatial_query_provider.h"
#include "effects/runtime/gpu_read_write_buffer.h"
#include "effects/runtime/provider_dispatch_context.h"
#include "effects/runtime/provider_gpu_parameters.h"
#include "host/render/render_commands.h"
#include "host/render/render_programs.h"
#include "host/render/type_layout.h"

struct alignas(8) SpatialQueryGpuParameters {
  ProviderGpuParametersBase Base;
  ShaderResourceParameter Buffers[SpatialEntryArrayCount];  // entry-array order
  ShaderParameter EntryIdBaseValue;
  ShaderParameter SourceTimeValue;

  // Binds the 27 parameters by base name plus Symbol.
  static void Bind(SpatialQueryGpuParameters& Parameters, const ShaderParameterMap& Map, const String& Symbol);
  // The per-dispatch setting: the instance's 25 arrays uploaded and bound,
  // then its EntryIdBase and SourceTime.
  static void Set(const SpatialQueryGpuParameters& Parameters, GpuCommandList& Commands,
                  const ProviderDispatchContext& Context);
  // The uploads: element size 4 (scalars), 16 (four words), and for Vector3
  // arrays 16 with format 1 (x, y, z into 16-byte slots, the fourth word left
  // as it was) or 12 otherwise. A buffer is recreated only when too small.
  static void UploadScalarArray(GpuCommandList& Commands, const ShaderResourceParameter& Parameter,
                                const ShaderObject* Program, GpuReadBuffer& Buffer, const void* Elements,
                                int32_t Count, uint8_t Format);
  static void UploadVector4Array(GpuCommandList& Commands, const ShaderResourceParameter& Parameter,
                                 const ShaderObject* Program, GpuReadBuffer& Buffer, const SpatialWord4* Elements,
                                 int32_t Count, uint8_t Format);
  static void UploadVector3Array(GpuCommandList& Commands, const ShaderResourceParameter& Parameter,
                                 const ShaderObject* Program, GpuReadBuffer& Buffer, const Vector3* Elements,
                                 int32_t Count, uint8_t Format);
};
static_assert(sizeof(SpatialQueryGpuParameters) == 120 && alignof(SpatialQueryGpuParameters) == 8);
static_assert(offsetof(SpatialQueryGpuParameters, Buffers) == 8 &&
              offsetof(SpatialQueryGpuParameters, EntryIdBaseValue) == 108 &&
              offsetof(SpatialQueryGpuParameters, SourceTimeValue) == 114);

// The 27 base names (25 buffers, then the two values); a parameter's name is
// its base name followed by the provider instance's symbol.
extern const char16_t* const SpatialQueryParameterBaseNames[SpatialEntryArrayCount + 2];
// The view format of entry array k (1: four floats, 13: float, 29: int32).
uint8_t SpatialQueryArrayFormat(int32_t Array);

StaticTypeLayout* GetSpatialQueryGpuParametersLayout();
// The record as the laid-out object the provider hooks make.
using SpatialQueryGpuParameterObject =
    ProviderGpuParameterObject<SpatialQueryGpuParameters, &GetSpatialQueryGpuParametersLayout>;



// The template keys: the function symbol and the provider symbol.
inline constexpr const char16_t* SpatialFunctionSymbolKey = u"FunctionName";
inline constexpr const char16_t* SpatialProviderSymbolKey = u"Symbol";
// The common template and the twenty function templates (binder order).
extern const char16_t* const SpatialQueryCommonTemplate;
extern const char16_t* const SpatialQueryFunctionTemplates[20];
