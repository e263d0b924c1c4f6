#pragma once
// The attribute reader on the graphics processor: the parameter
// declarations and generated functions of a program that reads another
// emitter's particles, the binding that records each call site's attribute
// and type, the per-call-site offset table, and the values set at each
// dispatch.
//
// Call site i's attribute offset is component i mod 4 of element i / 4 of
// AttributeOffsets (an offset of -1: the attribute is missing or of another
// type, and the generated function answers not valid).
#include <cstdint>

#include "effects/providers/general/general_providers.h"
#include "effects/providers/general/gpu_parameters.h"
#include "effects/render/provider_parameter_info.h"
#include "effects/runtime/particle_data.h"
#include "effects/runtime/provider_dispatch_context.h"

struct GeneratedFunction;

// The specifier a call site names its attribute with, and the data set's
// particle-id attribute.
const InternedName& AttributeReaderSpecifierName();
const VmVariable& AttributeReaderIdVariable();

// The value type code of a reader function (int 1, float 2, vector2 3,
// vector3 4, Float4C 5, bool 6, Float4A 7, Float4B 8, particle id 9, both
// families alike); 0 for the four plain functions and any other name.
uint8_t AttributeReaderTypeCode(const InternedName& FunctionName);
// The type pair code 1 .. 9 expects in the source's data set (null for
// other codes); codes 1, 6 and 9 are int-stored.
const VmTypePair* AttributeReaderExpectedType(uint8_t Code);

// AttributeOffsets' element count for CallSites call sites (at least one).
inline int32_t AttributeOffsetElements(int32_t CallSites) {
  const int32_t Elements = CallSites > 0 ? (CallSites + 3) / 4 : 0;
  return Elements > 1 ? Elements : 1;
}

void WriteAttributeReaderDeclarations(const String& Symbol, int32_t CallSites, String& Out);
// One generated function for call site CallSite; false (nothing appended)
// for a name outside the reader's functions.
bool WriteAttributeReaderFunction(const String& Symbol, const GeneratedFunction& Function, int32_t CallSite,
                                  String& Out);

// Binds the eleven parameters by composed name and fills AttributeNames
// and AttributeTypes from the call sites (each site's specifier value and
// the type code of its function).
void BindAttributeReaderGpuParameters(AttributeReaderGpuParameters& Parameters, const ProviderGpuParameterInfo& Info,
                                      const ShaderParameterMap& Map);

// The record's offset table for the call sites of Parameters over Layout:
// one entry per call site (rounded up to a multiple of 4, the rest -1),
// the variable's int component start for int-stored codes, its float one
// for the others, -1 where the variable is missing or of another type.
// With WantsId, IdComponentIndex is one more than the particle id's int
// start (-1 without one).
void BuildAttributeIndexTable(const AttributeReaderGpuParameters& Parameters, bool WantsId,
                              AttributeReaderInstanceRecord& Record, const NamedArraySetRecord& Layout);

void SetAttributeReaderGpuParameterDefaults(const AttributeReaderGpuParameters& Parameters, GpuCommandList& Commands,
                                            const ShaderObject* Program, bool SourcesPresent);
// At each dispatch. Without a record, a source or its buffer: the
// defaults. The source context is the source emitter's GPU record.
void SetAttributeReaderGpuParameters(const AttributeReaderGpuParameters& Parameters, GpuCommandList& Commands,
                                     const ProviderDispatchContext& Context);

// The reader's parameter object (its binding fills the two frozen arrays,
// which the object's release frees).
using AttributeReaderGpuParameterObject =
    ProviderGpuParameterObject<AttributeReaderGpuParameters, &GetAttributeReaderGpuParametersLayout>;
