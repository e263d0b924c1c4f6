#pragma once
// The compute-program side of the curve providers' lookup tables, shared by
// every curve provider (the float curve, the colour curve, the two- and
// three-curve sets): the names of the table's GPU parameters, the common
// text that declares them with two helpers, and the function texts of the
// float and colour curves, which call those helpers.
//
// On the GPU a curve function returns what the processor's table body
// returns for the same time: position p = (x - min) / (max - min) x last
// index clamped to [0, last index] (0 for a NaN or a range of one instant),
// entries floor(p) and the next one (the same one at the end) blended by
// the fraction, one value per channel from the channel-interleaved buffer.
#include <cstddef>
#include <cstdint>

#include "core/containers/string.h"
#include "effects/runtime/provider_gpu_parameters.h"
#include "host/render/render_programs.h"
#include "host/render/type_layout.h"
#include "host/tasks/shared_resource.h"

struct GeneratedFunction;
struct ProviderParameterInfo;

// The C of the float curve's time range: the inverse range is C / (last -
// first); a curve without keys spans [0, C].
inline constexpr float LutTimeRangeScale = 1.0f;

// The table's GPU parameter base names, in member order (min time, max
// time, inverse range, last index, buffer); a name is its base followed by
// the provider symbol (an empty symbol: the bare base).
inline constexpr const char16_t* CurveLutParameterPrefixes[5] = {u"MinTime_", u"MaxTime_", u"InvTimeRange_",
                                                                  u"LutLastIndexAsFloat_", u"LutBuffer"};
// The buffer's base as the 8-bit text the common text widens.
inline constexpr char CurveLutBufferNarrowPrefix[] = "LutBuffer";
// The two helpers the common text defines (their names: base + symbol):
// A turns a time into a table position, B reads one float of the table.
inline constexpr char16_t CurveHelperNameA[] = u"CurveLutTimeToPos_";
inline constexpr char16_t CurveHelperNameB[] = u"CurveLutTap_";

// Appends the declarations of the table's parameters and the two helpers
// for the provider whose symbol is Symbol.
void WriteArrayProviderCommonText(const String& Symbol, String& Out);
// Appends the definition of the curve function Function for a table of
// Channels floats per entry (1: the float curve, 4: the colour curve).
void WriteLutFunctionText(const ProviderParameterInfo& Info, const GeneratedFunction& Function, int32_t Channels,
                          String& Out);

// ---------------------------------------------------------------------------
// The curve providers' GPU parameter object: the table's four scalars and
// its buffer, bound by the prefixes above followed by the provider symbol.
// The offsets are the stored format of compiled programs (pinned here and
// by the layout, registered at start-up phase 5 with the general
// providers' layouts).

class GpuCommandList;
class CurveLutProxy;
struct ProviderDispatchContext;

struct alignas(8) CurveLutGpuParameters {
  ProviderGpuParametersBase Base;
  ShaderParameter LutMinTime;
  ShaderParameter LutMaxTime;
  ShaderParameter LutInvTimeRange;
  ShaderParameter LutLastIndex;
  ShaderResourceParameter LutBuffer;
};
static_assert(sizeof(CurveLutGpuParameters) == 40 && offsetof(CurveLutGpuParameters, LutMinTime) == 8 &&
              offsetof(CurveLutGpuParameters, LutMaxTime) == 14 &&
              offsetof(CurveLutGpuParameters, LutInvTimeRange) == 20 &&
              offsetof(CurveLutGpuParameters, LutLastIndex) == 26 && offsetof(CurveLutGpuParameters, LutBuffer) == 32);

StaticTypeLayout* GetCurveLutGpuParametersLayout();
using CurveLutGpuParameterObject = ProviderGpuParameterObject<CurveLutGpuParameters, &GetCurveLutGpuParametersLayout>;

// Each name is its fixed prefix followed by Symbol (an empty symbol binds
// the bare prefixes), in member order.
void BindCurveLutGpuParameters(CurveLutGpuParameters& Parameters, const String& Symbol, const ShaderParameterMap& Map);
// The set entry: the proxy's four scalars, then its table (the fallback of
// format 13 while it has none), on the program bound on the list. Without a
// curve proxy the scalars are 0 and the table the fallback.
void SetCurveLutGpuParameters(const CurveLutGpuParameters& Parameters, GpuCommandList& Commands,
                              const ProviderDispatchContext& Context);
// The same from explicit values.
void SetCurveLutGpuParameters(const CurveLutGpuParameters& Parameters, GpuCommandList& Commands, float LutMinTime,
                              float LutMaxTime, float LutInvTimeRange, float LutLastIndex,
                              const SharedResourceHandle& LutView);
