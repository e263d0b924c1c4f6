#pragma once
// The classes of the GPU globals that declarations build in their storage.
#include "declarations/gpu/declaration_records.h"
#include "host/render/render_resource.h"
#include "host/tasks/shared_resource.h"
#include "core/containers/dyn_array.h"
#include "core/containers/string.h"
#include "host/text/text_commands.h"
#include "platform/critical_section.h"

// A GPU state object: a resource whose one GPU half is the state its record
// describes (the object keeps no descriptor of its own).
class DeclaredStateObject : public GpuResource {
 public:
  explicit DeclaredStateObject(const StateObjectRecord* Record) : Record(Record) {}
  void InitGpuSide() override;
  void ReleaseGpuSide() override { Handle.Release(); }
  const StateObjectRecord* Record;
  SharedResourceHandle Handle;
};

// A GPU resource global of a rendering module: its GPU half is one buffer.
class DeclaredResourceGlobal : public GpuResource {
 public:
  void InitGpuSide() override;
  void ReleaseGpuSide() override { Buffer.Release(); }
  int32_t Values[2] = {};
  int32_t ConstructorId = 0;
  int32_t ConstructorArgument = 0;  // the constructed form's second argument (0 without one)
  float* DataBlock = nullptr;    // a 16-byte block (the data-block form)
  void* HeapMembers[3] = {};     // cleared by the heap-singleton form
  SharedResourceHandle Buffer;
  ~DeclaredResourceGlobal() override;
};

// A resource global with a lock of its own.
class DeclaredLockedResource : public DeclaredResourceGlobal {
 public:
  CriticalSection Lock;
};

// A keyed text global is a wide-string key.
using KeyedTextGlobal = WideStringKey;
struct IntArrayPairGlobal {
  DynArray<int32_t> First;
  DynArray<int32_t> Second;
};
