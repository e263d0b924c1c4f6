#pragma once
// Helpers shared by the interpreter tests: structure-of-arrays rows with a
// register table, and a one-call way to assemble and run a script.
#include <gtest/gtest.h>

#include <cstring>
#include <string_view>
#include <vector>

#include "host/vm/vm.h"
#include "host/vm/vm_assembler.h"

// Components rows of Capacity 4-byte lanes, with the register table that
// points at them.
struct TestRows {
  TestRows(int32_t Components, int32_t Capacity)
      : Capacity(Capacity), Lanes(size_t(Components) * size_t(Capacity), 0u) {
    for (int32_t c = 0; c < Components; ++c) {
      Table.Add(reinterpret_cast<uint8_t*>(Lanes.data() + size_t(c) * size_t(Capacity)));
    }
  }
  float GetFloat(int32_t Component, int32_t Instance) const {
    float Value;
    std::memcpy(&Value, &Lanes[size_t(Component) * size_t(Capacity) + size_t(Instance)], 4);
    return Value;
  }
  int32_t GetInt(int32_t Component, int32_t Instance) const {
    return int32_t(Lanes[size_t(Component) * size_t(Capacity) + size_t(Instance)]);
  }
  void SetFloat(int32_t Component, int32_t Instance, float Value) {
    std::memcpy(&Lanes[size_t(Component) * size_t(Capacity) + size_t(Instance)], &Value, 4);
  }
  void SetInt(int32_t Component, int32_t Instance, int32_t Value) {
    Lanes[size_t(Component) * size_t(Capacity) + size_t(Instance)] = uint32_t(Value);
  }

  int32_t Capacity;
  std::vector<uint32_t> Lanes;
  VmRegisterTable Table;
};

// Everything one run needs beyond the program.
struct TestRun {
  std::span<VmDataSetRecord> Records;
  std::vector<const uint8_t*> ChunkBases;
  std::vector<int32_t> ChunkSizes;
  std::span<const VmBoundFunction> Functions;
  std::span<void* const> UserData;

  void AddChunk(const void* Data, int32_t Bytes) {
    ChunkBases.push_back(static_cast<const uint8_t*>(Data));
    ChunkSizes.push_back(Bytes);
  }
};

inline bool RunScript(const VmAssembledScript& Script, TestRun& Run, int32_t InstanceCount,
                      VmByteCodeError* Error = nullptr) {
  return RunVmBytecode({Script.ByteCode.GetData(), size_t(Script.ByteCode.GetCount())},
                       {Script.Constants.GetData(), size_t(Script.Constants.GetCount())},
                       Script.OpCount, int32_t(Run.ChunkBases.size()), Run.ChunkBases.data(),
                       Run.ChunkSizes.data(), Run.Records, Run.Functions, Run.UserData,
                       InstanceCount, Error);
}

// Binds Input (may be null) and Output (may be null) to Record from Start.
inline void BindRecord(VmDataSetRecord& Record, const TestRows* Input, const TestRows* Output,
                       int32_t Start = 0) {
  Record.InputRegisters = Input ? &Input->Table : nullptr;
  Record.OutputRegisters = Output ? &Output->Table : nullptr;
  Record.OutputCounter = -1;
  Record.StartInstance = Start;
}

inline VmAssembledScript AssembleOrFail(std::string_view Text) {
  VmAssembledScript Script;
  VmAssemblyError Error;
  EXPECT_TRUE(AssembleVmScript(Text, Script, &Error)) << Error.Text;
  return Script;
}

inline std::span<const uint8_t> BytesOf(const DynArray<uint8_t>& Array) {
  return {Array.GetData(), size_t(Array.GetCount())};
}

// A run with one data-set slot whose output rows the test reads back
// (Components rows of Capacity lanes), and optional input rows.
struct OneSlotRun {
  OneSlotRun(int32_t Components, int32_t Capacity, const TestRows* Input = nullptr)
      : Out(Components, Capacity) {
    BindRecord(Records[0], Input, &Out);
    Run.Records = Records;
  }
  bool Execute(std::string_view Text, int32_t InstanceCount, VmByteCodeError* Error = nullptr) {
    Script = AssembleOrFail(Text);
    return RunScript(Script, Run, InstanceCount, Error);
  }

  TestRows Out;
  VmDataSetRecord Records[1];
  TestRun Run;
  VmAssembledScript Script;
};
