/*
 * Turns five constant tables of parameter members into runtime struct types. For each table a
 * compile-time chain of functions appends the rows from last to first, the result is reversed into
 * table order, and the host constructs the type in static storage, with its destructor queued for
 * exit. Rows, sizes and chains are constant data, so they are ready whichever file's start-up code
 * runs the declarations; the types themselves are usable only after DeclareParticleShaderStructs
 * has run.
 */
#include "effects/render/particle_shader_structs.h"

#include <new>

#include "core/containers/string.h"
#include "host/startup/exit_list.h"

namespace {

// Names that several blocks share are one text.
constexpr char16_t LocalSpace[] = u"bLocalSpace";
constexpr char16_t SubImageSize[] = u"SubImageSize";
constexpr char16_t ViewFamilyValue[] = u"DeltaSeconds";
constexpr char16_t PositionOffset[] = u"PositionDataOffset";
constexpr char16_t VelocityOffset[] = u"VelocityDataOffset";
constexpr char16_t ColorOffset[] = u"ColorDataOffset";
constexpr char16_t MaterialRandomOffset[] = u"MaterialRandomDataOffset";
constexpr char16_t DynamicParameterMask[] = u"MaterialParamValidMask";
constexpr char16_t DynamicOffset0[] = u"MaterialParam0DataOffset";
constexpr char16_t DynamicOffset1[] = u"MaterialParam1DataOffset";
constexpr char16_t DynamicOffset2[] = u"MaterialParam2DataOffset";
constexpr char16_t DynamicOffset3[] = u"MaterialParam3DataOffset";
constexpr char16_t NormalizedAgeOffset[] = u"NormalizedAgeDataOffset";
constexpr char16_t CustomSortingOffset[] = u"CustomSortingDataOffset";
constexpr char16_t CameraOffsetOffset[] = u"CameraOffsetDataOffset";
constexpr char16_t DefaultScale[] = u"DefaultScale";
constexpr char16_t SubImageBlend[] = u"SubImageBlendMode";
constexpr char16_t SortedIndices[] = u"SortedIndicesMode";
constexpr char16_t RibbonIdOffset[] = u"RibbonIdDataOffset";
constexpr char16_t TotalSegments[] = u"TotalNumInstances";
constexpr char16_t InterpCount[] = u"InterpCount";
constexpr char16_t IndexBuffer[] = u"SortedIndices";
constexpr char16_t CountBuffer[] = u"IndirectArgsBuffer";

// The resource type texts.
constexpr char16_t UintBuffer[] = u"Buffer<uint>";
constexpr char16_t FloatBuffer[] = u"Buffer<float>";
constexpr char16_t Float4Buffer[] = u"Buffer<float4>";
constexpr char16_t IntBuffer[] = u"Buffer<int>";
constexpr char16_t HalfBuffer[] = u"Buffer<half>";

using Row = ParticleStructMemberRow;

// Offsets are written by hand and rise from row to row, with a gap where a vector of four starts
// on the next multiple of 16: CameraOffsetDataOffset ends at 108, so DefaultScale starts at 112. A
// vector of three leaves room for one more word: LockedAxis fills 144 to 155, LockedAxisSpace sits
// at 156, and the block ends at its declared 160 bytes.
constexpr Row MeshRows[] = {
    {LocalSpace, nullptr, 0, 3, 1, 0},
    {SubImageSize, nullptr, 16, 4, 4, 0},
    {u"TexCoordWidth", nullptr, 32, 3, 1, 0},
    {u"FacingMode", nullptr, 36, 3, 1, 0},
    {u"MeshReserved", nullptr, 40, 3, 1, 0},
    {ViewFamilyValue, nullptr, 44, 4, 1, 0},
    {PositionOffset, nullptr, 48, 2, 1, 0},
    {VelocityOffset, nullptr, 52, 2, 1, 0},
    {ColorOffset, nullptr, 56, 2, 1, 0},
    {u"TransformDataOffset", nullptr, 60, 2, 1, 0},
    {u"ScaleDataOffset", nullptr, 64, 2, 1, 0},
    {MaterialRandomOffset, nullptr, 68, 2, 1, 0},
    {DynamicParameterMask, nullptr, 72, 3, 1, 0},
    {u"SizeDataOffset", nullptr, 76, 2, 1, 0},
    {DynamicOffset0, nullptr, 80, 2, 1, 0},
    {DynamicOffset1, nullptr, 84, 2, 1, 0},
    {DynamicOffset2, nullptr, 88, 2, 1, 0},
    {DynamicOffset3, nullptr, 92, 2, 1, 0},
    {NormalizedAgeOffset, nullptr, 96, 2, 1, 0},
    {CustomSortingOffset, nullptr, 100, 2, 1, 0},
    {CameraOffsetOffset, nullptr, 104, 2, 1, 0},
    {DefaultScale, nullptr, 112, 4, 4, 0},
    {SubImageBlend, nullptr, 128, 2, 1, 0},
    {SortedIndices, nullptr, 132, 3, 1, 0},
    {u"LockedAxisEnable", nullptr, 136, 3, 1, 0},
    {u"LockedAxis", nullptr, 144, 4, 3, 0},
    {u"LockedAxisSpace", nullptr, 156, 3, 1, 0},
};

// The last row ends at 152, and the declared 160 is that end rounded up to a multiple of 16. The
// third row, at offset 32, is also where AppendEffectStructMember32 enters, so a row inserted
// among the first three would change what that function appends.
constexpr Row RibbonRows[] = {
    {u"ViewParametersA", nullptr, 0, 4, 4, 0},
    {u"ViewParametersB", nullptr, 16, 4, 4, 0},
    {u"ViewParametersC", nullptr, 32, 4, 4, 0},
    {PositionOffset, nullptr, 48, 2, 1, 0},
    {VelocityOffset, nullptr, 52, 2, 1, 0},
    {u"WidthDataOffset", nullptr, 56, 2, 1, 0},
    {u"TwistDataOffset", nullptr, 60, 2, 1, 0},
    {ColorOffset, nullptr, 64, 2, 1, 0},
    {RibbonIdOffset, nullptr, 68, 2, 1, 0},
    {NormalizedAgeOffset, nullptr, 72, 2, 1, 0},
    {CustomSortingOffset, nullptr, 76, 2, 1, 0},
    {DynamicParameterMask, nullptr, 80, 3, 1, 0},
    {DynamicOffset0, nullptr, 84, 2, 1, 0},
    {DynamicOffset1, nullptr, 88, 2, 1, 0},
    {DynamicOffset2, nullptr, 92, 2, 1, 0},
    {DynamicOffset3, nullptr, 96, 2, 1, 0},
    {TotalSegments, nullptr, 100, 2, 1, 0},
    {u"TessellationFactor", nullptr, 104, 2, 1, 0},
    {u"TessellationFactorInverse", nullptr, 108, 4, 1, 0},
    {u"OneOverUTilingDistance0", nullptr, 112, 4, 1, 0},
    {u"OneOverUTilingDistance1", nullptr, 116, 4, 1, 0},
    {u"UScaleOffsetSecond", nullptr, 128, 4, 4, 0},
    {LocalSpace, nullptr, 144, 3, 1, 0},
    {ViewFamilyValue, nullptr, 148, 4, 1, 1},
};

// Resource rows are 8 bytes apart and start on multiples of 8, so the three integers ending at 12
// are followed by a gap up to 16. The last buffer ends at 56, inside the declared 64.
constexpr Row RibbonVertexRows[] = {
    {InterpCount, nullptr, 0, 3, 1, 0},
    {u"IndexStride", nullptr, 4, 3, 1, 0},
    {SortedIndices, nullptr, 8, 3, 1, 0},
    {IndexBuffer, UintBuffer, 16, 6, 1, 0},
    {u"TangentsAndDistances", FloatBuffer, 24, 6, 1, 0},
    {u"MultiRibbonIndices", Float4Buffer, 32, 6, 1, 0},
    {u"SegmentData", IntBuffer, 40, 6, 1, 0},
    {CountBuffer, IntBuffer, 48, 6, 1, 0},
};

// No vector crosses a 16-byte boundary: TangentSelector (80 to 91) shares its 16 bytes with
// InverseRotation at 92, and DefaultPivotOffset (128 to 135) with the two integers after it. The
// block has no room at its end: DefaultScale runs from 208 to 223 and the declared size is 224.
constexpr Row SpriteRows[] = {
    {LocalSpace, nullptr, 0, 3, 1, 0},
    {u"AxisLockRight", nullptr, 16, 4, 4, 1},
    {u"AxisLockUp", nullptr, 32, 4, 4, 1},
    {u"RotationScale", nullptr, 48, 4, 4, 1},
    {SubImageSize, nullptr, 64, 4, 4, 1},
    {u"TangentSelector", nullptr, 80, 4, 3, 1},
    {u"InverseRotation", nullptr, 92, 4, 1, 1},
    {u"NormalsSphereCenter", nullptr, 96, 4, 4, 0},
    {u"RemoveHMDRoll", nullptr, 112, 4, 1, 1},
    {u"CameraFacingBlend", nullptr, 116, 4, 1, 1},
    {u"PivotOffsetScale", nullptr, 120, 4, 1, 1},
    {ViewFamilyValue, nullptr, 124, 4, 1, 1},
    {u"DefaultPivotOffset", nullptr, 128, 4, 2, 1},
    {PositionOffset, nullptr, 136, 2, 1, 0},
    {VelocityOffset, nullptr, 140, 2, 1, 0},
    {u"RotationDataOffset", nullptr, 144, 2, 1, 0},
    {MaterialRandomOffset, nullptr, 148, 2, 1, 0},
    {u"SpriteSizeDataOffset", nullptr, 152, 2, 1, 0},
    {ColorOffset, nullptr, 156, 2, 1, 0},
    {DynamicParameterMask, nullptr, 160, 3, 1, 0},
    {DynamicOffset0, nullptr, 164, 2, 1, 0},
    {DynamicOffset1, nullptr, 168, 2, 1, 0},
    {DynamicOffset2, nullptr, 172, 2, 1, 0},
    {DynamicOffset3, nullptr, 176, 2, 1, 0},
    {RibbonIdOffset, nullptr, 180, 2, 1, 0},
    {u"SubImageDataOffset", nullptr, 184, 2, 1, 0},
    {SubImageBlend, nullptr, 188, 2, 1, 0},
    {CameraOffsetOffset, nullptr, 192, 2, 1, 0},
    {u"FacingDataOffset", nullptr, 196, 2, 1, 0},
    {NormalizedAgeOffset, nullptr, 200, 2, 1, 0},
    {CustomSortingOffset, nullptr, 204, 2, 1, 0},
    {DefaultScale, nullptr, 208, 4, 4, 0},
};

// Six integers fill 0 to 23, which already ends on a multiple of 8, so the first buffer follows
// without a gap.
constexpr Row SpriteVertexRows[] = {
    {u"NumCutoutVertexPerSubImage", nullptr, 0, 3, 1, 0},
    {InterpCount, nullptr, 4, 3, 1, 0},
    {u"CutoutSubImageCount", nullptr, 8, 3, 1, 0},
    {u"ParticleAlignmentMode", nullptr, 12, 3, 1, 0},
    {u"IndexStride", nullptr, 16, 3, 1, 0},
    {u"ParticleFacingMode", nullptr, 20, 3, 1, 0},
    {u"CutoutGeometry", HalfBuffer, 24, 6, 1, 0},
    {CountBuffer, IntBuffer, 32, 6, 1, 0},
    {IndexBuffer, UintBuffer, 40, 6, 1, 0},
    {u"ParticleIndices", Float4Buffer, 48, 6, 1, 0},
};

// The chain of a table, one appender per row, generated by the compiler
// from the table: row Index appends itself and hands on to row Index - 1;
// after row 0 comes the appender that adds nothing.
[[gnu::noinline]] const char16_t* TextOrEmpty(const char16_t* Text) { return Text ? Text : SharedEmptyText; }

// Gives row 0 something callable to hand on to; the null Function in its result is what stops the
// loop in RunMemberAppenderChain.
GpuParameterStructMemberAppender AppendNothing(const void*, DynArray<GpuParameterStructMember>&) { return {}; }

template <const Row* Rows, int32_t Index>
GpuParameterStructMemberAppender AppendMember(const void*, DynArray<GpuParameterStructMember>& Members) {
  const Row& Source = Rows[Index];
  // The index is taken before the array grows and the reference after it, since growing may move
  // the elements.
  const int32_t At = Members.GetCount();
  Members.AddZeroed();
  GpuParameterStructMember& Member = Members[At];
  Member.MemberName = Source.Name;
  Member.KindText = TextOrEmpty(Source.TypeText);
  Member.MemberOffset = Source.Offset;
  Member.TypeCode = Source.TypeCode;
  Member.MemberFlag = Source.Flag;
  Member.Multiplicity = 1;
  Member.ComponentCount = Source.Components;
  // With an ordinary if the compiler would still instantiate the function for index -1, then -2,
  // and so on without end.
  if constexpr (Index == 0) {
    return {&AppendNothing};
  } else {
    return {&AppendMember<Rows, Index - 1>};
  }
}

template <const Row* Rows, int32_t Count>
constexpr GpuParameterStructMemberAppender ChainOf() {
  // For the 8 rows of RibbonVertexRows the chain enters at index 7 and runs down to 0.
  return {&AppendMember<Rows, Count - 1>};
}

// Row count and chain both come from the array's sizeof, so a row added to a table is picked up
// without further edits; the byte size is a literal and has to be raised by hand.
#define PARTICLE_STRUCT(Name, Third, Size, Rows) \
  {Name, Third, Size, Rows, int32_t(sizeof(Rows) / sizeof(Row)), ChainOf<Rows, int32_t(sizeof(Rows) / sizeof(Row))>()}

// Raw bytes rather than objects: no constructor in this file can run after the declarations and
// overwrite a type already built, and each address is fixed before its type exists.
alignas(GpuParameterStructType) uint8_t StructStorage[ParticleShaderStructCount][sizeof(GpuParameterStructType)];

void DestroyStruct(void* Global) { static_cast<GpuParameterStructType*>(Global)->~GpuParameterStructType(); }

}  // namespace

// The position in this array is what other code uses to name a block: the vertex inputs take 0 for
// meshes, 1 and 2 for ribbons, 3 and 4 for sprites, so reordering means changing those numbers
// too.
const ParticleStructDescription ParticleShaderStructs[ParticleShaderStructCount] = {
    PARTICLE_STRUCT(u"ParticleShaderParametersA", u"MeshParticleParameters", 160, MeshRows),
    PARTICLE_STRUCT(u"ParticleShaderParametersB", u"RibbonParticleParameters", 160, RibbonRows),
    PARTICLE_STRUCT(u"ParticleShaderParametersC", u"RibbonParticleLooseParameters", 64, RibbonVertexRows),
    PARTICLE_STRUCT(u"ParticleShaderParametersD", u"SpriteParticleParameters", 224, SpriteRows),
    PARTICLE_STRUCT(u"ParticleShaderParametersE", u"SpriteParticleLooseParameters", 64, SpriteVertexRows),
};
#undef PARTICLE_STRUCT

// AppendEffectStructMember32 picks its row by index, not by offset; this stops the build if the
// leading rows no longer sit at 0, 16 and 32.
static_assert(RibbonRows[0].Offset == 0 && RibbonRows[1].Offset == 16 && RibbonRows[2].Offset == 32 &&
              RibbonRows[0].TypeCode == 4 && RibbonRows[2].Components == 4);
GpuParameterStructMemberAppender AppendEffectStructMember32(const void* Ignored,
                                                            DynArray<GpuParameterStructMember>& Members) {
  return AppendMember<RibbonRows, 2>(Ignored, Members);
}

// Index is not checked and must be 0 to 4. Until the declaration has run, the result is good for
// its address only.
GpuParameterStructType& GetParticleShaderParameters(int32_t Index) {
  return *reinterpret_cast<GpuParameterStructType*>(StructStorage[Index]);
}

// Each call returns the next function to run. The closing AppendNothing call adds no record, so a
// table of 8 rows takes 9 calls and gives 8; members already in the array are not counted.
int32_t RunMemberAppenderChain(GpuParameterStructMemberAppender First,
                               DynArray<GpuParameterStructMember>& Members) {
  const int32_t Before = Members.GetCount();
  for (GpuParameterStructMemberAppender Next = First; Next.Function;) Next = Next.Function(nullptr, Members);
  return Members.GetCount() - Before;
}

void ReverseStructMembers(DynArray<GpuParameterStructMember>& Members) {
  const int32_t Count = Members.GetCount();
  // With 5 members, 0 and 4 change places, then 1 and 3, and 2 stays.
  for (int32_t i = 0; i < Count / 2; ++i) {
    const GpuParameterStructMember Swap = Members[i];
    Members[i] = Members[Count - 1 - i];
    Members[Count - 1 - i] = Swap;
  }
}

// Storage must be unbuilt memory that lasts until exit, and each one may be declared only once.
void DeclareGpuParameterStruct(const ParticleStructDescription& Description, GpuParameterStructType* Storage) {
  DynArray<GpuParameterStructMember> Members;
  RunMemberAppenderChain(Description.First, Members);
  ReverseStructMembers(Members);
  GpuParameterStructType::Construct(Storage, 1, Description.Name, Description.Name, Description.ShaderName, nullptr,
                                    Description.Size, &Members);
  Members.Reset();
  // Queued after construction, so the exit list does not hold a destructor for a type not yet
  // built.
  RegisterExitStep(&DestroyStruct, Storage);
}

// The declarations are run from particle_shader_declarations.cpp, in the
// module's link order.
void DeclareParticleShaderStructs() {
  for (int32_t i = 0; i < ParticleShaderStructCount; ++i)
    DeclareGpuParameterStruct(ParticleShaderStructs[i], &GetParticleShaderParameters(i));
}
