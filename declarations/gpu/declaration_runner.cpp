#include "declarations/gpu/declaration_runner.h"

#include "declarations/gpu/declared_globals.h"
#include "host/render_device.h"
#include "host/render_programs.h"

#include <cstring>
#include <new>

#include "host/exit_list.h"
#include "host/modules.h"
#include "host/platform_features.h"
#include "host/render_handoff.h"
#include "host/setting_holder.h"
#include "host/settings.h"

static_assert(sizeof(GpuProgramType) <= ProgramTypeStorageSize && alignof(GpuProgramType) <= 16);
static_assert(sizeof(GpuParameterStructType) <= StructTypeStorageSize);
static_assert(sizeof(GpuProgramPipeline) <= PipelineStorageSize);
static_assert(sizeof(DeclaredStateObject) <= StateObjectStorageSize);
static_assert(sizeof(DeclaredResourceGlobal) <= ResourceGlobalStorageSize);
static_assert(sizeof(SettingHolder<int32_t>) <= SettingHolderSize);
static_assert(sizeof(SettingHolder<float>) <= SettingHolderSize);
static_assert(sizeof(SettingHolder<String>) <= SettingHolderSize);
static_assert(sizeof(SettingRegistration) <= SettingHolderSize);

namespace {

int32_t DeclarationsRun = 0;

const char16_t* TextOrEmpty(const char16_t* Text) { return Text ? Text : SharedEmptyText; }

// --- Exit steps: one per kind, each destroying the one global it is given. ---

void DestroyProgramType(void* Global) { static_cast<GpuProgramType*>(Global)->~GpuProgramType(); }
void DestroyStructType(void* Global) {
  static_cast<GpuParameterStructType*>(Global)->~GpuParameterStructType();
}
void DestroyStateObject(void* Global) {
  auto* Object = static_cast<DeclaredStateObject*>(Global);
  Object->ReleaseResource();
  Object->~DeclaredStateObject();
}
void DestroyResourceGlobal(void* Global) {
  auto* Object = static_cast<DeclaredResourceGlobal*>(Global);
  Object->ReleaseResource();
  Object->~DeclaredResourceGlobal();
}
template <typename Holder>
void DestroyHolder(void* Global) {
  static_cast<Holder*>(Global)->~Holder();
}
void DestroyPipeline(void* Global) { static_cast<GpuProgramPipeline*>(Global)->~GpuProgramPipeline(); }
void DestroyConstructedGlobal(void* Global) {
  static_cast<StartupConstructedGlobal*>(Global)->Generation = 0;
}

// --- The steps of each kind ---------------------------------------------------

void DeclareProgramType(const ProgramTypeRecord& Record) {
  // 1. Layout from its getter (constant data here), the struct type from its own.
  const GpuParameterStructType* Extra = Record.ExtraLayout ? GetExtraLayout(*Record.ExtraLayout)
                                        : Record.InPlaceLayout ? Record.InPlaceLayout()
                                                               : nullptr;
  // 2. The 15 values.
  GpuProgramType* Type = GpuProgramType::Construct(
      static_cast<GpuProgramType*>(Record.Storage), Record.Kind, Record.Layout, Record.Name,
      Record.SecondText, Record.ThirdText, Record.Stage, Record.PermutationCount, Record.CreateInstance,
      Record.CreateCompiled, Record.EnvironmentHook, Record.CompileFilter, Record.FifthCallback,
      Record.InstanceSize, Extra);
  // 3. The class table all declared program types share.
  Type->ClassTable = &DeclaredGpuProgramClassTable;
  // 4. Exit.
  RegisterExitStep(&DestroyProgramType, Record.Storage);
}

void DeclareStructType(const StructTypeRecord& Record) {
  DynArray<GpuParameterStructMember> Members;
  // Entered at the last member; each appender adds its record and hands on
  // to the member declared before it.
  for (const MemberAppenderLink* Link = Record.LastMember; Link; Link = Link->Previous) {
    const int32_t Index = Members.GetCount();
    Members.AddZeroed();
    GpuParameterStructMember& Member = Members[Index];
    Member.MemberName = MemberNames[Link->NameIndex];
    Member.KindText = TextOrEmpty(Link->KindText);
    Member.MemberOffset = Link->MemberOffset;
    Member.TypeCode = Link->TypeCode;
    Member.MemberFlag = Link->MemberFlag;
    Member.Multiplicity = 1;
    Member.ComponentCount = Link->ComponentCount;
  }
  // Back into declaration order, whole records.
  const int32_t Count = Members.GetCount();
  for (int32_t i = 0; i < Count / 2; ++i) {
    GpuParameterStructMember Swap = Members[i];
    Members[i] = Members[Count - 1 - i];
    Members[Count - 1 - i] = Swap;
  }
  GpuParameterStructType::Construct(static_cast<GpuParameterStructType*>(Record.Storage),
                                    Record.DeclarationFlag, Record.Name, Record.Name, Record.ThirdText,
                                    nullptr, Record.Size, &Members);
  Members.Reset();
  RegisterExitStep(&DestroyStructType, Record.Storage);
}

void DeclareStateObject(const StateObjectRecord& Record) {
  auto* Object = ::new (Record.Storage) DeclaredStateObject(&Record);
  if (IsGpuDeviceReady()) {
    SharedResourceHandle Temporary = CreateDeclaredState(Record);
    Object->Handle.MoveAssign(Temporary);
    Temporary.Release();  // empty by now: releases nothing
  } else {
    EnqueueGpuResourceInit(Object);
  }
  RegisterExitStep(&DestroyStateObject, Record.Storage);
}

void DeclareResourceGlobal(const ResourceGlobalRecord& Record) {
  auto* Object = ::new (Record.Storage) DeclaredResourceGlobal;
  if (Record.Form == ResourceGlobalForm::CopiedValue && Record.CopiedValue) {
    Object->Values[1] = *Record.CopiedValue;
  }
  if (Record.Form == ResourceGlobalForm::Constructed) Object->ConstructorId = Record.ConstructorId;
  if (IsRenderThreadCurrent() && IsGpuDeviceReady()) {
    Object->InitResource();
  } else {
    EnqueueGpuResourceInit(Object);
  }
  RegisterExitStep(&DestroyResourceGlobal, Record.Storage);
}

void DeclareSetting(const SettingRecord& Record) {
  SettingsRegistry& Registry = GetSettingsRegistry();
  const char16_t* Help = TextOrEmpty(Record.Help);
  switch (Record.Kind) {
    case SettingDeclarationKind::Int: {
      const int32_t Default = Record.IntDefaultFrom ? *Record.IntDefaultFrom : Record.IntDefault;
      ::new (Record.Holder) SettingHolder<int32_t>(Registry.RegisterInt(Record.Name, Default, Help, Record.Flags));
      RegisterExitStep(&DestroyHolder<SettingHolder<int32_t>>, Record.Holder);
      return;
    }
    case SettingDeclarationKind::Float:
      ::new (Record.Holder)
          SettingHolder<float>(Registry.RegisterFloat(Record.Name, Record.FloatDefault, Help, Record.Flags));
      RegisterExitStep(&DestroyHolder<SettingHolder<float>>, Record.Holder);
      return;
    case SettingDeclarationKind::String: {
      const String Default;  // empty: no storage
      ::new (Record.Holder)
          SettingHolder<String>(Registry.RegisterString(Record.Name, Default, Help, Record.Flags));
      RegisterExitStep(&DestroyHolder<SettingHolder<String>>, Record.Holder);
      return;
    }
    case SettingDeclarationKind::BindInt:
      ::new (Record.Holder)
          SettingRegistration(Registry.BindInt(Record.Name, Record.IntVariable, Help, Record.Flags));
      break;
    case SettingDeclarationKind::BindFloat:
      ::new (Record.Holder)
          SettingRegistration(Registry.BindFloat(Record.Name, Record.FloatVariable, Help, Record.Flags));
      break;
    case SettingDeclarationKind::CommandA: {
      const CommandNoArguments Callable = CommandNoArguments::CreateFunction(Record.Command);
      ::new (Record.Holder) SettingRegistration(Registry.RegisterCommandA(Record.Name, Help, Callable, 0));
      break;
    }
  }
  RegisterExitStep(&DestroyHolder<SettingRegistration>, Record.Holder);
}

void DeclarePhaseCallback(const PhaseCallbackDeclaration& Record) {
  RegisterPhaseCallback(Record.Token, 5, PhaseCallable(Record.Callback));
}

void DeclarePipeline(const PipelineRecord& Record) {
  GpuProgramPipeline::Construct(static_cast<GpuProgramPipeline*>(Record.Storage), Record.Name,
                                static_cast<const GpuProgramType*>(Record.First), 0, 0, 0,
                                static_cast<const GpuProgramType*>(Record.Last), 1);
  RegisterExitStep(&DestroyPipeline, Record.Storage);
}

uint32_t ConstructedGeneration = 0;

void DeclareConstructedGlobal(const ConstructedGlobalRecord& Record) {
  auto* Global = static_cast<StartupConstructedGlobal*>(Record.Storage);
  Global->ConstructorId = Record.ConstructorId;
  Global->Number = Record.Number;
  Global->Generation = ++ConstructedGeneration;
  RegisterExitStep(&DestroyConstructedGlobal, Record.Storage);
}

}  // namespace

const char* GetDeclarationKindName(DeclarationKind Kind) {
  static const char* const Names[DeclarationKindCount] = {
      "program", "struct", "state", "resource", "setting", "phase", "pipeline", "constructed"};
  return Names[int(Kind)];
}

const GpuParameterStructType* GetExtraLayout(ExtraLayoutSlot& Slot) {
  if (!Slot.Built) {
    Slot.Built = true;
    const DynArray<GpuParameterStructMember> NoMembers;
    GpuParameterStructType::Construct(static_cast<GpuParameterStructType*>(Slot.Storage), 1, Slot.Name,
                                      Slot.Name, nullptr, nullptr, Slot.Size, &NoMembers);
    RegisterExitStep(
        [](void* Global) {
          auto* Built = static_cast<ExtraLayoutSlot*>(Global);
          static_cast<GpuParameterStructType*>(Built->Storage)->~GpuParameterStructType();
          Built->Built = false;
        },
        &Slot);
  }
  return static_cast<const GpuParameterStructType*>(Slot.Storage);
}

const GpuParameterStructType* DeclareInPlaceStructType(void* Storage, const char16_t* Name) {
  // No members: the chain starts at its end, the array stays empty and
  // nothing is exchanged or released.
  const DynArray<GpuParameterStructMember> NoMembers;
  GpuParameterStructType* Type = GpuParameterStructType::Construct(
      static_cast<GpuParameterStructType*>(Storage), 0, Name, Name, nullptr, nullptr, 16, &NoMembers);
  RegisterExitStep(&DestroyStructType, Storage);
  return Type;
}

void DeclaredStateObject::InitGpuSide() {
  if (!GpuDeviceInstance) return;
  SharedResourceHandle Temporary = CreateDeclaredState(*Record);
  Handle.MoveAssign(Temporary);
}

SharedResourceHandle CreateDeclaredState(const StateObjectRecord& Record) {
  GpuDevice& Device = *GpuDeviceInstance;
  switch (Record.Kind) {
    case StateObjectKind::Sampler: {
      SamplerStateDescriptor Descriptor;
      std::memcpy(&Descriptor, Record.Bytes, sizeof(Descriptor));
      return Device.CreateSamplerState(Descriptor);
    }
    case StateObjectKind::Rasterizer: {
      RasterizerStateDescriptor Descriptor;
      std::memcpy(&Descriptor, Record.Bytes, sizeof(Descriptor));
      return Device.CreateRasterizerState(Descriptor);
    }
    case StateObjectKind::DepthStencil: {
      DepthStencilStateDescriptor Descriptor;
      std::memcpy(&Descriptor, Record.Bytes, sizeof(Descriptor));
      return Device.CreateDepthStencilState(Descriptor);
    }
    case StateObjectKind::Blend:
      return Record.Creator ? Record.Creator() : SharedResourceHandle();
  }
  return SharedResourceHandle();
}

SharedResourceHandle CreateDeclaredBlendState(BlendStateCreator Self, uint32_t Ordinal) {
  BlendStateDescriptor Descriptor;
  // One colour target per state: blend operation, factors and write mask
  // vary with the ordinal, so no two blend states are alike.
  Descriptor.Bytes[0] = uint8_t(Ordinal & 0xff);
  Descriptor.Bytes[1] = uint8_t(Ordinal >> 8);
  Descriptor.Bytes[2] = 0x0f;
  GpuDeviceInstance->NoteBlendCreatorCall(Self);
  return GpuDeviceInstance->CreateBlendState(Descriptor);
}

void DeclaredResourceGlobal::InitGpuSide() {
  if (!GpuDeviceInstance) return;
  GpuResourceCreateInfo Info;
  Buffer = GpuDeviceInstance->CreateBuffer(16, GpuBufferUsage::Static, Info);
}

ShaderObject* CreateZeroedProgramInstance(int32_t Size) {
  return CreateDefaultProgramInstance(Size, Size - int32_t(sizeof(ShaderObject)));
}

ShaderObject* CreateBoundProgramInstance(const CompiledProgramInitializer& Initializer, int32_t Size,
                                         const CompiledMemberBinding* Members, int32_t MemberCount) {
  ShaderObject* Object = CreateZeroedProgramInstance(Size);
  if (!Object) return nullptr;
  ShaderObject::ConstructBase(Object, Initializer);
  if (!Initializer.Parameters) return Object;
  const ShaderParameterMap& Map = *Initializer.Parameters;
  unsigned char* Bytes = reinterpret_cast<unsigned char*>(Object);
  for (int32_t i = 0; i < MemberCount; ++i) {
    const CompiledMemberBinding& Member = Members[i];
    void* At = Bytes + Member.Offset;
    switch (Member.Width) {
      case 6: ShaderParameter::Bind(*static_cast<ShaderParameter*>(At), Map, Member.Name, 0); break;
      case 4: ShaderResourceParameter::Bind(*static_cast<ShaderResourceParameter*>(At), Map, Member.Name, 0); break;
      case 2: ShaderBufferParameter::Bind(*static_cast<ShaderBufferParameter*>(At), Map, Member.Name, 0); break;
      case 8: {
        auto* Pair = static_cast<ShaderReadWriteParameter*>(At);
        ShaderResourceParameter::Bind(Pair->Read, Map, Member.Name, 0);
        String Second(ResourcePairPrefix);
        Second.Append(Member.Name);
        ShaderResourceParameter::Bind(Pair->Write, Map, Second.GetText(), 0);
        break;
      }
      default: break;
    }
  }
  return Object;
}

void ApplyDefinitionRule(const DefinitionRule& Rule, const ProgramPermutation& Permutation,
                         CompilationEnvironment& Environment) {
  int32_t Value = Rule.Value;
  if (Rule.ValueKind == 1) Value = Permutation.PlatformCode < 16 ? 64 : 32;
  if (Rule.ValueKind == 2) Value = Rule.Value > 0 ? Permutation.PermutationIndex % Rule.Value : 0;
  Environment.SetDefineInt(Rule.Name, Value);
}

bool AcceptPlatform(uint64_t Mask, bool RequireSupport, const ProgramPermutation& Permutation) {
  const uint32_t Code = uint32_t(Permutation.PlatformCode);
  if (Code >= 64 || ((Mask >> Code) & 1) == 0) return false;
  return !RequireSupport || IsPlatformFeatureSupported(Code);
}

void RunDeclarationStep(const DeclarationUnit& Unit, const DeclarationStep& Step) {
  switch (Step.Kind) {
    case DeclarationKind::ProgramType: DeclareProgramType(Unit.Programs[Step.Row]); break;
    case DeclarationKind::StructType: DeclareStructType(Unit.Structs[Step.Row]); break;
    case DeclarationKind::StateObject: DeclareStateObject(Unit.States[Step.Row]); break;
    case DeclarationKind::ResourceGlobal: DeclareResourceGlobal(Unit.Resources[Step.Row]); break;
    case DeclarationKind::Setting: DeclareSetting(Unit.Settings[Step.Row]); break;
    case DeclarationKind::PhaseCallback: DeclarePhaseCallback(Unit.PhaseCallbacks[Step.Row]); break;
    case DeclarationKind::Pipeline: DeclarePipeline(Unit.Pipelines[Step.Row]); break;
    case DeclarationKind::ConstructedGlobal: DeclareConstructedGlobal(Unit.Constructed[Step.Row]); break;
  }
  ++DeclarationsRun;
}

void RunDeclarationUnit(const DeclarationUnit& Unit) {
  for (int32_t i = 0; i < Unit.StepCount; ++i) RunDeclarationStep(Unit, Unit.Steps[i]);
}

void RunAllDeclarationUnits() {
  const DeclarationUnitList List = GetDeclarationUnits();
  for (int32_t i = 0; i < List.Count; ++i) RunDeclarationUnit(*List.Units[i]);
  // Runs first at process exit: from then on no settings change callback
  // runs. (A test's journal takes the globals down without ending the run.)
  if (!IsExitJournalOpen()) RegisterExitStep([](void*) { GetSettingsRegistry().BeginExit(); }, nullptr);
}

int32_t GetDeclarationsRun() { return DeclarationsRun; }
