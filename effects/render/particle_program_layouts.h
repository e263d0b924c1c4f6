#pragma once
// The static type layouts of the particle shader module's types, each built
// on the first call of its getter: the eight program classes (the base part
// and their binding records, in ascending offsets), the provider parameter
// record with its tagged parameter object, the frozen arrays of those
// records and of texts and digests, and the shared entry's key and content.
// With them a script program and everything it points to is written into a
// memory image (host/render/type_layout.h) and read back.
#include "effects/render/particle_programs.h"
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

// A script program read back from an image: a new instance with the image's
// binding records, provider records (their parameter objects copied to the
// heap) and description.
ScriptComputeProgram* ReadScriptProgramImage(const uint8_t* Image);
