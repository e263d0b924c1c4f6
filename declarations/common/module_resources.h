#pragma once
// The host modules' own GPU resource globals: the heap objects of four
// layouts, objects whose GpuResource is their third base, the pool of
// entries and the 152-byte data block; and the inline release one state
// object uses. DeclareModuleResource runs the forms this header adds.
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "declarations/gpu/declaration_records.h"
#include "host/render/render_resource.h"
#include "host/tasks/shared_resource.h"

// Heap objects, allocated and never freed. Short: three words after the
// base; long: those, the lowest float widened to double and five cleared
// fields; then the long layout with three fields or with two more words.
class HeapResourceShort : public GpuResource {
 public:
  void InitGpuSide() override;
  uint64_t Words[3] = {};
};
class HeapResourceLong : public HeapResourceShort {
 public:
  double Lowest = -3.4028234663852886e38;
  uint64_t First = 0;
  uint64_t Second = 0;
  uint32_t Third = 0;
  uint16_t Fourth = 0;
  uint8_t Fifth = 0;
  uint8_t Unused = 0;  // the layouts built on this one start after it
};
class HeapResourceFields : public HeapResourceLong {
 public:
  uint8_t Byte = 0;
  int32_t Number = 0;
  int32_t Copied = 0;
};
class HeapResourceWords : public HeapResourceLong {
 public:
  uint64_t Extra[2] = {};
};

// An object whose GpuResource is its third base: the GPU step takes that
// base, not the object's start.
struct ThirdBaseFirst {
  virtual ~ThirdBaseFirst() = default;
  uint64_t Word = 0;
};
struct ThirdBaseSecond {
  virtual ~ThirdBaseSecond() = default;
  uint16_t Field = 1;
};
class ThirdBaseResource : public ThirdBaseFirst, public ThirdBaseSecond, public GpuResource {
 public:
  explicit ThirdBaseResource(int32_t Constructor) : Constructor(Constructor) {}
  void InitGpuSide() override;
  int32_t Constructor;
};

// The pool: entry pointers in a dynamic array, a free list, the count of
// entries allocated, the value every entry copies, the number to make.
struct PooledEntry {
  PooledEntry* Next;  // the free list's link, null in use
  uint16_t Zero;
  uint16_t Value;
};
class PooledEntryTable : public GpuResource {
 public:
  void InitGpuSide() override;
  ~PooledEntryTable() override;
  DynArray<PooledEntry*> Entries;
  PooledEntry* FreeList = nullptr;
  int32_t Allocated = 0;
  uint16_t Value = 0;
  int32_t EntriesToMake = 0;
  uint64_t Words[2] = {1, 1};
};
inline constexpr int32_t PooledEntrySlots = 512;

// The data block: a block a module function provides, 152 bytes written
// (nine 16-byte groups of configured constants, then eight zero bytes).
inline constexpr int32_t DataBlockBytes = 152;
class DataBlockResource : public GpuResource {
 public:
  void InitGpuSide() override;
  ~DataBlockResource() override;
  uint8_t* Block = nullptr;
};
// The module function: a block for the data (null when there is no memory).
void ProvideDataBlock(uint8_t** Block, int32_t Flags);
// The constants of the nine groups.
extern const float DataBlockGroups[9][4];

// How many of these objects had their GPU step run (InitGpuSide).
int32_t GetModuleResourcesInitialised();

// The release one state global does in place: the last reference destroys
// the resource at once when it says so (or, while ImmediateDestructionGate
// is clear, when asked and the answer is yes), else queues it once on
// DeferredDestructionList. The handle is emptied.
void ReleaseStateInline(SharedResourceHandle& Handle);

// The device state a host module makes through CreateGpuStateObject.
SharedResourceHandle CreateHostStateObject();

// Runs one record of the forms above; false for a form it does not know.
bool DeclareModuleResource(const ResourceGlobalRecord& Record);
