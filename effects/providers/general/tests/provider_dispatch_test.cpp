// A dispatch of the real provider: each provider makes its parameter
// object, binds it by the program's names and, through its set-parameter
// virtual, records its entry's commands in order. An object of another
// provider records nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "effects/providers/functions/function_providers.h"
#include "effects/providers/functions/provider_render.h"
#include "effects/providers/general/curl_noise.h"
#include "effects/providers/general/general_declarations.h"
#include "effects/providers/general/general_dispatch.h"
#include "effects/providers/mesh_sampling/mesh_gpu_parameters.h"
#include "effects/render/fallback_gpu_resources.h"
#include "effects/render/provider_parameter_info.h"
#include "effects/runtime/gpu_simulation_dispatcher.h"
#include "effects/runtime/testing/gpu_command_reading.h"
#include "host/render/render_device.h"

namespace {

// Sets just the symbol, which must match the one used to compose the names put in the map; with a
// different symbol, binding would look for other names.
ProviderGpuParameterInfo InfoFor(const char16_t* Symbol) {
  ProviderGpuParameterInfo Info;
  Info.Symbol = String(Symbol);
  return Info;
}

// The provider's object, bound by Map, set once on a fresh list.
struct Dispatched {
  // The order is create, own, bind, set, since setting relies on the slots and offsets that
  // binding stored in the object. The text lines serve the failure messages.
  Dispatched(FunctionProvider& Provider, const ShaderParameterMap& Map, const char16_t* Symbol,
             const ProviderDispatchContext& Context)
      : Object(Provider.CreateGpuParameterObject()) {
    EXPECT_NE(Object, nullptr);
    // A constructor cannot use the ASSERT macros, and EXPECT carries on after a failure, so a null
    // object must leave here before it is used.
    if (!Object) return;
    Object->Owner = &Provider;
    Provider.BindGpuParameterObject(Object, InfoFor(Symbol), Map);
    Provider.SetGpuParameterObject(Object, Commands, Context);
    Lines = GpuCommandLines(Commands);
  }
  ~Dispatched() {
    // The object is owned here and ended through its type layout by DestroyFrozenObject, not by
    // delete.
    if (Object) DestroyFrozenObject(Object, GetStaticTypeLayoutB(), false);
  }
  LaidOutObject* Object;
  GpuCommandList Commands;
  std::vector<std::string> Lines;
};

std::string Joined(const std::vector<std::string>& Lines) {
  std::string Out;
  for (const std::string& Line : Lines) Out += Line + "\n";
  return Out;
}

TEST(ProviderDispatch, CameraAndViewQueryBindThePassBuffer) {
  GpuDevice& Device = InitializeGpuDevice();
  // The global buffer must exist before the dispatch, since the recorded command is compared with
  // the resource it holds. It is released at the end so that a later test does not find it.
  GlobalPassParameterBuffer = Device.CreateBuffer(64, 0x10, GpuResourceCreateInfo());
  ShaderParameterMap Map;
  Map.AddBuffer(PassParameterStructName, 3);
  auto* Camera = ConstructObject<CameraProvider>(GetDefaultObjectOwner());
  auto* View = ConstructObject<GpuViewQueryProvider>(GetDefaultObjectOwner());
  for (FunctionProvider* Provider : {static_cast<FunctionProvider*>(Camera), static_cast<FunctionProvider*>(View)}) {
    Dispatched D(*Provider, Map, u"P", ProviderDispatchContext());
    ASSERT_EQ(D.Commands.GetCommands().GetCount(), 1) << Joined(D.Lines);
    const auto* Bound = std::get_if<GpuSetParameterBufferCommand>(&D.Commands.GetCommands()[0]);
    ASSERT_NE(Bound, nullptr) << Joined(D.Lines);
    EXPECT_EQ(Bound->Slot, 3);
    EXPECT_EQ(Bound->Buffer, GetGpuResource<GpuBuffer>(GlobalPassParameterBuffer));
  }
  // The camera's object is not the view query's: each leaves the other's
  // alone.
  LaidOutObject* CameraObject = Camera->CreateGpuParameterObject();
  GpuCommandList Untouched;
  // Both calls share one list, so a single count of 0 covers the foreign object and the null
  // object.
  View->SetGpuParameterObject(CameraObject, Untouched, ProviderDispatchContext());
  Camera->SetGpuParameterObject(nullptr, Untouched, ProviderDispatchContext());
  EXPECT_EQ(Untouched.GetCommands().GetCount(), 0);
  DestroyFrozenObject(CameraObject, GetStaticTypeLayoutB(), false);
  GlobalPassParameterBuffer.Release();
  Camera->MarkForDisposal();
  View->MarkForDisposal();
}

TEST(ProviderDispatch, CurlNoiseSetsItsProxysOffsetByTheComposedName) {
  InitializeGpuDevice();
  auto* Noise = ConstructObject<CurlNoiseProvider>(GetDefaultObjectOwner());
  Noise->Seed = 7;
  // The seed is set before AfterLoad, and the proxy is then expected to carry the offset for seed
  // 7.
  Noise->AfterLoad();
  ShaderParameterMap Map;
  String Name;
  MakeProviderParameterName(Name, CurlNoiseOffsetParameterName, String(u"N"));
  // Three floats, 12 bytes, at byte offset 32; the offset is not 0, so the check on ByteOffset
  // shows that it came from the map.
  Map.AddValue(Name.GetText(), 0, 32, 12);
  ProviderDispatchContext Context;
  Context.Proxy = Noise->GetRenderProxy();
  Dispatched D(*Noise, Map, u"N", Context);
  ASSERT_EQ(D.Commands.GetCommands().GetCount(), 1) << Joined(D.Lines);
  const auto& Set = std::get<GpuSetParameterValueCommand>(D.Commands.GetCommands()[0]);
  EXPECT_EQ(Set.ByteOffset, 32);
  float Values[3];
  // The command stores an offset into the list's value bytes, not the value itself, and memcpy
  // reads them without assuming float alignment.
  std::memcpy(Values, D.Commands.GetValueBytes(Set.ValueOffset), 12);
  const Vector3 Expected = CurlNoiseOffsetForSeed(7);
  EXPECT_EQ(Values[0], Expected.x);
  EXPECT_EQ(Values[2], Expected.z);
  Noise->MarkForDisposal();
}

TEST(ProviderDispatch, CurveSetsTheProxysRangeThenItsTable) {
  InitializeGpuDevice();
  auto* Curve = ConstructObject<FloatCurveProvider>(GetDefaultObjectOwner());
  auto* Proxy = dynamic_cast<CurveLutProxy*>(Curve->GetRenderProxy());
  ASSERT_NE(Proxy, nullptr);
  const float Table[] = {1.0f, 2.0f, 3.0f};
  Proxy->UploadLut(0.5f, 2.5f, 0.5f, 2.0f, Table, 3);
  ShaderParameterMap Map;
  String Name;
  for (int32_t K = 0; K < 4; ++K) {
    MakeProviderParameterName(Name, String(CurveLutParameterPrefixes[K]), String(u"C"));
    // The four scalars land at byte offsets 0, 16, 32 and 48, 4 bytes each, so no two of them
    // touch.
    Map.AddValue(Name.GetText(), 0, uint16_t(16 * K), 4);
  }
  ProviderDispatchContext Context;
  Context.Proxy = Proxy;
  {
    // This object is bound while the map holds just the scalars. Binding happens once, in the
    // constructor, so picking up the table entry added below takes a second object.
    Dispatched WithoutTable(*Curve, Map, u"C", Context);
    EXPECT_EQ(ParameterValueWords(WithoutTable.Commands).size(), 4u)
        << "a program that does not read the table gets the four scalars only";
    EXPECT_EQ(WithoutTable.Commands.GetCommands().GetCount(), 4);
  }
  MakeProviderParameterName(Name, String(CurveLutParameterPrefixes[4]), String(u"C"));
  Map.AddResource(Name.GetText(), 2, 1);
  Dispatched D(*Curve, Map, u"C", Context);
  ASSERT_EQ(D.Commands.GetCommands().GetCount(), 5) << Joined(D.Lines);
  // The words come in command order, so words 0, 1 and 3 are the first, second and fourth values
  // given to UploadLut.
  const std::vector<uint32_t> Words = ParameterValueWords(D.Commands);
  float Values[4];
  std::memcpy(Values, Words.data(), sizeof(Values));
  EXPECT_EQ(Values[0], 0.5f);
  EXPECT_EQ(Values[1], 2.5f);
  EXPECT_EQ(Values[3], 2.0f);
  // Asks for views 0 to 2, because the table was mapped at resource index 2.
  EXPECT_EQ(BoundResourceViews(D.Commands, 3)[2], GetGpuResource<GpuShaderView>(Proxy->LutBuffer.ShaderView));
  EXPECT_TRUE(std::holds_alternative<GpuSetResourceViewCommand>(D.Commands.GetCommands()[4])) << "the table last";
  Curve->MarkForDisposal();
}

TEST(ProviderDispatch, CollisionQueryBindsThePassBufferThenItsFields) {
  GpuDevice& Device = InitializeGpuDevice();
  GlobalPassParameterBuffer = Device.CreateBuffer(64, 0x10, GpuResourceCreateInfo());
  auto* Collision = ConstructObject<CollisionQueryProvider>(GetDefaultObjectOwner());
  ShaderParameterMap Map;
  Map.AddBuffer(PassParameterStructName, 1);
  GpuSimulationDispatcher Dispatcher;
  Dispatcher.FieldValueA = 2.0f;
  Dispatcher.FieldValueB = 5.0f;
  ProviderDispatchContext Context;
  Context.Dispatcher = &Dispatcher;
  // Dispatched binds and sets in one go; here the field parameters are filled in by hand between
  // the two steps, so the test creates and destroys the object itself.
  LaidOutObject* Object = Collision->CreateGpuParameterObject();
  ASSERT_NE(Object, nullptr);
  Collision->BindGpuParameterObject(Object, InfoFor(u"Q"), Map);
  CollisionQueryGpuParameters& P = *CollisionQueryGpuParameterObject::From(Object);
  ASSERT_EQ(P.PassParameterBuffer.Slot, 1) << "bound by the pass-structure name";
  GlobalFieldGpuParameters& F = P.FieldParameters;
  F.FieldTexture2 = {4, 1};
  // The vectors take bytes 0 to 63, and the three scalars follow at 64, 68 and 72.
  F.FieldVectorsA = {0, 0, 64};
  F.FieldValueA = {0, 64, 4};
  F.FieldValueAInverse = {0, 68, 4};
  F.FieldValueB = {0, 72, 4};
  GpuCommandList Commands;
  Collision->SetGpuParameterObject(Object, Commands, Context);
  const DynArray<GpuCommand>& Recorded = Commands.GetCommands();
  // One buffer, one texture and four values make the 6 commands.
  ASSERT_EQ(Recorded.GetCount(), 6) << Joined(GpuCommandLines(Commands));
  EXPECT_TRUE(std::holds_alternative<GpuSetParameterBufferCommand>(Recorded[0]));
  EXPECT_TRUE(std::holds_alternative<GpuSetTextureCommand>(Recorded[1]));
  const std::vector<uint32_t> Words = ParameterValueWords(Commands);
  ASSERT_EQ(Words.size(), 4u);
  float Last[3];
  // Skips word 0, which belongs to the vectors; the scalars follow as A = 2, its inverse 1 / 2 =
  // 0.5, and B = 5.
  std::memcpy(Last, &Words[1], sizeof(Last));
  EXPECT_EQ(Last[0], 2.0f);
  EXPECT_EQ(Last[1], 0.5f) << "the inverse field value";
  EXPECT_EQ(Last[2], 5.0f);
  DestroyFrozenObject(Object, GetStaticTypeLayoutB(), false);
  GlobalPassParameterBuffer.Release();
  Collision->MarkForDisposal();
}

TEST(ProviderDispatch, SkeletalMeshWithoutARecordQueuesEveryBoundMembersDefault) {
  InitializeGpuDevice();
  auto* Mesh = ConstructObject<SkeletalMeshProvider>(GetDefaultObjectOwner());
  ShaderParameterMap Map;
  MeshParameterNames Names;
  ComposeMeshParameterNames(Names, String(u"M"));
  // The entries are added in the order 4, 39, 1, unlike the members' own order, so the check on
  // the first command shows that the queue follows the members and not the map.
  Map.AddResource(Names.Names[4].GetText(), 0, 1);   // BoneMatrices
  Map.AddValue(Names.Names[39].GetText(), 0, 0, 4);  // MeshFlags
  Map.AddResource(Names.Names[1].GetText(), 1, 1);   // VertexDataA
  ProviderDispatchContext Context;
  Context.Proxy = Mesh->GetRenderProxy();
  // The test registers nothing under this id, so the provider has to fall back to defaults.
  Context.InstanceId = 3;
  Dispatched D(*Mesh, Map, u"M", Context);
  const std::vector<const GpuShaderView*> Views = BoundResourceViews(D.Commands, 2);
  ASSERT_EQ(D.Commands.GetCommands().GetCount(), 3) << Joined(D.Lines);
  EXPECT_EQ(std::get<GpuSetResourceViewCommand>(D.Commands.GetCommands()[0]).ResourceIndex, 1)
      << "member 1 is queued first";
  // Views are indexed by resource index, not by member: view 0 belongs to name 4 and view 1 to
  // name 1, and each has its own fallback format. The flags value defaults to a single zero word.
  EXPECT_EQ(Views[0], GetGpuResource<GpuShaderView>(GetFallbackGpuBufferFormat1()));
  EXPECT_EQ(Views[1], GetGpuResource<GpuShaderView>(GetFallbackGpuBufferFormat13()));
  EXPECT_EQ(ParameterValueWords(D.Commands), std::vector<uint32_t>{0u});
  Mesh->MarkForDisposal();
}

}  // namespace
