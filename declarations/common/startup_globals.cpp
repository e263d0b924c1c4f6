/*
 * Builds module globals in place at start-up, one per record: the record's Kind picks the case and
 * its Storage is where the value goes. DeclareStartupGlobal takes lock objects and format versions
 * itself and passes the remaining kinds to DeclareStartupValue, which either writes the value
 * directly or calls a helper here. Kinds that need undoing end by handing RegisterExitStep a
 * captureless function and the storage address, so an exit step knows its object only through that
 * pointer. Several kinds read or update variables that outlive the call, such as HostCalls,
 * TagSequenceCounter and LastPlatformValueSetting, so their results depend on how many
 * declarations ran before. A kind that neither function knows yields false.
 */
#include "declarations/common/startup_globals.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <string>

#include "declarations/common/text_declarations.h"
#include "host/io/create_guid.h"
#include "host/io/format_version.h"
#include "host/startup/exit_list.h"
#include "host/startup/host_time.h"
#include "host/startup/settings.h"
#include "host/text/text_parsing.h"
#include "host/startup/constant_callbacks.h"
#include "platform/cpu_id.h"
#include "platform/performance_counter.h"
#include "platform/thread.h"
#include "platform/tls.h"

// The object is built with placement new inside a fixed-size storage block, so one that outgrew
// the block or needed stricter alignment would overwrite its neighbours. The build stops here
// instead.
static_assert(sizeof(DeclaredLockObject) <= LockObjectStorageSize && alignof(DeclaredLockObject) <= 8);
static_assert(sizeof(Guid) == FormatKeyStorageSize);

const uint8_t LockObjectClassTableA = 0;
const uint8_t LockObjectClassTableB = 0;

// Tells how many leading entries of Words DeclareLockObject sets to zero: shape E clears Words[0]
// to Words[3], shape C none. A value outside the enumeration falls through to 0, so no word is
// touched.
int32_t GetLockObjectClearedWords(LockObjectShape Shape) {
  switch (Shape) {
    case LockObjectShape::A: return 3;
    case LockObjectShape::B: return 1;
    case LockObjectShape::C: return 0;
    case LockObjectShape::D: return 1;
    case LockObjectShape::E: return 4;
    case LockObjectShape::F: return 2;
    case LockObjectShape::G: return 1;
    case LockObjectShape::H: return 2;
    case LockObjectShape::S3: return 3;
  }
  return 0;
}

namespace {

// The spin count is set on an initialised section, so the order of the two calls matters.
void InitLock(CriticalSection* Lock) {
  InitializeCriticalSection(Lock);
  SetCriticalSectionSpinCount(Lock, DefaultCriticalSectionSpinCount);
}

void DeclareLockObject(const OtherGlobalRecord& Record) {
  const auto Shape = LockObjectShape(Record.Variant);
  auto* Object = ::new (Record.Storage) DeclaredLockObject;
  Object->Shape = Shape;
  // Only shapes A and B get a table address. The tables are single bytes whose address is what
  // counts, not their content.
  if (Shape == LockObjectShape::A) Object->ClassTable = &LockObjectClassTableA;
  if (Shape == LockObjectShape::B) Object->ClassTable = &LockObjectClassTableB;
  if (Shape == LockObjectShape::H) {
    Object->SystemValue = GetCurrentThreadId();
    // The two pointers of shape H lead into the object itself, so it must stay at this address: a
    // bytewise copy would still point at the original's fields.
    Object->Inner[0] = &Object->InnerFields[0];
    Object->Inner[1] = &Object->InnerFields[1];
  }
  InitLock(&Object->Lock);
  for (int32_t i = 0; i < GetLockObjectClearedWords(Shape); ++i) Object->Words[i] = 0;
  if (Shape == LockObjectShape::B || Shape == LockObjectShape::G) Object->Byte = 0;
  if (Shape == LockObjectShape::H) Object->Word32 = 0;
  // Shape A alone has a second lock in use; it is initialised separately, with the same spin count
  // as the first.
  if (Shape == LockObjectShape::A) InitLock(&Object->SecondLock);
  // Registered last, when the object is complete, so the exit step cannot be queued for a
  // half-built lock object.
  RegisterExitStep([](void* G) { static_cast<DeclaredLockObject*>(G)->~DeclaredLockObject(); }, Record.Storage);
}

void DeclareFormatVersion(const OtherGlobalRecord& Record) {
  // The key constant into the key global and a copy on the stack; the
  // registry reads the copy.
  Guid Copy;
  std::memcpy(&Copy, Record.Source, sizeof(Copy));
  std::memcpy(Record.Storage, &Copy, sizeof(Copy));
  FormatVersion::Register(&Copy, Record.Number, Record.Text);
  // At exit the key global is only zeroed; the registration made from the copy is not withdrawn
  // here.
  RegisterExitStep([](void* G) { std::memset(G, 0, sizeof(Guid)); }, Record.Storage);
}

}  // namespace

bool DeclareStartupValue(const OtherGlobalRecord& Record);

// Returns true when a case handled the record and false when its kind is unknown to both switches.
// The default branch makes DeclareStartupValue the place where new value kinds are added.
bool DeclareStartupGlobal(const OtherGlobalRecord& Record) {
  switch (Record.Kind) {
    case OtherGlobalKind::LockObject: DeclareLockObject(Record); return true;
    case OtherGlobalKind::FormatVersion: DeclareFormatVersion(Record); return true;
    default: return DeclareStartupValue(Record);
  }
}

// --- Start-up values and service objects --------------------------------------


static_assert(sizeof(HeapObject72) == 72);
// Same guard as for the lock objects: these types are constructed in or written over a block of
// StartupValueStorageSize bytes, and growing one past it must fail the build.
static_assert(sizeof(ClearedWeakReference) <= StartupValueStorageSize &&
              sizeof(DisplayText) * EmptyDisplayTextSlots <= StartupValueStorageSize &&
              sizeof(ModuleArchive) <= StartupValueStorageSize &&
              sizeof(PairedInterfaceGlobals) <= StartupValueStorageSize &&
              sizeof(OneElementHashSet) <= StartupValueStorageSize &&
              sizeof(PlatformRecordCopyGlobal) <= StartupValueStorageSize &&
              sizeof(SequenceTaggedGlobal) <= StartupValueStorageSize);
static_assert(sizeof(PointerSlotLink) == 24);
static_assert(sizeof(NineTableEntry) == 16);
static_assert(sizeof(ProcessorInfo) <= StartupValueStorageSize && sizeof(DoubleSet) <= StartupValueStorageSize &&
              sizeof(NamedRecord) <= StartupValueStorageSize && sizeof(RenderMaskPair) <= StartupValueStorageSize);

// The order is the order of the finished table, which is a plain array: 8 comes last, after 10,
// and keys 6 and 7 are absent. Sorting this list would change the table.
const int32_t NineTableKeys[9] = {0, 1, 2, 3, 4, 5, 9, 10, 8};
const int32_t ListBlockP[4] = {3, 5, 7, 11};
const int32_t ListBlockQ[4] = {2, 4, 6, 8};
const int32_t ListBlockR[4] = {12, 14, 16, 18};
const uint8_t HeapObject72ClassTable = 0;
const uint64_t TwelveTableConstants[6][2] = {{1, 2}, {3, 4}, {5, 6}, {7, 8}, {9, 10}, {11, 12}};
// Indexes into TwelveTableConstants, so each value must stay within 0 to 5.
const int32_t TwelveTableOrder[6] = {2, 0, 5, 1, 4, 3};
int32_t RenderMaskBitCount = 5;
String SuffixSource(u"ModuleBaseName");
const uint8_t ClampedRecordTables[2] = {};
const CopiedValue12 CopiedRecordSources[2] = {{0x1122334455667788ull, 17}, {0x8877665544332211ull, -3}};
HostCallLog HostCalls;
// Indexed directly by a TextInt32 record's Variant, which must therefore be 0, 1 or 2.
String TextInt32Sources[3] = {String(u"42"), String(), String(u"0x10")};
PlatformValueSetting LastPlatformValueSetting;

namespace {

// Null means the built-in answers of IsPlatformValueAvailable and ReadPlatformValue apply;
// otherwise both consult this script.
const PlatformValueScript* PlatformScript = nullptr;
int32_t ClonedCallsRun = 0;  // the calls of the cloned callable's lambda

// The configured values of the nine-entry table (key 2 holds 0).
float NineTableValue(int32_t Key) { return Key == 2 ? 0.0f : 0.25f * float(Key + 1); }

void CopyRegisters(char* Out, const CpuIdRegisters& R, bool AbcdOrder) {
  const uint32_t Words[4] = {R.Eax, R.Ebx, R.Ecx, R.Edx};
  // Brand text comes out of the registers in a, b, c, d order, 16 bytes per call; the vendor text
  // uses only three registers, 12 bytes, in another order.
  if (AbcdOrder) {
    std::memcpy(Out, Words, 16);
  } else {
    // The vendor text: b, d, c.
    std::memcpy(Out, &R.Ebx, 4);
    std::memcpy(Out + 4, &R.Edx, 4);
    std::memcpy(Out + 8, &R.Ecx, 4);
  }
}

struct ThreadSlotGlobal {
  uint32_t Slot;
  uint32_t Allocated;
};

void DeclareThreadSlot(const OtherGlobalRecord& Record) {
  auto* Global = static_cast<ThreadSlotGlobal*>(Record.Storage);
  // Only a second run in one process (tests) finds a slot: it goes back.
  if (Global->Allocated) TlsFree(Global->Slot);
  // The slot number is kept beside its Allocated mark because 0 is a valid slot number, so the
  // number alone could not tell whether a slot is held.
  Global->Slot = TlsAlloc();
  Global->Allocated = 1;
  // With Variant 0 no exit step is registered and the slot stays taken until the process ends.
  if (Record.Variant) {
    RegisterExitStep([](void* G) {
      auto* Slot = static_cast<ThreadSlotGlobal*>(G);
      if (Slot->Allocated) TlsFree(Slot->Slot);
      // Clearing the mark keeps a later declaration on the same storage from freeing the slot a
      // second time.
      Slot->Allocated = 0;
    }, Record.Storage);
  }
}

void DeclareNineTable(void* Storage) {
  auto* Table = ::new (Storage) DynArray<NineTableEntry>;
  // Room for all nine elements is reserved up front, so adding them does not have to grow the
  // array step by step.
  Table->ReserveForCopyElem(9, 0);
  // Each element carries its key, the configured value and two fixed numbers. Key 0 gives 0.25 and
  // key 10 gives 2.75, while key 2 is the exception with 0.
  for (int32_t Key : NineTableKeys) Table->Add(NineTableEntry{Key, NineTableValue(Key), 0, 1.0f});
  RegisterExitStep([](void* G) { static_cast<DynArray<NineTableEntry>*>(G)->~DynArray(); }, Storage);
}

// Fills six local lists and then copies them into the global. List 0 stays empty, list 1 is {0,
// 1}, list 2 is ListBlockP, list 3 is {2, 4, 6, 8, 9, 10}, and lists 4 and 5 both hold ListBlockQ
// followed by ListBlockR. The reserve counts must match the appended counts if the lists are to
// stay exact.
void DeclareListTable(void* Storage) {
  // The six lists, each reserved exactly.
  DynArray<int32_t> Lists[6];
  const int32_t Ones[2] = {0, 1};
  const int32_t Tail[2] = {9, 10};
  Lists[1].ReserveForCopyElem(2, 0);
  Lists[1].Append(Ones, 2);
  Lists[2].ReserveForCopyElem(4, 0);
  Lists[2].Append(ListBlockP, 4);
  Lists[3].ReserveForCopyElem(6, 0);
  Lists[3].Append(ListBlockQ, 4);
  Lists[3].Append(Tail, 2);
  for (int32_t i : {4, 5}) {
    Lists[i].ReserveForCopyElem(8, 0);
    Lists[i].Append(ListBlockQ, 4);
    Lists[i].Append(ListBlockR, 4);
  }
  auto* Table = ::new (Storage) ListTable;
  Table->Lists.ReserveForCopyElem(6, 0);
  // Copies: an empty list keeps capacity 0, the others are exact.
  for (const DynArray<int32_t>& List : Lists) Table->Lists.Add(List);
  RegisterExitStep([](void* G) { static_cast<ListTable*>(G)->~ListTable(); }, Storage);
}

void DeclareMaskPair(void* Storage) {
  auto* Pair = ::new (Storage) RenderMaskPair;
  // Both halves compute their mask from RenderMaskBitCount at the time of the declaration. With
  // the initial 5 that is 31, the low five bits; a later change of the count does not reach a pair
  // already built.
  InitRenderMaskSubObject(&Pair->First, MaskOfBitCount(RenderMaskBitCount));
  Pair->Member = 1;
  InitRenderMaskSubObject(&Pair->Second, MaskOfBitCount(RenderMaskBitCount));
  RegisterExitStep([](void* G) { static_cast<RenderMaskPair*>(G)->~RenderMaskPair(); }, Storage);
}

void DeclareHeapObject72(void* Storage) {
  auto* Global = static_cast<HeapPointerGlobal*>(Storage);
  // Never freed; only a second run in one process (tests) replaces it.
  delete static_cast<HeapObject72*>(Global->Object);
  // The allocation does not throw: on failure the global ends up null, so a reader has to allow
  // for a null Object.
  auto* Object = new (std::nothrow) HeapObject72;
  if (Object) {
    *Object = HeapObject72{&HeapObject72ClassTable, -1, 4, {}, double(std::numeric_limits<float>::lowest()), {}, 0, 0, 0};
  }
  Global->Object = Object;
}

void DeclareZeroedObject(void* Storage) {
  auto* Global = static_cast<HeapPointerGlobal*>(Storage);
  auto* Object = new (std::nothrow) ZeroedObject24;
  if (Object) *Object = ZeroedObject24{};
  Global->Object = Object;
  // Unlike the 72-byte object this one is freed at exit, and the pointer is nulled so that nothing
  // reaches the freed memory through the global.
  RegisterExitStep([](void* G) {
    auto* Pointer = static_cast<HeapPointerGlobal*>(G);
    delete static_cast<ZeroedObject24*>(Pointer->Object);
    Pointer->Object = nullptr;
  }, Storage);
}

// Pushes a node for this storage on the front of a doubly linked list whose head is
// Record.Pointers. PrevLink holds the address of the pointer that leads to a node, either the head
// or the previous node's Next, so a node can be unlinked without a special case for the first one.
void DeclarePointerSlot(const OtherGlobalRecord& Record) {
  void** Head = Record.Pointers;
  auto* Link = new (std::nothrow) PointerSlotLink;
  if (!Link) return;  // left out
  Link->Next = nullptr;
  Link->PrevLink = nullptr;
  Link->Target = static_cast<void**>(Record.Storage);
  // The old first node must be redirected before the head changes. With A in the list and B
  // arriving: A.PrevLink becomes &B.Next, B.Next becomes A, B.PrevLink becomes the head, and the
  // head then points at B. On an empty list there is no node to redirect.
  if (*Head) static_cast<PointerSlotLink*>(*Head)->PrevLink = &Link->Next;
  Link->Next = *Head;
  Link->PrevLink = Head;
  *Head = Link;
}

void DeclareNamedRecord(const OtherGlobalRecord& Record) {
  // The names: function-local statics, each made once from its literal.
  static const InternedName First = [] {
    InternedName Name;
    return InternedName::InitFromNarrowText(Name, "NamedRecordFirst", NameMode::FindOrAdd);
  }();
  static const InternedName Second = [] {
    InternedName Name;
    return InternedName::InitFromNarrowText(Name, "NamedRecordSecond", NameMode::FindOrAdd);
  }();
  auto* Named = ::new (Record.Storage) NamedRecord;
  Named->Name = Record.Variant ? Second : First;
  // Variant 0 gives Id 256 with the first name, Variant 1 gives 257 with the second. Any other
  // nonzero Variant would still get the second name but a different Id.
  Named->Id = 256 + Record.Variant;
  Named->Second = 1;
  RegisterExitStep([](void* G) { static_cast<NamedRecord*>(G)->~NamedRecord(); }, Record.Storage);
}

void DeclareTwelveTable(void* Storage) {
  auto* Table = ::new (Storage) TwelveTable;
  Table->Elements.ReserveForCopyElem(12, 0);
  // Appends the constants pair by pair in the order of TwelveTableOrder, giving 5, 6, 1, 2, 11,
  // 12, 3, 4, 9, 10, 7, 8. Six pairs fill exactly the twelve reserved places.
  for (int32_t Place : TwelveTableOrder) Table->Elements.Append(TwelveTableConstants[Place], 2);
  RegisterExitStep([](void* G) { static_cast<TwelveTable*>(G)->~TwelveTable(); }, Storage);
}

void DeclareStartupRoutine(const OtherGlobalRecord& Record) {
  // The storage is used as it is, without constructing anything, because Pointer must already hold
  // the module's value and PlatformCalls keeps counting across runs.
  auto* State = static_cast<StartupRoutineState*>(Record.Storage);
  // 1. The flag cleared, the module's exit routine registered.
  State->Flag = 0;
  RegisterExitStep([](void* G) { static_cast<StartupRoutineState*>(G)->ExitRegistered = 0; }, State);
  State->ExitRegistered = 1;
  // 2. The two initialisation routines of the platform layer; 3. the third
  // with the module's record when its byte says so.
  State->PlatformCalls += 2;
  State->HasRecord = uint8_t(Record.Variant);
  // PlatformCalls therefore rises by 2 for a record with Variant 0 and by 3 otherwise, as long as
  // the low byte of Variant is not zero.
  if (State->HasRecord) ++State->PlatformCalls;
  // 4. Value 6, read as unsigned.
  if (IsPlatformValueAvailable(6)) {
    // Kept unsigned so that a value with the top bit set becomes a large positive double:
    // 0xFFFFFFFF gives 4294967295.0 before scaling, not -1.
    const uint32_t Value = ReadPlatformValue(6);
    // The whole record is replaced at once; the old Calls is read while the new record is being
    // made, so the count survives the replacement. When the value is unavailable the previous
    // record stays.
    LastPlatformValueSetting = {Value, double(Value) * PlatformValueScale, 0, LastPlatformValueSetting.Calls + 1};
  }
  // 5. Ready when the module's pointer is set.
  State->Ready = State->Pointer != nullptr ? 1 : 0;
}

}  // namespace

// Fills Info from the processor's identification leaves. HasCpuId must be set by the caller
// beforehand: when it is zero, only the defaults are written (line size 64, empty vendor,
// signature 0) and the Brand and FeatureFlags fields keep what they held.
void DescribeProcessor(ProcessorInfo& Info) {
  Info.CacheLineSize = 64;
  std::memset(Info.Vendor, 0, sizeof(Info.Vendor));
  Info.Signature = 0;
  if (!Info.HasCpuId) return;
  CopyRegisters(Info.Vendor, ReadCpuId(0, 0), false);
  char Brand[64] = {};
  // Leaf 0x80000000 answers with the highest extended leaf, which decides whether the later
  // extended ones may be asked.
  const uint32_t HighestExtended = ReadCpuId(0x80000000u, 0).Eax;
  if (HighestExtended >= 0x80000004u) {
    // Three leaves of 16 bytes fill 48 of the 64 bytes. The rest stays zero, so the brand text is
    // terminated even when all 48 bytes are used, and it is empty when the leaves are absent.
    for (uint32_t i = 0; i < 3; ++i) CopyRegisters(Brand + 16 * i, ReadCpuId(0x80000002u + i, 0), true);
  }
  const CpuIdRegisters One = ReadCpuId(1, 0);
  Info.Signature = One.Eax;
  Info.FeatureFlags = One.Ecx;
  // Only a leaf the processor has: another would answer with other data.
  if (HighestExtended >= 0x80000006u) Info.CacheLineSize = int32_t(ReadCpuId(0x80000006u, 0).Ecx & 0xFF);
  std::memcpy(Info.Brand, Brand, sizeof(Brand));
}

void BuildFunctionCallable(void* Holder, void (*Function)()) {
  ::new (Holder) StartupCallable(StartupCallable::CreateFunction(Function));
}

// Used both for the start value of a DerivedFloat with Variant 2 and by the refresh callback, so
// the two follow the same curve. An input of 0 gives 1.
float ScaleDerivedFloat(float Value) { return std::exp(Value * DerivedFloatK); }

// Derived must point at a float that is still alive whenever the setting changes; the new value
// overwrites it without regard to the old one.
void RefreshScaledDerivedFloat(void* Derived, SettingEntry& Entry) {
  *static_cast<float*>(Derived) = ScaleDerivedFloat(Entry.GetFloat());
}

// The result is put together in a local string and moved into Out at the end, so Out may be the
// same string as Source. Whatever Out held is replaced, not extended.
void AppendSuffix(String& Out, const String& Source) {
  // The source's text, then the suffix.
  String Copy;
  Copy.Append(Source);
  Copy.Append(StringSuffix);
  Out = std::move(Copy);
}

HostCallLog& GetHostCallLog() { return HostCalls; }

// First half of a two-step construction: it builds the object and records the size in Type.
// FinishHostService must follow, since it sets Constructed and Ready.
void BeginHostService(DeclaredServiceObject* Object, int32_t Size) {
  ::new (Object) DeclaredServiceObject;
  Object->Type = Size;
}
void BuildSharedPairTarget(SharedPairTarget* Object, const uint64_t* Temporary, int32_t A, int32_t B) {
  for (uint64_t& Word : Object->Words) Word = 0;
  Object->Words[0] = *Temporary;
  // Packs A into the low and B into the high 32 bits. The casts to uint32_t stop a negative A from
  // spreading its sign into B's half: A = -1 and B = 2 give 0x00000002FFFFFFFF.
  Object->Words[1] = uint64_t(uint32_t(A)) | uint64_t(uint32_t(B)) << 32;
}

namespace {

// The controller of the 16-byte pair object: it owns the block and the
// 88-byte object too.
class SharedPairController final : public SharedRefController<RefMode::Plain> {
 public:
  explicit SharedPairController(SharedPairObject* Object) : Object(Object) {}
  // The block and the target are reached through the object, so the object must be deleted last.
  // The controller itself goes separately, in DestroySelf.
  void DestroyObject() override {
    delete Object->Target;
    delete Object->Block;
    delete Object;
  }
  void DestroySelf() override { delete this; }

 private:
  SharedPairObject* Object;
};
static_assert(sizeof(SharedPairController) == 24);
static_assert(sizeof(DefaultSharedRefController<ModuleSharedBase, RefMode::Plain>) == 24);

// Constructs the global reference and, when both the object and its controller exist, makes it own
// the object. Made may be null after a failed allocation: the reference then stays empty, but it
// is still constructed and still gets its exit step, so the destructor at exit has a real object
// to work on.
template <typename T, typename Controller, typename Object>
void StoreSharedObject(void* Storage, Object* Made) {
  using Ref = SharedRef<T, RefMode::Plain>;
  auto* Global = ::new (Storage) Ref;
  if (Made) {
    auto* Control = new (std::nothrow) Controller(Made);
    if (Control) {
      *Global = AdoptSharedRefController<T, RefMode::Plain>(Made, Control);
      DoNothingThreeArguments(Global, Made, Made);
    } else {
      delete Made;
    }
  }
  RegisterExitStep([](void* G) { static_cast<Ref*>(G)->~Ref(); }, Storage);
}

// All or nothing: the three allocations are tried first and checked together. If one is null the
// others are deleted, which is harmless for a null pointer, and the caller gets null.
SharedPairObject* MakeSharedPair() {
  auto* Object = new (std::nothrow) SharedPairObject{nullptr, nullptr};
  auto* Block = new (std::nothrow) SharedPairBlock{0, 1.0f, 1.0f, nullptr, {0, 0, 0}};
  auto* Target = new (std::nothrow) SharedPairTarget;
  if (!Object || !Block || !Target) {
    delete Object;
    delete Block;
    delete Target;
    return nullptr;
  }
  const uint64_t Temporary = 0;
  BuildSharedPairTarget(Target, &Temporary, 0, 0);
  Object->Block = Block;
  Object->Target = Target;
  // The block refers to the same target as the object does. This second pointer does not own it;
  // SharedPairController deletes the target once, through the object.
  Block->Target = Target;
  return Object;
}

// Picks the shared type and its controller by shape. A Variant outside the listed shapes leaves
// the storage untouched and registers no exit step.
void DeclareSharedObject(const OtherGlobalRecord& Record) {
  using ModuleController = DefaultSharedRefController<ModuleSharedBase, RefMode::Plain>;
  void* Storage = Record.Storage;
  switch (SharedObjectShape(Record.Variant)) {
    case SharedObjectShape::Set:
      StoreSharedObject<ModuleSharedBase, ModuleController>(Storage, new (std::nothrow) SharedSetObject);
      break;
    case SharedObjectShape::HostBuilt:
      StoreSharedObject<ModuleSharedBase, ModuleController>(Storage, new (std::nothrow) SharedHostBuiltObject(0));
      break;
    case SharedObjectShape::Pair:
      // The pair has a controller of its own because three allocations stand behind this one
      // reference.
      StoreSharedObject<SharedPairObject, SharedPairController>(Storage, MakeSharedPair());
      break;
    case SharedObjectShape::TableOnly:
      StoreSharedObject<SharedTableOnlyObject, DefaultSharedRefController<SharedTableOnlyObject, RefMode::Plain>>(
          Storage, new (std::nothrow) SharedTableOnlyObject);
      break;
    case SharedObjectShape::TwoZero:
      StoreSharedObject<SharedTwoZeroObject, DefaultSharedRefController<SharedTwoZeroObject, RefMode::Plain>>(
          Storage, new (std::nothrow) SharedTwoZeroObject);
      break;
  }
}

}  // namespace

OneElementValue OneElementSources[2] = {{7, 0, {}}, {9, 0, MakeShared<SetElementObject, RefMode::Plain>()}};

void AddSetElement(OneElementHashSet* Set, int32_t* OutIndex, const OneElementValue& Element, void*) {
  *OutIndex = Set->Add(Element);
}

int32_t TagSequenceCounter = 0;

namespace {
StartupMulticast ModulesChanged;
int32_t SubscriptionCallsRun = 0;
}  // namespace

// Returns the one delegate known here when Name is its name, otherwise null. FindOnly keeps a mere
// lookup from creating the name.
StartupMulticast* FindNamedMulticastDelegate(const InternedName& Name) {
  InternedName Known;
  InternedName::InitFromWideText(Known, SubscriptionName, NameMode::FindOnly);
  // The None test comes first because a failed lookup leaves Known as None; without it, asking
  // with a None name would match by accident.
  return !Known.IsNone() && Name == Known ? &ModulesChanged : nullptr;
}
int32_t GetSubscriptionCallsRun() { return SubscriptionCallsRun; }

uint8_t FactoryFlagByte = 5;

// An object whose Self is already valid keeps it, so a second call changes nothing.
void AssignWeakControlIfUnset(const FactoryRef& Reference, FactoryObject* Object) {
  if (!Object->Self.IsValid()) Object->Self = Reference;
}
void ConstructFactoryObject(const FactoryRef& Temporary, FactoryRef& Out, const FactoryArguments& Arguments) {
  // Packs the two flags into one number, the first in the low byte. With the initial
  // FactoryFlagByte of 5 and a second flag of 1 the result is 5 + 256 = 261.
  Temporary->BuiltWithFlags = Arguments.Flags[0] | Arguments.Flags[1] << 8;
  Out = Temporary;
}

// Value becomes the length in 16-bit units without the terminator, so u"abc" gives 3. Only the
// pointer to the text is stored, so the text must be terminated and must outlive the global.
void BuildLiteralFlagsValue(LiteralFlagsGlobal* Global, const char16_t* Literal, int32_t First, int32_t Second) {
  Global->Value = int32_t(std::char_traits<char16_t>::length(Literal));
  Global->Flags[0] = uint8_t(First);
  Global->Flags[1] = uint8_t(Second);
  Global->Literal = Literal;
  Global->Spare = 0;
}

const PlatformRecord60* GetPlatformDescriptionRecord() {
  static const PlatformRecord60 Record = {{1, 2, 3, 4, 5, 6, 7}, 60};
  return &Record;
}

void FinishHostService(DeclaredServiceObject* Object) {
  Object->Constructed = 1;
  Object->Ready = 1;
}

// Parsed as a 64-bit number and then cut to its low 32 bits, so a text worth 4294967295 comes out
// as -1.
int32_t DeriveInt32FromText(const char16_t* Text, int32_t Base) { return int32_t(WideToUInt64(Text, Base)); }
void ModuleCodeFunction() {}
void HostCodeFunction() {}

namespace {

void CallWithGlobal(HostCallTarget* Target, int32_t Argument) {
  ++Target->Calls;
  Target->LastArgument = Argument;
}

// The same storage is an integer, a double, a service object or a call target depending on the
// form, so Target may be dereferenced only in the forms that treat it as one.
void DeclareHostCall(const OtherGlobalRecord& Record) {
  void* Storage = Record.Storage;
  auto* Target = static_cast<HostCallTarget*>(Storage);
  // Counts declarations, not calls on the target: a TwoStep record adds 1 here and 2 to
  // Target->Calls.
  ++HostCalls.Calls;
  switch (HostCallForm(Record.Variant)) {
    case HostCallForm::Value64: *static_cast<uint64_t*>(Storage) = HostCallValue64; break;
    case HostCallForm::Int32: *static_cast<int32_t*>(Storage) = HostCallInt32; break;
    case HostCallForm::Double: *static_cast<double*>(Storage) = HostCallDouble; break;
    case HostCallForm::Constructor: {
      auto* Object = ::new (Storage) DeclaredServiceObject;
      Object->Type = Record.Number;
      Object->Constructed = 1;
      break;
    }
    case HostCallForm::ModuleName: HostCalls.LastName = Record.Text; break;
    case HostCallForm::WithTwo: CallWithGlobal(Target, 2); break;
    case HostCallForm::TwoStep:
      CallWithGlobal(Target, 0);
      CallWithGlobal(Target, 2);
      break;
    case HostCallForm::NoArgument: break;
    case HostCallForm::CodePair:
      // Both rounds store the same two addresses, so the log shows one pair while the target
      // counts two calls. The functions themselves are not run here.
      for (int32_t i = 0; i < 2; ++i) {
        HostCalls.LastCode[0] = reinterpret_cast<const void*>(&ModuleCodeFunction);
        HostCalls.LastCode[1] = reinterpret_cast<const void*>(&HostCodeFunction);
        ++Target->Calls;
      }
      break;
    case HostCallForm::IndexedRecords:
      // Once per record of the module, each record as it is.
      HostCalls.RecordsHanded = 0;
      // At most three records are handed over, however large Number is: with Number 5,
      // RecordsHanded ends at 3. Pointers must hold a valid record for each index that is reached.
      for (int32_t i = 0; i < Record.Number && i < 3; ++i) {
        const auto* Named = static_cast<const IndexedName*>(Record.Pointers[i]);
        HostCalls.RecordIndex[i] = Named->Index;
        HostCalls.RecordName[i] = Named->Name;
        ++HostCalls.RecordsHanded;
        ++Target->Calls;
      }
      break;
  }
}

}  // namespace

// Gives a number with the lowest Bits bits set: 5 gives 31. The count is taken modulo 32, which
// keeps the shift within the width of the type, so 32 gives 0 rather than all bits set, and 33
// gives 1.
uint32_t MaskOfBitCount(int32_t Bits) {
  const uint32_t N = uint32_t(Bits) % 32;
  return N ? (1u << N) - 1 : 0u;
}

void InitRenderMaskSubObject(RenderMaskSubObject* Object, uint32_t Mask) {
  Object->Mask = Mask;
  Object->Initialised = 1;
}

// The upper half comes from the counter's address and the lower half from the count. A counter at
// 0x00007FF612345678 with a new value of 3 gives 0x00007FF600000003.
uint64_t MakeSequencedValue(uint64_t* Counter, uint32_t NewValue) {
  // An 8-byte value of the counter and its new value.
  return (reinterpret_cast<uintptr_t>(Counter) & 0xFFFFFFFF00000000ull) | NewValue;
}

double TimeOfDay(int64_t Ticks) {
  // The divisor is 86400 times 10,000,000, one day in ticks of 100 nanoseconds, so the remainder
  // drops the date and keeps the time since midnight before scaling.
  return double(Ticks % 864000000000ll) * WallClockScale;
}

// Only the pointer is kept, so the script must live until it is replaced. Passing null restores
// the built-in answers.
void SetPlatformValueForTesting(const PlatformValueScript* Script) { PlatformScript = Script; }
bool IsPlatformValueAvailable(int32_t Id) { return Id == 6 && (!PlatformScript || PlatformScript->Available); }
uint32_t ReadPlatformValue(int32_t Id) {
  // An unsupported id reads as 0, which looks the same as a real value of 0;
  // IsPlatformValueAvailable is what tells the two apart.
  if (Id != 6) return 0;
  return PlatformScript ? PlatformScript->Value : 6u;
}

// Each case returns true once its global is set up. Cases that construct with placement new start
// afresh, while those that merely cast the storage rely on what it already holds.
bool DeclareStartupValue(const OtherGlobalRecord& Record) {
  void* const Storage = Record.Storage;
  switch (Record.Kind) {
    case OtherGlobalKind::Timespan:
      Timespan::FromParts(*::new (Storage) Timespan, 0, 0, 0, 10, 0);
      return true;
    case OtherGlobalKind::StartTime: {
      int64_t Count = 0;
      QueryPerformanceCounter(&Count);
      *static_cast<double*>(Storage) = double(Count) * SecondsPerCounterTick + StartTimeOffset;
      return true;
    }
    case OtherGlobalKind::ThreadSlot: DeclareThreadSlot(Record); return true;
    case OtherGlobalKind::UniqueId: *::new (Storage) Guid = CreateGuid(); return true;
    case OtherGlobalKind::Processor: DescribeProcessor(*static_cast<ProcessorInfo*>(Storage)); return true;
    case OtherGlobalKind::CharArray: {
      auto* Array = static_cast<FixedCharArray*>(Storage);
      // Number counts 16-bit units without the terminator, hence the factor 2 for bytes. Units
      // needs room for Number + 1 of them, since the zero goes right behind the text.
      std::memcpy(Array->Units, Record.Text, size_t(Record.Number) * 2);
      Array->Units[Record.Number] = 0;
      RegisterExitStep([](void* G) { std::memset(G, 0, sizeof(FixedCharArray)); }, Storage);
      return true;
    }
    case OtherGlobalKind::NineTable: DeclareNineTable(Storage); return true;
    case OtherGlobalKind::ListTable: DeclareListTable(Storage); return true;
    case OtherGlobalKind::LockWord:
      InitializeSRWLock(::new (Storage) SrwLock);
      RegisterExitStep([](void* G) { static_cast<SrwLock*>(G)->~SrwLock(); }, Storage);
      return true;
    case OtherGlobalKind::LockedSet: {
      auto* Set = ::new (Storage) LockedSet;
      InitializeSRWLock(&Set->Lock);
      RegisterExitStep([](void* G) { static_cast<LockedSet*>(G)->~LockedSet(); }, Storage);
      return true;
    }
    case OtherGlobalKind::DoubleSet: {
      auto* Sets = ::new (Storage) DoubleSet;
      InitializeSRWLock(&Sets->Lock);
      // Current and Other point at the two sets inside this same object, so the roles can be
      // swapped by exchanging pointers, but the object must not be moved or copied bytewise.
      Sets->Current = &Sets->A;
      Sets->Other = &Sets->B;
      RegisterExitStep([](void* G) { static_cast<DoubleSet*>(G)->~DoubleSet(); }, Storage);
      return true;
    }
    case OtherGlobalKind::MaskPair: DeclareMaskPair(Storage); return true;
    case OtherGlobalKind::HeapObject72: DeclareHeapObject72(Storage); return true;
    case OtherGlobalKind::ZeroedObject24: DeclareZeroedObject(Storage); return true;
    case OtherGlobalKind::SequencedValue: {
      // For this kind Source is a live counter and not a constant, so it must point at writable
      // memory. It is incremented before use: a counter at 0 yields 1 for its first declaration.
      auto* Counter = static_cast<uint64_t*>(const_cast<void*>(Record.Source));
      const uint64_t Next = ++*Counter;
      *static_cast<uint64_t*>(Storage) = MakeSequencedValue(Counter, uint32_t(Next));
      return true;
    }
    case OtherGlobalKind::PointerSlot: DeclarePointerSlot(Record); return true;
    case OtherGlobalKind::NamedRecord: DeclareNamedRecord(Record); return true;
    case OtherGlobalKind::HostCall: DeclareHostCall(Record); return true;
    case OtherGlobalKind::ClearedWeakReference: {
      auto* Cleared = static_cast<ClearedWeakReference*>(Record.Storage);
      Cleared->Reference.Set(nullptr);
      // Variant 0 also clears the field behind the reference; with other variants that field keeps
      // its content.
      if (Record.Variant == 0) Cleared->Following = 0;
      return true;
    }
    case OtherGlobalKind::InterfaceObject:
      if (Record.Variant == 0) {
        ::new (Record.Storage) ModuleInterfaceObject;
        RegisterExitStep([](void* G) { static_cast<ModuleInterfaceObject*>(G)->~ModuleInterfaceObject(); }, Record.Storage);
      } else {
        auto* Globals = static_cast<PairedInterfaceGlobals*>(Record.Storage);
        ::new (&Globals->Object) ModulePairedInterfaceObject;
        auto* Second = ::new (&Globals->Second) DeclaredServiceObject;
        Second->Type = Record.Number;
        Second->Constructed = 1;
        // One exit step covers both globals and undoes them in reverse order of construction, the
        // second object first.
        RegisterExitStep([](void* G) {
          auto* Both = static_cast<PairedInterfaceGlobals*>(G);
          Both->Second.Constructed = 0;
          Both->Object.~ModulePairedInterfaceObject();
        }, Record.Storage);
      }
      return true;
    case OtherGlobalKind::SharedObject: DeclareSharedObject(Record); return true;
    case OtherGlobalKind::PlatformRecordCopy: {
      auto* Global = static_cast<PlatformRecordCopyGlobal*>(Record.Storage);
      std::memcpy(&Global->Copy, GetPlatformDescriptionRecord(), 60);
      std::memset(Global->Last, 0, sizeof(Global->Last));
      return true;
    }
    case OtherGlobalKind::SequenceTaggedArray: {
      auto* Global = ::new (Record.Storage) SequenceTaggedGlobal;
      const int32_t Sequence = TagSequenceCounter++;
      // Only the lowest two bits of the sequence survive the shift: declarations 0 to 3 get 0,
      // 0x40000000, 0x80000000 and 0xC0000000, and the fifth gets 0 again. Shifting as unsigned
      // avoids overflow of a signed value.
      Global->Tag = int32_t(uint32_t(Sequence) << 30);
      Global->Array.Add(SequenceTaggedElement{0, 0});
      RegisterExitStep([](void* G) { static_cast<SequenceTaggedGlobal*>(G)->~SequenceTaggedGlobal(); }, Record.Storage);
      return true;
    }
    case OtherGlobalKind::Subscription: {
      auto* Subscriber = ::new (Record.Storage) ModuleSubscriber;
      InternedName Name;
      // FindOrAdd makes sure the name exists before the lookup below, which itself only finds
      // names and would otherwise return null.
      InternedName::InitFromWideText(Name, SubscriptionName, NameMode::FindOrAdd);
      if (StartupMulticast* Delegate = FindNamedMulticastDelegate(Name)) {
        auto Callable = StartupMulticast::FunctionType::CreateLambda([] { ++SubscriptionCallsRun; });
        if (Callable.IsBound()) Subscriber->Handle = Delegate->Add(std::move(Callable));
      }
      RegisterExitStep([](void* G) {
        auto* Subscriber = static_cast<ModuleSubscriber*>(G);
        // The handle lives in the subscriber, so the callback is removed before the subscriber is
        // destroyed. A zero handle means nothing was added.
        if (Subscriber->Handle) ModulesChanged.RemoveByHandle(Subscriber->Handle);
        Subscriber->~ModuleSubscriber();
      }, Record.Storage);
      return true;
    }
    case OtherGlobalKind::LiteralFlagsValue:
      BuildLiteralFlagsValue(static_cast<LiteralFlagsGlobal*>(Record.Storage), Record.Text, 1, Record.Variant);
      // The text is not owned by the global, so the exit step drops the pointer without freeing
      // anything.
      RegisterExitStep([](void* G) { static_cast<LiteralFlagsGlobal*>(G)->Literal = nullptr; }, Record.Storage);
      return true;
    case OtherGlobalKind::FactorySharedObject: {
      auto* Global = ::new (Record.Storage) FactoryRef;
      {
        FactoryArguments Arguments;
        Arguments.Flags[0] = FactoryFlagByte;
        Arguments.Flags[1] = 1;
        const StartupCallable Empty;
        Arguments.Callable = Empty;
        // The object lives inside its controller, so one allocation serves both. If it fails, the
        // global remains an empty reference, which the exit step can still destroy.
        auto* Block = new (std::nothrow) InlineSharedRefController<FactoryObject, RefMode::Plain>();
        if (Block) {
          FactoryRef Temporary = AdoptSharedRefController<FactoryObject, RefMode::Plain>(Block->GetObject(), Block);
          // Self is set from a reference, so this has to wait until the controller has been
          // adopted by Temporary.
          AssignWeakControlIfUnset(Temporary, Block->GetObject());
          InternedName::InitFromNarrowText(Block->GetObject()->Name, FactoryObjectName, NameMode::FindOrAdd);
          FactoryRef Result;
          ConstructFactoryObject(Temporary, Result, Arguments);
          *Global = Result;
        }
      }
      RegisterExitStep([](void* G) { static_cast<FactoryRef*>(G)->~FactoryRef(); }, Record.Storage);
      return true;
    }
    case OtherGlobalKind::OneElementSet: {
      // The source is chosen by Variant, which must be 0 or 1. The second source holds a shared
      // object, and this copy refers to that same object instead of making another.
      const OneElementValue Copy = OneElementSources[Record.Variant];
      auto* Set = ::new (Record.Storage) OneElementHashSet;
      int32_t Index = -1;
      AddSetElement(Set, &Index, Copy, nullptr);
      RegisterExitStep([](void* G) { static_cast<OneElementHashSet*>(G)->~OneElementHashSet(); }, Record.Storage);
      return true;
    }
    case OtherGlobalKind::TwoStepService: {
      auto* Object = static_cast<DeclaredServiceObject*>(Record.Storage);
      BeginHostService(Object, TwoStepServiceSize);
      FinishHostService(Object);
      // Exit only takes back Constructed; Type and Ready keep their values.
      RegisterExitStep([](void* G) { static_cast<DeclaredServiceObject*>(G)->Constructed = 0; }, Record.Storage);
      return true;
    }
    case OtherGlobalKind::EmptyDisplayTexts: {
      auto* Texts = static_cast<DisplayText*>(Record.Storage);
      const int32_t Count = Record.Variant ? EmptyDisplayTextSlots : 1;
      for (int32_t i = 0; i < Count; ++i) DisplayText::InitEmpty(*::new (&Texts[i]) DisplayText);
      if (Record.Variant) {
        RegisterExitStep([](void* G) {
          // Destroys from the last slot to the first, the reverse of construction. The test reads
          // i before the decrement, so with three slots the body would see 2, 1, 0.
          for (int32_t i = EmptyDisplayTextSlots; i-- > 0;) static_cast<DisplayText*>(G)[i].~DisplayText();
        }, Record.Storage);
      } else {
        RegisterExitStep([](void* G) { static_cast<DisplayText*>(G)->~DisplayText(); }, Record.Storage);
      }
      return true;
    }
    case OtherGlobalKind::ModuleArchiveObject:
      ::new (Record.Storage) ModuleArchive;
      RegisterExitStep([](void* G) { static_cast<ModuleArchive*>(G)->~ModuleArchive(); }, Record.Storage);
      return true;
    case OtherGlobalKind::TextInt32:
      *static_cast<int32_t*>(Record.Storage) = DeriveInt32FromText(TextInt32Sources[Record.Variant].GetText(), 0);
      return true;
    case OtherGlobalKind::WallClock: {
      const DateTime Now = DateTime::Now();
      int64_t Count = 0;
      QueryPerformanceCounter(&Count);
      // The same formula as for StartTime, so adding the stored difference to a later reading of
      // that kind gives the time of day. If the day stands at 43200 and the counter at 1000, 42200
      // is stored, and a reading of 1060 then leads to 43260. The sum does not wrap at midnight.
      const double CounterSeconds = double(Count) * SecondsPerCounterTick + StartTimeOffset;
      *static_cast<double*>(Storage) = TimeOfDay(Now.Ticks) - CounterSeconds;
      return true;
    }
    case OtherGlobalKind::TwelveTable: DeclareTwelveTable(Storage); return true;
    case OtherGlobalKind::StartupRoutine: DeclareStartupRoutine(Record); return true;
    case OtherGlobalKind::BoundCall:
      // The module's builder makes the callable in place: a plain function,
      // or (Variant 1) the stateless change callback of a float setting.
      Record.Build(Storage);
      // Variant has to agree with what Build constructed, because it alone decides which
      // destructor runs on the storage at exit.
      if (Record.Variant) {
        RegisterExitStep([](void* G) { static_cast<SettingEntryCallback*>(G)->~SettingEntryCallback(); }, Storage);
      } else {
        RegisterExitStep([](void* G) { static_cast<StartupCallable*>(G)->~StartupCallable(); }, Storage);
      }
      return true;
    case OtherGlobalKind::ClonedCallable: {
      // The global holder lives for the process (no exit step): zero
      // storage is its empty state. A copy of an empty temporary (no memory
      // for the callable) empties it.
      auto* Holder = std::launder(static_cast<StartupCallable*>(Storage));
      // Being const, the temporary can only be copied from, not moved out of, so the holder
      // receives its own clone of the lambda.
      const StartupCallable Temporary = StartupCallable::CreateLambda([] { ++ClonedCallsRun; });
      *Holder = Temporary;
      return true;
    }
    case OtherGlobalKind::PredefinedNameValue:
      *::new (Storage) InternedName = InternedName(PredefinedName::Default);
      return true;
    case OtherGlobalKind::EmptyNameString: {
      auto* Text = ::new (Storage) String;
      InternedName().ToString(*Text);
      RegisterExitStep([](void* G) { static_cast<String*>(G)->~String(); }, Storage);
      return true;
    }
    case OtherGlobalKind::ServiceObject: {
      auto* Object = ::new (Storage) DeclaredServiceObject;
      Object->Type = Record.Number;
      Object->Constructed = 1;
      // With Variant 0 the object counts as constructed but is not marked ready here.
      if (Record.Variant) Object->Ready = 1;
      RegisterExitStep([](void* G) { static_cast<DeclaredServiceObject*>(G)->Constructed = 0; }, Storage);
      return true;
    }
    case OtherGlobalKind::DerivedFloat: {
      // Variant 0 multiplies by the root of DerivedFloatX, 1 divides by it, and 2 scales the float
      // at Source, which must then be non-null. Any other Variant stores 0.
      float Value = 0.0f;
      if (Record.Variant == 0) Value = DerivedFloatA * std::sqrt(DerivedFloatX);
      if (Record.Variant == 1) Value = DerivedFloatB / std::sqrt(DerivedFloatX);
      if (Record.Variant == 2) Value = ScaleDerivedFloat(*static_cast<const float*>(Record.Source));
      *static_cast<float*>(Storage) = Value;
      return true;
    }
    case OtherGlobalKind::SuffixString:
    case OtherGlobalKind::LiteralString: {
      auto* Text = ::new (Storage) String;
      if (Record.Kind == OtherGlobalKind::SuffixString) {
        AppendSuffix(*Text, SuffixSource);
      } else {
        *Text = String(Record.Text);
      }
      RegisterExitStep([](void* G) { static_cast<String*>(G)->~String(); }, Storage);
      return true;
    }
    case OtherGlobalKind::ClampedRecord: {
      auto* Clamped = ::new (Storage) ClampedRecord;
      Clamped->Member = ClampedMember{0.0f, ClampedMemberDefaultLimit};  // its host constructor
      Clamped->Tables[0] = &ClampedRecordTables[0];
      Clamped->Tables[1] = &ClampedRecordTables[1];
      // This is the bit pattern of the largest finite float. It is copied in as bytes, so the
      // exact pattern arrives without a conversion from integer to float.
      const uint32_t Largest = 0x7f7fffffu;
      std::memcpy(&Clamped->Member.First, &Largest, 4);
      Clamped->Flag = 1;
      // Lowers the default limit to ClampLimit if it is above it; a smaller default is left as it
      // is.
      Clamped->Member.Limit = std::min(Clamped->Member.Limit, ClampLimit);
      RegisterExitStep([](void* G) { static_cast<ClampedRecord*>(G)->~ClampedRecord(); }, Storage);
      return true;
    }
    case OtherGlobalKind::FlagsObject: {
      auto* Object = ::new (Storage) FlagsObject;  // its host constructor
      // Sets the two lowest bits and keeps the others as the constructor left them, so a flag of 4
      // would become 7.
      for (uint8_t& Flag : Object->Flags) Flag |= 0x3;
      Object->Shorts[0] = Object->Shorts[1] = 0;
      Object->Bytes[0] = Object->Bytes[1] = Object->Bytes[2] = 0;
      return true;
    }
    case OtherGlobalKind::CopiedRecord: {
      auto* Copied = static_cast<CopiedRecord*>(Storage);
      std::memcpy(Copied->Values, CopiedRecordSources, sizeof(Copied->Values));
      // Depends on what the storage already holds: 0 counts as unset and becomes 0xFFFFFFFE, while
      // a word of 7 becomes 6. The lowest bit is clear in either case.
      Copied->FlagWord = (Copied->FlagWord == 0 ? 0xFFFFFFFFu : Copied->FlagWord) & ~1u;
      Copied->NextBuilt = 1;  // the host routine that builds the next member
      return true;
    }
    default: return false;
  }
}
