/*
 * Turns constant declaration records into live globals at start-up. RunAllDeclarationUnits walks
 * the units, RunDeclarationUnit walks a unit's steps, and RunDeclarationStep uses a step's kind to
 * choose a record table and its row to choose the record, then hands that record to the procedure
 * for the kind. Such a procedure typically builds the global in raw storage the record points to,
 * then registers an exit step that gets the same address back as an untyped pointer. GPU objects
 * are created at once when the device is ready; otherwise they are queued, and their InitGpuSide
 * does the creation later. The functions towards the end are shared bodies that callbacks use to
 * create program instances, set defines and filter platforms.
 */
#include "declarations/gpu/declaration_runner.h"

#include "declarations/gpu/declared_globals.h"
#include "declarations/common/setting_declarations.h"
#include "declarations/common/derived_colors.h"
#include "declarations/common/fill_once_tables.h"
#include "declarations/common/module_resources.h"
#include "declarations/common/startup_globals.h"
#include "declarations/common/text_declarations.h"
#include "effects/render/particle_shader_structs.h"
#include "host/render/material.h"
#include "host/render/render_device.h"
#include "host/render/render_programs.h"

#include <cmath>
#include <cstring>
#include <new>

#include "host/startup/exit_list.h"
#include "core/memory.h"
#include "host/text/names.h"
#include "host/text/text_commands.h"
#include "host/startup/modules.h"
#include "host/render/platform_features.h"
#include "host/tasks/render_handoff.h"
#include "host/startup/setting_holder.h"
#include "host/startup/settings.h"
#include "host/startup/constant_callbacks.h"

// Globals are built inside raw storage whose size is a separate constant. A type that outgrows its
// constant has to stop the build here, or construction would write over whatever lies behind the
// storage.
static_assert(sizeof(GpuProgramType) <= ProgramTypeStorageSize && alignof(GpuProgramType) <= 16);
static_assert(sizeof(GpuParameterStructType) <= StructTypeStorageSize);
static_assert(sizeof(GpuProgramPipeline) <= PipelineStorageSize);
static_assert(sizeof(DeclaredStateObject) <= StateObjectStorageSize);
static_assert(sizeof(DeclaredResourceGlobal) <= ResourceGlobalStorageSize);
static_assert(sizeof(DeclaredLockedResource) <= LockedResourceStorageSize);
static_assert(sizeof(KeyedTextGlobal) <= KeyedTextStorageSize);
static_assert(sizeof(IntArrayPairGlobal) <= IntArrayPairStorageSize);
static_assert(sizeof(CriticalSection) <= LockStorageSize);
static_assert(sizeof(TextCommandHandler) <= TextCommandStorageSize);
static_assert(sizeof(InternedName) <= NameConstantStorageSize);
static_assert(sizeof(LiteralNameKey) <= LiteralKeyStorageSize);
// One holder size serves four types, because a setting's Kind decides only at run time which of
// them is built in Record.Holder.
static_assert(sizeof(SettingHolder<int32_t>) <= SettingHolderSize);
static_assert(sizeof(SettingHolder<float>) <= SettingHolderSize);
static_assert(sizeof(SettingHolder<String>) <= SettingHolderSize);
static_assert(sizeof(SettingRegistration) <= SettingHolderSize);

namespace {

int32_t DeclarationsRun = 0;
// Read through ModuleTarget at each registration, so a change affects only the registrations that
// follow it.
ModuleRegistry* DeclarationModuleTarget = nullptr;

ModuleRegistry& ModuleTarget() { return DeclarationModuleTarget ? *DeclarationModuleTarget : GetModuleRegistry(); }

// A registration's key: the literal's address tagged, the hash of exactly
// Length units of it, the flag 1.
LiteralNameKey ModuleNameKey(const char16_t* Name, int32_t Length) {
  // The key stores the address and copies no text, so Name must stay valid for as long as the key
  // is in use. The hash is taken from the plain address, before the tag bit is added.
  LiteralNameKey Key;
  Key.Text = reinterpret_cast<uint64_t>(Name) | LiteralNameKey::LiteralBit;
  Key.Hash = HashNameLiteral(Name, Length);
  Key.Flag = 1;
  return Key;
}

// Form picks the route into the registry. All routes use the same key and the same target, and
// none of them registers an exit step.
void DeclareModuleRegistration(const ModuleDeclaration& Record) {
  const LiteralNameKey Key = ModuleNameKey(Record.Name, Record.Length);
  ModuleRegistry& Registry = ModuleTarget();
  switch (Record.Form) {
    case 2:
      ModuleRegistrant::Construct(Record.Registrant, &Key, Record.Factory, &Registry);
      return;
    case 3: {
      const LiteralNameKey Copy = Key;
      ModuleCreator Holder;
      ModuleCreator::CreateForMethod(Holder, static_cast<void*>(Record.Registrant), Record.Factory);
      Registry.AddRegistration(Copy, Holder);
      // Has to follow AddRegistration, which is still given Holder.
      Holder.DestroyB();
      return;
    }
    // Any Form other than 2 and 3 lands here; this is the only route that uses Record.Class.
    default:
      RegisterModuleInto(Registry, Key, Record.Registrant, Record.Factory, Record.Class);
  }
}

// Lets records leave a text null while the code that receives it still gets a valid pointer.
const char16_t* TextOrEmpty(const char16_t* Text) { return Text ? Text : SharedEmptyText; }

// --- Exit steps: one per kind, each destroying the one global it is given. ---

void DestroyProgramType(void* Global) { static_cast<GpuProgramType*>(Global)->~GpuProgramType(); }
void DestroyStructType(void* Global) {
  static_cast<GpuParameterStructType*>(Global)->~GpuParameterStructType();
}
// The resource is released while the object is still whole. Once a base class destructor is
// running, virtual calls no longer reach the overrides of the derived class.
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
// The untyped pointer says nothing about what was built, so the cast must name the constructed
// type. Locked globals therefore need an exit step of their own, which also destroys the lock.
void DestroyLockedResource(void* Global) {
  auto* Object = static_cast<DeclaredLockedResource*>(Global);
  Object->ReleaseResource();
  Object->~DeclaredLockedResource();
}
// Holder must be the very type that DeclareSetting constructed at this address; the untyped
// pointer cannot be checked against it.
template <typename Holder>
void DestroyHolder(void* Global) {
  static_cast<Holder*>(Global)->~Holder();
}
void DestroyPipeline(void* Global) { static_cast<GpuProgramPipeline*>(Global)->~GpuProgramPipeline(); }
// No destructor runs here. Generation 0 marks the global as taken down, as
// DeclareConstructedGlobal hands out numbers from 1 upwards.
void DestroyConstructedGlobal(void* Global) {
  static_cast<StartupConstructedGlobal*>(Global)->Generation = 0;
}

// --- The steps of each kind ---------------------------------------------------

void DeclareInPlaceProgramType(const ProgramTypeRecord& Record) {
  // 1. The struct type from its getter, then the layout (constant data).
  const GpuParameterStructType* Extra = Record.ExtraLayout ? GetExtraLayout(*Record.ExtraLayout) : nullptr;
  // 2. Field by field: the name interned, hashed, the second text keyed.
  auto* Type = ::new (Record.Storage) GpuProgramType;
  Type->ClassTable = &DeclaredGpuProgramClassTable;
  Type->Kind = Record.Kind;
  Type->Layout = Record.Layout;
  Type->Name = Record.Name;
  Type->NameSource = Record.Name;
  // NameId has to be filled before the next statement, which hashes it. The resulting HashedName
  // is later the key in the name map.
  InternedName::InitFromWideText(Type->NameId, Record.Name, NameMode::FindOrAdd);
  MakeHashedName(Type->HashedName, Type->NameId);
  Type->SecondTextKey = MakeTextKey(String(Record.SecondText), 0, 0);
  Type->SecondText = Record.SecondText;
  Type->SecondTextSource = Record.SecondText;
  Type->ThirdText = Record.ThirdText;
  Type->ThirdTextSource = Record.ThirdText;
  Type->Stage = Record.Stage;
  Type->InstanceSize = Record.InstanceSize;
  Type->PermutationCount = Record.PermutationCount;
  Type->CreateInstance = Record.CreateInstance;
  Type->CreateCompiled = Record.CreateCompiled;
  Type->EnvironmentHook = Record.EnvironmentHook;
  Type->CompileFilter = Record.CompileFilter;
  Type->FifthCallback = Record.FifthCallback;
  Type->ExtraLayout = Extra;
  // The link starts outside any list and carries a pointer back to its type, so that a walk over
  // links can get from each one to its program type.
  Type->Link = GpuProgramTypeLink{nullptr, nullptr, Type};
  // 3. The layout announced, then the flag cleared.
  StaticTypeLayout::Register(Record.Layout);
  Type->Flag = 0;
  // 4. At the head of the module's list.
  GpuProgramTypeLink** Head = Record.ListHead;
  // PrevLink holds the address of the pointer that leads to this link, be it the list head or a
  // neighbour's Next, so a link can be taken out without a search. Example: with A in the list,
  // adding B gives head, B, A; A's PrevLink then points at B's Next, and B's PrevLink at the head.
  Type->Link.Next = *Head;
  if (*Head) (*Head)->PrevLink = &Type->Link.Next;
  Type->Link.PrevLink = Head;
  *Head = &Type->Link;
  // 5. The hashed name map, and the sorted array at the lower bound.
  GpuProgramType* const Entry = Type;
  // The map is keyed by HashedName, so this must not move above the field-by-field part.
  ProgramTypeNameMap::Add(GetProgramTypeNameMap(), &Type->HashedName, &Entry);
  InsertSortedProgramType(GetProgramTypesSortedByHash(0), Type);
  Type->InHashedRegistry = true;
  // 6. The table again; the exit step.
  Type->ClassTable = &DeclaredGpuProgramClassTable;
  RegisterExitStep(&DestroyProgramType, Record.Storage);
}

// A record with a ListHead is filled in field by field and linked into that list; any other record
// goes through GpuProgramType::Construct. On that second route the extra layout comes from
// ExtraLayout if set, otherwise from the InPlaceLayout getter, otherwise it is null.
void DeclareProgramType(const ProgramTypeRecord& Record) {
  if (Record.ListHead) {
    DeclareInPlaceProgramType(Record);
    return;
  }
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

// A struct type's member chain, the reversal, the host's construction and
// the release of the array; the caller registers the exit step.
void BuildStructType(const StructTypeRecord& Record) {
  DynArray<GpuParameterStructMember> Members;
  // Whatever this chain appends stands in front of the record's own members for now, so the
  // reversal further down moves it behind them.
  if (Record.EntersEffectChain) RunMemberAppenderChain({&AppendEffectStructMember32}, Members);
  // Entered at the last member; each appender adds its record and hands on
  // to the member declared before it.
  for (const MemberAppenderLink* Link = Record.LastMember; Link; Link = Link->Previous) {
    // The count before the add is the index of the new element. The reference is taken only after
    // the add, because growing the array may move its elements.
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
  // Swaps from both ends towards the middle. Members declared a, b, c were collected as c, b, a;
  // Count / 2 is 1, so only elements 0 and 2 change places and b stays. With no member or a single
  // one the loop does not run.
  for (int32_t i = 0; i < Count / 2; ++i) {
    GpuParameterStructMember Swap = Members[i];
    Members[i] = Members[Count - 1 - i];
    Members[Count - 1 - i] = Swap;
  }
  GpuParameterStructType::Construct(static_cast<GpuParameterStructType*>(Record.Storage),
                                    Record.DeclarationFlag, Record.Name, Record.Name, Record.ThirdText,
                                    nullptr, Record.Size, &Members);
  // Must wait until Construct has returned, since Construct is given the array by address.
  Members.Reset();
}

void DeclareStructType(const StructTypeRecord& Record) {
  BuildStructType(Record);
  RegisterExitStep(&DestroyStructType, Record.Storage);
}

// The object keeps the address of Record, because on the queued path InitGpuSide reads it later to
// create the state. The record must therefore outlive the object.
void DeclareStateObject(const StateObjectRecord& Record) {
  auto* Object = ::new (Record.Storage) DeclaredStateObject(&Record);
  if (IsGpuDeviceReady()) {
    SharedResourceHandle Temporary = CreateDeclaredState(Record);
    Object->Handle.MoveAssign(Temporary);
    // Empty by now: releases nothing.
    switch (Record.Release) {
      case StateRelease::ReleaseB: Temporary.ReleaseB(); break;
      case StateRelease::Release: Temporary.Release(); break;
      case StateRelease::Inline: ReleaseStateInline(Temporary); break;
    }
  } else {
    // The handle stays unset until the queue gets to the object and
    // DeclaredStateObject::InitGpuSide runs the same creation as the branch above.
    EnqueueGpuResourceInit(Object);
  }
  // Registered on both paths, so the object is also destroyed at exit when its state was left to
  // the queue.
  RegisterExitStep(&DestroyStateObject, Record.Storage);
}

void StartResource(DeclaredResourceGlobal* Object) {
  // Both conditions must hold to start the resource on the spot. State objects ask only for a
  // ready device, but these globals also require the calling thread to be the render thread.
  if (IsRenderThreadCurrent() && IsGpuDeviceReady()) {
    Object->InitResource();
  } else {
    EnqueueGpuResourceInit(Object);
  }
}

void DeclareResourceGlobal(const ResourceGlobalRecord& Record) {
  // DeclareModuleResource is asked first. When it returns true it has dealt with the record, and
  // nothing below may run, or the global would be declared twice.
  if (DeclareModuleResource(Record)) return;
  if (Record.Form == ResourceGlobalForm::HeapSingleton) {
    // Lives to the end of the process: no exit step. Without an object
    // nothing is started and the pointer global stays null.
    // Only a second run in one process (tests) finds an earlier object: it
    // goes before its pointer is replaced.
    if (Record.PointerGlobal && *Record.PointerGlobal) {
      delete static_cast<DeclaredResourceGlobal*>(*Record.PointerGlobal);
      *Record.PointerGlobal = nullptr;
    }
    auto* Object = new (std::nothrow) DeclaredResourceGlobal;
    if (Record.PointerGlobal) *Record.PointerGlobal = Object;
    if (Object) StartResource(Object);
    return;
  }
  DeclaredResourceGlobal* Object = nullptr;
  if (Record.Form == ResourceGlobalForm::WithLock) {
    auto* Locked = ::new (Record.Storage) DeclaredLockedResource;
    Locked->Lock.SetSpinCount(4000);
    // From here on both variants are handled through the common type; only the choice of exit step
    // at the end looks at the lock again.
    Object = Locked;
  } else {
    Object = ::new (Record.Storage) DeclaredResourceGlobal;
  }
  // Fills in what is special to three of the forms. The others, WithLock among them, need nothing
  // beyond construction.
  switch (Record.Form) {
    case ResourceGlobalForm::CopiedValue:
      // Only the second value is replaced. A null CopiedValue leaves the object as it was
      // constructed.
      if (Record.CopiedValue) Object->Values[1] = *Record.CopiedValue;
      break;
    case ResourceGlobalForm::Constructed:
      Object->ConstructorId = Record.ConstructorId;
      Object->ConstructorArgument = Record.Value;
      break;
    case ResourceGlobalForm::DataBlock:
      // Sixteen bytes hold four floats, of which only the one at index 1 can get a value from the
      // record. If the allocation fails, DataBlock stays null and the resource is still started.
      // The destructor frees the block.
      Object->DataBlock = static_cast<float*>(AllocateMemory(16, 16));
      if (Object->DataBlock) {
        // The rest of the block has no meaning; it is zero all the same.
        std::memset(Object->DataBlock, 0, 16);
        if (Record.BlockHasSecondFloat) Object->DataBlock[1] = Record.BlockSecondFloat;
      }
      break;
    default:
      break;
  }
  // Comes after the fields are filled in, because from this call on the object may be sitting in
  // the initialisation queue.
  StartResource(Object);
  // Repeats the test that chose the constructed type above. The two must agree, or the object
  // would be destroyed as the wrong type.
  RegisterExitStep(Record.Form == ResourceGlobalForm::WithLock ? &DestroyLockedResource : &DestroyResourceGlobal,
                   Record.Storage);
}

void DeclareSetting(const SettingRecord& Record) {
  // The comparison relies on the order of the enumeration: BindString and every kind after it go
  // to DeclareModuleSetting. A new kind placed before BindString needs a case below, otherwise it
  // falls to the default and declares nothing.
  if (Record.Extra || Record.Kind >= SettingDeclarationKind::BindString) {
    DeclareModuleSetting(Record);
    return;
  }
  SettingsRegistry& Registry = GetSettingsRegistry();
  const char16_t* Help = TextOrEmpty(Record.Help);
  switch (Record.Kind) {
    case SettingDeclarationKind::Int: {
      // IntDefaultFrom takes precedence over IntDefault and is read right now. The variable it
      // points to must already hold its value, and later changes to it do not alter this default.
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
      // A copy of the literal with exactly its room; an empty one allocates nothing.
      const String Default = Record.StringDefault ? String(Record.StringDefault) : String();
      ::new (Record.Holder)
          SettingHolder<String>(Registry.RegisterString(Record.Name, Default, Help, Record.Flags));
      RegisterExitStep(&DestroyHolder<SettingHolder<String>>, Record.Holder);
      return;
    }
    // The Bind kinds pass the record's variable where the value kinds pass a default. That
    // variable has to live as long as the registration.
    case SettingDeclarationKind::BindInt:
      ::new (Record.Holder)
          SettingRegistration(Registry.BindInt(Record.Name, Record.IntVariable, Help, Record.Flags));
      break;
    // Registers the same way as the Int kind, but keeps the result as a plain SettingRegistration
    // and not as a typed holder. That is why it breaks to the shared exit step.
    case SettingDeclarationKind::IntEntry: {
      const int32_t Default = Record.IntDefaultFrom ? *Record.IntDefaultFrom : Record.IntDefault;
      ::new (Record.Holder) SettingRegistration(Registry.RegisterInt(Record.Name, Default, Help, Record.Flags));
      break;
    }
    case SettingDeclarationKind::BindBool:
      ::new (Record.Holder)
          SettingRegistration(Registry.BindBoolVariable(Record.Name, Record.BoolVariable, Help, Record.Flags));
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
    default:
      return;  // the later kinds are declared above
  }
  // Reached only by the kinds that built a SettingRegistration. The three typed holders have
  // returned by now, each with an exit step for its own type.
  RegisterExitStep(&DestroyHolder<SettingRegistration>, Record.Holder);
}

// Only the token and the callback vary between records; 5 is passed for all of them. No exit step
// is registered.
void DeclarePhaseCallback(const PhaseCallbackDeclaration& Record) {
  RegisterPhaseCallback(Record.Token, 5, PhaseCallable(Record.Callback));
}

void DeclareValueType(const ValueTypeRecord& Record) {
  static_assert(sizeof(GpuValueType) <= ValueTypeStorageSize);
  // The seven flags are passed by position, so their order in the record has to match the
  // parameters of Construct.
  const auto* F = Record.Flags;
  GpuValueType::Construct(static_cast<GpuValueType*>(Record.Storage), Record.Name, Record.SecondText, F[0], F[1],
                          F[2], F[3], F[4], F[5], F[6], Record.Operation1, Record.Operation2, Record.Operation3,
                          Record.Operation4, Record.Operation5, Record.Operation6, Record.Operation7);
  // A lambda without captures converts to a plain function pointer, so the object cannot be
  // captured and arrives as the argument G.
  RegisterExitStep([](void* G) { static_cast<GpuValueType*>(G)->~GpuValueType(); }, Record.Storage);
}

// A record names just a first and a last program; the three places between them are passed as 0.
void DeclarePipeline(const PipelineRecord& Record) {
  GpuProgramPipeline::Construct(static_cast<GpuProgramPipeline*>(Record.Storage), Record.Name,
                                static_cast<const GpuProgramType*>(Record.First), 0, 0, 0,
                                static_cast<const GpuProgramType*>(Record.Last), 1);
  RegisterExitStep(&DestroyPipeline, Record.Storage);
}

// The last number handed out. The first global gets 1, which leaves 0 free for globals that were
// taken down. It is not reset at exit: after a run with three globals, a second run in the same
// process starts at 4.
uint32_t ConstructedGeneration = 0;

// Only plain fields are written into the storage; no constructor runs, which is why the exit step
// needs no destructor call.
void DeclareConstructedGlobal(const ConstructedGlobalRecord& Record) {
  auto* Global = static_cast<StartupConstructedGlobal*>(Record.Storage);
  Global->ConstructorId = Record.ConstructorId;
  Global->Number = Record.Number;
  Global->Generation = ++ConstructedGeneration;
  RegisterExitStep(&DestroyConstructedGlobal, Record.Storage);
}

// Receives the record and not the object, because it needs Variant to delete through the right
// type and Pointers to clear the globals.
void DestroyHeapPair(void* Global) {
  auto* Record = static_cast<const OtherGlobalRecord*>(Global);
  if (Record->Variant == 1) {
    delete static_cast<HeapSingletonFirst*>(Record->Pointers[0]);
  } else {
    delete static_cast<HeapSingletonSecond*>(Record->Pointers[0]);
  }
  // Both pointers refer to the one object, so it is deleted once, through the first, and then both
  // are cleared.
  Record->Pointers[0] = Record->Pointers[1] = nullptr;
}

void DeclareOtherGlobal(const OtherGlobalRecord& Record) {
  switch (Record.Kind) {
    case OtherGlobalKind::HeapSingletonPair: {
      void* Object = nullptr;
      if (Record.Variant == 1) {
        // All three members cleared (the third is read later like the others).
        auto* First = new (std::nothrow) HeapSingletonFirst;
        if (First) *First = HeapSingletonFirst{};
        Object = First;
      } else {
        auto* Second = new (std::nothrow) HeapSingletonSecond;
        if (Second) {
          // The third number of each entry starts at -1, so zeroing the whole object would not
          // give the right starting state.
          for (auto& Entry : Second->Entries) {
            Entry[0] = 0;
            Entry[1] = 0;
            Entry[2] = -1;
          }
          Second->Word = 0;
          Second->Value = 0;
          Second->LastWord = 0;
        }
        Object = Second;
      }
      // If the allocation failed, both pointers become null. The exit step is registered all the
      // same, as deleting a null pointer does nothing.
      Record.Pointers[0] = Record.Pointers[1] = Object;
      // The cast only fits the untyped exit argument; DestroyHeapPair turns it back into a pointer
      // to a const record.
      RegisterExitStep(&DestroyHeapPair, const_cast<OtherGlobalRecord*>(&Record));
      return;
    }
    // Number includes the terminator here: for the literal u"abc" it is 4, and the length passed
    // to String is 3. The key is made from the address of the stored text, so the text must be set
    // first.
    case OtherGlobalKind::KeyedText: {
      auto* Global = ::new (Record.Storage) KeyedTextGlobal;
      // Exactly the literal's code units (with its terminator); Variant is
      // the key's flag.
      Global->Text = String(Record.Text, Record.Number - 1);
      Global->Key = MakeWideStringKey(&Global->Text, Record.Variant != 0, 0);
      RegisterExitStep([](void* G) { static_cast<KeyedTextGlobal*>(G)->~KeyedTextGlobal(); }, Record.Storage);
      return;
    }
    // Stores the natural logarithm of the source, read at this moment, so the source must already
    // be set. A source of 1 gives 0 and a source of 0 gives negative infinity. A float has nothing
    // to destroy, hence no exit step.
    case OtherGlobalKind::ComputedFloat:
      *static_cast<float*>(Record.Storage) = std::log(*static_cast<const float*>(Record.Source));
      return;
    case OtherGlobalKind::IntArrayPair: {
      auto* Global = ::new (Record.Storage) IntArrayPairGlobal;
      Global->First.Reserve(1);
      Global->First.AddZeroed();  // one element, zero rather than unset
      Global->Second.Reserve(1);
      // Converted to a signed integer, this is -2147483648, the smallest value an int32_t can
      // hold.
      Global->Second.Add(int32_t(0x80000000u));
      RegisterExitStep([](void* G) { static_cast<IntArrayPairGlobal*>(G)->~IntArrayPairGlobal(); }, Record.Storage);
      return;
    }
    case OtherGlobalKind::Lock: {
      auto* Lock = ::new (Record.Storage) CriticalSection;
      Lock->SetSpinCount(4000);
      RegisterExitStep([](void* G) { static_cast<CriticalSection*>(G)->~CriticalSection(); }, Record.Storage);
      return;
    }
    case OtherGlobalKind::ModuleFactory:
      // Registered even when its creator cannot be made: loading the entry
      // then fails with a log line instead of calling through null.
      RegisterModuleInto(ModuleTarget(), LiteralNameKey::FromLiteral(Record.Text), Record.Storage,
                         &CreateDefaultModule, ModuleCreatorClass::Plain);
      return;
    case OtherGlobalKind::HostModuleRegistration: {
      // The host's twin of ModuleRegistrant::Construct, on the module's own
      // global; no exit step, as for every registration.
      const LiteralNameKey Key = ModuleNameKey(Record.Text, Record.Number);
      RegisterHostModuleGlobal(Record.Storage, &Key, &ModuleTarget());
      return;
    }
    case OtherGlobalKind::TextCommandHandler:
      TextCommandHandler::Construct(static_cast<TextCommandHandler*>(Record.Storage),
                                    static_cast<TextCommandFunction>(&ReturnFalse));
      RegisterExitStep([](void* G) { static_cast<TextCommandHandler*>(G)->~TextCommandHandler(); }, Record.Storage);
      return;
    // Number is a size in bytes here. It must not be negative, because the conversion to size_t
    // would turn it into a huge count.
    case OtherGlobalKind::ClearedRecord:
      std::memset(Record.Storage, 0, size_t(Record.Number));
      return;
    case OtherGlobalKind::ExitOnly:
      // Filled by the loader; the declaration only arranges its clearing.
      RegisterExitStep(
          [](void* R) {
            // The record is handed over in place of its storage, since the clearing needs both the
            // address and the size.
            const auto& Filled = *static_cast<const OtherGlobalRecord*>(R);
            std::memset(Filled.Storage, 0, size_t(Filled.Number));
          },
          const_cast<OtherGlobalRecord*>(&Record));
      return;
    // The name object is constructed in place and then filled, adding the text to the name table
    // if it is not there yet. No exit step follows.
    case OtherGlobalKind::NameConstant:
      InternedName::InitFromWideText(*::new (Record.Storage) InternedName, Record.Text, NameMode::FindOrAdd);
      return;
    case OtherGlobalKind::LiteralKey: {
      // The tagged address, the hash of the plain one, the flag; no exit step.
      auto* Key = ::new (Record.Storage) LiteralNameKey;
      Key->Text = reinterpret_cast<uint64_t>(Record.Text) | LiteralNameKey::LiteralBit;
      // Builds the same key as ModuleNameKey, but directly in the declared storage. Number is the
      // hashed length itself here, without the subtraction that the KeyedText case makes.
      Key->Hash = HashNameLiteral(Record.Text, Record.Number);
      Key->Flag = 1;
      return;
    }
    default:
      // Any kind without a case above is passed on whole, including the decision about an exit
      // step.
      DeclareStartupGlobal(Record);
      return;
  }
}

}  // namespace

// The names are found by the numeric value of Kind, so their order must follow the enumeration. A
// new kind needs its name at the same position; if only DeclarationKindCount grows, the missing
// entry is null. Kind must be a real kind, as its range is not checked.
const char* GetDeclarationKindName(DeclarationKind Kind) {
  static const char* const Names[DeclarationKindCount] = {
      "program", "struct", "state", "resource", "setting", "phase", "pipeline", "constructed", "other", "module",
      "handlerslot", "handlername", "numberedtext", "colour", "name", "text", "valuetype"};
  return Names[int(Kind)];
}

// Builds the layout the first time someone asks for it; later callers with the same slot get the
// same object.
const GpuParameterStructType* GetExtraLayout(ExtraLayoutSlot& Slot) {
  if (!Slot.Built) {
    Slot.Built = true;
    // The layout has a name and a size but no members, so an empty array is passed.
    const DynArray<GpuParameterStructMember> NoMembers;
    GpuParameterStructType::Construct(static_cast<GpuParameterStructType*>(Slot.Storage), 1, Slot.Name,
                                      Slot.Name, nullptr, nullptr, Slot.Size, &NoMembers);
    // Registered during the first request, and a program type asks for its layout before
    // registering its own exit step. As exit steps run backwards, the layout outlives the program
    // types that point to it.
    RegisterExitStep(
        [](void* Global) {
          auto* Built = static_cast<ExtraLayoutSlot*>(Global);
          static_cast<GpuParameterStructType*>(Built->Storage)->~GpuParameterStructType();
          // Lets a later run in the same process build the layout again, instead of returning the
          // destroyed one.
          Built->Built = false;
        },
        &Slot);
  }
  return static_cast<const GpuParameterStructType*>(Slot.Storage);
}

// Returns the same address whether the type is built now or was built earlier. The caller owns the
// Built flag and must keep it alive until exit, because an exit step writes to it.
const GpuParameterStructType* DeclareInPlaceStructType(const StructTypeRecord& Record, bool* Built) {
  auto* Type = static_cast<GpuParameterStructType*>(Record.Storage);
  if (*Built) return Type;
  *Built = true;
  // Without members the chain starts at its end: the array stays empty and
  // nothing is exchanged or released.
  BuildStructType(Record);
  // Runs after the type's own exit step (the journal runs backwards).
  RegisterExitStep([](void* Flag) { *static_cast<bool*>(Flag) = false; }, Built);
  RegisterExitStep(&DestroyStructType, Record.Storage);
  return Type;
}

// Completes an object that DeclareStateObject put in the queue. Without a device it returns early
// and leaves the handle as it was.
void DeclaredStateObject::InitGpuSide() {
  if (!GpuDeviceInstance) return;
  SharedResourceHandle Temporary = CreateDeclaredState(*Record);
  Handle.MoveAssign(Temporary);
}

SharedResourceHandle CreateDeclaredState(const StateObjectRecord& Record) {
  // The device is dereferenced for every kind, even those that do not use it below, so callers
  // must make sure that it exists.
  GpuDevice& Device = *GpuDeviceInstance;
  switch (Record.Kind) {
    case StateObjectKind::Sampler: {
      SamplerStateDescriptor Descriptor;
      // Record.Bytes holds an image of the descriptor and must be at least as long as it. Copying
      // avoids reading a byte array through an unrelated type. If a descriptor's layout changes,
      // the stored bytes have to change with it.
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
      // A record without a creator yields an empty handle, not an error.
      return Record.Creator ? Record.Creator() : SharedResourceHandle();
    case StateObjectKind::HostCreated:
      return CreateHostStateObject();
  }
  return SharedResourceHandle();
}

SharedResourceHandle CreateDeclaredBlendState(BlendStateCreator Self, uint32_t Ordinal) {
  BlendStateDescriptor Descriptor;
  // One colour target per state: blend operation, factors and write mask
  // vary with the ordinal, so no two blend states are alike.
  Descriptor.Bytes[0] = uint8_t(Ordinal & 0xff);
  // The ordinal is spread over two bytes: 0x0123 gives 0x23 in the first and 0x01 in the second.
  // Higher bits are dropped, so ordinals must stay below 65536 to remain distinct.
  Descriptor.Bytes[1] = uint8_t(Ordinal >> 8);
  Descriptor.Bytes[2] = 0x0f;
  GpuDeviceInstance->NoteBlendCreatorCall(Self);
  return GpuDeviceInstance->CreateBlendState(Descriptor);
}

// Frees the block allocated for the DataBlock form; the other forms do not allocate one.
DeclaredResourceGlobal::~DeclaredResourceGlobal() {
  if (DataBlock) FreeMemory(DataBlock);
}

// Creates the same 16-byte static buffer whatever form the global was declared with. Without a
// device the buffer is left alone.
void DeclaredResourceGlobal::InitGpuSide() {
  if (!GpuDeviceInstance) return;
  GpuResourceCreateInfo Info;
  Buffer = GpuDeviceInstance->CreateBuffer(16, GpuBufferUsage::Static, Info);
}

ShaderObject* CreateZeroedProgramInstance(int32_t Size) {
  // The second argument is the number of bytes behind the base part. With a base of 280 bytes, a
  // Size of 296 passes 16. Size must not be smaller than the base.
  return CreateDefaultProgramInstance(Size, Size - int32_t(sizeof(ShaderObject)));
}

// Works in three stages: a zeroed instance is allocated, the base is constructed over its front
// part from the initializer, and then each listed member is bound by name.
ShaderObject* CreateBoundProgramInstance(const CompiledProgramInitializer& Initializer, int32_t Size,
                                         const CompiledMemberBinding* Members, int32_t MemberCount) {
  ShaderObject* Object = CreateZeroedProgramInstance(Size);
  if (!Object) return nullptr;
  ShaderObject::ConstructBase(Object, Initializer);
  // Without a parameter map there is nothing to look names up in, so the object is returned with
  // its members unbound.
  if (!Initializer.Parameters) return Object;
  const ShaderParameterMap& Map = *Initializer.Parameters;
  unsigned char* Bytes = reinterpret_cast<unsigned char*>(Object);
  for (int32_t i = 0; i < MemberCount; ++i) {
    const CompiledMemberBinding& Member = Members[i];
    // Offset counts bytes from the start of the whole object, base part included.
    void* At = Bytes + Member.Offset;
    // Width alone decides which type the address is treated as. A table entry with the wrong width
    // would bind as another type and could write into the neighbouring member. Widths not listed
    // are skipped.
    switch (Member.Width) {
      case 6: ShaderParameter::Bind(*static_cast<ShaderParameter*>(At), Map, Member.Name, 0); break;
      case 4: ShaderResourceParameter::Bind(*static_cast<ShaderResourceParameter*>(At), Map, Member.Name, 0); break;
      case 2: ShaderBufferParameter::Bind(*static_cast<ShaderBufferParameter*>(At), Map, Member.Name, 0); break;
      case 8: {
        auto* Pair = static_cast<ShaderReadWriteParameter*>(At);
        ShaderResourceParameter::Bind(Pair->Read, Map, Member.Name, 0);
        // A pair named u"Tex" binds its read half under "Tex" and its write half under "Pr_Tex".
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
  // Stays the defined value unless ValueKind is 1 or 2.
  int32_t Value = Rule.Value;
  if (Rule.ValueKind == 1) Value = Permutation.PlatformCode < 16 ? 64 : 32;
  // With a Value of 4, permutation index 10 defines 2. A Value of zero or less defines 0, which
  // keeps the modulo from dividing by zero.
  if (Rule.ValueKind == 2) Value = Rule.Value > 0 ? Permutation.PermutationIndex % Rule.Value : 0;
  Environment.SetDefineInt(Rule.Name, Value);
}

bool AcceptPlatform(uint64_t Mask, bool RequireSupport, const ProgramPermutation& Permutation) {
  // As an unsigned number, a negative code becomes very large, so the single comparison with 64
  // rejects it too.
  const uint32_t Code = uint32_t(Permutation.PlatformCode);
  // The range test must come first, as shifting a 64-bit value by 64 or more is undefined. A Mask
  // of 0x5 has bits 0 and 2 set and accepts just those two codes.
  if (Code >= 64 || ((Mask >> Code) & 1) == 0) return false;
  return !RequireSupport || IsPlatformFeatureSupported(Code);
}

// Row is an index into the table that belongs to the step's kind, so the same row number means
// different records for different kinds. It is not checked against the table's length.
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
    case DeclarationKind::OtherGlobal: DeclareOtherGlobal(Unit.Others[Step.Row]); break;
    case DeclarationKind::ModuleRegistration: DeclareModuleRegistration(Unit.Modules[Step.Row]); break;
    case DeclarationKind::BytecodeHandlerSlot: {
      const BytecodeHandlerDeclaration& H = Unit.Handlers[Step.Row];
      // Table 0 selects the primary slots; any other value goes to the secondary ones.
      if (H.Table == 0) {
        SetBytecodeHandlerSlot(H.Code, H.Handler);
      } else {
        SetSecondaryBytecodeHandlerSlot(H.Code, H.Handler);
      }
      break;
    }
    case DeclarationKind::NumberedText:
      SetNumberedTextSlot(Unit.NumberedTexts[Step.Row].Code, Unit.NumberedTexts[Step.Row].Text);
      break;
    case DeclarationKind::DerivedColor: DeclareDerivedColor(Unit.Colors[Step.Row]); break;
    case DeclarationKind::Name: DeclareName(Unit.Names[Step.Row]); break;
    case DeclarationKind::Text: DeclareText(Unit.Texts[Step.Row]); break;
    case DeclarationKind::ValueType: DeclareValueType(Unit.ValueTypes[Step.Row]); break;
    // Shares the Handlers table with BytecodeHandlerSlot, but registers by name and ignores the
    // code and the table number.
    case DeclarationKind::BytecodeHandlerName: {
      const BytecodeHandlerDeclaration& H = Unit.Handlers[Step.Row];
      RegisterHandlerByName(GetBytecodeHandlerClass(), H.Name, H.Handler);
      break;
    }
  }
  // Counted after the step's procedure has returned, whether or not that procedure found anything
  // to build.
  ++DeclarationsRun;
}

void SetDeclarationModuleRegistry(ModuleRegistry* Registry) { DeclarationModuleTarget = Registry; }

// The order of the steps matters twice: a step can rely on globals declared before it, and exit
// steps run in the reverse of this order.
void RunDeclarationUnit(const DeclarationUnit& Unit) {
  for (int32_t i = 0; i < Unit.StepCount; ++i) RunDeclarationStep(Unit, Unit.Steps[i]);
}

// The settings' exit step is registered after all units have run. Since exit steps run backwards,
// that late position is what puts it ahead of the destruction of every declared global.
void RunAllDeclarationUnits() {
  const DeclarationUnitList List = GetDeclarationUnits();
  for (int32_t i = 0; i < List.Count; ++i) RunDeclarationUnit(*List.Units[i]);
  // Runs first at process exit: from then on no settings change callback
  // runs. (A test's journal takes the globals down without ending the run.)
  if (!IsExitJournalOpen()) RegisterExitStep([](void*) { GetSettingsRegistry().BeginExit(); }, nullptr);
}

int32_t GetDeclarationsRun() { return DeclarationsRun; }

namespace {
uint32_t ValueOperationsRun = 0;
}
// Setting the lowest bit makes the added number odd, so every call changes the total, even with a
// Seed of 0. Seeds 0 and 4 add 1 and 5. The total is thus no count of calls, and it wraps around
// at 32 bits.
void RecordValueOperation(uint32_t Seed) { ValueOperationsRun += Seed | 1; }
