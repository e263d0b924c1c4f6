#pragma once
// A hand-built VmContext for one call of an external function over a batch
// of instances: an operand stream of an optional per-instance data handle,
// inputs (constants or registers) and outputs (wanted or discarded), with
// the registers pre-filled with a sentinel so that a lane the function did
// not write is visible, and a code after the call's own that must stay
// unread.
#include <bit>
#include <cstdint>
#include <functional>
#include <vector>

#include "host/vm/vm_context.h"

class VmCallHarness {
 public:
  explicit VmCallHarness(int32_t Instances, uint32_t Sentinel = DefaultSentinel)
      : Instances(Instances), Sentinel(Sentinel) {}
  static constexpr uint32_t DefaultSentinel = 0xDEADBEEFu;

  // The handle operand: a constant holding Slot; UserData is the context's
  // table (Slot may lie outside it).
  VmCallHarness& Handle(int32_t Slot, std::vector<void*> Table) {
    HandleSlot = Slot;
    UserData = std::move(Table);
    HasHandle = true;
    return *this;
  }
  VmCallHarness& Constant(float Value) { return AddInput(false, {std::bit_cast<uint32_t>(Value)}); }
  VmCallHarness& ConstantInt(int32_t Value) { return AddInput(false, {uint32_t(Value)}); }
  VmCallHarness& ConstantBits(uint32_t Bits) { return AddInput(false, {Bits}); }
  VmCallHarness& Floats(const std::vector<float>& Lanes) {
    std::vector<uint32_t> Bits;
    for (float Lane : Lanes) Bits.push_back(std::bit_cast<uint32_t>(Lane));
    return AddInput(true, Bits);
  }
  VmCallHarness& Ints(const std::vector<int32_t>& Lanes) {
    return AddInput(true, std::vector<uint32_t>(Lanes.begin(), Lanes.end()));
  }
  // Count outputs; output k is wanted when bit k of Mask is set (outputs
  // from 64 on are always wanted).
  VmCallHarness& Outputs(int32_t Count, uint64_t Mask = ~0ull) {
    OutputCount = Count;
    Wanted = Mask;
    return *this;
  }

  void Run(const std::function<void(VmContext&)>& Body) {
    const int32_t Lanes = Instances > 0 ? Instances : 1;
    int32_t InputRegisters = 0;
    for (const Input& In : Inputs) InputRegisters += In.IsRegister ? 1 : 0;
    Registers.assign(size_t(InputRegisters + OutputCount) * size_t(Lanes), Sentinel);
    Constants.clear();
    Stream.clear();
    if (HasHandle) {
      Stream.push_back(0);
      Constants.push_back(uint32_t(HandleSlot));
    }
    int32_t Next = 0;
    for (const Input& In : Inputs) {
      if (In.IsRegister) {
        for (int32_t i = 0; i < Instances; ++i) Registers[size_t(Next) * Lanes + i] = In.Lanes[size_t(i)];
        Stream.push_back(uint16_t(VmRegisterOperandFlag | Next++));
      } else {
        Stream.push_back(uint16_t(4 * Constants.size()));
        Constants.push_back(In.Lanes[0]);
      }
    }
    FirstOutput = Next;
    for (int32_t k = 0; k < OutputCount; ++k) {
      // Outputs past the mask's 64 bits are always kept.
      const bool Keep = k >= 64 || ((Wanted >> k) & 1u) != 0;
      Stream.push_back(Keep ? uint16_t(FirstOutput + k) : VmDiscardOperand);
    }
    Stream.push_back(0xAAAA);  // the next call's code: must stay unread
    if (Constants.empty()) Constants.push_back(0);
    ChunkBase = reinterpret_cast<const uint8_t*>(Constants.data());
    ChunkSize = int32_t(4 * Constants.size());
    Counters.assign(size_t(Lanes), 0);

    VmContext Context;
    Context.OperandCursor = Stream.data();
    Context.ConstantChunkBases = &ChunkBase;
    Context.ConstantChunkSizes = &ChunkSize;
    Context.ConstantChunkCount = 1;
    Context.UserData = UserData.data();
    Context.UserDataCount = int32_t(UserData.size());
    Context.InstanceCount = Instances;
    Context.RegisterBase = reinterpret_cast<uint8_t*>(Registers.data());
    Context.RegisterPitch = uint32_t(4 * Lanes);
    Context.RegisterCount = InputRegisters + OutputCount;
    Context.RandomState = RandomState;
    Context.RandomCounters = Counters.data();
    Body(Context);
    Consumed = int32_t(Context.OperandCursor - Stream.data());
    RandomStateAfter = Context.RandomState;
  }

  uint32_t OutBits(int32_t Output, int32_t Instance) const {
    const int32_t Lanes = Instances > 0 ? Instances : 1;
    return Registers[size_t(FirstOutput + Output) * Lanes + Instance];
  }
  float Out(int32_t Output, int32_t Instance) const { return std::bit_cast<float>(OutBits(Output, Instance)); }
  int32_t OutInt(int32_t Output, int32_t Instance) const { return int32_t(OutBits(Output, Instance)); }
  // Codes the body consumed (handle, inputs and outputs).
  int32_t Consumed = 0;
  int32_t ExpectedCodes() const { return (HasHandle ? 1 : 0) + int32_t(Inputs.size()) + OutputCount; }
  uint32_t RandomState = 12345;
  // The context's RandomState when the body returned.
  uint32_t RandomStateAfter = 0;

 private:
  struct Input {
    bool IsRegister;
    std::vector<uint32_t> Lanes;
  };
  VmCallHarness& AddInput(bool IsRegister, std::vector<uint32_t> Lanes) {
    Inputs.push_back({IsRegister, std::move(Lanes)});
    return *this;
  }

  int32_t Instances;
  uint32_t Sentinel;
  bool HasHandle = false;
  int32_t HandleSlot = 0;
  std::vector<void*> UserData;
  std::vector<Input> Inputs;
  int32_t OutputCount = 0;
  uint64_t Wanted = ~0ull;
  int32_t FirstOutput = 0;
  std::vector<uint32_t> Registers;
  std::vector<uint32_t> Constants;
  std::vector<uint16_t> Stream;
  const uint8_t* ChunkBase = nullptr;
  int32_t ChunkSize = 0;
  std::vector<int32_t> Counters;
};
