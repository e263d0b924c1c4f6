#pragma once
// A cloth settings record for tests and benchmarks, made through the object
// system in the default object owner and marked for disposal (then
// collected) when the holder goes.
#include "cloth/cloth_config.h"
#include "host/objects/objects.h"

template <typename Record>
class ClothTestRecord {
 public:
  ClothTestRecord() : Object(ConstructObject<Record>(GetDefaultObjectOwner())) {}
  ~ClothTestRecord() {
    Object->MarkForDisposal();
    CollectGarbage();
  }
  ClothTestRecord(const ClothTestRecord&) = delete;
  ClothTestRecord& operator=(const ClothTestRecord&) = delete;

  Record* operator->() const { return Object; }
  Record& operator*() const { return *Object; }
  Record* Get() const { return Object; }

 private:
  Record* Object;
};
