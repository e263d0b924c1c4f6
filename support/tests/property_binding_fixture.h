#pragma once
// A small object graph for property paths and bindings:
//   Holder (BindingTestHolder)
//     Child, WeakChild, SoftChild -> Child (ReflectTestAllKinds, filled)
//     Parts = [Plain "LampA" (not a component), LampA, LampB, Bare (a
//              component without an Intensity field)]
//     Inners = two structs, the second with three points
// and a binding whose path is set per test.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "host/testing/binding_testing.h"
#include "support/binding_collection.h"
#include "support/property_binding.h"

struct SegmentText {
  const char16_t* Name = u"";
  int32_t Index = -1;
  const char16_t* Component = u"";
};

DynArray<PropertyPathSegment> MakePath(std::initializer_list<SegmentText> Segments);

// The stored form of Binding (with forced format versions; -1: the current
// one), and a binding read back from it.
std::vector<uint8_t> SaveBinding(PropertyBindingBase& Binding, int32_t Version = -1, int32_t HostVersion = -1);
bool LoadBinding(PropertyBindingBase& Binding, const std::vector<uint8_t>& Bytes);

class PropertyGraphTest : public ::testing::Test, protected BindingTestGraph {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Sets the binding's path and resolves it from the holder.
  bool ResolveFromHolder(std::initializer_list<SegmentText> Segments);

  // A binding of Target (inside a fresh ObjectPropertyBindings) on Segments.
  PropertyBindingBase* MakeBinding(ReflectedObject* Target, std::initializer_list<SegmentText> Segments);

  PropertyBindingBase* Binding = nullptr;
};
