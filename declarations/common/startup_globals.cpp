#include "declarations/common/startup_globals.h"

#include <cstring>
#include <new>

#include "host/io/format_version.h"
#include "host/startup/exit_list.h"
#include "platform/thread.h"

static_assert(sizeof(DeclaredLockObject) <= LockObjectStorageSize && alignof(DeclaredLockObject) <= 8);
static_assert(sizeof(Guid) == FormatKeyStorageSize);

const uint8_t LockObjectClassTableA = 0;
const uint8_t LockObjectClassTableB = 0;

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

void InitLock(CriticalSection* Lock) {
  InitializeCriticalSection(Lock);
  SetCriticalSectionSpinCount(Lock, DefaultCriticalSectionSpinCount);
}

void DeclareLockObject(const OtherGlobalRecord& Record) {
  const auto Shape = LockObjectShape(Record.Variant);
  auto* Object = ::new (Record.Storage) DeclaredLockObject;
  Object->Shape = Shape;
  if (Shape == LockObjectShape::A) Object->ClassTable = &LockObjectClassTableA;
  if (Shape == LockObjectShape::B) Object->ClassTable = &LockObjectClassTableB;
  if (Shape == LockObjectShape::H) {
    Object->SystemValue = GetCurrentThreadId();
    Object->Inner[0] = &Object->InnerFields[0];
    Object->Inner[1] = &Object->InnerFields[1];
  }
  InitLock(&Object->Lock);
  for (int32_t i = 0; i < GetLockObjectClearedWords(Shape); ++i) Object->Words[i] = 0;
  if (Shape == LockObjectShape::B || Shape == LockObjectShape::G) Object->Byte = 0;
  if (Shape == LockObjectShape::H) Object->Word32 = 0;
  if (Shape == LockObjectShape::A) InitLock(&Object->SecondLock);
  RegisterExitStep([](void* G) { static_cast<DeclaredLockObject*>(G)->~DeclaredLockObject(); }, Record.Storage);
}

void DeclareFormatVersion(const OtherGlobalRecord& Record) {
  // The key constant into the key global and a copy on the stack; the
  // registry reads the copy.
  Guid Copy;
  std::memcpy(&Copy, Record.Source, sizeof(Copy));
  std::memcpy(Record.Storage, &Copy, sizeof(Copy));
  FormatVersion::Register(&Copy, Record.Number, Record.Text);
  RegisterExitStep([](void* G) { std::memset(G, 0, sizeof(Guid)); }, Record.Storage);
}

}  // namespace

bool DeclareStartupGlobal(const OtherGlobalRecord& Record) {
  switch (Record.Kind) {
    case OtherGlobalKind::LockObject: DeclareLockObject(Record); return true;
    case OtherGlobalKind::FormatVersion: DeclareFormatVersion(Record); return true;
    default: return false;
  }
}
