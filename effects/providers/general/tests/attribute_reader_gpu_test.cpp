// The attribute reader's GPU side: offset packing (0 and 5 call sites),
// the generated functions, the binding's per-call-site tables, the offset
// table over a source layout, the defaults a dispatch sets, and the
// transitions a read of another emitter's buffers records.
#include "effects/providers/general/attribute_reader_gpu.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <variant>
#include <vector>

#include "effects/providers/general/general_declarations.h"
#include "effects/render/fallback_gpu_resources.h"
#include "effects/render/vm_type_cache.h"
#include "effects/runtime/compute_program_text.h"
#include "effects/runtime/gpu_emitter_record.h"
#include "effects/runtime/gpu_simulation_dispatcher.h"
#include "effects/runtime/particle_data.h"
#include "effects/runtime/testing/gpu_command_reading.h"
#include "effects/runtime/vm_type_registry.h"
#include "host/render/render_device.h"

namespace {

// Keeps the low byte of each character, which is enough for the ASCII names and shader text
// compared here. Null text gives an empty string.
std::string ReaderNarrow(const String& Text) {
  std::string Out;
  for (const char16_t* C = Text.GetText(); C && *C; ++C) Out.push_back(char(*C));
  return Out;
}

// Composes a parameter name from its base name index and the symbol R, the same symbol the tests
// pass to the generator and the binding. Expectations can then refer to parameters by index.
String ReaderWideName(int32_t BaseIndex) {
  String Out;
  return MakeProviderParameterName(Out, AttributeReaderParameterNames[BaseIndex], String(u"R"));
}
std::string ReaderName(int32_t BaseIndex) { return ReaderNarrow(ReaderWideName(BaseIndex)); }

// Searches the 22 function names by their text. Text that matches none returns an empty name, so a
// misspelt function in a test shows up as a failed expectation instead of a bad reference.
const InternedName& Fn(const char* Text) {
  for (int32_t k = 0; k < 22; ++k) {
    String Name;
    if (ReaderNarrow(AttributeReaderFunctionNames[k].ToString(Name)) == Text) return AttributeReaderFunctionNames[k];
  }
  static const InternedName None;
  return None;
}

// Generates the shader text of one function for the given call site. The call site number decides
// which element and component of the packed offsets the text reads.
std::string Generated(const char* Function, int32_t CallSite, bool* Written = nullptr) {
  GeneratedFunction F;
  F.DefinitionName = Fn(Function);
  F.InstanceName = String(u"Call");
  String Out;
  const bool Result = WriteAttributeReaderFunction(String(u"R"), F, CallSite, Out);
  if (Written) *Written = Result;
  return ReaderNarrow(Out);
}

TEST(AttributeReaderGpuText, OffsetsArePackedFourToAnElement) {
  String None, Five;
  WriteAttributeReaderDeclarations(String(u"R"), 0, None);
  WriteAttributeReaderDeclarations(String(u"R"), 5, Five);
  const std::string Offsets = ReaderName(9);
  EXPECT_NE(ReaderNarrow(None).find(Offsets + "[1]"), std::string::npos) << "zero call sites: still one element";
  // Five call sites round up to whole elements of four: (5 + 3) / 4 = 2.
  EXPECT_NE(ReaderNarrow(Five).find(Offsets + "[2]"), std::string::npos);
  // Declared in the order 0, 1, 2, 7, 8, 10, 3, 4, 5, 6, 9 of the binding.
  const std::string Text = ReaderNarrow(Five);
  const int32_t Order[] = {1, 3, 4, 7, 8, 10, 0, 2, 5, 6, 9};
  size_t At = 0;
  // Each search starts at the previous hit, so the names must appear in exactly this sequence.
  // Base name 9 is the packed array and is followed by its bracket, the others by a semicolon.
  for (int32_t BaseIndex : Order) {
    const size_t Found = Text.find(ReaderName(BaseIndex) + (BaseIndex == 9 ? "[" : ";"), At);
    ASSERT_NE(Found, std::string::npos) << BaseIndex;
    At = Found;
  }

  // The element is the call site divided by four and the component is the remainder: site 4 gives
  // element 1, x, and site 3 gives element 0, w.
  const std::string Site4 = Generated("GetFloatByIndex", 4);
  EXPECT_NE(Site4.find(Offsets + "[1].x"), std::string::npos) << Site4;
  EXPECT_NE(Generated("GetIntById", 3).find(Offsets + "[0].w"), std::string::npos);
}

TEST(AttributeReaderGpuText, FamiliesShareTheirComponentLines) {
  const std::string ById = Generated("GetVector3ById", 0);
  const std::string ByIndex = Generated("GetVector3ByIndex", 0);
  // Gathers the lines that start with four spaces and Value, which are the component reads. The
  // two functions may differ in how they find the particle, but these lines must be identical.
  auto Lines = [](const std::string& Text) {
    std::string Out;
    size_t At = 0;
    while ((At = Text.find("    Value", At)) != std::string::npos) {
      const size_t End = Text.find('\n', At);
      Out += Text.substr(At, End - At) + "\n";
      At = End;
    }
    return Out;
  };
  EXPECT_EQ(Lines(ById), Lines(ByIndex));
  EXPECT_NE(Lines(ById).find(".z = (float)" + ReaderName(5)), std::string::npos) << Lines(ById);
  // The id tag belongs to the lookup by id, so the variant by index must not mention it.
  EXPECT_NE(ById.find("In_IdTag"), std::string::npos);
  EXPECT_EQ(ByIndex.find("In_IdTag"), std::string::npos);
  EXPECT_NE(Generated("GetIdByIndex", 0).find(".AcquireTag = (int)" + ReaderName(6)), std::string::npos);
  EXPECT_NE(Generated("GetNumParticles", 0).find(ReaderName(4)), std::string::npos);
  for (const std::string& Text : {ById, ByIndex, Generated("GetParticleIndex", 0)})
    EXPECT_EQ(Text.find("{"  "Int"), std::string::npos) << "every key is filled: " << Text;
  bool Written = true;
  GeneratedFunction Unknown;
  // A function name of another provider must be refused, with the output left empty.
  Unknown.DefinitionName = SampleCurlNoiseName;
  String Out;
  EXPECT_FALSE(WriteAttributeReaderFunction(String(u"R"), Unknown, 0, Out));
  EXPECT_TRUE(Out.IsEmpty());
  (void)Written;
}

TEST(AttributeReaderGpuBinding, CallSitesRecordTheirAttributeAndTypeCode) {
  ProviderGpuParameterInfo Info;
  Info.Symbol = String(u"R");
  const InternedName Speed(u"Speed");
  // Adds one call site to the binding info. The specifier pair is what names the attribute, so
  // leaving it out imitates a function that reads none.
  auto AddSite = [&](const InternedName& Function, bool WithSpecifier) {
    ProviderGpuFunctionEntry& Site = Info.Functions[Info.Functions.AddDefaulted()];
    Site.Name = Function.ToWord();
    if (WithSpecifier) Site.Pairs.Add(ProviderGpuFunctionPair{AttributeReaderSpecifierName().ToWord(), Speed.ToWord()});
  };
  AddSite(Fn("GetVector3ById"), true);
  AddSite(Fn("GetNumParticles"), true);
  AddSite(Fn("GetIdByIndex"), false);
  ShaderParameterMap Map;
  // The map holds three of the reader's parameters at distinct positions (value at 0, resource at
  // 3, value at 16), so a mix-up between them would show in the checks below.
  Map.AddValue(ReaderWideName(1).GetText(), 0, 0, 4);
  Map.AddResource(ReaderWideName(5).GetText(), 3, 1);
  Map.AddValue(ReaderWideName(9).GetText(), 0, 16, 16);
  AttributeReaderGpuParameters Parameters{};
  BindAttributeReaderGpuParameters(Parameters, Info, Map);
  EXPECT_EQ(Parameters.SpawnedCount.NumBytes, 4);
  EXPECT_EQ(Parameters.FloatData.BaseIndex, 3);
  EXPECT_EQ(Parameters.AttributeOffsets.BaseIndex, 16);
  // Every call site gets an entry in both arrays, even one without an attribute or type, because
  // the generated code uses the call site number as the index into the offsets.
  ASSERT_EQ(Parameters.AttributeNames.Count, 3);
  ASSERT_EQ(Parameters.AttributeTypes.Count, 3);
  EXPECT_TRUE(Parameters.AttributeNames[0] == Speed);
  EXPECT_EQ(Parameters.AttributeTypes[0], 4);
  EXPECT_EQ(Parameters.AttributeTypes[1], 0) << "a plain function has no type";
  EXPECT_TRUE(Parameters.AttributeNames[2].IsNone()) << "no specifier: no name";
  EXPECT_EQ(Parameters.AttributeTypes[2], 0);
}

TEST(AttributeReaderGpuBinding, OffsetTableFollowsTheSourceLayout) {
  // The type pairs used below come from this cache, so it has to be filled first; the assertion
  // further down confirms that two of them differ.
  InitVmTypeCache();
  NamedArraySetRecord Layout;
  // Variables and their layouts are parallel arrays, so both entries are added together to keep
  // the same index.
  auto AddVariable = [&](const char16_t* Name, const VmTypePair& Type, uint32_t FloatStart, uint32_t IntStart) {
    VmVariable& Variable = Layout.Variables[Layout.Variables.AddDefaulted()];
    Variable.Name = InternedName(Name);
    Variable.Type = Type.TypeObject;
    Variable.TypeKind = Type.TypeKind;
    DataSetLayoutEntry& Entry = Layout.VariableLayouts[Layout.VariableLayouts.AddDefaulted()];
    Entry.FloatComponentStart = FloatStart;
    Entry.IntComponentStart = IntStart;
  };
  AddVariable(u"Position", Vector3TypePair, 4, 0);
  AddVariable(u"Age", Int32TypePair, 0, 2);
  AddVariable(u"Particles.Id", ParticleIdTypePair, 0, 6);
  ASSERT_NE(Vector3TypePair.TypeObject, FloatTypePair.TypeObject);

  AttributeReaderGpuParameters Parameters{};
  // Position is a three-float vector, so code 4 finds it and gives its float start, 4, while code
  // 2 asks for another type and gives -1. Age is an integer, so code 1 gives its integer start, 2.
  const std::pair<const char16_t*, uint8_t> Sites[] = {
      {u"Position", 4}, {u"Position", 2}, {u"Age", 1}, {u"Missing", 2}, {u"Age", 0}};
  for (const auto& [Name, Code] : Sites) {
    Parameters.AttributeNames.Add(InternedName(Name));
    Parameters.AttributeTypes.Add(Code);
  }
  AttributeReaderInstanceRecord Record;
  BuildAttributeIndexTable(Parameters, true, Record, Layout);
  std::vector<int32_t> Table(Record.AttributeIndexTable.GetData(),
                             Record.AttributeIndexTable.GetData() + Record.AttributeIndexTable.GetCount());
  EXPECT_EQ(Table, (std::vector<int32_t>{4, -1, 2, -1, -1, -1, -1, -1}))
      << "float start, another type, int start, missing, type code 0, then padding to 8";
  // The id's integers start at 6 and the expected component is the one after, 6 + 1 = 7.
  EXPECT_EQ(Record.IdComponentIndex, 7);
  // 3 is a value this layout would not produce, so an unwanted write would be noticed.
  Record.IdComponentIndex = 3;
  BuildAttributeIndexTable(Parameters, false, Record, Layout);
  EXPECT_EQ(Record.IdComponentIndex, 3) << "left alone when the program has no id offset";
}

TEST(AttributeReaderGpuDispatch, WithoutASourceEveryOffsetIsMinusOne) {
  InitializeGpuDevice();
  AttributeReaderGpuParameters Parameters{};
  // Five names round up to eight table entries of four bytes, which is the 32 bytes bound for the
  // offsets.
  for (int32_t k = 0; k < 5; ++k) Parameters.AttributeNames.Add(InternedName(u"A"));
  Parameters.SpawnedCount = {0, 0, 4};
  Parameters.InstanceCountSlot = {0, 4, 4};
  Parameters.AttributeOffsets = {0, 16, 32};
  Parameters.IdToIndexTable = {1, 1};
  Parameters.FloatData = {2, 1};
  AttributeReaderProxy Proxy;
  ProviderDispatchContext Context;
  Context.Proxy = &Proxy;
  Context.InstanceId = 2;
  // Shared by both cases below, since a missing record and a record without a source must leave
  // the program with the same defaults.
  auto CheckDefaults = [&](const GpuCommandList& Commands) {
    bool SawOffsets = false;
    for (const GpuCommand& Command : Commands.GetCommands()) {
      const auto* Set = std::get_if<GpuSetParameterValueCommand>(&Command);
      // The parameters were bound at different byte offsets, so offset 16 singles out the offset
      // table among the recorded values.
      if (!Set || Set->ByteOffset != 16) continue;
      SawOffsets = true;
      ASSERT_EQ(Set->ByteCount, 32) << "five names: eight entries";
      std::vector<int32_t> Values(8);
      std::memcpy(Values.data(), Commands.GetValueBytes(Set->ValueOffset), 32);
      EXPECT_EQ(Values, std::vector<int32_t>(8, -1));
    }
    EXPECT_TRUE(SawOffsets);
    const auto Views = BoundResourceViews(Commands, 3);
    // Slots 1 and 2 were given to the id table and the float data, so the fallback buffers must
    // appear there.
    EXPECT_EQ(Views[1], GetGpuResource<GpuShaderView>(GetFallbackGpuBufferFormat29()));
    EXPECT_EQ(Views[2], GetGpuResource<GpuShaderView>(GetFallbackGpuBufferFormat13()));
  };
  // First case: the proxy holds no record for instance 2.
  GpuCommandList NoRecord;
  SetAttributeReaderGpuParameters(Parameters, NoRecord, Context);
  CheckDefaults(NoRecord);

  // Second case: the record exists but names no source. The defaults are the same, and the record
  // is also marked as missing its source.
  Proxy.Records.Add(2, AttributeReaderInstanceRecord());
  GpuCommandList NoSource;
  SetAttributeReaderGpuParameters(Parameters, NoSource, Context);
  CheckDefaults(NoSource);
  EXPECT_EQ(Proxy.Records.Find(2)->MissingSource, 1);
  EXPECT_EQ(ParameterValueWords(NoSource)[0], 0u) << "spawn count 0";
}

TEST(AttributeReaderGpuDispatch, TheProvidersObjectIsBoundPerCallSiteAndSetThroughItsVirtual) {
  InitializeGpuDevice();
  auto* Provider = ConstructObject<AttributeReaderProvider>(GetDefaultObjectOwner());
  ProviderGpuParameterInfo Info;
  Info.Symbol = String(u"R");
  // The five call sites read the same attribute; it is their number that sizes the table.
  for (int32_t k = 0; k < 5; ++k) {
    ProviderGpuFunctionEntry& Site = Info.Functions[Info.Functions.AddDefaulted()];
    Site.Name = Fn("GetFloatById").ToWord();
    Site.Pairs.Add(ProviderGpuFunctionPair{AttributeReaderSpecifierName().ToWord(), InternedName(u"Age").ToWord()});
  }
  ShaderParameterMap Map;
  Map.AddValue(ReaderWideName(9).GetText(), 0, 16, 32);  // the offsets
  // The object is created, bound and set through the provider's own methods, so this covers the
  // path from the provider to the parameter functions and not just those functions.
  LaidOutObject* Object = Provider->CreateGpuParameterObject();
  ASSERT_NE(Object, nullptr);
  Object->Owner = Provider;
  Provider->BindGpuParameterObject(Object, Info, Map);
  const AttributeReaderGpuParameters* Parameters = AttributeReaderGpuParameterObject::From(Object);
  ASSERT_NE(Parameters, nullptr);
  ASSERT_EQ(Parameters->AttributeNames.Count, 5) << "the binding filled the object's arrays";
  ProviderDispatchContext Context;
  Context.Proxy = Provider->GetRenderProxy();
  Context.InstanceId = 4;  // no record: the defaults
  GpuCommandList Commands;
  Provider->SetGpuParameterObject(Object, Commands, Context);
  bool SawOffsets = false;
  for (const GpuCommand& Command : Commands.GetCommands()) {
    const auto* Set = std::get_if<GpuSetParameterValueCommand>(&Command);
    // Only the size is checked here: five call sites round up to eight entries, 8 * 4 = 32 bytes.
    if (Set && Set->ByteOffset == 16) SawOffsets = Set->ByteCount == 32;
  }
  EXPECT_TRUE(SawOffsets) << "eight entries of -1 for five call sites";
  // The release frees the arrays with the object (the address sanitizer
  // build reports a leak otherwise).
  DestroyFrozenObject(Object, GetStaticTypeLayoutB(), false);
  Provider->MarkForDisposal();
}

// A reader of one attribute whose source emitter has a committed buffer
// with GPU copies, and a dispatcher whose count buffer has a writable view.
struct ReaderSourceFixture {
  // Members are constructed in declaration order, so placing this one first brings the device up
  // before the data set, records and dispatcher below exist.
  struct DeviceUp {
    DeviceUp() { InitializeGpuDevice(); }
  } Device;
  ParticleDataSet Set;
  GpuEmitterRecord Source;
  GpuEmitterRecord Reader;
  GpuSimulationDispatcher Dispatcher;
  AttributeReaderProxy Proxy;
  AttributeReaderGpuParameters Parameters{};
  ProviderDispatchContext Context;

  explicit ReaderSourceFixture(bool WithIdTable) {
    // A completed write is what gives the set a current buffer, which is dereferenced just below.
    Set.BeginWriteBuffer(true);
    Set.EndWriteBuffer(true);
    ParticleDataBuffer& Buffer = *Set.CurrentBuffer;
    Buffer.GpuFloatData.Initialize(4, 16, 13, 0, {});
    Buffer.GpuIntData.Initialize(4, 16, 29, 0, {});
    // Without this table the source has two writable views to transition instead of three.
    if (WithIdTable) Buffer.GpuIdToIndex.Initialize(4, 16, 29, 0, {});
    // An arbitrary slot that the test later expects to find among the values set for the program.
    Buffer.GpuCountSlot = 5;
    Source.DataSet = &Set;
    Source.SetReadBuffer(&Buffer);
    Dispatcher.Counters.CountBuffer.Initialize(4, 16, 29, 0, {});
    Parameters.AttributeNames.Add(InternedName(u"A"));
    Parameters.AttributeTypes.Add(1);
    Parameters.SpawnedCount = {0, 0, 4};
    Parameters.AttributeOffsets = {0, 16, 16};
    Parameters.IdToIndexTable = {1, 1};
    Parameters.FloatData = {2, 1};
    AttributeReaderInstanceRecord Record;
    // The record, proxy and context keep pointers into this fixture, so it must stay in place
    // while they are used.
    Record.SourceContext = &Source;
    Proxy.Records.Add(2, std::move(Record));
    Context.Proxy = &Proxy;
    Context.InstanceId = 2;
    Context.Dispatcher = &Dispatcher;
  }

  // The recorded transitions and empty commands, in order.
  static std::vector<std::string> Ordering(const GpuCommandList& Commands) {
    std::vector<std::string> Lines;
    for (const std::string& Line : GpuCommandLines(Commands))
      if (Line.rfind("transition", 0) == 0 || Line.rfind("empty", 0) == 0) Lines.push_back(Line);
    return Lines;
  }
};

// A reader of its own emitter records no transition. For another emitter the source's views are
// transitioned, and the count buffer follows only if the slot is bound, a dispatcher is present
// and its count buffer has a writable view. The cases remove these conditions one at a time.
TEST(AttributeReaderGpuDispatch, AnotherEmittersSourceIsTransitionedBeforeItIsRead) {
  const std::vector<std::string> SourceViews = {"transition 3 views access 0 pipeline 3"};
  const std::vector<std::string> WithCounts = {"transition 3 views access 0 pipeline 3",
                                               "transition 1 views access 2 pipeline 3", "empty command A",
                                               "empty command B"};
  const struct {
    const char* Label;
    bool OwnSource;
    bool SlotBound;
    bool WithDispatcher;
    bool WithCountView;
    bool WithIdTable;
    std::vector<std::string> Expected;
  } Cases[] = {
      {"own source", true, true, true, true, true, {}},
      {"another source, slot bound", false, true, true, true, true, WithCounts},
      {"another source, slot unbound", false, false, true, true, true, SourceViews},
      {"another source, no dispatcher", false, true, false, true, true, SourceViews},
      {"another source, dispatcher without a count view", false, true, true, false, true, SourceViews},
      {"another source without an id table",
       false,
       true,
       true,
       true,
       false,
       {"transition 2 views access 0 pipeline 3", "transition 1 views access 2 pipeline 3", "empty command A",
        "empty command B"}},
  };
  for (const auto& Case : Cases) {
    // Each case gets a fresh fixture, because the lines below alter its parameters, context and
    // dispatcher.
    ReaderSourceFixture Fixture(Case.WithIdTable);
    Fixture.Parameters.InstanceCountSlot = Case.SlotBound ? ShaderParameter{0, 4, 4} : ShaderParameter{};
    // Own or foreign is decided by whether the dispatching emitter's record is the one the
    // reader's source points to.
    Fixture.Context.EmitterRecord = Case.OwnSource ? &Fixture.Source : &Fixture.Reader;
    if (!Case.WithDispatcher) Fixture.Context.Dispatcher = nullptr;
    // Releasing the buffer takes its view away while the dispatcher itself stays set.
    if (!Case.WithCountView) Fixture.Dispatcher.Counters.CountBuffer.Release();
    GpuCommandList Commands;
    SetAttributeReaderGpuParameters(Fixture.Parameters, Commands, Fixture.Context);
    EXPECT_EQ(ReaderSourceFixture::Ordering(Commands), Case.Expected) << Case.Label;

    // The transitions carry the views they name, and come before the count
    // slot is set for the program.
    const ParticleDataBuffer& Buffer = *Fixture.Set.CurrentBuffer;
    const GpuWritableView* SourceExpected[] = {GetGpuResource<GpuWritableView>(Buffer.GpuFloatData.WriteView),
                                               GetGpuResource<GpuWritableView>(Buffer.GpuIntData.WriteView),
                                               GetGpuResource<GpuWritableView>(Buffer.GpuIdToIndex.WriteView)};
    int32_t Transitions = 0;
    bool SlotSet = false;
    for (const GpuCommand& Command : Commands.GetCommands()) {
      // Byte offset 4 is where the count slot was bound. Commands are visited in recorded order,
      // so once it has been seen, a later transition fails the test.
      if (const auto* Set = std::get_if<GpuSetParameterValueCommand>(&Command); Set && Set->ByteOffset == 4) {
        int32_t Slot = 0;
        std::memcpy(&Slot, Commands.GetValueBytes(Set->ValueOffset), 4);
        EXPECT_EQ(Slot, 5) << Case.Label;
        SlotSet = true;
      }
      const auto* Transition = std::get_if<GpuTransitionViewsCommand>(&Command);
      if (!Transition) continue;
      EXPECT_FALSE(SlotSet) << Case.Label << ": transition after the slot";
      const GpuWritableView* const* Views = Commands.GetTransitionViews(Transition->FirstView);
      if (Transitions++ == 0) {
        // The expected views are listed as float, integer, id table, so with two views the loop
        // stops before the absent id table.
        for (int32_t k = 0; k < Transition->ViewCount; ++k) EXPECT_EQ(Views[k], SourceExpected[k]) << Case.Label;
      } else {
        EXPECT_EQ(Views[0], GetGpuResource<GpuWritableView>(Fixture.Dispatcher.Counters.CountBuffer.WriteView))
            << Case.Label;
      }
    }
    // The slot is set whenever it is bound, also for an own source or without a dispatcher, where
    // the count buffer is not transitioned.
    EXPECT_EQ(SlotSet, Case.SlotBound) << Case.Label;
  }
}

}  // namespace
