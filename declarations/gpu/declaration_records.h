#pragma once
// The records a declaration unit is made of. The generator
// (generate_declarations.py) turns the manifest into one table per kind and
// unit, all constant data, plus the storage of the globals; the runner
// (declaration_runner.h) executes a unit's steps in order, one step per
// declaration, each by the procedure of its kind.
//
// A record names everything a declaration passes by address: its global's
// storage, its texts (pooled, so a shared text is one object), its callbacks
// (one function per callback identity) and its layouts.
// The header is light on purpose (the generated sources include it): the
// host records are only named here, and the storage sizes of the globals
// are constants that the runner checks against the real classes.
#include <cstdint>

#include "host/render/render_program_types.h"
#include "host/tasks/shared_resource.h"
#include "host/render/type_layout.h"

enum class DeclarationKind : uint8_t {
  ProgramType,
  StructType,
  StateObject,
  ResourceGlobal,
  Setting,
  PhaseCallback,
  Pipeline,
  ConstructedGlobal,
  OtherGlobal,
  ModuleRegistration,
  BytecodeHandlerSlot,  // a handler into its slot of a handler table
  BytecodeHandlerName,  // the same handler by name on the handler class
  NumberedText,         // a text into its slot of the numbered text table
  DerivedColor,         // a packed colour from the shared palette
  Name,                 // a name constant of a host module (any of its forms)
  Text,                 // a String, display-text or 8-bit text constant (or group)
  ValueType,            // a GPU value type
};
inline constexpr int32_t DeclarationKindCount = 17;
const char* GetDeclarationKindName(DeclarationKind Kind);

// Raw static storage of a global that its declaration builds in place.
template <int32_t Size, int32_t Alignment = 16>
struct alignas(Alignment) GlobalStorage {
  unsigned char Bytes[Size];
};
// Storage sizes of the globals a declaration builds (at least the size of
// the class; checked in the runner).
inline constexpr int32_t ProgramTypeStorageSize = 320;
inline constexpr int32_t StructTypeStorageSize = 80;
inline constexpr int32_t PipelineStorageSize = 64;
inline constexpr int32_t StateObjectStorageSize = 48;
inline constexpr int32_t ResourceGlobalStorageSize = 80;
inline constexpr int32_t LockedResourceStorageSize = 160;
inline constexpr int32_t SettingHolderSize = 16;
inline constexpr int32_t RegisteredSettingStorageSize = 64;

// --- Program types -----------------------------------------------------------

// A parameter-struct type that a program type's getter declares on its first
// call (shared when two program types name one slot).
struct ExtraLayoutSlot {
  void* Storage;  // GpuParameterStructType storage
  const char16_t* Name;
  uint32_t Size;
  bool Built;
};
const GpuParameterStructType* GetExtraLayout(ExtraLayoutSlot& Slot);

struct GpuProgramTypeLink;
struct ProgramTypeRecord {
  void* Storage;
  int32_t Kind;
  StaticTypeLayout* Layout;
  const char16_t* Name;
  const char16_t* SecondText;
  const char16_t* ThirdText;
  int32_t Stage;
  int32_t PermutationCount;
  CreateInstanceFunction CreateInstance;
  CreateCompiledFunction CreateCompiled;
  EnvironmentHookFunction EnvironmentHook;
  CompileFilterFunction CompileFilter;
  FifthCallbackFunction FifthCallback;
  int32_t InstanceSize;
  ExtraLayoutSlot* ExtraLayout;  // null: none
  // The struct type the declaration builds itself, once, as a function-local
  // static (null: none).
  const GpuParameterStructType* (*InPlaceLayout)();
  // Non-null: the type is built in place, field by field, and linked at the
  // head of this list of its module's types (besides entering the hashed
  // name map and the array sorted by hashed name) instead of Construct.
  GpuProgramTypeLink** ListHead;
};

// --- Parameter-struct types ----------------------------------------------------

// One link of a struct's member chain: the record its appender adds (the
// name by its place in the pooled member names), and the link of the member
// declared before it (null after the first member).
struct MemberAppenderLink {
  uint32_t NameIndex;
  const char16_t* KindText;  // null: the shared empty text
  uint32_t MemberOffset;
  uint8_t TypeCode;
  uint8_t MemberFlag;
  uint8_t ComponentCount;
  const MemberAppenderLink* Previous;
};

// The pooled member names, by place in their struct.
extern const char16_t* const MemberNames[];

struct StructTypeRecord {
  void* Storage;
  int32_t DeclarationFlag;
  const char16_t* Name;
  const char16_t* ThirdText;
  uint32_t Size;
  const MemberAppenderLink* LastMember;  // null: no members
  // Set: the chain is the effect module's, entered at its
  // AppendEffectStructMember32 (effects/render/particle_shader_structs.h)
  // instead of LastMember.
  bool EntersEffectChain = false;
};

// Builds the struct type of Record (a function-local one: flag 0, no third
// text) and registers its exit step: the body of an in-place struct type.
// Built guards the one-time build; the exit step clears it again, so a run
// against fresh registries builds the type anew instead of keeping a
// pointer to the one the last exit destroyed.
const GpuParameterStructType* DeclareInPlaceStructType(const StructTypeRecord& Record, bool* Built);

// --- Value types -------------------------------------------------------------------

inline constexpr int32_t ValueTypeStorageSize = 96;
struct ValueTypeRecord {
  void* Storage;  // GpuValueType storage
  const char16_t* Name;
  const char16_t* SecondText;
  uint8_t Flags[7];
  VertexParameterFactory Operation1;
  VertexParameterLayoutFunction Operation2;
  VertexElementBindingsFunction Operation3;
  CompileFilterFunction Operation4;
  EnvironmentHookFunction Operation5;
  GpuValueOperation Operation6;
  FifthCallbackFunction Operation7;
};

// --- State objects and resource globals ---------------------------------------

enum class StateObjectKind : uint8_t { Blend, DepthStencil, Rasterizer, Sampler, HostCreated };
// How the declaration drops its temporary handle after the move: the
// second-name release, the release, or the release written out in place.
enum class StateRelease : uint8_t { ReleaseB, Release, Inline };

struct StateObjectRecord {
  void* Storage;  // DeclaredStateObject storage (declared_globals.h)
  StateObjectKind Kind;
  uint8_t Size;       // descriptor bytes
  uint8_t Bytes[28];  // bytes no declaration writes are zero
  BlendStateCreator Creator;
  StateRelease Release;
};
// Creates the record's state on the device (the device must be ready).
SharedResourceHandle CreateDeclaredState(const StateObjectRecord& Record);
// What a blend creator routine does: describes its state from its ordinal
// and creates it.
SharedResourceHandle CreateDeclaredBlendState(BlendStateCreator Self, uint32_t Ordinal);

enum class ResourceGlobalForm : uint8_t {
  Static, CopiedValue, Constructed, DataBlock, WithLock, HeapSingleton,
  // The host modules' own (declarations/common/module_resources.h).
  HeapShort, HeapLong, HeapFields, HeapWords, ThirdBase, Pool, DataBlock152,
};

struct ResourceGlobalRecord {
  void* Storage;  // DeclaredResourceGlobal storage (DeclaredLockedResource for WithLock)
  ResourceGlobalForm Form;
  int32_t ConstructorId;        // Constructed: which constructor
  const int32_t* CopiedValue;   // CopiedValue: the start-up value copied
  float BlockSecondFloat;       // DataBlock: the block's second float (the first is 0)
  bool BlockHasSecondFloat;
  void** PointerGlobal;         // HeapSingleton and Heap*: where the object's address goes
  int32_t Number;               // HeapFields: the byte; Pool: the entries to make
  int32_t Value;                // HeapFields: the int32; Pool: the entries' value; Constructed:
                                // the constructor's second argument
};

// --- Settings ---------------------------------------------------------------------

// IntEntry: an int32 setting with a default whose holder keeps only the entry.
// The kinds from BindString on are the further shapes, declared by the GPU
// units (their command holders and change callbacks) and the module
// stretches alike; declarations/common/setting_declarations.h runs them.
enum class SettingDeclarationKind : uint8_t {
  Int, Float, String, BindInt, BindFloat, CommandA, BindBool, IntEntry,
  BindString,          // a module String variable (operation 5)
  Bool,                // a bool setting with a default (operation 4)
  Text,                // a String setting whose default is a text (operation 1), entry only
  IntEntryPointer,     // an int32 setting kept as a plain entry pointer, no exit step
  FloatValuePointer,   // a float setting kept as a plain live-value pointer, no exit step
  Command,             // a console command (operations 14 to 19)
  ChangeCallback,      // a settings-change callback in its holder (operation 11)
  Registered,          // a RegisteredSetting
  ServiceCommand,      // the command of a module's service object
  SettingWithCallback, // a setting and its change callback from one declaration
};
struct SettingExtraRecord;

struct SettingRecord {
  void* Holder;  // storage of the SettingHolder / SettingRegistration
  SettingDeclarationKind Kind;
  const char16_t* Name;
  const char16_t* Help;  // null: the shared empty text
  uint32_t Flags;
  int32_t IntDefault;
  float FloatDefault;
  const int32_t* IntDefaultFrom;  // non-null: the default is this variable's content
  int32_t* IntVariable;
  float* FloatVariable;
  void (*Command)();
  bool* BoolVariable;
  const char16_t* StringDefault;  // null: the empty String
  const SettingExtraRecord* Extra;  // the later shapes' further values, or null
};

// --- Phase callbacks, pipelines, constructed globals -----------------------------

struct PhaseCallbackDeclaration {
  const uint8_t* Token;
  void (*Callback)();
};

struct PipelineRecord {
  void* Storage;  // GpuProgramPipeline storage
  const char16_t* Name;
  const void* First;  // program type storage
  const void* Last;   // or null
};

// A start-up global built by a rendering-layer constructor known by role.
struct StartupConstructedGlobal {
  int32_t ConstructorId;
  int32_t Number;
  uint32_t Generation;
};
struct ConstructedGlobalRecord {
  void* Storage;  // StartupConstructedGlobal storage
  int32_t ConstructorId;
  int32_t Number;  // the number one constructor is given, else 0
};

// --- Other start-up globals --------------------------------------------------------

enum class OtherGlobalKind : uint8_t {
  HeapSingletonPair,  // Variant 1 or 2; Pointers: the unit's two pointer globals
  KeyedText,          // Text: the literal (Number: its code units with the terminator), Variant: its flag
  ComputedFloat,      // Storage: the float written; Source: the float read
  IntArrayPair,
  Lock,
  ModuleFactory,      // Text: the module name
  TextCommandHandler,
  ClearedRecord,      // Number: the record's byte size
  NameConstant,       // Text: the name
  LiteralKey,         // Text: the literal, Number: its characters without the terminator
  ExitOnly,           // a statically filled record (Number bytes) whose one step is its exit step
  LockObject,         // a module object holding its lock; Variant: its shape (LockObjectShape)
  FormatVersion,      // Storage: the 16-byte key global, Source: the key constant, Number: the
                      // version, Text: the format's name
  // Start-up values and service objects of the host modules
  // (declarations/common/startup_globals.h); Number and Variant as there.
  Timespan, StartTime, ThreadSlot, UniqueId, Processor, CharArray, NineTable, ListTable,
  LockWord, LockedSet, DoubleSet, MaskPair, HeapObject72, ZeroedObject24, SequencedValue,
  PointerSlot, NamedRecord, WallClock, TwelveTable, StartupRoutine,
  BoundCall, ClonedCallable, PredefinedNameValue, EmptyNameString, ServiceObject,
  DerivedFloat, SuffixString, LiteralString, ClampedRecord, FlagsObject, CopiedRecord, HostCall, TextInt32, ClearedWeakReference, EmptyDisplayTexts, ModuleArchiveObject, InterfaceObject,
  TwoStepService, SharedObject, OneElementSet, PlatformRecordCopy,
  SequenceTaggedArray, Subscription, LiteralFlagsValue, FactorySharedObject,
  HostModuleRegistration,  // Storage: the module's global, Text: its name, Number: the name's characters
};

struct OtherGlobalRecord {
  OtherGlobalKind Kind;
  void* Storage;
  const void* Source;
  void** Pointers;
  const char16_t* Text;
  int32_t Number;
  int32_t Variant;
  // A bound call: the module's routine that builds its callable in Storage
  // (an empty holder when the callable's block cannot be had).
  void (*Build)(void* Holder) = nullptr;
};

// What the modules' bound-call builders use: a holder of a callable calling
// Function (the plain shape), and the body of the stateless callables that
// keep a scaled float derived from a setting: Derived (a float) becomes the
// derived value of the setting's current value.
void BuildFunctionCallable(void* Holder, void (*Function)());
class SettingEntry;
void RefreshScaledDerivedFloat(void* Derived, SettingEntry& Entry);

// The heap singletons of the pair (the members the declarations set).
struct HeapSingletonFirst {
  void* Members[3];
};
struct HeapSingletonSecond {
  int32_t Entries[16][3];
  uint64_t Word;
  int32_t Value;
  uint64_t LastWord;
};
// A keyed text global: the text and its key.
inline constexpr int32_t KeyedTextStorageSize = 32;
inline constexpr int32_t IntArrayPairStorageSize = 32;
inline constexpr int32_t LockStorageSize = 64;
inline constexpr int32_t TextCommandStorageSize = 16;
inline constexpr int32_t NameConstantStorageSize = 16;
inline constexpr int32_t LiteralKeyStorageSize = 16;
inline constexpr int32_t LockObjectStorageSize = 320;
inline constexpr int32_t FormatKeyStorageSize = 16;
inline constexpr int32_t StartupValueStorageSize = 384;

// A module registration: the registrant global, the name literal and its
// length in code units (without the terminator), the factory, the form (1:
// the registration made in place; 2: through ModuleRegistrant::Construct; 3:
// a creator from BoundFunction::CreateForMethod added with AddRegistration)
// and the class of the creator of forms 1 and 2.
struct ModuleRegistrant;
class ModuleInterface;
enum class ModuleCreatorClass : uint8_t;
struct ModuleDeclaration {
  ModuleRegistrant* Registrant;
  const char16_t* Name;
  int32_t Length;
  ModuleInterface* (*Factory)(void* Registrant);
  uint8_t Form;
  ModuleCreatorClass Class;
};

// A script bytecode handler: its slot declaration stores Handler in slot
// Code of the main table (Table 0) or the secondary one (Table 1); its name
// declaration registers it under Name on the handler class.
struct BytecodeFrame;
struct BytecodeHandlerDeclaration {
  uint8_t Table;
  int32_t Code;
  void (*Handler)(BytecodeFrame& Frame);
  const char16_t* Name;
};

// A text of the numbered text table, for code Code.
struct NumberedTextDeclaration {
  int32_t Code;
  const char16_t* Text;
};
struct DerivedColorDeclaration;
// Name and text constants: declarations/common/text_declarations.h.
struct NameDeclaration;
struct TextDeclaration;

// --- Units ------------------------------------------------------------------------

struct DeclarationStep {
  DeclarationKind Kind;
  uint16_t Row;
};

struct DeclarationUnit {
  int32_t Number;
  int32_t Stretch;  // the run of start-up initializers the unit stands in
  const DeclarationStep* Steps;
  int32_t StepCount;
  const ProgramTypeRecord* Programs;
  const StructTypeRecord* Structs;
  const StateObjectRecord* States;
  const ResourceGlobalRecord* Resources;
  const SettingRecord* Settings;
  const PhaseCallbackDeclaration* PhaseCallbacks;
  const PipelineRecord* Pipelines;
  const ConstructedGlobalRecord* Constructed;
  const OtherGlobalRecord* Others;
  int32_t Part;  // 1 or 2 for the module stretches, 0 for the GPU units
  const ModuleDeclaration* Modules;
  const BytecodeHandlerDeclaration* Handlers;
  const NumberedTextDeclaration* NumberedTexts;
  const DerivedColorDeclaration* Colors;
  const NameDeclaration* Names;
  const TextDeclaration* Texts;
  const ValueTypeRecord* ValueTypes;
};
