#pragma once
// The static type layouts of the particle shader module's types, each built
// on the first call of its getter: the eight program classes (the base part
// and their binding records, in ascending offsets), the provider parameter
// record with its tagged parameter object, the frozen arrays of those
// records and of texts and digests, and the shared entry's key and content.
// With them a script program and everything it points to is written into a
// memory image (host/render/type_layout.h) and read back.
#include "effects/render/particle_programs.h"
#include "effects/runtime/frozen_array.h"
#include "host/render/type_layout.h"

StaticTypeLayout* GetParticleProgramLayout(ParticleProgram Program);
StaticTypeLayout* GetProviderParameterRecordLayout();
StaticTypeLayout* GetProviderParameterArrayLayout();  // FrozenArray<ProviderParameterRecord>
StaticTypeLayout* GetFrozenTextLayout();              // FrozenArray<char16_t>
StaticTypeLayout* GetFrozenTextArrayLayout();         // FrozenArray<FrozenArray<char16_t>>
StaticTypeLayout* GetDigestArrayLayout();             // FrozenArray<RawBytes20>
StaticTypeLayout* GetSharedShaderEntryKeyLayout();
StaticTypeLayout* GetSharedEntryContentLayout();
StaticTypeLayout* GetContentFlagByteLayout();

// The vertex inputs' parameter objects, each a base entry and its binding
// fields: the empty 4-byte bases of the ribbon and sprite types (each over
// the host's vertex-input parameter base), their parameter objects, the
// mesh type's (over the host's base) and the stage-3 objects of the mesh
// and ribbon types (the sprite type's stage-3 object is its empty base).
StaticTypeLayout* GetRibbonVertexParameterBaseLayout();
StaticTypeLayout* GetSpriteVertexParameterBaseLayout();
StaticTypeLayout* GetRibbonVertexParametersLayout();
StaticTypeLayout* GetSpriteVertexParametersLayout();
StaticTypeLayout* GetMeshVertexParametersLayout();
StaticTypeLayout* GetMeshVertexStage3Layout();
StaticTypeLayout* GetRibbonVertexStage3Layout();

// The one-byte value type that the general function providers' static
// parameter structures use as a member: written and read back as its byte.
StaticTypeLayout* GetStaticGpuValueTypeA();

// The module's static parameter structure of a function provider: the
// provider's class table pointer, a frozen list of 4-byte indices and one
// value byte. Nothing in the particle path stores it yet; its layout lets a
// provider keep it in a memory image beside its programs.
struct StaticGpuParameterStruct {
  const void* Table = nullptr;
  FrozenArray<int32_t> Indices;
  uint8_t Value = 0;
};
static_assert(sizeof(StaticGpuParameterStruct) == 32 && alignof(StaticGpuParameterStruct) == 8);
StaticTypeLayout* GetStaticGpuParameterStructLayout();

// A script program read back from an image: a new instance with the image's
// binding records, provider records (their parameter objects copied to the
// heap) and description.
ScriptComputeProgram* ReadScriptProgramImage(const uint8_t* Image);
