/*
 * Builds the GPU resource objects that records describe, on the heap or in storage the record
 * supplies, and starts each one's GPU step. DeclareModuleResource picks the builder by form; the
 * builder sets the fields, then initialises the resource at once or queues it. Objects built in
 * supplied storage also get an exit step that releases and destroys them, while heap objects get
 * none. The release of a shared state handle is separate from this path.
 */
#include "declarations/common/module_resources.h"

#include <cstring>
#include <new>

#include "core/memory.h"
#include "host/render/render_device.h"
#include "host/startup/exit_list.h"
#include "host/tasks/render_handoff.h"

// The layouts are pinned to the byte. The long one adds 8 + 8 + 8 + 4 + 2 + 1 + 1 = 32 bytes to
// 40, giving 72; the one with three fields ends at byte 84 and is padded to 88.
static_assert(sizeof(HeapResourceShort) == 40);
static_assert(sizeof(HeapResourceLong) == 72);
static_assert(sizeof(HeapResourceFields) == 88);
static_assert(sizeof(HeapResourceWords) == 88);
static_assert(sizeof(PooledEntry) == 16);
// These three are built by placement new in fixed-size storage, so a type that outgrows it must
// stop the build.
static_assert(sizeof(ThirdBaseResource) <= ResourceGlobalStorageSize);
static_assert(sizeof(PooledEntryTable) <= ResourceGlobalStorageSize);
static_assert(sizeof(DataBlockResource) <= ResourceGlobalStorageSize);

const float DataBlockGroups[9][4] = {
    {1.0f, 0.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f, 0.0f},
    {0.25f, 0.5f, 0.75f, 1.0f}, {0.5f, 0.5f, 0.5f, 0.5f}, {2.0f, 0.0f, 0.0f, 0.0f},
    {0.125f, 0.0f, 0.0f, 0.0f}, {4.0f, 8.0f, 16.0f, 32.0f}, {0.0f, 0.0f, 0.0f, 1.0f},
};

namespace {

int32_t ResourcesInitialised = 0;

// The exit step of a resource global built in its storage.
template <typename Resource>
void DestroyResource(void* Global) {
  // The pointer must be the start of exactly the type built there, since a void pointer carries no
  // base offset. The GPU side is released while the object is still whole, before its destructor
  // runs.
  auto* Object = static_cast<Resource*>(Global);
  Object->ReleaseResource();
  Object->~Resource();
}

// The GPU step: at once on the render side, else handed to it.
void StartGpuStep(GpuResource* Resource) {
  // Both conditions are needed: on the render thread with a device that is not ready, the resource
  // is still queued.
  if (IsRenderThreadCurrent() && IsGpuDeviceReady()) {
    Resource->InitResource();
  } else {
    EnqueueGpuResourceInit(Resource);
  }
}

template <typename Layout>
void DeclareHeapResource(const ResourceGlobalRecord& Record, void (*Fill)(Layout&, const ResourceGlobalRecord&)) {
  // Lives to the end of the process: no exit step. Without memory the
  // global stays null and nothing is started. (Only a second run in one
  // process, in tests, finds an earlier object: it goes first.)
  if (*Record.PointerGlobal) {
    delete static_cast<Layout*>(*Record.PointerGlobal);
    *Record.PointerGlobal = nullptr;
  }
  auto* Object = new (std::nothrow) Layout;
  if (!Object) return;
  // The fields are set before the GPU step, which may run at once or pass the object to another
  // thread.
  if (Fill) Fill(*Object, Record);
  StartGpuStep(Object);
  *Record.PointerGlobal = Object;
}

void DeclarePool(const ResourceGlobalRecord& Record) {
  auto* Pool = ::new (Record.Storage) PooledEntryTable;
  // Keeps the low 16 bits, so 65537 becomes 1.
  Pool->Value = uint16_t(Record.Value);
  Pool->EntriesToMake = Record.Number;
  // 1. 512 slots; 2. the count raised (growing past them), new slots zero.
  Pool->Entries.SetCapacityElem(PooledEntrySlots);
  const int32_t First = Pool->Entries.AddZeroed(Pool->EntriesToMake);
  // 3. Each slot an entry, from the free list or newly allocated.
  for (int32_t i = 0; i < Pool->EntriesToMake; ++i) {
    // A pool just built has an empty free list, so each entry made here is newly allocated: with
    // Number 3, Allocated ends at 3.
    PooledEntry* Entry = Pool->FreeList;
    if (Entry) {
      Pool->FreeList = Entry->Next;
    } else {
      ++Pool->Allocated;
      Entry = static_cast<PooledEntry*>(AllocateMemory(sizeof(PooledEntry), 0));
    }
    // When allocation fails the slot stays null and the loop goes on.
    if (Entry) *Entry = PooledEntry{nullptr, 0, Pool->Value};
    Pool->Entries[First + i] = Entry;
  }
  // 4. The two words.
  Pool->Words[0] = Pool->Words[1] = 0;
  StartGpuStep(Pool);
  RegisterExitStep(&DestroyResource<PooledEntryTable>, Record.Storage);
}

void DeclareDataBlock(const ResourceGlobalRecord& Record) {
  auto* Object = ::new (Record.Storage) DataBlockResource;
  ProvideDataBlock(&Object->Block, 0);
  // Without a block the object is still started and still gets its exit step; just the copying is
  // skipped.
  if (Object->Block) {
    std::memcpy(Object->Block, DataBlockGroups, sizeof(DataBlockGroups));
    std::memset(Object->Block + sizeof(DataBlockGroups), 0, DataBlockBytes - sizeof(DataBlockGroups));
  }
  StartGpuStep(Object);
  RegisterExitStep(&DestroyResource<DataBlockResource>, Record.Storage);
}

void DeclareThirdBase(const ResourceGlobalRecord& Record) {
  auto* Object = ::new (Record.Storage) ThirdBaseResource(Record.ConstructorId);
  Object->Field = 0;
  Object->ListIndex = -1;
  Object->Tag = 4;
  // The cast moves the address past the first two bases. The exit step below gets the object's
  // start instead, as DestroyResource expects.
  StartGpuStep(static_cast<GpuResource*>(Object));
  RegisterExitStep(&DestroyResource<ThirdBaseResource>, Record.Storage);
}

}  // namespace

// Nine groups of four floats make 144 bytes, leaving 8 of the 152 to clear. A tenth group would
// make 160 and overrun the block.
static_assert(sizeof(DataBlockGroups) == 144);

void HeapResourceShort::InitGpuSide() { ++ResourcesInitialised; }
void ThirdBaseResource::InitGpuSide() { ++ResourcesInitialised; }
void PooledEntryTable::InitGpuSide() { ++ResourcesInitialised; }
void DataBlockResource::InitGpuSide() { ++ResourcesInitialised; }

// Frees the entries in the array and those on the free list, so an entry must not be in both. The
// list head moves on before its old entry is freed, because the link lies inside that entry.
PooledEntryTable::~PooledEntryTable() {
  for (PooledEntry* Entry : Entries) FreeMemory(Entry);
  while (FreeList) FreeMemory(std::exchange(FreeList, FreeList->Next));
}

DataBlockResource::~DataBlockResource() { FreeMemory(Block); }

// A block already present is kept, so a repeated call allocates nothing.
void ProvideDataBlock(uint8_t** Block, int32_t) {
  if (!*Block) *Block = static_cast<uint8_t*>(AllocateMemory(DataBlockBytes, 16));
}

int32_t GetModuleResourcesInitialised() { return ResourcesInitialised; }

void ReleaseStateInline(SharedResourceHandle& Handle) {
  SharedResource* Held = Handle.Detach();
  // fetch_sub returns the count before the subtraction: 2 means another holder remains, 1 means
  // this was the last.
  if (!Held || Held->ReferenceCount.fetch_sub(1) != 1) return;
  if (Held->DestroyImmediately || (!ImmediateDestructionGate && ShouldDestroySharedResourceAtOnce(Held))) {
    delete Held;
    return;
  }
  uint8_t NotQueued = 0;
  // The exchange succeeds for the one caller that turns 0 into 1, so a resource already marked is
  // not pushed again.
  if (Held->Queued.compare_exchange_strong(NotQueued, 1)) DeferredDestructionList.Push(Held);
}

SharedResourceHandle CreateHostStateObject() {
  SharedResourceHandle Temporary;
  return *CreateGpuStateObject(&Temporary);
}

// True means that the form is known, not that an object exists: a heap form that finds no memory
// also returns true.
bool DeclareModuleResource(const ResourceGlobalRecord& Record) {
  switch (Record.Form) {
    case ResourceGlobalForm::HeapShort:
      DeclareHeapResource<HeapResourceShort>(Record, nullptr);
      return true;
    case ResourceGlobalForm::HeapLong:
      DeclareHeapResource<HeapResourceLong>(Record, nullptr);
      return true;
    case ResourceGlobalForm::HeapFields:
      DeclareHeapResource<HeapResourceFields>(Record, [](HeapResourceFields& O, const ResourceGlobalRecord& R) {
        // Keeps the low 8 bits of Number, so 300 is stored as 44.
        O.Byte = uint8_t(R.Number);
        O.Number = R.Value;
        O.Copied = R.CopiedValue ? *R.CopiedValue : 0;
      });
      return true;
    case ResourceGlobalForm::HeapWords:
      DeclareHeapResource<HeapResourceWords>(Record, nullptr);
      return true;
    case ResourceGlobalForm::ThirdBase: DeclareThirdBase(Record); return true;
    case ResourceGlobalForm::Pool: DeclarePool(Record); return true;
    case ResourceGlobalForm::DataBlock152: DeclareDataBlock(Record); return true;
    default: return false;
  }
}
