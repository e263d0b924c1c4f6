#pragma once
// The host modules' further start-up globals: module objects holding their
// locks and the data-format versions they announce. Each is one record of
// the "other globals" family (declaration_records.h); DeclareStartupGlobal
// runs the kinds this header adds.
#include <cstdint>

#include "core/containers/hash_set.h"
#include "declarations/gpu/declaration_records.h"
#include "platform/critical_section.h"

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
