#pragma once
// The host modules' further start-up globals: module objects holding their
// locks and the data-format versions they announce. Each is one record of
// the "other globals" family (declaration_records.h); DeclareStartupGlobal
// runs the kinds this header adds.
#include <cstdint>

#include "core/containers/delegates.h"
#include "core/containers/dyn_array.h"
#include "core/containers/hash_set.h"
#include "core/containers/shared_ref.h"
#include "declarations/gpu/declaration_records.h"
#include "host/io/archive.h"
#include "host/objects/objects.h"
#include "host/text/display_text.h"
#include "host/text/names.h"
#include "platform/critical_section.h"
#include "platform/srw_lock.h"

// The shapes of the lock objects: which fields the declaration sets around
// the lock (A to H of the earlier modules; S3, the lock and three cleared
// words, of the later ones; E is both parts').
enum class LockObjectShape : uint8_t { A, B, C, D, E, F, G, H, S3 };
inline constexpr int32_t LockObjectShapeCount = 9;

// One class for every shape: a shape sets its own fields and leaves the
// others as construction left them (zero).
struct DeclaredLockObject {
  const void* ClassTable = nullptr;  // A and B
  uint32_t SystemValue = 0;          // H: from a system call without argument
  uint64_t* Inner[2] = {};           // H: two of the object's own fields
  uint64_t InnerFields[2] = {};
  CriticalSection Lock;
  uint64_t Words[4] = {};            // the cleared 8-byte fields
  uint32_t Word32 = 0;               // H
  uint8_t Byte = 0;                  // B and G
  HashSet<uint64_t> Set;             // A, C and D
  CriticalSection SecondLock;        // A
  LockObjectShape Shape = LockObjectShape::A;
};
// The class tables shapes A and B store.
extern const uint8_t LockObjectClassTableA;
extern const uint8_t LockObjectClassTableB;

// The number of cleared 8-byte fields of each shape.
int32_t GetLockObjectClearedWords(LockObjectShape Shape);

// Runs one record of the kinds above; false for a kind it does not know.
bool DeclareStartupGlobal(const OtherGlobalRecord& Record);

// --- Start-up values and service objects --------------------------------------
// One record each (OtherGlobalRecord: Storage the global, Number and Variant
// as each kind says).

// The processor description. HasCpuId is module data set before start-up.
struct ProcessorInfo {
  uint8_t HasCpuId = 1;
  char Vendor[13] = {};
  char Brand[64] = {};
  uint32_t Signature = 0;
  uint32_t FeatureFlags = 0;
  int32_t CacheLineSize = 0;
};
// Fills Info from the identification leaves (Info.HasCpuId clear: the
// defaults only). Leaf 0x80000006 is asked only when the highest extended
// leaf reaches it; otherwise the cache line stays 64.
void DescribeProcessor(ProcessorInfo& Info);

// A fixed UTF-16 text held in place (Number characters, then a zero unit).
struct FixedCharArray {
  char16_t Units[16];
};

// The nine-entry table and the list table.
struct NineTableEntry {
  int32_t Key;
  float Value;
  uint32_t Zero;
  float Scale;
};
extern const int32_t NineTableKeys[9];
struct ListTable {
  DynArray<DynArray<int32_t>> Lists;
};
// The configured blocks of the list table (four values each).
extern const int32_t ListBlockP[4];
extern const int32_t ListBlockQ[4];
extern const int32_t ListBlockR[4];

// A lock word's global, a locked set and the double set.
struct LockedSet {
  SrwLock Lock;
  HashSet<uint64_t> Set;
};
struct DoubleSet {
  SrwLock Lock;
  HashSet<uint64_t>* Current = nullptr;
  HashSet<uint64_t>* Other = nullptr;
  HashSet<uint64_t> A;
  HashSet<uint64_t> B;
};

// The render-side mask pair: two sub-objects, each set up with the mask of
// the module's bit count n, and the int32 member set to 1 between them.
struct RenderMaskSubObject {
  uint32_t Mask = 0;
  uint32_t Initialised = 0;
};
struct RenderMaskPair {
  RenderMaskSubObject First;
  int32_t Member = 0;
  RenderMaskSubObject Second;
};
// (1 << n) - 1 with n taken modulo 32: 0 for n = 0 and for n = 32 (no
// shift by 32 or more happens).
uint32_t MaskOfBitCount(int32_t Bits);
// The host's render-side initialiser a sub-object is given its mask by.
void InitRenderMaskSubObject(RenderMaskSubObject* Object, uint32_t Mask);
// The module's bit count the pair reads (twice).
extern int32_t RenderMaskBitCount;

// The 72-byte heap object (never freed) and a zeroed 24-byte one.
struct HeapObject72 {
  const void* ClassTable;
  int32_t Index;
  uint8_t Tag;
  uint64_t Words[3];
  double Lowest;
  uint64_t Zero[2];
  int32_t Int;
  int16_t Short;
  uint8_t Byte;
};
extern const uint8_t HeapObject72ClassTable;
struct ZeroedObject24 {
  uint64_t Words[3];
};
// A pointer global with the object it points at (a record's Storage).
struct HeapPointerGlobal {
  void* Object;
};

// Sequenced values: a 64-bit module counter raised by one per value, the
// host routine making an 8-byte value of it.
uint64_t MakeSequencedValue(uint64_t* Counter, uint32_t NewValue);

// The pointer-slot list: heap links naming pointer-sized module globals.
// Next is the next link, PrevLink the pointer that points at this link (the
// list head or the previous link's Next).
struct PointerSlotLink {
  void* Next;
  void** PrevLink;
  void** Target;
};

// A named record: a lazily made name, Id 256 or 257, inline arrays.
struct NamedRecord {
  InternedName Name;
  uint64_t Zero = 0;
  int32_t Id = 0;
  int16_t Short = 0;
  int32_t Int = 0;
  uint8_t First = 0;
  uint8_t Second = 0;
  DynArray<int32_t, 8> Eight;
  DynArray<int32_t, 4> Four;
};

// The wall-clock offset: time of day (the ticks modulo a day, scaled) less
// the counter's seconds (plus the configured offset).
inline constexpr double WallClockScale = 1.0e-7;
inline constexpr double StartTimeOffset = 16777216.0;
double TimeOfDay(int64_t Ticks);

// The twelve-element table and its six configured constants.
struct TwelveTable {
  DynArray<uint64_t> Elements;
};
extern const uint64_t TwelveTableConstants[6][2];
extern const int32_t TwelveTableOrder[6];

// The start-up routine of the platform module: the platform layer's value
// routines (answers tests script) and what the routine set.
struct PlatformValueScript {
  bool Available = true;
  uint32_t Value = 6;
};
void SetPlatformValueForTesting(const PlatformValueScript* Script);  // null: the default answers
bool IsPlatformValueAvailable(int32_t Id);
uint32_t ReadPlatformValue(int32_t Id);
struct PlatformValueSetting {
  uint32_t Value = 0;
  double Scaled = 0.0;
  int32_t Third = -1;
  int32_t Calls = 0;
};
extern PlatformValueSetting LastPlatformValueSetting;
inline constexpr double PlatformValueScale = 0.001;
struct StartupRoutineState {
  uint8_t Flag = 1;
  uint8_t ExitRegistered = 0;
  int32_t PlatformCalls = 0;
  uint8_t Ready = 0;
  uint8_t HasRecord = 0;
  void* Pointer = nullptr;
};

// Bound-call globals and the holder a callable is cloned into; without
// memory the holder is left empty. A plain bound call holds a function of
// its module (Record.Build makes it, Record.Source is the count of its
// calls); a stateless one holds the change callback of a bound float setting
// (a SettingEntryCallback the entry copies), which keeps the float derived
// from that setting current.
using StartupCallable = BoundFunction<void()>;

// A service object built by its host constructor (Number: its object type);
// Variant 1: the module's ready byte (the byte after the object) is set.
struct DeclaredServiceObject {
  int32_t Type = 0;
  uint32_t Constructed = 0;
  uint8_t Ready = 0;
};

// Derived floats (Variant 0: a * f(x), 1: b / f(x) of the configured x with
// f = sqrtf; 2: g(value * k) of the float setting's variable Source with
// g = expf, refreshed by that setting's change callback).
inline constexpr float DerivedFloatX = 2.0f;
inline constexpr float DerivedFloatA = 3.0f;
inline constexpr float DerivedFloatB = 5.0f;
inline constexpr float DerivedFloatK = 0.5f;
float ScaleDerivedFloat(float Value);

// Strings: a module String (Source) with a 4-character suffix, or a String
// from a literal (Text).
inline constexpr char16_t StringSuffix[] = u".ext";
extern String SuffixSource;
// The copy of Source with the suffix appended.
void AppendSuffix(String& Out, const String& Source);

// The clamped record: two class tables, a member whose first field holds
// the largest float and whose limit (set by its constructor) is clamped to
// a configured constant, and a flag set to 1.
struct ClampedMember {
  float First = 0.0f;
  float Limit = 0.0f;
};
struct ClampedRecord {
  const void* Tables[2] = {};
  ClampedMember Member;
  uint8_t Flag = 0;
};
inline constexpr float ClampLimit = 100.0f;
inline constexpr float ClampedMemberDefaultLimit = 1000.0f;
extern const uint8_t ClampedRecordTables[2];

// The object with flags set after its construction.
struct FlagsObject {
  uint8_t Flags[4] = {0x10, 0x20, 0x40, 0x80};
  uint16_t Shorts[2] = {7, 7};
  uint8_t Bytes[3] = {7, 7, 7};
};

// The record with copied members: two 12-byte values from module globals,
// a flag word with bit 0 cleared, the next member built by a host routine.
struct CopiedValue12 {
  uint64_t Word;
  int32_t Int;
};
struct CopiedRecord {
  CopiedValue12 Values[2];
  uint32_t FlagWord = 0xFFFFFFFFu;
  uint32_t NextBuilt = 0;
};
extern const CopiedValue12 CopiedRecordSources[2];

// Host calls without exit step (Variant: HostCallForm). The first part's
// store a value a routine without arguments returns (8 bytes, an int32, a
// double), construct a host object on the global, or hand a routine the
// module's 8-character name text; the second part's call a routine with
// (global, 2), one with (global) and then (global, 2), one without
// argument, a host constructor, a pair each given the same two code
// addresses, and one routine once per indexed name record (three). The
// routines here stand in for the host's and count their calls.
enum class HostCallForm : int32_t {
  Value64, Int32, Double, Constructor, ModuleName, WithTwo, TwoStep, NoArgument, CodePair, IndexedRecords
};
inline constexpr uint64_t HostCallValue64 = 0x0123456789ABCDEFull;
inline constexpr int32_t HostCallInt32 = 42;
inline constexpr double HostCallDouble = 0.125;
inline constexpr int32_t ModuleNameLength = 8;
struct HostCallTarget {
  int32_t Calls = 0;
  int32_t LastArgument = 0;
};
struct HostCallLog {
  int32_t Calls = 0;
  const char16_t* LastName = nullptr;
  const void* LastCode[2] = {};
  // The indexed name records the records routine was handed, in order
  // (Pointers: the module's records, Number of them).
  int32_t RecordsHanded = 0;
  uint8_t RecordIndex[3] = {};
  InternedName RecordName[3];
};
HostCallLog& GetHostCallLog();
// The module function and the host function the code-pair routines are given.
void ModuleCodeFunction();
void HostCodeFunction();

// Int32s a host routine derives from the text of a module String (its
// shared empty text when the String is empty) and 0: the text read with
// base 0 (0x for hexadecimal, a leading 0 for octal) and kept to 32 bits.
// Variant: which of the module's Strings.
extern String TextInt32Sources[3];
int32_t DeriveInt32FromText(const char16_t* Text, int32_t Base);

// The cleared weak reference: set to null and (Variant 0) the 8-byte member
// after it 0, or (Variant 1) the reference only; no exit step.
struct ClearedWeakReference {
  WeakObjectReference Reference;
  uint64_t Following = ~0ull;
};
// Empty display texts: one (Variant 0) or an array of four (Variant 1),
// each made empty in ascending order; one exit step.
inline constexpr int32_t EmptyDisplayTextSlots = 4;
// The module's archive: an Archive made with bit 8 (0x100) of its flag
// word, under the module's own class; exit step.
inline constexpr uint32_t ModuleArchiveFlag = 0x100;
class ModuleArchive : public Archive {
 public:
  ModuleArchive() : Archive(ModuleArchiveFlag) {}
  void Serialize(void*, int64_t) override {}
};

// Interface objects on a base constructor: the host's interface base
// (a one-word object, its class table only), then the module's own class.
// Variant 0: one object; Variant 1: an object on the host's other base,
// then a host service object built on a second global, one exit step.
class HostInterfaceBase {
 public:
  virtual ~HostInterfaceBase() = default;
  virtual int32_t GetModuleKind() const { return 0; }
};
class HostOtherInterfaceBase {
 public:
  virtual ~HostOtherInterfaceBase() = default;
  virtual int32_t GetModuleKind() const { return 0; }
};
class ModuleInterfaceObject final : public HostInterfaceBase {
 public:
  int32_t GetModuleKind() const override { return 1; }
};
class ModulePairedInterfaceObject final : public HostOtherInterfaceBase {
 public:
  int32_t GetModuleKind() const override { return 2; }
};
struct PairedInterfaceGlobals {
  ModulePairedInterfaceObject Object;
  DeclaredServiceObject Second;
};
static_assert(sizeof(ModuleInterfaceObject) == 8);

// The two-step service object: a host routine with (global, 32), then a
// host routine with (global); exit step.
inline constexpr int32_t TwoStepServiceSize = 32;
void BeginHostService(DeclaredServiceObject* Object, int32_t Size);
void FinishHostService(DeclaredServiceObject* Object);

// Shared objects in a global SharedRef (plain counts): the object, then a
// 24-byte controller {class table; 1; 1; object}, then DoNothingThreeArguments
// (global, object, object); exit step. A shared object whose object or
// controller cannot be allocated is left out (the global stays empty).
// Variant: SharedObjectShape. The first part's: a 96-byte object {class
// table; an 8-byte zero; an empty HashSet}; a 16-byte object {a 48-byte
// block; an 88-byte object}; a 24-byte object built by its host constructor
// with (object, 0) -- the first and third on one controller class. The
// second part's: an 8-byte object of its class table only and a 16-byte
// object of two zero words, each on a controller class of its own.
enum class SharedObjectShape : int32_t { Set, Pair, HostBuilt, TableOnly, TwoZero };
class ModuleSharedBase {
 public:
  virtual ~ModuleSharedBase() = default;
};
class SharedSetObject final : public ModuleSharedBase {
 public:
  uint64_t Zero = 0;
  HashSet<int32_t> Set;
};
class SharedHostBuiltObject final : public ModuleSharedBase {
 public:
  explicit SharedHostBuiltObject(int64_t Value) : Value(Value) {}
  int64_t Value;
  uint64_t Spare = 0;
};
struct SharedPairTarget {
  uint64_t Words[11];
};
struct SharedPairBlock {
  uint64_t Zero;
  float First;
  float Second;
  SharedPairTarget* Target;
  uint64_t Zeros[3];
};
struct SharedPairObject {
  SharedPairBlock* Block;
  SharedPairTarget* Target;
};
// The 88-byte object's host constructor: (object, a zero 8-byte temporary, 0, 0).
void BuildSharedPairTarget(SharedPairTarget* Object, const uint64_t* Temporary, int32_t A, int32_t B);
class SharedTableOnlyObject {
 public:
  virtual ~SharedTableOnlyObject() = default;
};
struct SharedTwoZeroObject {
  uint64_t Words[2] = {};
};
static_assert(sizeof(SharedPairTarget) == 88 && sizeof(SharedPairBlock) == 48 && sizeof(SharedPairObject) == 16);
static_assert(sizeof(SharedHostBuiltObject) == 24 && sizeof(SharedTableOnlyObject) == 8 &&
              sizeof(SharedTwoZeroObject) == 16);

// Sets holding one element: the 24-byte module global {key; a SharedRef
// (plain counts) whose controller is its third word} copied (a strong
// reference more when it holds an object), the set made empty, the copy
// handed to the host's add routine (set, out index, element, null), the
// copy released; exit step. Variant: which module global (0 holds no
// object, 1 holds one).
struct SetElementObject {
  int32_t Value = 0;
};
struct OneElementValue {
  int32_t Key = 0;
  uint32_t Spare = 0;
  SharedRef<SetElementObject, RefMode::Plain> Ref;
};
static_assert(sizeof(OneElementValue) == 24);
using OneElementHashSet = HashSet<OneElementValue, IntKeyFuncs<OneElementValue>>;
extern OneElementValue OneElementSources[2];
void AddSetElement(OneElementHashSet* Set, int32_t* OutIndex, const OneElementValue& Element, void* Unused);

// The platform record copy: the 60-byte record the host's
// platform-description routine points to (seven 8-byte words and an int32)
// copied into the first member, the 56-byte last member zeroed; no exit step.
struct PlatformRecord60 {
  uint64_t Words[7];
  int32_t Value;
};
struct PlatformRecordCopyGlobal {
  PlatformRecord60 Copy;
  uint8_t Last[56];
};
const PlatformRecord60* GetPlatformDescriptionRecord();

// The sequence-tagged array: Tag = s << 30 of the module's int32 sequence
// counter s (then s + 1), one element {8-byte 0, int32 0} added to the
// array; exit step.
struct SequenceTaggedElement {
  uint64_t Word;
  int32_t Int;
};
struct SequenceTaggedGlobal {
  int32_t Tag;
  DynArray<SequenceTaggedElement> Array;
};
extern int32_t TagSequenceCounter;

// The subscription: the subscriber global (the host's interface base, then
// the module's class), a name from a UTF-16 literal, the multicast delegate
// of that name found by the host routine, and a stateless callable appended
// to it (after its compaction) when the callable could be allocated; the
// subscriber's exit step in any case.
class ModuleSubscriber final : public HostInterfaceBase {
 public:
  int32_t GetModuleKind() const override { return 3; }
  // The entry's handle, 0 when none was appended; the exit step removes it.
  uint64_t Handle = 0;
};
using StartupMulticast = MulticastDelegate<>;
inline constexpr char16_t SubscriptionName[] = u"StartupModulesChanged";
// The host's named multicast delegates: the one of SubscriptionName, null
// for any other name.
StartupMulticast* FindNamedMulticastDelegate(const InternedName& Name);
int32_t GetSubscriptionCallsRun();

// Values from a literal and two flags: the host routine builds the 24-byte
// global from (global, literal, 1, 1 or 0); exit step. Its inner working is
// the host's own: here the first 32-bit field, the one a frame loop reads,
// is the literal's length. Variant: the second flag.
struct LiteralFlagsGlobal {
  int32_t Value;
  uint8_t Flags[2];
  const char16_t* Literal;
  uint64_t Spare;
};
static_assert(sizeof(LiteralFlagsGlobal) == 24);
void BuildLiteralFlagsValue(LiteralFlagsGlobal* Global, const char16_t* Literal, int32_t First, int32_t Second);

// The shared object made by a factory: an argument record (its first flag
// byte a copy of a module byte, its second 1, an empty callable copied in),
// the object in one block with its plain-count controller (the object 16
// bytes in), the object's self reference set from the temporary reference
// when unset, its name from a narrow literal, the host's construct routine
// (temporary, out reference, arguments), the result copied into the global;
// exit step. No memory for the block leaves the global empty.
struct FactoryArguments {
  uint8_t Flags[2] = {};
  StartupCallable Callable;
};
class FactoryObject {
 public:
  WeakRef<FactoryObject, RefMode::Plain> Self;
  InternedName Name;
  int32_t BuiltWithFlags = 0;
};
using FactoryRef = SharedRef<FactoryObject, RefMode::Plain>;
inline constexpr char FactoryObjectName[] = "FactoryMadeObject";
extern uint8_t FactoryFlagByte;
void AssignWeakControlIfUnset(const FactoryRef& Reference, FactoryObject* Object);
void ConstructFactoryObject(const FactoryRef& Temporary, FactoryRef& Out, const FactoryArguments& Arguments);
