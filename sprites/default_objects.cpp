/*
 * Expands a short asset path to a full object path, loads that object and holds it, and lets a
 * registered finder report it as referenced until the finder is destroyed.
 */
#include "sprites/default_objects.h"

#include <string_view>

#include "host/objects/object_paths.h"

String MakeDefaultObjectPath(const char16_t* Path) {
  const std::u16string_view Text(Path ? Path : u"");
  // A dot anywhere counts, even in a folder name: "/A.1/B" stays unchanged.
  if (Text.find(u'.') != std::u16string_view::npos) return String(Path ? Path : u"");
  const size_t Slash = Text.rfind(u'/');
  if (Slash == std::u16string_view::npos) return String(Path ? Path : u"");
  std::u16string Full(Text);
  Full += u'.';
  Full.append(Text.substr(Slash + 1));
  return String(Full.c_str());
}

ReflectedObject* LoadDefaultObject(const ReflectedClass* Class, const char16_t* Path, uint32_t LoadFlags) {
  const String Full = MakeDefaultObjectPath(Path);
  ReflectedObject* Found = LoadObjectByPath(Class, nullptr, Full.GetText(), nullptr, LoadFlags, nullptr, true, nullptr);
  if (Found) SetObjectHeld(Found, true);
  return Found;
}

DefaultObjectFinder::DefaultObjectFinder(const ReflectedClass* Class, const char16_t* Path, uint32_t LoadFlags) {
  // Registration comes before the load, so Object is still null if references are reported while
  // loading runs.
  GetReferencerRegistry().AddObject(this);
  Registered = true;
  Object = LoadDefaultObject(Class, Path, LoadFlags);
}

DefaultObjectFinder::~DefaultObjectFinder() {
  if (Registered) GetReferencerRegistry().RemoveObject(this);
}

void DefaultObjectFinder::ReportReferences(ReferenceCollector& Collector) { Collector.AddReference(Object); }
