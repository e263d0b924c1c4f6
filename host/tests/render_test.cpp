// The rendering layer stand-in: recorded commands of a render pass, program
// types with permutations and compile filters, shader maps, the render
// thread's frame steps, deferred destruction after the frame and pooled
// fences.
#include <gtest/gtest.h>

#include "host/testing/text_testing.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/render/render_commands.h"
#include "host/render/render_device.h"
#include "host/render/render_frame.h"
#include "host/tasks/render_handoff.h"
#include "host/render/render_programs.h"
#include "host/render/render_resource.h"
#include "host/tasks/shared_resource.h"
#include "host/testing/counting_allocator.h"
#include "host/testing/fatal_error_recorder.h"
#include "platform/thread.h"

namespace {


std::vector<std::string> Describe(const GpuCommandList& List) {
  std::vector<std::string> Lines;
  for (const GpuCommand& Command : List.GetCommands()) {
    Lines.push_back(Narrow(DescribeGpuCommand(List, Command)));
  }
  return Lines;
}

// A compute program class as a declaring module writes one: the base part,
// then its bindings, bound by name in its compiled factory.
class TestSimulationProgram : public ShaderObject {
 public:
  ShaderParameter InstanceCount;
  ShaderParameter Transform;
  ShaderReadWriteParameter Particles;
  ShaderBufferParameter PassBuffer;
  ShaderResourceParameter Missing;

  static ShaderObject* CreateCompiled(const CompiledProgramInitializer& Initializer) {
    auto* Program = new TestSimulationProgram;
    ShaderObject::ConstructBase(Program, Initializer);
    const ShaderParameterMap& Map = *Initializer.Parameters;
    ShaderParameter::Bind(Program->InstanceCount, Map, u"InstanceCount", 0);
    ShaderParameter::Bind(Program->Transform, Map, u"Transform", 0);
    ShaderResourceParameter::Bind(Program->Particles.Read, Map, u"Particles", 0);
    ShaderResourceParameter::Bind(Program->Particles.Write, Map, u"RWParticles", 0);
    ShaderBufferParameter::Bind(Program->PassBuffer, Map, u"PassParameters", 0);
    ShaderResourceParameter::Bind(Program->Missing, Map, u"NotInTheProgram", 0);
    return Program;
  }
  static ShaderObject* CreateInstance() {
    auto* Program = new TestSimulationProgram;
    ShaderObject::ConstructDefault(Program);
    return Program;
  }
};

// Compiles for platforms 2 and 4 only; permutation 1 only on platform 4.
bool TestCompileFilter(const ProgramPermutation& Permutation) {
  if (Permutation.PlatformCode != 2 && Permutation.PlatformCode != 4) return false;
  return Permutation.PermutationIndex == 0 || Permutation.PlatformCode == 4;
}

void TestEnvironment(const ProgramPermutation& Permutation, CompilationEnvironment& Environment) {
  Environment.SetDefineUnsigned(u"THREADGROUP_SIZE", Permutation.PlatformCode == 2 ? 64 : 32);
  Environment.SetDefineInt(u"USE_SORTING", Permutation.PermutationIndex % 2);
}

bool AlwaysTrue() { return true; }

GpuProgramType& TestSimulationType() {
  static GpuProgramType Storage;
  static GpuProgramType* Type = GpuProgramType::Construct(
      &Storage, 0, nullptr, u"TestSimulationProgram", u"TestSource", u"MainCS", 5, 2,
      TestSimulationProgram::CreateInstance, TestSimulationProgram::CreateCompiled, TestEnvironment,
      TestCompileFilter, AlwaysTrue, int32_t(sizeof(TestSimulationProgram)), nullptr);
  return *Type;
}

ShaderParameterMap TestParameters() {
  ShaderParameterMap Map;
  Map.AddValue(u"InstanceCount", 0, 0, 4);
  Map.AddValue(u"Transform", 0, 16, 64);
  Map.AddResource(u"Particles", 3, 1);
  Map.AddResource(u"RWParticles", 1, 1);
  Map.AddBuffer(u"PassParameters", 2);
  return Map;
}

class RenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitializeGpuDevice();
    SetCompiledParameters(&TestSimulationType(), TestParameters());
    ResetSharedGpuProgramMaps();
    GetDirectGpuCommandList().Reset();
  }
  void TearDown() override {
    StopRenderThread();
    RenderFrameEnd();  // inline now: destroys whatever a test left queued
    ResetSharedGpuProgramMaps();
  }
};

// Render-side set-up code asks for the device on the render thread while
// the main thread tests whether the device is ready.
TEST_F(RenderTest, TheRenderThreadAsksForTheSetUpDeviceWhileTheMainThreadTestsItsReadiness) {
  std::atomic<bool> Stop{false};
  std::thread RenderSide([&] {
    while (!Stop.load()) EXPECT_EQ(&InitializeGpuDevice(), GpuDeviceInstance);
  });
  int32_t Ready = 0;
  for (int32_t i = 0; i < 20000; ++i) Ready += IsGpuDeviceReady() ? 1 : 0;
  Stop.store(true);
  RenderSide.join();
  EXPECT_EQ(Ready, 20000);
}

TEST_F(RenderTest, ShaderMapHoldsExactlyThePermutationsTheFilterAccepts) {
  const GpuProgramType* Type = &TestSimulationType();
  ShaderObject* Found = nullptr;
  EXPECT_EQ(ShaderMap::FindShader(GetSharedGpuProgramMap(0), Found, Type, 0), nullptr);
  ShaderMap& Platform2 = GetSharedGpuProgramMap(2);
  EXPECT_NE(ShaderMap::FindShader(Platform2, Found, Type, 0), nullptr);
  EXPECT_EQ(ShaderMap::FindShader(Platform2, Found, Type, 1), nullptr);
  ShaderMap& Platform4 = GetSharedGpuProgramMap(4);
  ASSERT_NE(ShaderMap::FindShader(Platform4, Found, Type, 1), nullptr);
  EXPECT_EQ(Found->PermutationIndex, 1);
  EXPECT_EQ(Found->PlatformCode, 4);
  EXPECT_EQ(ShaderMap::FindShader(Platform4, Found, Type, 2), nullptr);  // no such permutation

  const CompilationEnvironment* Environment = Platform4.FindEnvironment(Type, 1);
  ASSERT_NE(Environment, nullptr);
  ASSERT_NE(Environment->FindDefine(u"THREADGROUP_SIZE"), nullptr);
  EXPECT_EQ(Narrow(*Environment->FindDefine(u"THREADGROUP_SIZE")), "32");
  EXPECT_EQ(Narrow(*Environment->FindDefine(u"USE_SORTING")), "1");
  EXPECT_EQ(Narrow(*Platform2.FindEnvironment(Type, 0)->FindDefine(u"THREADGROUP_SIZE")), "64");
}

TEST_F(RenderTest, CompiledFactoryBindsTheNamesTheProgramHas) {
  ShaderObject* Found = nullptr;
  ShaderMap::FindShader(GetSharedGpuProgramMap(2), Found, &TestSimulationType(), 0);
  auto* Program = static_cast<TestSimulationProgram*>(Found);
  ASSERT_NE(Program, nullptr);
  EXPECT_EQ(Program->Transform.BaseIndex, 16);
  EXPECT_EQ(Program->Transform.NumBytes, 64);
  EXPECT_EQ(Program->Particles.Write.BaseIndex, 1);
  EXPECT_EQ(Program->PassBuffer.Slot, 2);
  EXPECT_EQ(Program->Missing.NumResources, 0);  // unknown name: empty record
  EXPECT_EQ(FindGpuProgramType(u"TestSimulationProgram"), &TestSimulationType());
}

TEST_F(RenderTest, ASmallComputePassRecordsItsCommandsInOrder) {
  ShaderObject* Found = nullptr;
  ShaderMap::FindShader(GetSharedGpuProgramMap(4), Found, &TestSimulationType(), 1);
  auto* Program = static_cast<TestSimulationProgram*>(Found);
  ASSERT_NE(Program, nullptr);
  GpuDevice& Device = *GpuDeviceInstance;
  SharedResourceHandle Buffer = Device.CreateBuffer(4096, 0x208, {});
  SharedResourceHandle Writable = Device.CreateWritableView(Buffer, 13);
  SharedResourceHandle Readable = Device.CreateShaderView(Buffer, 4, 13);
  SharedResourceHandle Pass = Device.CreateBuffer(256, 0x1, {});

  GpuCommandList& List = GetDirectGpuCommandList();
  const int32_t Count = 700;
  const float Matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1};
  List.BeginEvent(u"Simulate");
  List.SetComputeProgram(Program);
  GpuCommandList::SetShaderParameterScalar(List, Program, Program->InstanceCount, &Count, 0);
  GpuCommandList::SetShaderParameterMatrix(List, Program, Program->Transform, Matrix, 0);
  GpuCommandList::BindShaderBuffer(Program->Particles, List, Program, Readable, Writable);
  GpuCommandList::BindShaderParameterBuffer(Program->PassBuffer, List, Program, Pass);
  DispatchComputeProgram(List, Program, (Count + 63) / 64, 1, 1);
  GpuCommandList::UnbindShaderWritableBuffer(Program->Particles, List, Program);
  List.EndEvent();

  const std::vector<std::string> Expected = {
      "begin event Simulate",
      "set program TestSimulationProgram permutation 1",
      "set value buffer 0 offset 0 bytes 4",
      "set value buffer 0 offset 16 bytes 64",
      "set writable view 1",
      "set parameter buffer 2",
      "dispatch TestSimulationProgram permutation 1 groups 11x1x1",
      "unbind writable view 1",
      "end event",
  };
  EXPECT_EQ(Describe(List), Expected);
  const auto& Value = std::get<GpuSetParameterValueCommand>(List.GetCommands()[2]);
  int32_t Recorded = 0;
  std::memcpy(&Recorded, List.GetValueBytes(Value.ValueOffset), 4);
  EXPECT_EQ(Recorded, 700);
  const auto& Bind = std::get<GpuSetWritableViewCommand>(List.GetCommands()[4]);
  EXPECT_EQ(Bind.View, GetGpuResource<GpuWritableView>(Writable));
}

TEST_F(RenderTest, ValuesNeverWriteMoreBytesThanTheParameterHasLeft) {
  ShaderObject Program;
  GpuCommandList List;  // a recorded list
  const float Values[8] = {};
  struct Case {
    ShaderParameter Parameter;
    int Operation;  // 0 scalar, 1 vector3, 2 array of 2 from element 1
    int32_t Element;
    int32_t ExpectedBytes;  // 0 = nothing recorded
  };
  const Case Cases[] = {
      {{0, 32, 4}, 0, 0, 4},    {{0, 32, 4}, 0, 1, 0},   {{0, 32, 20}, 0, 1, 4},
      {{0, 32, 8}, 1, 0, 8},    {{0, 32, 0}, 1, 0, 0},   {{1, 0, 40}, 2, 1, 24},
      {{0, 32, 4}, 0, -1, 0},  // before the parameter: nothing
  };
  for (const Case& C : Cases) {
    List.Reset();
    if (C.Operation == 0) {
      GpuCommandList::SetShaderParameterScalar(List, &Program, C.Parameter, Values, C.Element);
    } else if (C.Operation == 1) {
      GpuCommandList::SetShaderParameterVector3(List, &Program, C.Parameter, Values, C.Element);
    } else {
      GpuCommandList::SetShaderParameterArray(List, &Program, C.Parameter, Values, 2, C.Element);
    }
    if (C.ExpectedBytes == 0) {
      EXPECT_EQ(List.GetCommands().GetCount(), 0) << "size " << C.Parameter.NumBytes;
      continue;
    }
    ASSERT_EQ(List.GetCommands().GetCount(), 1);
    const auto& Value = std::get<GpuSetParameterValueCommand>(List.GetCommands()[0]);
    EXPECT_EQ(Value.ByteCount, C.ExpectedBytes) << "size " << C.Parameter.NumBytes;
    EXPECT_EQ(Value.ByteOffset, C.Parameter.BaseIndex + 16 * C.Element);
  }
}

TEST_F(RenderTest, RecordedListChangesMemoryOnlyWhenSubmitted) {
  SharedResourceHandle Buffer = GpuDeviceInstance->CreateBuffer(16, 0x1, {});
  GpuBuffer* Memory = GetGpuResource<GpuBuffer>(Buffer);
  GpuCommandList Recorded;
  const uint32_t Word = 0xdeadbeef;
  Recorded.SetBufferValue(Buffer, 12, &Word, 4);
  Recorded.SetBufferValue(Buffer, 14, &Word, 4);  // cut at the end of the buffer
  EXPECT_EQ(Memory->Memory[12], 0);
  Recorded.SubmitTo(GetDirectGpuCommandList());
  EXPECT_EQ(Recorded.GetCommands().GetCount(), 0);
  EXPECT_EQ(GetDirectGpuCommandList().GetCommands().GetCount(), 2);
  EXPECT_EQ(Memory->Memory[12], 0xef);
  EXPECT_EQ(Memory->Memory[13], 0xbe);
  EXPECT_EQ(Memory->Memory[14], 0xef);  // second write, two bytes of it
  EXPECT_EQ(Memory->Memory[15], 0xbe);
}

// The side memory of a recorded list (values, transition views, event
// names) is copied into the direct list's when it is submitted: the
// submitted commands read the same bytes, views and names there, behind
// what the direct list held already.
TEST_F(RenderTest, ASubmittedListBringsItsValuesViewsAndNamesAlong) {
  ShaderObject Program;
  const ShaderParameter Parameter{0, 32, 16};
  GpuCommandList& Direct = GetDirectGpuCommandList();
  const float Earlier[4] = {9, 9, 9, 9};
  GpuCommandList::SetShaderParameterVector4(Direct, &Program, Parameter, Earlier, 0);
  Direct.BeginEvent(u"Earlier");
  SharedResourceHandle Buffer = GpuDeviceInstance->CreateBuffer(64, 0x208, {});
  SharedResourceHandle ViewA = GpuDeviceInstance->CreateWritableView(Buffer, 13);
  SharedResourceHandle ViewB = GpuDeviceInstance->CreateWritableView(Buffer, 29);
  const GpuWritableView* Views[2] = {GetGpuResource<GpuWritableView>(ViewA),
                                     GetGpuResource<GpuWritableView>(ViewB)};

  GpuCommandList Recorded;
  const float Value[4] = {1, 2, 3, 4};
  Recorded.BeginEvent(u"Particles");
  Recorded.TransitionViews(Views, 2, 1, 3);
  GpuCommandList::SetShaderParameterVector4(Recorded, &Program, Parameter, Value, 0);
  Recorded.EndEvent();
  Recorded.SubmitTo(Recorded);  // onto itself: nothing moves
  ASSERT_EQ(Recorded.GetCommands().GetCount(), 4);
  Recorded.SubmitTo(Direct);

  const std::vector<std::string> Expected = {
      "set value buffer 0 offset 32 bytes 16", "begin event Earlier",
      "begin event Particles",                 "transition 2 views access 1 pipeline 3",
      "set value buffer 0 offset 32 bytes 16", "end event",
  };
  EXPECT_EQ(Describe(Direct), Expected);
  const auto& Transition = std::get<GpuTransitionViewsCommand>(Direct.GetCommands()[3]);
  EXPECT_EQ(Direct.GetTransitionViews(Transition.FirstView)[0], Views[0]);
  EXPECT_EQ(Direct.GetTransitionViews(Transition.FirstView)[1], Views[1]);
  const auto& Set = std::get<GpuSetParameterValueCommand>(Direct.GetCommands()[4]);
  float Copied[4];
  std::memcpy(Copied, Direct.GetValueBytes(Set.ValueOffset), sizeof(Copied));
  EXPECT_EQ(std::memcmp(Copied, Value, sizeof(Value)), 0);
  const auto& First = std::get<GpuSetParameterValueCommand>(Direct.GetCommands()[0]);
  std::memcpy(Copied, Direct.GetValueBytes(First.ValueOffset), sizeof(Copied));
  EXPECT_EQ(Copied[0], 9.0f);  // the direct list's own value is untouched
  EXPECT_EQ(reinterpret_cast<uintptr_t>(Direct.GetValueBytes(Set.ValueOffset)) % 16, 0u);
}

// Values are carved from chunks of frame memory: a value that does not fit
// in the current chunk starts the next, one larger than a chunk gets a chunk
// of its own, bytes handed out never move while more are added, and Reset
// keeps the chunks, so the next frame's same values take no new memory.
TEST_F(RenderTest, FrameMemoryStartsANewChunkWhenTheCurrentOneIsFullAndKeepsItsChunksOverReset) {
  GpuCommandList List;
  ShaderParameter Parameter;
  Parameter.NumBytes = 16;
  const float Value[4] = {1.0f, 2.0f, 3.0f, 4.0f};
  constexpr int32_t PerChunk = GpuFrameMemory::ChunkBytes / 16;
  std::vector<const uint8_t*> Addresses;
  for (int32_t Frame = 0; Frame < 2; ++Frame) {
    Addresses.clear();
    for (int32_t k = 0; k < PerChunk + 1; ++k) {
      GpuCommandList::SetShaderParameterVector4(List, nullptr, Parameter, Value, 0);
      const auto& Set = std::get<GpuSetParameterValueCommand>(List.GetCommands()[k]);
      Addresses.push_back(List.GetValueBytes(Set.ValueOffset));
      EXPECT_EQ(reinterpret_cast<uintptr_t>(Addresses.back()) % 16, 0u) << k;
    }
    EXPECT_EQ(List.GetFrameMemory().GetChunkCount(), 2) << "frame " << Frame << ": one full chunk, then the next";
    for (int32_t k = 1; k < PerChunk; ++k) EXPECT_EQ(Addresses[k], Addresses[k - 1] + 16) << k;
    // The first value stayed where it was while the others were added.
    float Copied[4];
    std::memcpy(Copied, Addresses[0], sizeof(Copied));
    EXPECT_EQ(std::memcmp(Copied, Value, sizeof(Value)), 0);
    List.Reset();
  }
  // A request larger than a chunk takes one of its own, after the kept ones.
  std::vector<uint8_t> Large(GpuFrameMemory::ChunkBytes * 2 + 5, 7);
  SharedResourceHandle Buffer;
  List.SetBufferValue(Buffer, 0, Large.data(), int32_t(Large.size()));
  EXPECT_EQ(List.GetCommands().GetCount(), 1);
  EXPECT_EQ(List.GetFrameMemory().GetChunkCount(), 3);
  const auto& Set = std::get<GpuSetBufferValueCommand>(List.GetCommands()[0]);
  EXPECT_EQ(List.GetValueBytes(Set.ValueOffset)[Large.size() - 1], 7);
  // A value the parameter has no room for takes no memory.
  List.Reset();
  Parameter.NumBytes = 0;
  GpuCommandList::SetShaderParameterScalar(List, nullptr, Parameter, Value, 0);
  EXPECT_TRUE(List.GetCommands().IsEmpty());
  EXPECT_EQ(List.GetFrameMemory().GetChunkCount(), 3);
}

// The payload-less pair keeps its order, A before B, when recorded and when
// a recorded list is handed to the direct list (where it runs nothing).
TEST_F(RenderTest, TheEmptyCommandPairRecordsAThenBAndSurvivesSubmission) {
  GpuCommandList Recorded;
  Recorded.BeginEvent(u"Reader");
  Recorded.QueueEmptyCommandPair();
  Recorded.EndEvent();
  const std::vector<std::string> Expected = {"begin event Reader", "empty command A", "empty command B",
                                             "end event"};
  EXPECT_EQ(Describe(Recorded), Expected);
  ASSERT_EQ(Recorded.GetCommands().GetCount(), 4);
  EXPECT_TRUE(std::holds_alternative<GpuEmptyCommandA>(Recorded.GetCommands()[1]));
  EXPECT_TRUE(std::holds_alternative<GpuEmptyCommandB>(Recorded.GetCommands()[2]));

  GpuCommandList& Direct = GetDirectGpuCommandList();
  const int32_t Before = Direct.GetCommands().GetCount();
  Recorded.SubmitTo(Direct);
  const std::vector<std::string> All = Describe(Direct);
  ASSERT_EQ(All.size(), size_t(Before) + 4);
  EXPECT_EQ(std::vector<std::string>(All.begin() + Before, All.end()), Expected);
}

// Textures and their views, copies, clears, mapped creation and discards on
// the device's host memory.
TEST_F(RenderTest, TexturesBuffersAndTheirViewsLiveInHostMemory) {
  GpuDevice& Device = *GpuDeviceInstance;
  ResetGpuDeviceCounters();
  SharedResourceHandle Wide = Device.CreateTexture2D(4, 2, 13, 1, 1, 0, {});
  SharedResourceHandle Tall = Device.CreateTexture2D(2, 3, 13, 1, 1, 0, {});
  SharedResourceHandle TallRead = Device.CreateTextureShaderView(Tall, 13, 0, 1);
  SharedResourceHandle TallWrite = Device.CreateTextureWritableView(Tall, 0);
  EXPECT_EQ(Device.Counters.TexturesCreated, 2);
  EXPECT_EQ(Device.Counters.ViewsCreated, 2);
  EXPECT_EQ(GetGpuResource<GpuShaderView>(TallRead)->Viewed.Get(), Tall.Get());
  EXPECT_EQ(GetGpuResource<GpuWritableView>(TallWrite)->Viewed.Get(), Tall.Get());

  GpuTexture& From = *GetGpuResource<GpuTexture>(Wide);
  GpuTexture& To = *GetGpuResource<GpuTexture>(Tall);
  ASSERT_EQ(From.Memory.GetCount(), 4 * 2 * 4);
  for (uint32_t i = 0; i < 8; ++i) std::memcpy(From.Memory.GetData() + 4 * i, &i, 4);
  GpuCommandList& List = GetDirectGpuCommandList();
  List.CopyTexture(Wide, Tall);  // 2 columns of the first 2 rows
  auto Texel = [&](uint32_t X, uint32_t Y) {
    uint32_t Value;
    std::memcpy(&Value, To.Memory.GetData() + 4 * (Y * To.Width + X), 4);
    return Value;
  };
  EXPECT_EQ(Texel(0, 0), 0u);
  EXPECT_EQ(Texel(1, 0), 1u);
  EXPECT_EQ(Texel(0, 1), 4u);
  EXPECT_EQ(Texel(1, 1), 5u);
  EXPECT_EQ(Texel(0, 2), 0u);  // no third row to copy
  List.ClearWritableView(TallWrite);
  for (uint32_t Y = 0; Y < 3; ++Y) EXPECT_EQ(Texel(1, Y), 0u);

  const uint32_t Initial[4] = {7, 8, 9, 10};
  GpuResourceCreateInfo Info;
  Info.InitialData = Initial;
  SharedResourceHandle Buffer = Device.CreateBuffer(16, 0x208, Info);
  GpuBuffer& Memory = *GetGpuResource<GpuBuffer>(Buffer);
  EXPECT_EQ(std::memcmp(Memory.Memory.GetData(), Initial, 16), 0);
  List.ClearWritableView(Device.CreateWritableView(Buffer, 28));
  for (int32_t i = 0; i < 16; ++i) EXPECT_EQ(Memory.Memory[i], 0);

  void* Mapped = nullptr;
  SharedResourceHandle Staging = Device.CreateBufferMapped(8, 0x2, {}, &Mapped);
  ASSERT_NE(Mapped, nullptr);
  std::memcpy(Mapped, Initial, 8);
  EXPECT_EQ(Device.LockBuffer(Staging, 0, 8, 1), nullptr);  // still mapped
  Device.UnlockBuffer(Staging);
  void* Locked = Device.LockBuffer(Staging, 4, 4, 1);
  ASSERT_NE(Locked, nullptr);
  EXPECT_EQ(*static_cast<uint32_t*>(Locked), 8u);
  Device.UnlockBuffer(Staging);

  // A discarded buffer has no memory left to hand out or to write.
  Device.DiscardBufferMemory(Staging);
  EXPECT_EQ(Device.Counters.Discards, 1);
  EXPECT_EQ(Device.LockBuffer(Staging, 4, 4, 1), nullptr);
  EXPECT_EQ(Device.LockBuffer(Staging, 0, 4, 1), nullptr);
  List.SetBufferValue(Staging, 0, Initial, 8);
  EXPECT_EQ(GetGpuResource<GpuBuffer>(Staging)->Memory.GetCount(), 0);
}

TEST_F(RenderTest, ShaderMapsFindEveryBuiltPermutationOfAManyPermutationType) {
  static GpuProgramType Storage;
  static const GpuProgramType* Type = GpuProgramType::Construct(
      &Storage, 0, nullptr, u"TestManyPermutations", u"", u"MainCS", 5, 300,
      TestSimulationProgram::CreateInstance, TestSimulationProgram::CreateCompiled, nullptr,
      // Platform 7 only, and only the permutations that are multiples of 3.
      [](const ProgramCompileParameters& Asked) {
        return Asked.PlatformCode == 7 && Asked.PermutationIndex % 3 == 0;
      },
      AlwaysTrue, int32_t(sizeof(TestSimulationProgram)), nullptr);
  ShaderMap& Map = GetSharedGpuProgramMap(7);
  for (int32_t Permutation = -1; Permutation <= 300; ++Permutation) {
    ShaderObject* Found = nullptr;
    ShaderMap::FindShader(Map, Found, Type, Permutation);
    if (Permutation >= 0 && Permutation < 300 && Permutation % 3 == 0) {
      ASSERT_NE(Found, nullptr) << Permutation;
      EXPECT_EQ(Found->PermutationIndex, Permutation);
      EXPECT_EQ(Found->Type, Type);
    } else {
      EXPECT_EQ(Found, nullptr) << Permutation;
    }
  }
  EXPECT_EQ(Map.GetProgramCount(), 100);
  ShaderObject* Found = nullptr;
  EXPECT_EQ(ShaderMap::FindShader(Map, Found, &TestSimulationType(), 0), nullptr);
}

TEST_F(RenderTest, DeviceKeepsStateDescriptorsAndChecksLocks) {
  SamplerStateDescriptor Sampler;
  Sampler.Filter = 2;
  Sampler.AddressU = 1;
  Sampler.AddressV = 1;
  Sampler.AddressW = 1;
  Sampler.MaxLevel = 13.0f;
  SharedResourceHandle State = GpuDeviceInstance->CreateSamplerState(Sampler);
  ASSERT_NE(GetGpuResource<GpuSamplerState>(State), nullptr);
  EXPECT_EQ(std::memcmp(&GetGpuResource<GpuSamplerState>(State)->Description, &Sampler,
                        sizeof(Sampler)),
            0);
  SharedResourceHandle Buffer = GpuDeviceInstance->CreateBuffer(64, 0x2, {});
  EXPECT_EQ(GpuDeviceInstance->LockBuffer(Buffer, 60, 8, 1), nullptr);  // past the end
  void* Locked = GpuDeviceInstance->LockBuffer(Buffer, 0, 64, 1);
  EXPECT_NE(Locked, nullptr);
  EXPECT_EQ(GpuDeviceInstance->LockBuffer(Buffer, 0, 4, 1), nullptr);  // already locked
  GpuDeviceInstance->UnlockBuffer(Buffer);
  EXPECT_NE(GpuDeviceInstance->LockBuffer(Buffer, 0, 4, 1), nullptr);
}

// A resource's life, kept outside it so that a command can still ask after
// the resource is gone.
struct ResourceLife {
  std::atomic<int32_t> Destructions{0};
  std::atomic<bool> DestroyedOnRenderThread{false};
  std::atomic<int32_t> UsesWhileAlive{0};
  std::atomic<int32_t> UsesAfterDestruction{0};
};

struct LifeRecordingResource : SharedResource {
  explicit LifeRecordingResource(ResourceLife& Life, SharedResource* Child = nullptr)
      : Life(Life), Child(Child) {}
  ~LifeRecordingResource() override {
    Life.DestroyedOnRenderThread.store(IsRenderThreadCurrent());
    Life.Destructions.fetch_add(1);
  }
  ResourceLife& Life;
  SharedResourceHandle Child;  // released by the destructor, after Life is noted
};

// A render command that uses a resource: notes whether it is still alive.
void UseResource(void* Life) {
  auto& Of = *static_cast<ResourceLife*>(Life);
  (Of.Destructions.load() == 0 ? Of.UsesWhileAlive : Of.UsesAfterDestruction).fetch_add(1);
}

void RunFrameSteps(void*) {
  RenderFrameStart(GetRenderFrameState());
  RenderFrameSecondStart();
  RenderFrameFlag();
  RenderFrameFinish(GetSecondRenderFrameState());
}

void EndFrame(void*) { RenderFrameEnd(); }

// The main thread's end of a frame, as the frame loop does it.
void QueueFrameEnd() {
  CloseDeferredDestructionBatch();
  RunOnRenderSide(EndFrame, nullptr);
}

// Render work that keeps the render thread where it is until the test opens
// the gate.
struct RenderThreadGate {
  std::atomic<bool> Held{false};
  std::atomic<bool> Opened{false};

  static void Hold(void* Gate) {
    auto& Self = *static_cast<RenderThreadGate*>(Gate);
    Self.Held.store(true);
    while (!Self.Opened.load()) std::this_thread::yield();
  }
  void WaitUntilHeld() const {
    while (!Held.load()) std::this_thread::yield();
  }
};

TEST_F(RenderTest, DeferredDestructionWaitsForTheRenderThreadToEndTheFrame) {
  ASSERT_TRUE(StartRenderThread());
  ResourceLife Life;
  auto* Resource = new LifeRecordingResource(Life);
  SharedResourceHandle Handle(Resource);

  RunOnRenderSide(RunFrameSteps, nullptr);
  RunOnRenderSide(UseResource, &Life);
  Handle.Release();  // last handle, mid-frame: queued, not destroyed
  EXPECT_TRUE(Resource->IsQueuedForDestruction());
  FlushRenderCommands();
  EXPECT_EQ(Life.Destructions.load(), 0) << "destroyed before the render side ended the frame";

  const int32_t Ended = GetRenderFramesEnded();
  QueueFrameEnd();
  FlushRenderCommands();
  EXPECT_EQ(GetRenderFramesEnded(), Ended + 1);
  EXPECT_EQ(Life.Destructions.load(), 1);
  EXPECT_TRUE(Life.DestroyedOnRenderThread.load());
  EXPECT_EQ(Life.UsesWhileAlive.load(), 1);
}

// The main thread runs ahead: it queues frame n + 1's commands and drops the
// last handle of a resource they use while the render thread has yet to end
// frame n. Frame n's end must leave the resource to frame n + 1's.
TEST_F(RenderTest, RenderThreadKeepsAResourceReleasedDuringTheNextFrameUntilThatFrameEnds) {
  ASSERT_TRUE(StartRenderThread());
  ResourceLife Life;
  SharedResourceHandle Handle(new LifeRecordingResource(Life));
  const int32_t Ended = GetRenderFramesEnded();

  RunOnRenderSide(RunFrameSteps, nullptr);
  RunOnRenderSide(UseResource, &Life);
  RenderThreadGate Gate;
  RunOnRenderSide(RenderThreadGate::Hold, &Gate);  // the render thread stops before frame n ends
  QueueFrameEnd();
  Gate.WaitUntilHeld();

  RunOnRenderSide(RunFrameSteps, nullptr);  // frame n + 1, queued behind frame n's end
  RunOnRenderSide(UseResource, &Life);
  Handle.Release();
  Gate.Opened.store(true);
  FlushRenderCommands();
  EXPECT_EQ(GetRenderFramesEnded(), Ended + 1);
  EXPECT_EQ(Life.Destructions.load(), 0) << "destroyed at the end of frame n";
  EXPECT_EQ(Life.UsesWhileAlive.load(), 2);
  EXPECT_EQ(Life.UsesAfterDestruction.load(), 0);

  QueueFrameEnd();
  FlushRenderCommands();
  EXPECT_EQ(GetRenderFramesEnded(), Ended + 2);
  EXPECT_EQ(Life.Destructions.load(), 1);
  EXPECT_TRUE(Life.DestroyedOnRenderThread.load());
  QueueFrameEnd();
  FlushRenderCommands();
  EXPECT_EQ(Life.Destructions.load(), 1);
}

// Many frames in flight: each frame's commands use resources whose last
// handles go right after (some a frame later, some holding a child that
// their destructor releases). Every command sees a live resource and every
// resource is destroyed once, on the render thread.
TEST_F(RenderTest, ConcurrencyRenderThreadDestroysEachResourceOnceAfterItsLastCommand) {
  ASSERT_TRUE(StartRenderThread());
  constexpr int32_t Frames = 300;
  constexpr int32_t PerFrame = 6;
  constexpr int32_t Count = Frames * PerFrame;
  auto Lives = std::make_unique<ResourceLife[]>(Count);
  auto ChildLives = std::make_unique<ResourceLife[]>(Count);
  SharedResourceHandle HeldOver;  // one handle of each frame goes in the next frame
  for (int32_t Frame = 0; Frame < Frames; ++Frame) {
    RunOnRenderSide(RunFrameSteps, nullptr);
    for (int32_t k = 0; k < PerFrame; ++k) {
      const int32_t Index = Frame * PerFrame + k;
      SharedResource* Child = k == 0 ? new LifeRecordingResource(ChildLives[Index]) : nullptr;
      SharedResourceHandle Handle(new LifeRecordingResource(Lives[Index], Child));
      RunOnRenderSide(UseResource, &Lives[Index]);
      if (Child) RunOnRenderSide(UseResource, &ChildLives[Index]);
      if (k == 1) HeldOver = Handle;  // drops the previous frame's held-over handle
    }
    QueueFrameEnd();
  }
  HeldOver.Release();
  QueueFrameEnd();  // the last frame's resources
  FlushRenderCommands();
  QueueFrameEnd();  // children their destructors released
  FlushRenderCommands();
  for (int32_t i = 0; i < Count; ++i) {
    ASSERT_EQ(Lives[i].Destructions.load(), 1) << "resource " << i;
    ASSERT_EQ(Lives[i].UsesAfterDestruction.load(), 0) << "resource " << i;
    ASSERT_EQ(Lives[i].UsesWhileAlive.load(), 1) << "resource " << i;
    ASSERT_TRUE(Lives[i].DestroyedOnRenderThread.load()) << "resource " << i;
    if (i % PerFrame == 0) {
      ASSERT_EQ(ChildLives[i].Destructions.load(), 1) << "child " << i;
      ASSERT_EQ(ChildLives[i].UsesAfterDestruction.load(), 0) << "child " << i;
    }
  }
}

TEST_F(RenderTest, SteadyRenderThreadFramesReleasingResourcesAllocateNothing) {
  ASSERT_TRUE(StartRenderThread());
  constexpr int32_t Frames = 40;
  constexpr int32_t PerFrame = 4;
  auto Lives = std::make_unique<ResourceLife[]>(Frames * PerFrame);
  std::vector<SharedResourceHandle> Handles;
  for (int32_t i = 0; i < Frames * PerFrame; ++i) Handles.emplace_back(new LifeRecordingResource(Lives[i]));
  // The frame loop's shape: a fence per frame, the one before completed.
  RenderFence* Previous = nullptr;
  auto Frame = [&](int32_t Index) {
    RunOnRenderSide(RunFrameSteps, nullptr);
    for (int32_t k = 0; k < PerFrame; ++k) {
      RunOnRenderSide(UseResource, &Lives[Index * PerFrame + k]);
      Handles[Index * PerFrame + k].Release();
    }
    RenderFence* Fence = RenderFence::Create();
    RenderFence::Begin(Fence, 0);
    CompleteRenderFence(Previous);
    Previous = Fence;
    QueueFrameEnd();
  };
  for (int32_t i = 0; i < Frames / 2; ++i) Frame(i);
  FlushRenderCommands();
  {
    CountingAllocator Counter(CountingAllocator::Threads::All);
    for (int32_t i = Frames / 2; i < Frames; ++i) Frame(i);
    FlushRenderCommands();
    EXPECT_EQ(Counter.Allocations(), 0);
  }
  CompleteRenderFence(Previous);
  QueueFrameEnd();
  FlushRenderCommands();
  for (int32_t i = 0; i < Frames * PerFrame; ++i) EXPECT_EQ(Lives[i].Destructions.load(), 1);
}

// Single-use parameter blocks come back from the device once nobody holds
// them: a reused block carries only the new contents, size, key and usage,
// a held one is never handed out, and steady frames of blocks allocate
// nothing.
TEST_F(RenderTest, SingleUseParameterBlocksAreReusedOnlyOnceReleased) {
  GpuDevice& Device = *GpuDeviceInstance;
  constexpr int32_t PerFrame = 16;
  std::vector<SharedResourceHandle> Frame;
  Frame.reserve(PerFrame);
  uint8_t Old[64];
  std::memset(Old, 0xAB, sizeof(Old));
  for (int32_t i = 0; i < PerFrame; ++i) Frame.push_back(Device.CreateParameterBlock(Old, 64, 1, false));
  SharedResourceHandle Held = Frame[3];
  Frame.clear();

  struct Case {
    uint32_t Size;
    uint32_t Key;
    bool MultiUse;
  } const Cases[] = {{8, 2, false}, {64, 3, false}, {128, 4, false}, {24, 5, true}};
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Size);
    uint8_t Contents[128];
    for (uint32_t b = 0; b < C.Size; ++b) Contents[b] = uint8_t(b + C.Key);
    for (int32_t i = 0; i < PerFrame; ++i) {
      Frame.push_back(Device.CreateParameterBlock(Contents, C.Size, C.Key, C.MultiUse));
      const GpuBuffer& Block = *GetGpuResource<GpuBuffer>(Frame.back());
      EXPECT_NE(Frame.back().Get(), Held.Get());
      EXPECT_EQ(Block.Size, C.Size);
      EXPECT_EQ(Block.LayoutKey, C.Key);
      EXPECT_EQ(Block.Usage, GpuBufferUsage::UniformBuffer |
                                 (C.MultiUse ? GpuBufferUsage::Static : GpuBufferUsage::Volatile));
      ASSERT_EQ(Block.Memory.GetCount(), int32_t(C.Size));
      EXPECT_EQ(std::memcmp(Block.Memory.GetData(), Contents, C.Size), 0);
    }
    // Blocks of one frame are distinct while the frame holds them.
    for (int32_t i = 0; i < PerFrame; ++i) {
      for (int32_t j = i + 1; j < PerFrame; ++j) EXPECT_NE(Frame[i].Get(), Frame[j].Get());
    }
    Frame.clear();
  }
  EXPECT_EQ(std::memcmp(GetGpuResource<GpuBuffer>(Held)->Memory.GetData(), Old, 64), 0);
  Held.Release();

  const uint8_t Value[16] = {};
  CountingAllocator Counter;
  for (int32_t Round = 0; Round < 4; ++Round) {
    for (int32_t i = 0; i < PerFrame; ++i) Frame.push_back(Device.CreateParameterBlock(Value, 16, 9, false));
    Frame.clear();
  }
  EXPECT_EQ(Counter.Allocations(), 0);
}

// Without a render thread, render work runs as it is asked for: the frame's
// end destroys everything released before it, whether or not the batch was
// closed first.
TEST_F(RenderTest, InlineFrameEndDestroysWhatWasReleasedBeforeIt) {
  for (const bool CloseFirst : {false, true}) {
    ResourceLife Life;
    SharedResourceHandle Handle(new LifeRecordingResource(Life));
    RunFrameSteps(nullptr);
    UseResource(&Life);
    Handle.Release();
    if (CloseFirst) CloseDeferredDestructionBatch();
    EXPECT_EQ(Life.Destructions.load(), 0) << "close first: " << CloseFirst;
    const int32_t Destroyed = GetDeferredResourcesDestroyed();
    RenderFrameEnd();
    EXPECT_EQ(Life.Destructions.load(), 1) << "close first: " << CloseFirst;
    EXPECT_EQ(GetDeferredResourcesDestroyed(), Destroyed + 1);
    EXPECT_FALSE(Life.DestroyedOnRenderThread.load());
    RenderFrameEnd();
    EXPECT_EQ(Life.Destructions.load(), 1);
    EXPECT_EQ(Life.UsesWhileAlive.load(), 1);
  }
}

TEST_F(RenderTest, FrameStepsRunOnTheRenderThreadInOrder) {
  ASSERT_TRUE(StartRenderThread());
  EXPECT_FALSE(CanDoRenderWorkNow());
  RunOnRenderSide(RunFrameSteps, nullptr);
  std::atomic<bool> RanOnRenderThread{false};
  RunOnRenderSide([](void* Flag) { static_cast<std::atomic<bool>*>(Flag)->store(IsRenderThreadCurrent()); },
                  &RanOnRenderThread);
  RunOnRenderSide(EndFrame, nullptr);
  FlushRenderCommands();
  StopRenderThread();
  EXPECT_TRUE(RanOnRenderThread.load());
  EXPECT_TRUE(CanDoRenderWorkNow());  // stopped: the main thread does render work again
  std::vector<std::string> Steps = Describe(GetDirectGpuCommandList());
  ASSERT_EQ(Steps.size(), 5u);
  const int32_t Frame = GetRenderFramesEnded() - 1;
  EXPECT_EQ(Steps[0], "frame start " + std::to_string(Frame));
  EXPECT_EQ(Steps[1], "frame second start " + std::to_string(Frame));
  EXPECT_EQ(Steps[2], "frame flag " + std::to_string(Frame));
  EXPECT_EQ(Steps[3], "frame finish " + std::to_string(Frame));
  EXPECT_EQ(Steps[4], "frame end " + std::to_string(Frame));
}

TEST_F(RenderTest, FencesCompleteAtTheEndOfTheirFrameAndComeFromThePool) {
  // Inline render work (no render thread), as the frame loop runs in tests.
  RenderFence* Warm = RenderFence::Create();
  RenderFence::Free(Warm);
  const int32_t PoolSize = GetRenderFencePoolSize();
  RenderFence* Previous = nullptr;
  for (int32_t Frame = 0; Frame < 10; ++Frame) {
    RunFrameSteps(nullptr);
    RenderFence* Fence = RenderFence::Create();
    RenderFence::Begin(Fence, 0);
    EXPECT_FALSE(RenderFence::IsComplete(Fence));
    if (Previous) {
      EXPECT_TRUE(RenderFence::IsComplete(Previous));  // its frame ended
      CompleteRenderFence(Previous);
    }
    RenderFrameEnd();
    EXPECT_TRUE(RenderFence::IsComplete(Fence));
    Previous = Fence;
  }
  CompleteRenderFence(Previous);
  EXPECT_LE(GetRenderFencePoolSize(), PoolSize + 1);  // two fences in flight at most
}

// A wait that could never end is refused at once: on a fence that was never
// begun, or on the thread that would have to end the fence's frame itself
// (the main thread, whose own frame loop ends frames without a render
// thread; the render thread while one runs).
TEST_F(RenderTest, FenceWaitRefusalsWithAndWithoutARenderThread) {
  RenderFence* Idle = RenderFence::Create();
  EXPECT_FALSE(RenderFence::Wait(Idle));

  RenderFence* Inline = RenderFence::Create();
  RenderFence::Begin(Inline, 0);
  EXPECT_FALSE(RenderFence::Wait(Inline));
  EXPECT_FALSE(RenderFence::IsComplete(Inline));
  RenderFrameEnd();
  EXPECT_TRUE(RenderFence::Wait(Inline));

  ASSERT_TRUE(StartRenderThread());
  EXPECT_FALSE(RenderFence::Wait(Idle));
  struct Probe {
    RenderFence* Fence = RenderFence::Create();
    std::atomic<int> Result{-1};
  } OnRenderThread;
  RenderFence::Begin(OnRenderThread.Fence, 0);
  RunOnRenderSide(
      [](void* Argument) {
        auto& P = *static_cast<Probe*>(Argument);
        P.Result.store(RenderFence::Wait(P.Fence) ? 1 : 0);
      },
      &OnRenderThread);
  FlushRenderCommands();
  EXPECT_EQ(OnRenderThread.Result.load(), 0);
  EXPECT_FALSE(RenderFence::IsComplete(OnRenderThread.Fence));
  // The main thread is not the one that ends the frame: it waits for it.
  RunOnRenderSide(EndFrame, nullptr);
  EXPECT_TRUE(RenderFence::Wait(OnRenderThread.Fence));
  for (RenderFence* Fence : {Idle, Inline, OnRenderThread.Fence}) RenderFence::Free(Fence);
}

// Without a render thread the main thread ends frames; any other thread
// that waits on a fence waits for that frame end instead of being refused.
TEST_F(RenderTest, FenceWaitOffTheMainAndRenderThreadWaitsForTheFrameEnd) {
  const uint32_t SavedId = MainThreadId.load();
  const bool SavedIsSet = MainThreadIdIsSet.load();
  MainThreadId.store(GetCurrentThreadId());
  MainThreadIdIsSet.store(true);
  RenderFence* Fence = RenderFence::Create();
  RenderFence::Begin(Fence, 0);
  std::atomic<bool> Started{false};
  std::atomic<bool> Returned{false};
  bool Result = false;
  std::thread Waiter([&] {
    Started.store(true);
    Result = RenderFence::Wait(Fence);
    Returned.store(true);
  });
  while (!Started.load()) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(Returned.load()) << "the wait ended before the fence's frame did";
  RenderFrameEnd();
  Waiter.join();
  EXPECT_TRUE(Result);
  RenderFence::Free(Fence);
  MainThreadIdIsSet.store(SavedIsSet);
  MainThreadId.store(SavedId);
}

TEST_F(RenderTest, SteadyFramesReuseTheDirectListStorage) {
  ShaderObject Program;
  ShaderParameter Parameter{0, 0, 16};
  const float Value[4] = {1, 2, 3, 4};
  auto Frame = [&] {
    RunFrameSteps(nullptr);
    GpuCommandList& List = GetDirectGpuCommandList();
    for (int i = 0; i < 50; ++i) {
      GpuCommandList::SetShaderParameterVector4(List, &Program, Parameter, Value, 0);
      DispatchComputeProgram(List, &Program, 4, 1, 1);
    }
    RenderFrameEnd();
  };
  Frame();
  const int32_t Capacity = GetDirectGpuCommandList().GetCommands().GetCapacity();
  const int32_t Fences = GetRenderFencePoolSize();
  const GpuCommand* Storage = GetDirectGpuCommandList().GetCommands().GetData();
  for (int i = 0; i < 5; ++i) Frame();
  EXPECT_EQ(GetDirectGpuCommandList().GetCommands().GetCapacity(), Capacity);
  EXPECT_EQ(GetDirectGpuCommandList().GetCommands().GetData(), Storage);
  EXPECT_EQ(GetRenderFencePoolSize(), Fences);
}

// A render-side resource as a module declares one: its GPU half is a
// buffer made through the device.
struct TestGpuResource : GpuResource {
  ~TestGpuResource() override { ReleaseResource(); }
  void InitGpuSide() override {
    Order = NextOrder++;
    ++Inits;
    OnRenderThread = IsRenderThreadCurrent();
    Buffer = GpuDeviceInstance->CreateBuffer(16, 0x1, {});
  }
  void ReleaseGpuSide() override {
    ++Releases;
    Buffer.Release();
  }
  static inline int32_t NextOrder = 0;
  int32_t Order = -1;
  int32_t Inits = 0;
  int32_t Releases = 0;
  bool OnRenderThread = false;
  SharedResourceHandle Buffer;
};

TEST_F(RenderTest, ResourcesAskingBeforeTheDeviceExistsAreInitialisedWithItInOrder) {
  GpuDeviceReadyFlags[0] = 0;  // as during the start-up declarations
  TestGpuResource First, Second, Dropped;
  EnqueueGpuResourceInit(&First);
  EnqueueGpuResourceInit(&First);  // asks twice, waits once
  {
    TestGpuResource Gone;  // destroyed while it waits
    EnqueueGpuResourceInit(&Gone);
  }
  EnqueueGpuResourceInit(&Dropped);
  EnqueueGpuResourceInit(&Second);
  EnqueueGpuResourceRelease(&Dropped);  // stops waiting: it never gets a GPU half
  EXPECT_EQ(GetWaitingGpuResourceCount(), 2);
  EXPECT_EQ(First.Inits, 0);

  InitializeGpuDevice();
  EXPECT_EQ(GetWaitingGpuResourceCount(), 0);
  EXPECT_EQ(First.Inits, 1);
  EXPECT_EQ(Second.Inits, 1);
  EXPECT_EQ(Dropped.Inits, 0);
  EXPECT_LT(First.Order, Second.Order);
  EXPECT_TRUE(First.IsInitialized());
  EXPECT_NE(GetGpuResource<GpuBuffer>(First.Buffer), nullptr);

  EnqueueGpuResourceInit(&First);  // made already: nothing
  EXPECT_EQ(First.Inits, 1);
  EnqueueGpuResourceRelease(&First);
  EnqueueGpuResourceRelease(&First);
  EXPECT_EQ(First.Releases, 1);
  EXPECT_FALSE(First.IsInitialized());
  EXPECT_FALSE(First.Buffer);
  InitializeGpuDevice();  // a second call finds nothing waiting
  EXPECT_EQ(Second.Inits, 1);
}

TEST_F(RenderTest, ResourceInitAskedOffTheRenderThreadRunsThereInOrder) {
  ASSERT_TRUE(StartRenderThread());
  TestGpuResource Resource;
  RenderThreadGate Gate;
  RunOnRenderSide(RenderThreadGate::Hold, &Gate);
  Gate.WaitUntilHeld();
  EnqueueGpuResourceInit(&Resource);
  EXPECT_EQ(Resource.Inits, 0);  // queued behind the held work
  Gate.Opened.store(true);
  FlushRenderCommands();
  EXPECT_EQ(Resource.Inits, 1);
  EXPECT_TRUE(Resource.OnRenderThread);
  EnqueueGpuResourceRelease(&Resource);
  FlushRenderCommands();
  EXPECT_EQ(Resource.Releases, 1);
}

TEST_F(RenderTest, ADuplicateProgramTypeNameIsAFatalError) {
  FatalErrorRecorder Recorder;
  static GpuProgramType Second;
  GpuProgramType::Construct(&Second, 0, nullptr, u"TestSimulationProgram", u"", u"", 5, 1, nullptr,
                            TestSimulationProgram::CreateCompiled, nullptr, TestCompileFilter,
                            nullptr, 280, nullptr);
  ASSERT_EQ(Recorder.Reports().size(), 1u);
  EXPECT_EQ(FindGpuProgramType(u"TestSimulationProgram"), &TestSimulationType());
}

// A multi-buffer resource gives its buffers back with its GPU half and
// keeps the bytes they are filled from; destroyed without a GPU half it
// still releases the handles it holds.
TEST(MultiBufferGpuResource, GpuHalfReleaseAndDestructionGiveTheBuffersBack) {
  struct Counted final : SharedResource {
    Counted() { DestroyImmediately = 1; }
  };
  auto* Buffer = new Counted;
  SharedResourceHandle Keep(Buffer);
  {
    MultiBufferGpuResource Resource;
    Resource.InitResource();
    for (SharedResourceHandle& Each : Resource.Buffers) Each = Keep;
    Resource.Contents[2].SetCountDefaulted(16, false);
    ASSERT_EQ(Buffer->GetReferenceCount(), 4);
    Resource.ReleaseResource();
    EXPECT_EQ(Buffer->GetReferenceCount(), 1);
    EXPECT_EQ(Resource.Contents[2].GetCount(), 16);
    for (SharedResourceHandle& Each : Resource.Buffers) Each = Keep;
  }
  EXPECT_EQ(Buffer->GetReferenceCount(), 1);
}

}  // namespace
