#include "effects/runtime/shared_shader_entry.h"

#include <mutex>

#include "core/containers/dyn_array.h"
#include "platform/critical_section.h"

namespace {
CriticalSection SharedShaderTableLock;
DynArray<SharedShaderEntry*> SharedShaderTable;
}  // namespace

void SharedShaderEntry::AddRef() {
  std::lock_guard<CriticalSection> Guard(SharedShaderTableLock);
  ++ReferenceCount;
}

void SharedShaderEntry::Release() {
  {
    std::lock_guard<CriticalSection> Guard(SharedShaderTableLock);
    if (--ReferenceCount != 0) return;
    if (Registered) {
      for (int32_t i = 0; i < SharedShaderTable.GetCount(); ++i) {
        if (SharedShaderTable[i] == this) {
          SharedShaderTable.RemoveAtSwap(i);
          break;
        }
      }
      Registered = false;
    }
    if (!DeleteWithLastReference) return;
  }
  delete this;
}

SharedShaderEntry* SharedShaderEntry::CreateShared(int32_t ShaderPlatform, int32_t FeatureLevel) {
  auto* Entry = new SharedShaderEntry();
  Entry->ShaderPlatform = ShaderPlatform;
  Entry->FeatureLevel = FeatureLevel;
  Entry->DeleteWithLastReference = true;
  Register(*Entry);
  return Entry;
}

void SharedShaderEntry::Register(SharedShaderEntry& Entry) {
  std::lock_guard<CriticalSection> Guard(SharedShaderTableLock);
  if (Entry.Registered) return;
  SharedShaderTable.Add(&Entry);
  Entry.Registered = true;
}

bool SharedShaderEntry::IsInTable(const SharedShaderEntry& Entry) {
  std::lock_guard<CriticalSection> Guard(SharedShaderTableLock);
  for (const SharedShaderEntry* Listed : SharedShaderTable) {
    if (Listed == &Entry) return true;
  }
  return false;
}

int32_t SharedShaderEntry::GetReferenceCount() const {
  std::lock_guard<CriticalSection> Guard(SharedShaderTableLock);
  return ReferenceCount;
}
