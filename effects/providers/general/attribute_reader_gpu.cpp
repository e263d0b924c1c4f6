/*
 * Lets a generated compute program read another emitter's particles: it writes the shader text,
 * binds that text's parameters and supplies their values at each dispatch. Text generation and
 * binding compose names through the same helper, so what is declared is what gets looked up.
 * Binding also stores one attribute name and type code per call site. At dispatch these are
 * resolved against the source data set into an offset table, cached in the instance's record until
 * the data set changes. Whatever cannot be resolved is sent as -1, zero or a fallback buffer, and
 * the generated functions turn that into an invalid or empty answer.
 */
#include "effects/providers/general/attribute_reader_gpu.h"

#include "effects/providers/general/general_declarations.h"
#include "effects/render/fallback_gpu_resources.h"
#include "effects/runtime/compute_program_text.h"
#include "effects/runtime/gpu_emitter_record.h"
#include "effects/runtime/gpu_simulation_dispatcher.h"
#include "effects/runtime/vm_type_registry.h"
#include "host/render/render_device.h"
#include "host/text/text.h"

// The name is built on the first call and shared afterwards, so it does not depend on the
// initialization order of other globals.
const InternedName& AttributeReaderSpecifierName() {
  static const InternedName Name(u"Attribute");
  return Name;
}

// Type and kind are copied from the well-known id pair when first called, not during static
// initialization, when that pair might not be set up yet.
const VmVariable& AttributeReaderIdVariable() {
  static const VmVariable Id = [] {
    VmVariable Made;
    Made.Name = InternedName(u"Particles.Id");
    Made.Type = ParticleIdTypePair.TypeObject;
    Made.TypeKind = ParticleIdTypePair.TypeKind;
    return Made;
  }();
  return Id;
}

namespace {

// Parameter k of the binding order (SpawnedCount, BufferIdAcquireTag,
// InstanceCountSlot, SourceDataSetView, IdToIndexTable, FloatData, IntData,
// FloatStride, IntStride, AttributeOffsets, IdTagOffset) and its base name.
enum ReaderParameter : int32_t {
  // The binder walks these values in three runs: three scalars from here, four buffers from
  // ReaderSourceDataSetView and four values from ReaderFloatStride. Moving an entry means changing
  // those runs, the base name table and the template keys together.
  ReaderSpawnedCount,
  ReaderBufferIdAcquireTag,
  ReaderInstanceCountSlot,
  ReaderSourceDataSetView,
  ReaderIdToIndexTable,
  ReaderFloatData,
  ReaderIntData,
  ReaderFloatStride,
  ReaderIntStride,
  ReaderAttributeOffsets,
  ReaderIdTagOffset,
  ReaderParameterCount
};
// Translates binding order into the order of AttributeReaderParameterNames, which differs:
// ReaderSourceDataSetView is parameter 3 but uses base name 0, while ReaderSpawnedCount is
// parameter 0 and uses base name 1.
constexpr int32_t ReaderBaseNameIndex[ReaderParameterCount] = {1, 3, 4, 0, 2, 5, 6, 7, 8, 9, 10};

// Declarations, function bodies and binding all get their names here. A name composed differently
// in one of them would leave the parameter undeclared in the shader or not found at binding.
String ReaderParameterName(int32_t Parameter, const String& Symbol) {
  String Name;
  MakeProviderParameterName(Name, AttributeReaderParameterNames[ReaderBaseNameIndex[Parameter]], Symbol);
  return Name;
}

// Unlike the other parameters, this buffer carries no symbol, because the readers of one program
// share a single declaration of it.
constexpr char16_t ReaderCountsBuffer[] = u"ReaderInstanceCounts";
constexpr char16_t ReaderIdType[] = u"ReaderParticleId";
constexpr const char16_t* ReaderSelectors[4] = {u".x", u".y", u".z", u".w"};

// Function table index (AttributeReaderFunctionNames) of a name, or -1.
int32_t ReaderFunctionIndex(const InternedName& Name) {
  // 22 is four plain functions plus two families of nine. The position found is meaningful:
  // callers use it to tell plain from typed and by-id from by-index.
  for (int32_t k = 0; k < 22; ++k)
    if (Name == AttributeReaderFunctionNames[k]) return k;
  return -1;
}

// The value kind (float 0, int 1, bool 2, id 3) and component count of
// the typed readers, by their order in a family.
struct ReaderShape {
  int32_t Kind;
  int32_t Components;
  // The code that AttributeReaderExpectedType maps back to a type pair; the two tables have to
  // agree.
  uint8_t Code;
};
// Both families share these rows through (Index - 4) % 9. Vector3ById is function 8 and
// Vector3ByIndex is function 17, and both reach row 4: float storage, three components, code 4.
constexpr ReaderShape ReaderShapes[9] = {{1, 1, 1}, {2, 1, 6}, {0, 1, 2}, {0, 2, 3}, {0, 3, 4},
                                         {0, 4, 5}, {0, 4, 7}, {0, 4, 8}, {3, 2, 9}};

String IntText(int32_t Value) {
  String Out;
  return FormatString(Out, u"%d", Value);
}

void AddArgument(NamedFormatArguments& Map, const char16_t* Key, String Value) { Map.Add(String(Key), std::move(Value)); }

void AppendFormatted(String& Out, const char16_t* Template, const NamedFormatArguments& Map) {
  String Text;
  Out.Append(FormatWithNamedArguments(Text, Template, Map));
}

}  // namespace

uint8_t AttributeReaderTypeCode(const InternedName& FunctionName) {
  const int32_t Index = ReaderFunctionIndex(FunctionName);
  // Also catches the -1 of an unknown name, which would otherwise give a negative row index below.
  if (Index < 4) return 0;
  return ReaderShapes[(Index - 4) % 9].Code;
}

const VmTypePair* AttributeReaderExpectedType(uint8_t Code) {
  switch (Code) {
    case 1: return &Int32TypePair;
    case 2: return &FloatTypePair;
    case 3: return &Vector2TypePair;
    case 4: return &Vector3TypePair;
    case 5: return &Float4CTypePair;
    case 6: return &BoolTypePair;
    case 7: return &Float4ATypePair;
    case 8: return &Float4BTypePair;
    case 9: return &ParticleIdTypePair;
    // A null result makes the table builder skip the lookup, so plain functions and sites without
    // an attribute keep the offset -1.
    default: return nullptr;
  }
}

// ---------------------------------------------------------------------------
// Texts.

void WriteAttributeReaderDeclarations(const String& Symbol, int32_t CallSites, String& Out) {
  // Declares the plain ints first, then the buffers, then the offset array. Only the text order is
  // affected; binding goes by name.
  static constexpr int32_t Order[ReaderParameterCount] = {
      ReaderSpawnedCount, ReaderBufferIdAcquireTag, ReaderInstanceCountSlot, ReaderFloatStride, ReaderIntStride,
      ReaderIdTagOffset,  ReaderSourceDataSetView,  ReaderIdToIndexTable,    ReaderFloatData,   ReaderIntData,
      ReaderAttributeOffsets};
  for (int32_t Parameter : Order) {
    NamedFormatArguments Map;
    AddArgument(Map, u"Name", ReaderParameterName(Parameter, Symbol));
    const char16_t* Template = u"int {Name};\n";
    if (Parameter == ReaderFloatData) Template = u"Buffer<float> {Name};\n";
    if (Parameter == ReaderSourceDataSetView || Parameter == ReaderIdToIndexTable || Parameter == ReaderIntData)
      Template = u"Buffer<int> {Name};\n";
    if (Parameter == ReaderAttributeOffsets) {
      // Four call sites share one int4, so 5 sites declare 2 elements. With no sites the count is
      // still 1, since a shader array cannot have length zero.
      AddArgument(Map, u"Count", IntText(AttributeOffsetElements(CallSites)));
      Template = u"int4 {Name}[{Count}];\n";
    }
    AppendFormatted(Out, Template, Map);
  }
  // Each reader in a program appends this block, so the guard keeps the id struct and the shared
  // count buffer from being defined twice.
  Out.Append(u"#ifndef READER_PARTICLE_ID\n#define READER_PARTICLE_ID\nstruct ReaderParticleId { int Index; int "
             u"AcquireTag; };\nBuffer<int> ReaderInstanceCounts;\n#endif\n");
}

bool WriteAttributeReaderFunction(const String& Symbol, const GeneratedFunction& Function, int32_t CallSite,
                                  String& Out) {
  const int32_t Index = ReaderFunctionIndex(Function.DefinitionName);
  // Leaves before anything is appended, so the caller's text is unchanged for a foreign name.
  if (Index < 0) return false;
  NamedFormatArguments Map;
  AddArgument(Map, u"FunctionName", Function.InstanceName);
  for (int32_t Parameter = 0; Parameter < ReaderParameterCount; ++Parameter) {
    // Listed in ReaderParameter order, because the loop pairs key k with the composed name of
    // parameter k.
    static const char16_t* const Keys[ReaderParameterCount] = {
        u"SpawnedCount", u"BufferIdAcquireTag", u"InstanceCountSlot", u"SourceDataSetView", u"IdToIndexTable",
        u"FloatData",    u"IntData",            u"FloatStride",       u"IntStride",         u"AttributeOffsets",
        u"IdTagOffset"};
    AddArgument(Map, Keys[Parameter], ReaderParameterName(Parameter, Symbol));
  }
  AddArgument(Map, u"InstanceCounts", String(ReaderCountsBuffer));
  // Indexed by function number, so the order must stay that of the first four reader functions. In
  // the last one IdTagOffset is the id's int start plus one: with start 2, stride 64 and candidate
  // 5, the index is read at 2 * 64 + 5 = 133 and the tag at 3 * 64 + 5 = 197. Both must match, so
  // an id whose slot now holds a particle with another tag gives -1.
  static const char16_t* const PlainTemplates[4] = {
      u"void {FunctionName}(out int Out_Count) { Out_Count = {SpawnedCount}; }\n",
      u"void {FunctionName}(int In_Index, out bool Out_Valid, out int Out_IdIndex, out int Out_IdTag) { Out_Valid = "
      u"In_Index >= 0 && In_Index < {SpawnedCount}; Out_IdIndex = Out_Valid ? {SourceDataSetView}[In_Index] : 0; "
      u"Out_IdTag = Out_Valid ? {BufferIdAcquireTag} : 0; }\n",
      u"void {FunctionName}(out int Out_Count) { Out_Count = {InstanceCountSlot} >= 0 ? "
      u"{InstanceCounts}[{InstanceCountSlot}] : 0; }\n",
      u"void {FunctionName}(int In_IdIndex, int In_IdTag, out int Out_Index) { Out_Index = -1; if (In_IdIndex >= 0 "
      u"&& {IdTagOffset} > 0) { int Candidate = {IdToIndexTable}[In_IdIndex]; if (Candidate >= 0 && "
      u"{IntData}[({IdTagOffset} - 1) * {IntStride} + Candidate] == In_IdIndex && {IntData}[{IdTagOffset} * "
      u"{IntStride} + Candidate] == In_IdTag) Out_Index = Candidate; } }\n",
  };
  if (Index < 4) {
    AppendFormatted(Out, PlainTemplates[Index], Map);
    return true;
  }

  // The typed readers: one generator for both families.
  const bool ById = Index < 13;
  // Functions 4 to 12 read by id and 13 to 21 by index; the value shape is the same at equal
  // positions in both.
  const ReaderShape& Shape = ReaderShapes[(Index - 4) % 9];
  // Bools and ids have no storage of their own: everything that is not float is read from the int
  // buffer, and a bool comes from a cast in the component line.
  const char16_t* Scalar = Shape.Kind == 0 ? u"float" : Shape.Kind == 2 ? u"bool" : u"int";
  String ResultType;
  if (Shape.Kind == 3) {
    ResultType = String(ReaderIdType);
  } else {
    ResultType = String(Scalar);
    if (Shape.Components > 1) ResultType.Append(IntText(Shape.Components));
  }
  const String Buffer = ReaderParameterName(Shape.Kind == 0 ? ReaderFloatData : ReaderIntData, Symbol);
  const String Stride = ReaderParameterName(Shape.Kind == 0 ? ReaderFloatStride : ReaderIntStride, Symbol);
  String Lines;
  // Attributes are stored component by component, each a run of Stride particles. A three-float
  // value at offset 4 with stride 128 reads particle 10 at 4 * 128 + 10 = 522, then at 650 and
  // 778.
  for (int32_t c = 0; c < Shape.Components; ++c) {
    // Ids are written through their struct members, vectors through a component selector, and
    // single values without any selector.
    const char16_t* Selector = Shape.Kind == 3 ? (c == 0 ? u".Index" : u".AcquireTag")
                                               : Shape.Components > 1 ? ReaderSelectors[c] : u"";
    String Line;
    FormatString(Line, u"    Value%s = (%s)%s[(Offset + %d) * %s + Index];\n", Selector, Scalar, Buffer.GetText(), c,
                 Stride.GetText());
    Lines.Append(Line);
  }
  AddArgument(Map, u"ResultType", ResultType);
  AddArgument(Map, u"ComponentLines", Lines);
  // The site's number is fixed into the text: site 6 reads element 1, component .z. The table
  // filled at dispatch has to keep the same numbering. A negative site falls back to the first
  // entry.
  AddArgument(Map, u"OffsetElement", IntText(CallSite < 0 ? 0 : CallSite / 4));
  AddArgument(Map, u"OffsetComponent", String(ReaderSelectors[CallSite < 0 ? 0 : CallSite % 4]));
  const char16_t* Header =
      ById ? u"void {FunctionName}(int In_IdIndex, int In_IdTag, out bool Out_Valid, out {ResultType} Out_Value) {\n"
           : u"void {FunctionName}(int In_Index, out bool Out_Valid, out {ResultType} Out_Value) {\n";
  // A negative count slot gives a count of 0, and since both lookups below require an index under
  // Count, nothing is then valid.
  const char16_t* Shared =
      u"  int Offset = {AttributeOffsets}[{OffsetElement}]{OffsetComponent};\n  int Count = {InstanceCountSlot} >= 0 "
      u"? {InstanceCounts}[{InstanceCountSlot}] : 0;\n  int Index = -1;\n";
  // By id, the table only proposes a candidate; it is accepted after the stored index and tag both
  // equal the requested id. By index, a range check is enough. Either way a negative Offset leaves
  // Index at -1.
  const char16_t* Body =
      ById ? u"  if (Offset >= 0 && In_IdIndex >= 0 && {IdTagOffset} > 0) { int Candidate = "
             u"{IdToIndexTable}[In_IdIndex]; if (Candidate >= 0 && Candidate < Count && {IntData}[({IdTagOffset} - 1) "
             u"* {IntStride} + Candidate] == In_IdIndex && {IntData}[{IdTagOffset} * {IntStride} + Candidate] == "
             u"In_IdTag) Index = Candidate; }\n"
           : u"  if (Offset >= 0 && In_Index >= 0 && In_Index < Count) Index = In_Index;\n";
  AppendFormatted(Out, Header, Map);
  AppendFormatted(Out, Shared, Map);
  AppendFormatted(Out, Body, Map);
  // Value starts at zero and buffers are read for it only when Index was accepted, so an invalid
  // read returns zero together with Out_Valid false.
  AppendFormatted(Out, u"  Out_Valid = Index >= 0;\n  {ResultType} Value = ({ResultType})0;\n  if (Out_Valid) {\n"
                       u"{ComponentLines}  }\n  Out_Value = Value;\n}\n",
                  Map);
  return true;
}

// FunctionCount serves as the number of call sites, so plain functions also take up an offset
// entry, which stays -1.
void AttributeReaderProvider::WriteParameterDeclarations(const ProviderParameterInfo& Info, String& Out) const {
  WriteAttributeReaderDeclarations(Info.Symbol, Info.FunctionCount, Out);
}

// FunctionIndex becomes the call site number, so it must be the position that the same function
// has in the binding's function list.
bool AttributeReaderProvider::WriteFunctionText(const ProviderParameterInfo& Info, const GeneratedFunction& Function,
                                                int32_t FunctionIndex, String& Out) const {
  return WriteAttributeReaderFunction(Info.Symbol, Function, FunctionIndex, Out);
}

// ---------------------------------------------------------------------------
// Binding.

namespace {

// Replaces the contents with Count default elements instead of growing the array, so binding again
// leaves no entries from an earlier call.
template <typename T>
void ResizeFrozen(FrozenArray<T>& Array, int32_t Count) {
  FrozenArray<T> Made;
  for (int32_t k = 0; k < Count; ++k) Made.Add(T());
  Array = Made;
}

}  // namespace

void BindAttributeReaderGpuParameters(AttributeReaderGpuParameters& Parameters, const ProviderGpuParameterInfo& Info,
                                      const ShaderParameterMap& Map) {
  // The order must follow the first three ReaderParameter values, because the loop index is passed
  // on as the parameter. The two arrays below rely on the same rule from their own starting
  // values.
  ShaderParameter* Values[] = {&Parameters.SpawnedCount, &Parameters.BufferIdAcquireTag,
                               &Parameters.InstanceCountSlot};
  for (int32_t k = 0; k < 3; ++k) ShaderParameter::Bind(*Values[k], Map, ReaderParameterName(k, Info.Symbol).GetText(), 0);
  ShaderResourceParameter* Buffers[] = {&Parameters.SourceDataSetView, &Parameters.IdToIndexTable,
                                        &Parameters.FloatData, &Parameters.IntData};
  for (int32_t k = 0; k < 4; ++k)
    ShaderResourceParameter::Bind(*Buffers[k], Map, ReaderParameterName(ReaderSourceDataSetView + k, Info.Symbol).GetText(), 0);
  ShaderParameter* Rest[] = {&Parameters.FloatStride, &Parameters.IntStride, &Parameters.AttributeOffsets,
                             &Parameters.IdTagOffset};
  for (int32_t k = 0; k < 4; ++k)
    ShaderParameter::Bind(*Rest[k], Map, ReaderParameterName(ReaderFloatStride + k, Info.Symbol).GetText(), 0);

  // One slot per call site, including those that read no attribute, so that position i here
  // matches the offset entry the generated function i reads.
  const int32_t Sites = Info.Functions.GetCount();
  ResizeFrozen(Parameters.AttributeNames, Sites);
  ResizeFrozen(Parameters.AttributeTypes, Sites);
  const uint64_t Specifier = AttributeReaderSpecifierName().ToWord();
  for (int32_t i = 0; i < Sites; ++i) {
    const ProviderGpuFunctionEntry& Site = Info.Functions[i];
    const ProviderGpuFunctionPair* Found = nullptr;
    for (const ProviderGpuFunctionPair& Pair : Site.Pairs) {
      // Specifier keys are compared as whole name words; the first matching pair wins.
      if (Pair.First == Specifier) {
        Found = &Pair;
        break;
      }
    }
    // Without an attribute specifier the site keeps code 0, which has no expected type and
    // therefore resolves to -1.
    InternedName Attribute;
    uint8_t Code = 0;
    if (Found) {
      // Unpacks a name word: the low 32 bits are the index, the high 32 bits the number. The word
      // 0x0000000200000005 gives index 5 and number 2. The function name below is unpacked the
      // same way.
      Attribute.Index = uint32_t(Found->Second);
      Attribute.Number = int32_t(uint32_t(Found->Second >> 32));
      InternedName FunctionName;
      FunctionName.Index = uint32_t(Site.Name);
      FunctionName.Number = int32_t(uint32_t(Site.Name >> 32));
      Code = AttributeReaderTypeCode(FunctionName);
    }
    Parameters.AttributeNames[i] = Attribute;
    Parameters.AttributeTypes[i] = Code;
  }
}

// ---------------------------------------------------------------------------
// The offset table.

void BuildAttributeIndexTable(const AttributeReaderGpuParameters& Parameters, bool WantsId,
                              AttributeReaderInstanceRecord& Record, const NamedArraySetRecord& Layout) {
  const int32_t Count = Parameters.AttributeNames.Count;
  // Rounds up to whole int4 elements, since that is how the table is uploaded: 5 sites give 8
  // entries, 0 sites give 0.
  const int32_t Size = (Count + 3) & ~3;
  Record.AttributeIndexTable.Reset();
  Record.AttributeIndexTable.Reserve(Size);
  const int32_t Variables = Layout.Variables.GetCount();
  const int32_t Layouts = Layout.VariableLayouts.GetCount();
  for (int32_t i = 0; i < Count; ++i) {
    int32_t Entry = -1;
    const InternedName Name = Parameters.AttributeNames[i];
    const uint8_t Code = i < Parameters.AttributeTypes.Count ? Parameters.AttributeTypes[i] : 0;
    const VmTypePair* Expected = AttributeReaderExpectedType(Code);
    if (!Name.IsNone() && Expected) {
      // Stops at the shorter of the two arrays, so a variable without a layout entry is never
      // looked up.
      for (int32_t v = 0; v < Variables && v < Layouts; ++v) {
        const VmVariable& Variable = Layout.Variables[v];
        if (!(Variable.Name == Name)) continue;
        if (Variable.Type == Expected->TypeObject && Variable.TypeKind == Expected->TypeKind) {
          const DataSetLayoutEntry& Entry2 = Layout.VariableLayouts[v];
          // Int and float components are counted separately, so the code decides which start
          // applies. It must agree with the buffer that the generated function reads for that
          // type.
          const bool IntStored = Code == 1 || Code == 6 || Code == 9;
          Entry = int32_t(IntStored ? Entry2.IntComponentStart : Entry2.FloatComponentStart);
        }
        // The first variable with the right name settles the matter. If its type differs, the
        // search ends and the entry stays -1.
        break;
      }
    }
    // Added even when nothing was found; skipping it would shift the entries of all later call
    // sites.
    Record.AttributeIndexTable.Add(Entry);
  }
  while (Record.AttributeIndexTable.GetCount() < Size) Record.AttributeIndexTable.Add(-1);
  // Without WantsId the stored index is left as it was.
  if (WantsId) {
    Record.IdComponentIndex = -1;
    const VmVariable& Id = AttributeReaderIdVariable();
    for (int32_t v = 0; v < Variables && v < Layouts; ++v) {
      if (Layout.Variables[v].Name == Id.Name) {
        // Points at the tag component, one after the index. An id starting at int component 0
        // gives 1, so the shader's test for a value above 0 accepts it and still rejects -1.
        Record.IdComponentIndex = int32_t(Layout.VariableLayouts[v].IntComponentStart) + 1;
        break;
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Per dispatch.

void SetAttributeReaderGpuParameterDefaults(const AttributeReaderGpuParameters& Parameters, GpuCommandList& Commands,
                                            const ShaderObject* Program, bool SourcesPresent) {
  // Rounded as in the table builder, so the defaults cover the same entries as a real table and no
  // offset from an earlier dispatch remains.
  const int32_t Count = (Parameters.AttributeNames.Count + 3) & ~3;
  DynArray<int32_t> Offsets;
  Offsets.Reserve(Count);
  for (int32_t k = 0; k < Count; ++k) Offsets.Add(-1);
  const int32_t Zero = 0, None = -1;
  // With SourcesPresent the caller has already set these three from the data set, and they must
  // not be overwritten.
  if (!SourcesPresent) {
    GpuCommandList::SetShaderParameterScalar(Commands, Program, Parameters.SpawnedCount, &Zero, 0);
    GpuCommandList::SetShaderParameterScalar(Commands, Program, Parameters.BufferIdAcquireTag, &Zero, 0);
    GpuCommandList::BindShaderResourceView(Parameters.SourceDataSetView, Commands, Program,
                                           GetFallbackGpuBufferFormat29());
  }
  // A slot of -1 makes the shader's particle count 0 without reading the count buffer.
  GpuCommandList::SetShaderParameterScalar(Commands, Program, Parameters.InstanceCountSlot, &None, 0);
  // Fallback views keep the declared buffers bound although there is nothing to read; the two int
  // buffers share one and the float buffer has its own.
  GpuCommandList::BindShaderResourceView(Parameters.IdToIndexTable, Commands, Program, GetFallbackGpuBufferFormat29());
  GpuCommandList::BindShaderResourceView(Parameters.IntData, Commands, Program, GetFallbackGpuBufferFormat29());
  GpuCommandList::BindShaderResourceView(Parameters.FloatData, Commands, Program, GetFallbackGpuBufferFormat13());
  GpuCommandList::SetShaderParameterScalar(Commands, Program, Parameters.FloatStride, &Zero, 0);
  GpuCommandList::SetShaderParameterScalar(Commands, Program, Parameters.IntStride, &Zero, 0);
  // Four offsets to a 16-byte element.
  if (Count > 0)
    GpuCommandList::SetShaderParameterArray(Commands, Program, Parameters.AttributeOffsets, Offsets.GetData(),
                                            Count / 4, 0);
  // Fails the shader's test for a value above 0, so lookups by id find nothing.
  GpuCommandList::SetShaderParameterScalar(Commands, Program, Parameters.IdTagOffset, &None, 0);
}

namespace {

// Picks the fallback when the buffer was never created, so that a data set without, say, float
// data still binds a view.
const SharedResourceHandle& ViewOr(const GpuReadWriteBuffer& Buffer, const SharedResourceHandle& Fallback) {
  return Buffer.Buffer ? Buffer.ReadView : Fallback;
}

}  // namespace

void SetAttributeReaderGpuParameters(const AttributeReaderGpuParameters& Parameters, GpuCommandList& Commands,
                                     const ProviderDispatchContext& Context) {
  const ShaderObject* Program = Context.Program.Shader;
  auto* Proxy = static_cast<AttributeReaderProxy*>(Context.Proxy);
  // A missing proxy and a missing record are treated alike: everything is set to its default, with
  // no record to update.
  AttributeReaderInstanceRecord* Record = Proxy ? Proxy->Records.Find(Context.InstanceId) : nullptr;
  if (!Record) {
    SetAttributeReaderGpuParameterDefaults(Parameters, Commands, Program, false);
    return;
  }
  const auto* Source = static_cast<const GpuEmitterRecord*>(Record->SourceContext);
  if (!Source) {
    Record->MissingSource = 1;
    SetAttributeReaderGpuParameterDefaults(Parameters, Commands, Program, false);
    // Forgetting the data set forces the offset table to be rebuilt when a source comes back, even
    // if it turns up at the same address with another layout.
    Record->CachedDataSet = nullptr;
    return;
  }
  Record->MissingSource = 0;
  const ParticleDataSet* DataSet = Source->DataSet;
  if (!DataSet) {
    SetAttributeReaderGpuParameterDefaults(Parameters, Commands, Program, false);
    Record->CachedDataSet = nullptr;
    return;
  }
  // Reading its own emitter, a stage reads the buffer the emitter reads;
  // another emitter is read at its last committed buffer.
  const bool Own = Source == Context.EmitterRecord;
  const ParticleDataBuffer* Buffer = Own ? Source->ReadBuffer : DataSet->CurrentBuffer;
  // The spawned ids belong to the data set and not to a buffer, so they can be sent before the
  // buffer is known to exist. Only the tag needs the buffer, and it is 0 without one.
  const int32_t Spawned = DataSet->SpawnedIds.GetCount();
  const int32_t Tag = Buffer ? int32_t(Buffer->IdAcquireTag) : 0;
  GpuCommandList::SetShaderParameterScalar(Commands, Program, Parameters.SpawnedCount, &Spawned, 0);
  GpuCommandList::SetShaderParameterScalar(Commands, Program, Parameters.BufferIdAcquireTag, &Tag, 0);
  GpuCommandList::BindShaderResourceView(Parameters.SourceDataSetView, Commands, Program,
                                         ViewOr(DataSet->GpuFreeIds, GetFallbackGpuBufferFormat29()));
  if (!Buffer) {
    // Passing true keeps the three values just set; the rest become defaults, so spawn queries
    // still answer while attribute reads are invalid.
    SetAttributeReaderGpuParameterDefaults(Parameters, Commands, Program, true);
    return;
  }
  // Resolving names is a search over all variables per call site, so it is done only when the
  // record meets a data set other than the cached one.
  if (Record->CachedDataSet != DataSet) {
    // The id is looked up only if the program really uses the tag offset, which shows as a bound
    // size other than zero.
    BuildAttributeIndexTable(Parameters, Parameters.IdTagOffset.NumBytes != 0, *Record, *DataSet);
    Record->CachedDataSet = DataSet;
  }
  // Only another emitter's buffers are transitioned here; for its own emitter the stage issues no
  // transition.
  if (!Own) {
    const GpuWritableView* Views[3];
    int32_t ViewCount = 0;
    // Buffers without a writable view are left out and the others packed to the front, so
    // ViewCount may be anything from 0 to 3.
    for (const GpuReadWriteBuffer* Data : {&Buffer->GpuFloatData, &Buffer->GpuIntData, &Buffer->GpuIdToIndex})
      if (const auto* View = GetGpuResource<GpuWritableView>(Data->WriteView)) Views[ViewCount++] = View;
    if (ViewCount > 0) Commands.TransitionViews(Views, ViewCount, 0, 3);
    // The other emitter's live count is read through the dispatcher's count
    // buffer, which this stage's program only reads.
    if (Parameters.InstanceCountSlot.NumBytes != 0 && Context.Dispatcher) {
      if (const auto* Counts = GetGpuResource<GpuWritableView>(Context.Dispatcher->Counters.CountBuffer.WriteView)) {
        Commands.TransitionViews(&Counts, 1, 2, 3);
        Commands.QueueEmptyCommandPair();
      }
    }
  }
  const int32_t Slot = Buffer->GpuCountSlot;
  GpuCommandList::SetShaderParameterScalar(Commands, Program, Parameters.InstanceCountSlot, &Slot, 0);
  GpuCommandList::BindShaderResourceView(Parameters.IdToIndexTable, Commands, Program,
                                         ViewOr(Buffer->GpuIdToIndex, GetFallbackGpuBufferFormat29()));
  GpuCommandList::BindShaderResourceView(Parameters.FloatData, Commands, Program,
                                         ViewOr(Buffer->GpuFloatData, GetFallbackGpuBufferFormat13()));
  GpuCommandList::BindShaderResourceView(Parameters.IntData, Commands, Program,
                                         ViewOr(Buffer->GpuIntData, GetFallbackGpuBufferFormat29()));
  // Strides are kept in bytes but the shader indexes 4-byte elements: 512 bytes become 128.
  const int32_t FloatStride = int32_t(Buffer->FloatStride / 4), IntStride = int32_t(Buffer->IntStride / 4);
  GpuCommandList::SetShaderParameterScalar(Commands, Program, Parameters.FloatStride, &FloatStride, 0);
  GpuCommandList::SetShaderParameterScalar(Commands, Program, Parameters.IntStride, &IntStride, 0);
  // The entry count is a multiple of four, so dividing gives whole int4 elements with nothing cut
  // off. An empty table is not uploaded.
  const int32_t Entries = Record->AttributeIndexTable.GetCount();
  if (Entries > 0)
    GpuCommandList::SetShaderParameterArray(Commands, Program, Parameters.AttributeOffsets,
                                            Record->AttributeIndexTable.GetData(), Entries / 4, 0);
  GpuCommandList::SetShaderParameterScalar(Commands, Program, Parameters.IdTagOffset, &Record->IdComponentIndex, 0);
}

// ---------------------------------------------------------------------------
// The provider's hooks.

LaidOutObject* AttributeReaderProvider::CreateGpuParameterObject() const {
  return AttributeReaderGpuParameterObject::Create();
}

void AttributeReaderProvider::BindGpuParameterObject(LaidOutObject* Object, const ProviderGpuParameterInfo& Info,
                                                     const ShaderParameterMap& Map) const {
  // An object that yields no reader parameters is left unbound instead of being written through a
  // null pointer.
  if (auto* Parameters = AttributeReaderGpuParameterObject::ForBinding(Object))
    BindAttributeReaderGpuParameters(*Parameters, Info, Map);
}

void AttributeReaderProvider::SetGpuParameterObject(const LaidOutObject* Object, GpuCommandList& Commands,
                                                    const ProviderDispatchContext& Context) const {
  // The same check at dispatch: without reader parameters no values are set, not even the
  // defaults.
  if (const auto* Parameters = AttributeReaderGpuParameterObject::From(Object))
    SetAttributeReaderGpuParameters(*Parameters, Commands, Context);
}
