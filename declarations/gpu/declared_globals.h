#pragma once
// The classes of the GPU globals that declarations build in their storage.
#include "declarations/gpu/declaration_records.h"
#include "host/render_resource.h"
#include "host/shared_resource.h"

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
  SharedResourceHandle Buffer;
};
