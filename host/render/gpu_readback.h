#pragma once
// A copy of a GPU buffer back into host memory. Its fence is the count of
// copies recorded and not yet executed plus a completion query (the
// device's word that the copied memory is visible); the bytes may be read
// once both say so.
#include <cstdint>

#include "host/render/render_commands.h"
#include "host/text/names.h"

class GpuReadback {
 public:
  explicit GpuReadback(InternedName NewName) : Name(NewName) {}
  GpuReadback(const GpuReadback&) = delete;
  GpuReadback& operator=(const GpuReadback&) = delete;
  virtual ~GpuReadback() = default;

  // Records a copy of the first Bytes of Source (0: all of it).
  void EnqueueCopy(GpuCommandList& Commands, const SharedResourceHandle& Source, uint32_t Bytes);
  // No copy pending and the completion query answers yes.
  bool IsComplete() const;
  // The copied bytes when complete and at least Bytes were copied, else
  // null; Unlock ends the read.
  const uint8_t* Lock(uint32_t Bytes);
  void Unlock() { Locked = false; }
  bool IsLocked() const { return Locked; }

  // The stand-in device's completion query (tests script it); null answers
  // yes.
  bool (*CompletionQuery)(void* Argument) = nullptr;
  void* QueryArgument = nullptr;

  InternedName GetName() const { return Name; }

 private:
  InternedName Name;
  GpuCopyTarget Target;
  bool Locked = false;
};
