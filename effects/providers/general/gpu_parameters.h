#pragma once
// The GPU parameter objects of the general providers, their static layouts,
// the plain value and frozen-array types those layouts use, and the bind
// operations of the camera, view query and collision query parameters.
//
// Each object is a record of shader parameter bindings, unbound (0, or slot
// 0xffff) until bound by name when its program is loaded, stored with the
// program in the memory image of shader data and handed back at dispatch.
// The byte offsets are the stored format: each is pinned by a static_assert
// and by its layout's member record. Layouts are built on the first call of
// their getter (members ascending after the base record) and registered at
// start-up phase 5, in the order camera, collision query, curl noise, curve,
// 2-D grid collection, neighbour grid, view query, attribute reader,
// skeletal mesh.
#include <cstddef>
#include <cstdint>

#include "effects/providers/functions/curve_functions.h"

#include "core/containers/string.h"
#include "effects/providers/mesh_sampling/mesh_gpu_parameters.h"
#include "effects/runtime/frozen_array.h"
#include "effects/runtime/provider_gpu_parameters.h"
#include "host/render/render_programs.h"
#include "host/render/type_layout.h"
#include "host/text/names.h"

// ---------------------------------------------------------------------------
// Plain value types and frozen arrays of them. Every plain layout is a leaf
// (size = alignment except the name's 8 / 4), written and read back as its
// bytes. The two one-byte types are distinct records: Byte serves the arrays
// here, GetStaticGpuValueTypeA (effects/render) the static parameter
// structures. The array layouts are 16 bytes, alignment 8, and write the
// elements after the header, then the count twice (as count and capacity).

StaticTypeLayout* GetStaticGpuValueTypeInt16();
StaticTypeLayout* GetStaticGpuValueTypeInt32();
StaticTypeLayout* GetStaticGpuValueTypeFloat();
StaticTypeLayout* GetStaticGpuValueTypeName();
StaticTypeLayout* GetStaticGpuValueTypeByte();

StaticTypeLayout* GetStaticGpuArrayTypeInt16();  // FrozenArray<int16_t>
StaticTypeLayout* GetStaticGpuArrayTypeInt32();  // FrozenArray<int32_t>
StaticTypeLayout* GetStaticGpuArrayTypeFloat();  // FrozenArray<float>
StaticTypeLayout* GetStaticGpuArrayTypeName();   // FrozenArray<InternedName>
StaticTypeLayout* GetStaticGpuArrayTypeByte();   // FrozenArray<uint8_t>

// ---------------------------------------------------------------------------
// The nine parameter classes.

// Camera and view query: the pass parameter buffer alone.
struct alignas(8) CameraGpuParameters {
  ProviderGpuParametersBase Base;
  ShaderBufferParameter PassParameterBuffer;
};
static_assert(sizeof(CameraGpuParameters) == 16 && offsetof(CameraGpuParameters, PassParameterBuffer) == 8);

struct alignas(8) ViewQueryGpuParameters {
  ProviderGpuParametersBase Base;
  ShaderBufferParameter PassParameterBuffer;
};
static_assert(sizeof(ViewQueryGpuParameters) == 16 && offsetof(ViewQueryGpuParameters, PassParameterBuffer) == 8);

// The global field bindings of the collision query (a structure of its own,
// no base part; 62 bytes, alignment 2).
struct GlobalFieldGpuParameters {
  ShaderResourceParameter FieldTexture0, FieldTexture1, FieldTexture2, FieldTexture3;
  ShaderResourceParameter FieldSampler0, FieldSampler1, FieldSampler2, FieldSampler3;
  ShaderParameter FieldVectorsA;  // four 4-float vectors
  ShaderParameter FieldVectorsB;  // four 4-float vectors
  ShaderParameter FieldValueA;
  ShaderParameter FieldValueAInverse;
  ShaderParameter FieldValueB;
};
static_assert(sizeof(GlobalFieldGpuParameters) == 62 && alignof(GlobalFieldGpuParameters) == 2);
static_assert(offsetof(GlobalFieldGpuParameters, FieldSampler0) == 16 &&
              offsetof(GlobalFieldGpuParameters, FieldVectorsA) == 32 &&
              offsetof(GlobalFieldGpuParameters, FieldVectorsB) == 38 &&
              offsetof(GlobalFieldGpuParameters, FieldValueA) == 44 &&
              offsetof(GlobalFieldGpuParameters, FieldValueAInverse) == 50 &&
              offsetof(GlobalFieldGpuParameters, FieldValueB) == 56);

struct alignas(8) CollisionQueryGpuParameters {
  ProviderGpuParametersBase Base;
  ShaderBufferParameter PassParameterBuffer;
  GlobalFieldGpuParameters FieldParameters;
};
static_assert(sizeof(CollisionQueryGpuParameters) == 72 &&
              offsetof(CollisionQueryGpuParameters, PassParameterBuffer) == 8 &&
              offsetof(CollisionQueryGpuParameters, FieldParameters) == 10);

struct alignas(8) CurlNoiseGpuParameters {
  ProviderGpuParametersBase Base;
  ShaderParameter NoiseOffset;  // three floats
};
static_assert(sizeof(CurlNoiseGpuParameters) == 16 && offsetof(CurlNoiseGpuParameters, NoiseOffset) == 8);

// The curve parameters (CurveLutGpuParameters) live with the curve
// providers: effects/providers/functions/curve_functions.h.

struct alignas(8) Grid2DCollectionGpuParameters {
  ProviderGpuParametersBase Base;
  ShaderParameter NumCells;   // two int32
  ShaderParameter NumTiles;   // two int32
  ShaderParameter CellSize;   // two floats
  ShaderParameter WorldSize;  // two floats
  ShaderResourceParameter GridTexture;
  ShaderReadWriteParameter OutputGridTexture;
  ShaderResourceParameter GridSampler;
};
static_assert(sizeof(Grid2DCollectionGpuParameters) == 48 && offsetof(Grid2DCollectionGpuParameters, NumTiles) == 14 &&
              offsetof(Grid2DCollectionGpuParameters, CellSize) == 20 &&
              offsetof(Grid2DCollectionGpuParameters, WorldSize) == 26 &&
              offsetof(Grid2DCollectionGpuParameters, GridTexture) == 32 &&
              offsetof(Grid2DCollectionGpuParameters, OutputGridTexture) == 36 &&
              offsetof(Grid2DCollectionGpuParameters, GridSampler) == 44);

struct alignas(8) NeighbourGrid3DGpuParameters {
  ProviderGpuParametersBase Base;
  ShaderParameter NumCells;  // three int32
  ShaderParameter CellSize;  // three floats
  ShaderParameter MaxNeighboursPerCell;
  ShaderParameter WorldSize;  // three floats
  ShaderResourceParameter NeighbourIndicesView;
  ShaderResourceParameter NeighbourCountsView;
  ShaderReadWriteParameter OutputNeighbourCounts;
  ShaderReadWriteParameter OutputNeighbourIndices;
};
static_assert(sizeof(NeighbourGrid3DGpuParameters) == 56 && offsetof(NeighbourGrid3DGpuParameters, CellSize) == 14 &&
              offsetof(NeighbourGrid3DGpuParameters, MaxNeighboursPerCell) == 20 &&
              offsetof(NeighbourGrid3DGpuParameters, WorldSize) == 26 &&
              offsetof(NeighbourGrid3DGpuParameters, NeighbourIndicesView) == 32 &&
              offsetof(NeighbourGrid3DGpuParameters, NeighbourCountsView) == 36 &&
              offsetof(NeighbourGrid3DGpuParameters, OutputNeighbourCounts) == 40 &&
              offsetof(NeighbourGrid3DGpuParameters, OutputNeighbourIndices) == 48);

struct alignas(8) AttributeReaderGpuParameters {
  ProviderGpuParametersBase Base;
  ShaderParameter SpawnedCount;
  ShaderParameter BufferIdAcquireTag;
  ShaderParameter InstanceCountSlot;
  ShaderResourceParameter SourceDataSetView;
  ShaderResourceParameter IdToIndexTable;
  ShaderResourceParameter FloatData;
  ShaderResourceParameter IntData;
  ShaderParameter FloatStride;       // in floats
  ShaderParameter IntStride;         // in int32s
  ShaderParameter AttributeOffsets;  // int32 array, four per 16-byte element
  ShaderParameter IdTagOffset;
  // Filled by the bind: per attribute the program reads, its name and its
  // expected type code (0 to 9).
  FrozenArray<InternedName> AttributeNames;
  FrozenArray<uint8_t> AttributeTypes;
};
static_assert(sizeof(AttributeReaderGpuParameters) == 104 &&
              offsetof(AttributeReaderGpuParameters, BufferIdAcquireTag) == 14 &&
              offsetof(AttributeReaderGpuParameters, InstanceCountSlot) == 20 &&
              offsetof(AttributeReaderGpuParameters, SourceDataSetView) == 26 &&
              offsetof(AttributeReaderGpuParameters, IdToIndexTable) == 30 &&
              offsetof(AttributeReaderGpuParameters, FloatData) == 34 &&
              offsetof(AttributeReaderGpuParameters, IntData) == 38 &&
              offsetof(AttributeReaderGpuParameters, FloatStride) == 42 &&
              offsetof(AttributeReaderGpuParameters, IntStride) == 48 &&
              offsetof(AttributeReaderGpuParameters, AttributeOffsets) == 54 &&
              offsetof(AttributeReaderGpuParameters, IdTagOffset) == 60 &&
              offsetof(AttributeReaderGpuParameters, AttributeNames) == 72 &&
              offsetof(AttributeReaderGpuParameters, AttributeTypes) == 88);

// The skeletal mesh parameters (SkeletalMeshGpuParameters) live with the
// mesh provider: effects/providers/mesh_sampling/mesh_gpu_parameters.h.

// The layout getters, built once each.
StaticTypeLayout* GetCameraGpuParametersLayout();
StaticTypeLayout* GetCollisionQueryGpuParametersLayout();
StaticTypeLayout* GetGlobalFieldGpuParametersLayout();
StaticTypeLayout* GetCurlNoiseGpuParametersLayout();
StaticTypeLayout* GetGrid2DCollectionGpuParametersLayout();
StaticTypeLayout* GetNeighbourGrid3DGpuParametersLayout();
StaticTypeLayout* GetViewQueryGpuParametersLayout();
StaticTypeLayout* GetAttributeReaderGpuParametersLayout();

// The nine class layouts in registration order (the phase-5 callbacks of
// general_declarations.cpp register them in this order).
inline constexpr int32_t GeneralGpuParametersLayoutCount = 9;
using GpuParametersLayoutGetter = StaticTypeLayout* (*)();
extern const GpuParametersLayoutGetter GeneralGpuParametersLayoutGetters[GeneralGpuParametersLayoutCount];

// ---------------------------------------------------------------------------
// Bind operations.

// The pass parameter buffer, by the host's pass-structure name (camera and
// view query share it).
void BindPassParameterBuffer(ShaderBufferParameter& Buffer, const ShaderParameterMap& Map);
// The pass buffer, then the field textures, samplers and values by their
// fixed names (not combined with the symbol).
void BindCollisionQueryGpuParameters(CollisionQueryGpuParameters& Parameters, const ShaderParameterMap& Map);

// ---------------------------------------------------------------------------
// The static parameter-structure descriptors of the GPU simulation: three
// alike, each with its own storage. A structure of 32 bytes, alignment 8: a
// one-byte value (GetStaticGpuValueTypeA) at 0 and a nested 16-byte
// structure (the laid-out object layout, GetStaticTypeLayoutB) at 16. Each
// is filled once (bit 2 of its flag byte), its member list linked, and
// returned.
inline constexpr uint8_t StaticGpuStructBuiltFlag = 0x4;
StaticTypeLayout* StaticGpuStructA();
StaticTypeLayout* StaticGpuStructB();
StaticTypeLayout* StaticGpuStructC();
