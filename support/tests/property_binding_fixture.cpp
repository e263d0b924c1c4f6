/*
 * Implements the helpers shared by the binding tests: the round trip of a binding through memory,
 * the building of paths from short texts, and the object graph that is set up and collected around
 * each test.
 */
#include "support/tests/property_binding_fixture.h"

#include "host/io/archive.h"
#include "host/objects/reflected_serialization.h"

namespace {

// One callback serves saving and loading, because the archive passed in decides the direction.
// Context must point to a PropertyBindingBase.
void SerializeBindingBody(void* Context, Archive& Ar) { static_cast<PropertyBindingBase*>(Context)->Serialize(Ar); }

}  // namespace

std::vector<uint8_t> SaveBinding(PropertyBindingBase& Binding, int32_t Version, int32_t HostVersion) {
  std::vector<uint8_t> Bytes;
  MemoryWriter Writer(Bytes);
  // Versions have to be set before anything is serialized; a negative one leaves the writer's own
  // version in place.
  if (Version >= 0) Writer.SetFormatVersion(PropertyBindingFormatVersionKey, Version);
  if (HostVersion >= 0) Writer.SetFormatVersion(HostFieldFormatVersionKey, HostVersion);
  EXPECT_TRUE(SerializeVersionedData(Writer, SerializeBindingBody, &Binding));
  return Bytes;
}

bool LoadBinding(PropertyBindingBase& Binding, const std::vector<uint8_t>& Bytes) {
  MemoryReader Reader(Bytes);
  return SerializeVersionedData(Reader, SerializeBindingBody, &Binding);
}

DynArray<PropertyPathSegment> MakePath(std::initializer_list<SegmentText> Segments) {
  DynArray<PropertyPathSegment> Path;
  for (const SegmentText& Text : Segments) {
    PropertyPathSegment& Segment = Path.Emplace();
    Segment.PropertyName = Text.Name;
    Segment.ArrayIndex = Text.Index;
    Segment.ComponentName = Text.Component;
  }
  return Path;
}

void PropertyGraphTest::SetUp() {
  // Assigns only the BindingTestGraph part of the fixture, which fills the inherited graph members
  // in one step. Holder is needed by the next line.
  static_cast<BindingTestGraph&>(*this) = MakeBindingTestGraph(GetDefaultObjectOwner());
  Binding = ConstructObject<PropertyBindingBase>(Holder, u"Binding");
}

void PropertyGraphTest::TearDown() {
  // Marked first, so that the collection that follows can take the holder.
  Holder->MarkForDisposal();
  CollectGarbage();
}

bool PropertyGraphTest::ResolveFromHolder(std::initializer_list<SegmentText> Segments) {
  Binding->Segments = MakePath(Segments);
  // ResolvePath is called directly here, without an ObjectPropertyBindings to supply the target,
  // so the owner is set by hand.
  Binding->OwnerObject = Holder;
  return PropertyBindingBase::ResolvePath(*Binding, Holder->GetClass(), Holder, 0);
}

PropertyBindingBase* PropertyGraphTest::MakeBinding(ReflectedObject* Target,
                                                    std::initializer_list<SegmentText> Segments) {
  auto* Bindings = ConstructObject<ObjectPropertyBindings>(Holder);
  Bindings->SetTarget(Target);
  // Constructed inside Bindings, which is where the binding looks up its target.
  auto* Made = ConstructObject<PropertyBindingBase>(Bindings);
  Made->Segments = MakePath(Segments);
  Bindings->Bindings.Add(Made);
  return Made;
}
