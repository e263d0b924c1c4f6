#pragma once
// Objects that constructors load once per process by path: a holder kept in
// a function-local static loads its object when it is made, keeps it held
// in the object table and reports it as referenced until exit.
#include <cstdint>

#include "core/containers/string.h"
#include "host/objects/objects.h"

// The path a default object is loaded from: a path without '.' gets '.' and
// its last segment appended ("/A/B" -> "/A/B.B"); a path with '.' or without
// '/' stays as it is.
String MakeDefaultObjectPath(const char16_t* Path);

// Loads the object of Class at the default-object path of Path and marks it
// held in the object table; null (with the host's missing-object report)
// when there is none.
ReflectedObject* LoadDefaultObject(const ReflectedClass* Class, const char16_t* Path, uint32_t LoadFlags = 0);

class DefaultObjectFinder : public ReferenceReporter {
 public:
  DefaultObjectFinder(const ReflectedClass* Class, const char16_t* Path, uint32_t LoadFlags = 0);
  ~DefaultObjectFinder() override;
  DefaultObjectFinder(const DefaultObjectFinder&) = delete;
  DefaultObjectFinder& operator=(const DefaultObjectFinder&) = delete;

  ReflectedObject* Get() const { return Object; }
  bool IsRegistered() const { return Registered; }
  void ReportReferences(ReferenceCollector& Collector) override;

 private:
  bool Registered = false;
  ReflectedObject* Object = nullptr;
};
