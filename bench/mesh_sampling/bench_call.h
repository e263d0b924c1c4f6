#pragma once
// The context of one member call over a batch: the handle code 0 reads the
// constant 0, which selects the one user-data slot holding the instance
// record; the registers are Registers, one row of Instances lanes each.
#include <cstdint>
#include <vector>

#include "effects/providers/mesh_sampling/mesh_frame.h"

struct MeshBenchCall {
  MeshBenchCall(void* InstanceData, const uint16_t* Stream, std::vector<uint32_t>& Registers, int32_t Instances,
                int32_t RegisterCount)
      : UserData(InstanceData) {
    Context.OperandCursor = Stream;
    Context.ConstantChunkBases = &Base;
    Context.ConstantChunkSizes = &Size;
    Context.ConstantChunkCount = 1;
    Context.UserData = &UserData;
    Context.UserDataCount = 1;
    Context.InstanceCount = Instances;
    Context.RegisterBase = reinterpret_cast<uint8_t*>(Registers.data());
    Context.RegisterPitch = uint32_t(4 * Instances);
    Context.RegisterCount = RegisterCount;
  }
  MeshBenchCall(const MeshBenchCall&) = delete;
  MeshBenchCall& operator=(const MeshBenchCall&) = delete;

  void Run(MeshSamplingFunction Member) { Member(MeshProvider(), Context); }

  const int32_t Handle = 0;
  const uint8_t* Base = reinterpret_cast<const uint8_t*>(&Handle);
  const int32_t Size = 4;
  void* UserData;
  VmContext Context;
};
