// The GPU side: the parameter object's layout and its memory image, binding
// by composed names, the per-dispatch setting (uploads that only grow, the
// fallbacks of an instance without entries) and the compute-program texts.
#include "effects/providers/spatial_query/spatial_query_gpu.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <variant>
#include <vector>

#include "effects/providers/spatial_query/spatial_query_declarations.h"
#include "effects/providers/spatial_query/spatial_query_functions.h"
#include "effects/render/fallback_gpu_resources.h"
#include "effects/render/particle_program_layouts.h"
#include "effects/render/provider_parameter_info.h"
#include "effects/runtime/testing/gpu_command_reading.h"
#include "host/render/render_device.h"

namespace {

// The tests make parameter objects by hand or through the provider's hooks, record into a
// GpuCommandList, and read the bound views and value words back from that list, so no shader has
// to run. Binding comes before setting, because a parameter without resources is skipped at
// dispatch. The device must be initialized before fallback buffers or uploads are used. The text
// tests tie the generated functions to the declared names, and those to the names the bind looks
// up. Null strings are compared as empty ones.
std::u16string Text(const String& S) { return S.GetText() ? std::u16string(S.GetText()) : std::u16string(); }

TEST(SpatialQueryGpuLayout, SizeOffsetsAndMemberOrderAndTheImage) {
  StaticTypeLayout* Layout = GetSpatialQueryGpuParametersLayout();
  EXPECT_EQ(Layout, GetSpatialQueryGpuParametersLayout()) << "built once";
  // An 8-byte base record, 25 buffer parameters of 4 bytes and two value parameters of 6 bytes: 8
  // + 100 + 12 = 120, already a multiple of the alignment.
  EXPECT_EQ(Layout->Size, 120u);
  EXPECT_EQ(Layout->Alignment, 8u);
  std::vector<uint32_t> Offsets;
  // Offsets are collected in list order and not sorted, so the checks below also fix the order of
  // the members.
  for (const StaticTypeLayoutMember* M = Layout->Members; M; M = M->Next) Offsets.push_back(M->Position);
  ASSERT_EQ(Offsets.size(), 28u) << "the base record and 27 members";
  EXPECT_EQ(Offsets[0], 0u);
  // Buffer k lies at 8 + 4 * k; the last one, k = 24, is at 104 and ends where the id base value
  // starts.
  for (int32_t k = 0; k < 25; ++k) EXPECT_EQ(Offsets[size_t(k + 1)], uint32_t(8 + 4 * k));
  EXPECT_EQ(Offsets[26], 108u);
  EXPECT_EQ(Offsets[27], 114u);
  EXPECT_EQ(Layout->FindMember(u"SQItemExtents_")->Type, GetShaderResourceParameterTypeInfo());
  EXPECT_EQ(Layout->FindMember(u"SQSourceTime_")->Type, GetShaderParameterTypeInfo());
  EXPECT_EQ(GetSpatialQueryLayoutPhase(), 5);
  EXPECT_TRUE(IsSpatialQueryModuleRegistered());

  SpatialQueryGpuParameters Source{};
  auto* Bytes = reinterpret_cast<uint8_t*>(&Source);
  // Every byte after the base record gets a different value, starting with 8 * 7 + 1 = 57, so a
  // member that is dropped or moved in the image shows up. The first 8 bytes stay zero and are
  // left out of the comparison.
  for (size_t k = 8; k < sizeof(Source); ++k) Bytes[k] = uint8_t(k * 7 + 1);
  LayoutWriter Writer;
  const int64_t At = Writer.WriteObject(&Source, *Layout);
  std::vector<uint8_t> Stored(Writer.GetBytes().GetData(), Writer.GetBytes().GetData() + Writer.GetSize());
  SpatialQueryGpuParameters Back{};
  // At is where the object starts in the stored bytes; reading back begins there and not at the
  // start of the buffer.
  UnfreezeValue(Stored.data() + At, &Back, *Layout);
  EXPECT_EQ(std::memcmp(reinterpret_cast<uint8_t*>(&Back) + 8, Bytes + 8, sizeof(Source) - 8), 0);
}

TEST(SpatialQueryGpuBinding, NamesAreBaseNamePlusSymbol) {
  ShaderParameterMap Map;
  Map.AddResource(u"SQEntryPositions_Q1", 3, 1);
  Map.AddResource(u"SQItemExtents_Q1", 9, 1);
  // The last two arguments are the offset and the size in bytes, which come back below as
  // BaseIndex 16 and NumBytes 4.
  Map.AddValue(u"SQEntryIdBase_Q1", 0, 16, 4);
  Map.AddValue(u"SQSourceTime_Q1", 0, 20, 4);
  // Only the symbol differs from a name that would match, so the bind for Q1 must leave buffer 20
  // without resources.
  Map.AddResource(u"SQItemTimes_Q2", 5, 1);
  SpatialQueryGpuParameters Parameters{};
  SpatialQueryGpuParameters::Bind(Parameters, Map, String(u"Q1"));
  EXPECT_EQ(Parameters.Buffers[0].BaseIndex, 3);
  EXPECT_EQ(Parameters.Buffers[24].BaseIndex, 9);
  EXPECT_EQ(Parameters.Buffers[20].NumResources, 0) << "declared under another symbol";
  EXPECT_EQ(Parameters.EntryIdBaseValue.BaseIndex, 16);
  EXPECT_EQ(Parameters.SourceTimeValue.NumBytes, 4);
}

// The object a compiled program holds: made zero-filled through the
// provider hook, the owner stored, bound through the hook, and read at the
// record's stored offsets (the record starts after the 16-byte header).
TEST(SpatialQueryGpuBinding, ObjectMadeAndBoundThroughTheProviderHooks) {
  SpatialQueryProvider* Provider = ConstructObject<SpatialQueryProvider>(GetDefaultObjectOwner());
  ASSERT_NE(Provider, nullptr);
  // The test owns this object and destroys it at the end.
  LaidOutObject* Object = Provider->CreateGpuParameterObject();
  ASSERT_NE(Object, nullptr);
  ASSERT_NE(Object->ActualLayout, nullptr);
  EXPECT_EQ(Object->ActualLayout->Size, 16u + 120u);
  // The record is read as raw bytes behind the header, which checks the stored offsets apart from
  // the struct's own member access.
  const uint8_t* Record = reinterpret_cast<const uint8_t*>(Object) + sizeof(LaidOutObject);
  // Zero bytes mean zero resources, so a parameter the bind does not find is later skipped and not
  // bound to some stray slot.
  for (size_t b = 0; b < sizeof(SpatialQueryGpuParameters); ++b) ASSERT_EQ(Record[b], 0) << b;

  Object->Owner = Provider;
  ShaderParameterMap Map;
  Map.AddResource(u"SQEntryPositions_Q1", 3, 1);
  Map.AddResource(u"SQItemExtents_Q1", 9, 1);
  Map.AddValue(u"SQEntryIdBase_Q1", 0, 16, 4);
  Map.AddValue(u"SQSourceTime_Q1", 0, 20, 4);
  ProviderGpuParameterInfo Info;
  Info.Symbol = String(u"Q1");
  Provider->BindGpuParameterObject(Object, Info, Map);
  // The type of the second argument sets how many bytes are copied; its value is overwritten.
  // Copying avoids reading through a pointer of another type at odd positions such as 114.
  auto Read = [&](size_t Offset, auto Value) {
    std::memcpy(&Value, Record + Offset, sizeof(Value));
    return Value;
  };
  // This word was zero after creation, so the bind is what stored the provider in it.
  EXPECT_EQ(Read(0, uintptr_t(0)), reinterpret_cast<uintptr_t>(Provider));
  EXPECT_EQ(Read(8, ShaderResourceParameter{}).BaseIndex, 3);
  EXPECT_EQ(Read(8 + 4 * 24, ShaderResourceParameter{}).BaseIndex, 9);
  EXPECT_EQ(Read(8 + 4 * 20, ShaderResourceParameter{}).NumResources, 0);
  EXPECT_EQ(Read(108, ShaderParameter{}).BaseIndex, 16);
  EXPECT_EQ(Read(114, ShaderParameter{}).BaseIndex, 20);
  EXPECT_EQ(Read(114, ShaderParameter{}).NumBytes, 4);

  // An object of another layout is refused: nothing is written into it.
  LaidOutObject Foreign;
  Provider->BindGpuParameterObject(&Foreign, Info, Map);
  EXPECT_EQ(Foreign.Owner, nullptr);
  EXPECT_EQ(Foreign.ActualLayout, nullptr);

  // Set through the provider's virtual, without a render record: the
  // fallbacks go to the bound resources.
  InitializeGpuDevice();
  // The proxy has no record for any instance, which is what leads to the fallbacks.
  SpatialQueryRenderProxy Proxy;
  ProviderDispatchContext Context;
  Context.Proxy = &Proxy;
  const FunctionProvider* Base = Provider;
  GpuCommandList Commands;
  Base->SetGpuParameterObject(Object, Commands, Context);
  // Positions were bound to index 3, so four slots are read and the last one is compared with the
  // fallback for array 0.
  EXPECT_EQ(BoundResourceViews(Commands, 4)[3],
            GetGpuResource<GpuShaderView>(GetFallbackGpuBuffer(SpatialQueryArrayFormat(0))));
  GpuCommandList Untouched;
  // Setting refuses a foreign layout as binding does: no command is recorded.
  Base->SetGpuParameterObject(&Foreign, Untouched, Context);
  EXPECT_TRUE(Untouched.GetCommands().IsEmpty());
  DestroyFrozenObject(Object, GetStaticTypeLayoutB(), false);
}

// The object as a script program stores it: in the program's provider
// record, written into a memory image, used where it lies and read back.
TEST(SpatialQueryGpuBinding, HookObjectSurvivesTheProgramsMemoryImage) {
  SpatialQueryProvider* Provider = ConstructObject<SpatialQueryProvider>(GetDefaultObjectOwner());
  ASSERT_NE(Provider, nullptr);
  LaidOutObject* Object = Provider->CreateGpuParameterObject();
  ASSERT_NE(Object, nullptr);
  Object->Owner = Provider;
  ShaderParameterMap Map;
  Map.AddResource(u"SQItemExtents_Q1", 9, 1);
  Map.AddValue(u"SQSourceTime_Q1", 0, 20, 4);
  ProviderGpuParameterInfo Info;
  Info.Symbol = String(u"Q1");
  Provider->BindGpuParameterObject(Object, Info, Map);

  ProviderParameterRecord Record;
  Record.Provider = Provider;
  // A plain pointer is stored as an even word; the low bit is free to mark a self-relative one in
  // the image.
  Record.Parameters = reinterpret_cast<uintptr_t>(Object);
  LayoutWriter Writer;
  const int64_t At = Writer.WriteObject(&Record, *GetProviderParameterRecordLayout());
  ASSERT_EQ(Writer.GetPointerTable().GetCount(), 1);

  // Used for both forms of the record. A failing ASSERT leaves only this lambda, not the test.
  auto Check = [&](const ProviderParameterRecord& Stored, const char* Where) {
    SCOPED_TRACE(Where);
    const SpatialQueryGpuParameters* Parameters = SpatialQueryGpuParameterObject::From(Stored.GetParameters());
    ASSERT_NE(Parameters, nullptr);
    EXPECT_EQ(Parameters->Base.Reserved, reinterpret_cast<uintptr_t>(Provider));
    EXPECT_EQ(Parameters->Buffers[24].BaseIndex, 9);
    EXPECT_EQ(Parameters->Buffers[0].NumResources, 0);
    EXPECT_EQ(Parameters->SourceTimeValue.BaseIndex, 20);
  };
  // Points into the writer's own bytes, so Writer must live, and nothing more may be written,
  // while InImage is in use.
  const auto* InImage = reinterpret_cast<const ProviderParameterRecord*>(Writer.GetData(At));
  ASSERT_EQ(InImage->Parameters & 1, 1u) << "a self-relative word";
  // The record is checked in place and by reference: a self-relative word counts from its own
  // address, so a copy elsewhere would point to the wrong object.
  Check(*InImage, "in the image");

  ProviderParameterRecord Rebuilt;
  // Reading back builds a second object, and the word becomes a plain pointer again. Both objects
  // have to be destroyed at the end.
  UnfreezeValue(InImage, &Rebuilt, *GetProviderParameterRecordLayout());
  ASSERT_EQ(Rebuilt.Parameters & 1, 0u);
  ASSERT_NE(Rebuilt.GetParameters(), Object);
  Check(Rebuilt, "read back");
  DestroyFrozenObject(Rebuilt.GetParameters(), GetStaticTypeLayoutB(), false);
  DestroyFrozenObject(Object, GetStaticTypeLayoutB(), false);
}

// Fixture with fully bound parameters and an empty proxy. Tests add a record under instance 8 when
// they need one.
class SpatialQueryDispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitializeGpuDevice();
    // Buffer k is bound to index k with one resource, so slot k of BoundViews is entry array k.
    for (int32_t k = 0; k < SpatialEntryArrayCount; ++k) Parameters.Buffers[k] = {uint16_t(k), 1};
    // The two values lie at byte offsets 0 and 4, so Values returns the id base as word 0 and the
    // source time as word 1.
    Parameters.EntryIdBaseValue = {0, 0, 4};
    Parameters.SourceTimeValue = {0, 4, 4};
    Context.Proxy = &Proxy;
    // The key for the lookup in Proxy.States; a record under another id would count as no record.
    Context.InstanceId = 8;
  }
  std::vector<const void*> BoundViews(const GpuCommandList& Commands) {
    const std::vector<const GpuShaderView*> Views = BoundResourceViews(Commands, SpatialEntryArrayCount);
    return std::vector<const void*>(Views.begin(), Views.end());
  }
  std::vector<uint32_t> Values(const GpuCommandList& Commands) { return ParameterValueWords(Commands); }

  SpatialQueryGpuParameters Parameters{};
  SpatialQueryRenderProxy Proxy;
  ProviderDispatchContext Context;
};

TEST_F(SpatialQueryDispatchTest, WithoutEntriesTheFallbacksAndNeutralValuesAreBound) {
  GpuCommandList Commands;
  SpatialQueryGpuParameters::Set(Parameters, Commands, Context);
  std::vector<const void*> Views = BoundViews(Commands);
  for (int32_t k = 0; k < SpatialEntryArrayCount; ++k) {
    // The fallback depends on the format of the array, so each slot is compared with the one for
    // its own format.
    const void* Fallback = GetGpuResource<GpuShaderView>(GetFallbackGpuBuffer(SpatialQueryArrayFormat(k)));
    EXPECT_EQ(Views[size_t(k)], Fallback) << "array " << k;
  }
  EXPECT_EQ(Values(Commands), (std::vector<uint32_t>{uint32_t(-1), 0u})) << "no record: -1 and 0";
  // Arrays 0, 18 and 9 are one sample each of the float4, float and int buffers that the program
  // declares.
  EXPECT_EQ(SpatialQueryArrayFormat(0), 1);
  EXPECT_EQ(SpatialQueryArrayFormat(18), 13);
  EXPECT_EQ(SpatialQueryArrayFormat(9), 29);

  // The record exists but its arrays are empty: the values now come from the record and no longer
  // from the defaults.
  Proxy.States.Add(uint64_t(8), SpatialQueryRenderInstanceState{});
  Proxy.States.Find(8)->EntryIdBase = 6;
  Proxy.States.Find(8)->SourceTime = 2.0f;
  GpuCommandList Empty;
  SpatialQueryGpuParameters::Set(Parameters, Empty, Context);
  const float Two = 2.0f;
  uint32_t TwoBits;
  // Values gives raw words, so the expected float is compared by its bits.
  std::memcpy(&TwoBits, &Two, 4);
  EXPECT_EQ(Values(Empty), (std::vector<uint32_t>{6u, TwoBits})) << "an empty record: its own values";
}

TEST_F(SpatialQueryDispatchTest, UploadsFillSixteenByteSlotsAndBuffersOnlyGrow) {
  Proxy.States.Add(uint64_t(8), SpatialQueryRenderInstanceState{});
  SpatialQueryRenderInstanceState& State = *Proxy.States.Find(8);
  for (int32_t e = 0; e < 4; ++e) {
    // Y is offset by a half so that it differs from X; slot 1 holds (1, 1.5, -1).
    State.EntryPositions.Add({float(e), float(e) + 0.5f, -float(e)});
    State.ItemValuesD.Add(e * 3);
  }
  State.EntryIdBase = 11;
  GpuCommandList First;
  SpatialQueryGpuParameters::Set(Parameters, First, Context);
  // A reference, so the sizes read after later Set calls are the current ones.
  GpuReadBuffer& Positions = State.Buffers[0];
  // A Vector3 has 12 bytes but fills a float4 element, so four entries take 4 * 16 = 64 bytes.
  ASSERT_EQ(Positions.ByteSize, 64u) << "16 bytes per Vector3";
  EXPECT_EQ(State.Buffers[9].ByteSize, 16u) << "4 bytes per int32";
  EXPECT_EQ(State.Buffers[21].ByteSize, 16u) << "an empty array keeps one element";
  EXPECT_EQ(BoundViews(First)[0], GetGpuResource<GpuShaderView>(Positions.ShaderView));
  EXPECT_EQ(Values(First)[0], 11u);

  // Mark every word, then upload fewer entries: the buffer stays, the
  // fourth word of each slot stays as it was.
  auto* Words = static_cast<uint32_t*>(GpuDeviceInstance->LockBuffer(Positions.Buffer, 0, 64, 1));
  ASSERT_NE(Words, nullptr);
  // The pattern covers all 16 words, so any word that still holds it after the next upload was not
  // written.
  for (int32_t w = 0; w < 16; ++w) Words[w] = 0xA5A5A5A5u;
  GpuDeviceInstance->UnlockBuffer(Positions.Buffer);
  // Removes entries 2 and 3; the two that remain need 32 of the 64 bytes.
  State.EntryPositions.RemoveAt(2, 2);
  const SharedResource* Before = Positions.Buffer.Get();
  GpuCommandList Second;
  SpatialQueryGpuParameters::Set(Parameters, Second, Context);
  EXPECT_EQ(Positions.Buffer.Get(), Before) << "a larger buffer is kept";
  EXPECT_EQ(Positions.ByteSize, 64u);
  Words = static_cast<uint32_t*>(GpuDeviceInstance->LockBuffer(Positions.Buffer, 0, 64, 1));
  float Y1;
  // Word 5 is the second word of slot 1, so Y of entry 1. It shows that the new upload did reach
  // the marked buffer.
  std::memcpy(&Y1, &Words[5], 4);
  EXPECT_EQ(Y1, 1.5f);
  // Words 3, 7, 11 and 15: the upload writes three floats per slot and steps over the fourth.
  for (int32_t e = 0; e < 4; ++e) EXPECT_EQ(Words[4 * e + 3], 0xA5A5A5A5u) << "slot " << e;
  // Two entries use words 0 to 7, so word 8 is the first one past the data.
  EXPECT_EQ(Words[8], 0xA5A5A5A5u) << "past the data nothing is written";
  GpuDeviceInstance->UnlockBuffer(Positions.Buffer);

  // An unbound parameter is skipped.
  Parameters.Buffers[1].NumResources = 0;
  // Three velocities would need 48 bytes. The buffer keeps the 16 bytes it got while the array was
  // empty, because the upload is skipped along with the binding.
  for (int32_t e = 0; e < 3; ++e) State.EntryVelocities.Add({1, 1, 1});
  GpuCommandList Third;
  SpatialQueryGpuParameters::Set(Parameters, Third, Context);
  EXPECT_EQ(State.Buffers[1].ByteSize, 16u) << "not grown for an unbound parameter";
  EXPECT_EQ(BoundViews(Third)[1], nullptr);
}

// ---- Texts.

TEST(SpatialQueryTexts, OneTemplatePerNameWithTheKeysItTakes) {
  SpatialQueryProvider* Provider = ConstructObject<SpatialQueryProvider>(GetDefaultObjectOwner());
  ProviderParameterInfo Info;
  Info.Symbol = String(u"SQ7");
  // The keys are the words FunctionName and Symbol without the braces the templates put around
  // them.
  EXPECT_EQ(std::u16string(SpatialFunctionSymbolKey).size(), 12u);
  EXPECT_EQ(std::u16string(SpatialProviderSymbolKey).size(), 6u);

  String Common;
  Provider->WriteParameterDeclarations(Info, Common);
  for (const char16_t* Base : SpatialQueryParameterBaseNames) {
    // The semicolon makes the match a whole declaration, not a use of the name inside a longer
    // text.
    EXPECT_NE(Text(Common).find(std::u16string(Base) + u"SQ7;"), std::u16string::npos)
        << "every declared name is one the bind looks up";
  }

  std::vector<std::u16string> Texts;
  for (int32_t k = 0; k < SpatialQueryFunctionCount; ++k) {
    GeneratedFunction Function{SpatialQueryFunctionNames[k], String(u"Fn_Call")};
    String Out(u"head;");
    ASSERT_TRUE(Provider->WriteFunctionText(Info, Function, 0, Out)) << SpatialQueryFunctionTexts[k];
    const std::u16string Written = Text(Out);
    // A reverse search limited to position 0 succeeds only if the text starts this way.
    EXPECT_EQ(Written.rfind(u"head;void Fn_Call(", 0), 0u) << "appended after what was there";
    // The first brace must be the one that opens the body, followed by a line break. A placeholder
    // left in the signature would come before it.
    EXPECT_EQ(Written.find(u"{"), Written.find(u"{\n")) << "every placeholder filled";
    // The zero function reads no buffer or value, so its template has no symbol to fill.
    if (k == int32_t(SpatialQueryFunction::GetZeroValue)) {
      EXPECT_EQ(Written.find(u"SQ7"), std::u16string::npos);
    } else {
      EXPECT_NE(Written.find(u"SQ7"), std::u16string::npos) << SpatialQueryFunctionTexts[k];
    }
    // Every composed name in the text is a declared parameter or helper.
    for (size_t At = Written.find(u"SQ"); At != std::u16string::npos; At = Written.find(u"SQ", At + 1)) {
      // A composed name runs from its SQ to the symbol: SQEntryColors_SQ7 gives the base
      // SQEntryColors_.
      const size_t End = Written.find(u"SQ7", At);
      ASSERT_NE(End, std::u16string::npos);
      const std::u16string Base = Written.substr(At, End - At);
      // Here the match is the symbol itself, with no base name in front of it.
      if (Base.empty()) continue;
      // SQCount_ is a helper function and never stands before a semicolon in the declarations, so
      // it is allowed by name.
      const bool Known = Base == u"SQCount_" || Text(Common).find(Base + u"SQ7;") != std::u16string::npos;
      EXPECT_TRUE(Known) << "unknown name in " << SpatialQueryFunctionTexts[k];
      // Moves to the last character of the symbol; the loop adds one, so the SQ in SQ7 is not
      // taken for a new name.
      At = End + 2;
    }
    Texts.push_back(Written);
  }
  EXPECT_NE(Texts[18], Texts[19]) << "the two main-values names have separate templates";

  // A name outside the table must return false and leave the text already in the output as it was.
  GeneratedFunction Unknown{InternedName(u"NotSpatial"), String(u"X")};
  String Untouched(u"keep");
  EXPECT_FALSE(Provider->WriteFunctionText(Info, Unknown, 0, Untouched));
  EXPECT_EQ(Text(Untouched), u"keep");
}

}  // namespace
