#pragma once
// Builds data-set layouts for tests: variables of the VM's value types, each
// given its float and int32 rows in order of addition.
#include <cstdint>
#include <initializer_list>

#include "effects/runtime/particle_data.h"
#include "host/objects/fields.h"

// The value types of test variables, registered once by name.
inline const ReflectedStruct* TestVmType(const char16_t* Name, int32_t Size) {
  return ReflectedStructRegistrar::Register(Name, nullptr, Size, 4, nullptr);
}
inline const ReflectedStruct* TestFloatType() { return TestVmType(u"TestVmFloat", 4); }
inline const ReflectedStruct* TestIntType() { return TestVmType(u"TestVmInt", 4); }
inline const ReflectedStruct* TestVector3Type() { return TestVmType(u"TestVmVector3", 12); }
inline const ReflectedStruct* TestVector4Type() { return TestVmType(u"TestVmVector4", 16); }

class TestLayoutBuilder {
 public:
  explicit TestLayoutBuilder(const char16_t* SetName = u"TestSet") { Record.DataSetName = InternedName(SetName); }

  // A variable of Floats float and Ints int32 components, stored at 4-byte
  // steps of its value (floats first). Registers default to floats, then
  // ints; RegisterOrder lists the run position of each component (floats
  // first, then ints) to interleave them.
  TestLayoutBuilder& Add(const char16_t* VariableName, const ReflectedStruct* Type, int32_t Floats, int32_t Ints,
                         std::initializer_list<uint32_t> RegisterOrder = {}) {
    Record.Variables.Add(VmVariable(InternedName(VariableName), Type, VmTypeKindStruct));
    DataSetLayoutEntry& Entry = Record.VariableLayouts[Record.VariableLayouts.AddDefaulted()];
    Entry.FloatComponentStart = Record.FloatComponentCount;
    Entry.IntComponentStart = Record.IntComponentCount;
    const uint32_t* Order = RegisterOrder.size() ? RegisterOrder.begin() : nullptr;
    for (int32_t i = 0; i < Floats; ++i) {
      Entry.FloatComponentByteOffsets.Add(uint32_t(4 * i));
      Entry.FloatComponentRegisterOffsets.Add(Order ? Order[i] : uint32_t(i));
    }
    for (int32_t j = 0; j < Ints; ++j) {
      Entry.IntComponentByteOffsets.Add(uint32_t(4 * (Floats + j)));
      Entry.IntComponentRegisterOffsets.Add(Order ? Order[Floats + j] : uint32_t(Floats + j));
    }
    Record.FloatComponentCount += uint32_t(Floats);
    Record.IntComponentCount += uint32_t(Ints);
    return *this;
  }
  TestLayoutBuilder& RequirePersistentIds() {
    Record.Flags |= DataSetRequiresPersistentIds;
    return *this;
  }
  TestLayoutBuilder& SimulateOnGpu() {
    Record.GpuSimulation = 1;
    return *this;
  }

  NamedArraySetRecord Record;
};
