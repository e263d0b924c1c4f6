#pragma once
// The operand protocol of the effects bytecode interpreter: the context that
// one run of a script over a batch of particle instances hands to every
// operation, and the decoders that external functions use to read their
// operand codes from it.
//
// Operand codes (VmOperand, 16 bits, read from the operand stream):
//   bit 15 set    input: per-instance register k = code & 0x7fff; lane i of
//                 register k lies at RegisterBase + k * RegisterPitch + 4 * i.
//   bit 15 clear  input: byte offset into the concatenated constant chunks;
//                 the value does not change from instance to instance.
//   output        always a register (bit 15 ignored); code & 0x7fff == 0x7fff
//                 means the result is not wanted.
//
// An external function decodes its operands in order, inputs first (the
// per-instance data handle first of all when it has one), then outputs, once
// per call and before its instance loop; it then reads one lane per instance
// from each input (advancing 0 or 4 bytes) and writes one lane per instance to
// each output (advancing 0 or 4 bytes). It consumes exactly its own number of
// codes on every call, also when InstanceCount is 0.
//
// Trusted, not checked by DecodeInputOperand and the output decoders: the
// stream matches the function's pins and constant offsets lie inside the
// chunks. The interpreter checks every code of a call when it binds a script
// to a run (host/vm/vm.h): an input as a register index or as a constant inside
// the chunks, an output as a register index. It cannot tell which input a
// function reads as its per-instance data handle, which is read as a
// constant whatever bit 15 says, so ReadUserData bounds itself: a handle
// whose 4 bytes do not lie inside one chunk, or whose value is not an index
// of UserData, yields null, as a slot without per-instance data does.
//
// Decoding by role. Some functions read an input by the role its pin has
// rather than by bit 15: DecodeInputAsConstant and DecodeInputAsRegister
// mask bit 15 off and read the value as a constant offset or as a register
// index. The interpreter checked the code against its kind, not against the
// role, so these two bound themselves: a constant whose 4 bytes do not lie
// inside one chunk, or a register index at or above RegisterCount, reads a
// zeroed cell (a constant 0 for every instance). Outputs are registers by
// role already; every output decoder sends a register index at or above
// RegisterCount to the record's Scratch, as it does a discarded result.
#include <cstdint>
#include <cstring>

using VmOperand = uint16_t;

inline constexpr uint16_t VmRegisterOperandFlag = 0x8000;
inline constexpr uint16_t VmOperandValueMask = 0x7fff;
// Output code that discards the result.
inline constexpr uint16_t VmDiscardOperand = 0x7fff;

// Booleans in registers: int32 -1 for true, 0 for false.
inline constexpr int32_t VmTrue = -1;
inline constexpr int32_t VmFalse = 0;

// The two constants of the random draws: with these values both kinds of
// draw lie in [0, 1).
inline constexpr float UnitValue = 1.0f;
inline constexpr float RandomScale = 1.0f / 16777216.0f;

// One decoded input.
struct VmInputOperand {
  int32_t Code = -1;                 // the raw 16-bit code
  const uint8_t* Address = nullptr;  // the value of instance 0
  int32_t IsRegister = 0;            // 1: advance 4 bytes per instance; 0: constant
};

// One decoded output. Address points at this record's own Scratch when the
// result is not wanted, so the record must stay where it was decoded.
struct VmOutputOperand {
  int32_t Code = 0;         // code with bit 15 cleared
  int32_t Wanted = 0;       // 1 when Code != 0x7fff; also the step in 4-byte elements
  uint64_t Scratch = 0;     // receives discarded results
  uint8_t* Address = nullptr;
};

// One instance's value of an input, stepping a register on to the next
// instance (a constant stays where it is).
inline float ReadFloatLane(VmInputOperand& In) {
  float Value;
  std::memcpy(&Value, In.Address, 4);
  In.Address += 4 * In.IsRegister;
  return Value;
}

inline int32_t ReadIntLane(VmInputOperand& In) {
  int32_t Value;
  std::memcpy(&Value, In.Address, 4);
  In.Address += 4 * In.IsRegister;
  return Value;
}

// One instance's result, stepping on when it is wanted (an unwanted result
// keeps landing in the operand's scratch).
template <typename T>
inline void WriteLane(VmOutputOperand& Out, T Value) {
  static_assert(sizeof(T) == 4);
  std::memcpy(Out.Address, &Value, 4);
  Out.Address += 4 * Out.Wanted;
}

// Ten outputs; flag 0 covers outputs 0..2, flag 1 outputs 3..6, flag 2
// outputs 7..9 (position, rotation quaternion, velocity).
struct VmOutputBlock10 {
  VmOutputOperand Outputs[10];
  uint8_t GroupFlags[3] = {};
};

// Fifteen outputs in five groups of three (see the two decoders for the
// flag-to-group assignment).
struct VmOutputBlock15 {
  VmOutputOperand Outputs[15];
  uint8_t GroupFlags[5] = {};
};

// The context of one call of an operation over a batch of instances. The
// interpreter fills it before each call; functions read it, advance
// OperandCursor, draw random numbers and write output registers.
struct VmContext {
  const uint16_t* OperandCursor = nullptr;
  const uint8_t* const* ConstantChunkBases = nullptr;
  const int32_t* ConstantChunkSizes = nullptr;
  void* const* UserData = nullptr;
  int32_t InstanceCount = 0;
  uint8_t* RegisterBase = nullptr;
  uint32_t RegisterPitch = 0;
  uint32_t RandomState = 0;
  int32_t* RandomCounters = nullptr;  // one per instance of the batch
  // Entries of ConstantChunkBases / ConstantChunkSizes, and of UserData.
  int32_t ConstantChunkCount = 0;
  int32_t UserDataCount = 0;
  // Registers 0 .. RegisterCount - 1 exist for this run (each InstanceCount
  // lanes long at least).
  int32_t RegisterCount = 0;

  // Decodes the next code as an input (register or constant).
  static void DecodeInputOperand(VmInputOperand& Out, VmContext& Context);

  // Decodes the next code as an input read by role, whatever bit 15 says:
  // as a byte offset into the constant chunks, or as a register index. A
  // value outside the chunks or the register file reads a zeroed constant.
  static void DecodeInputAsConstant(VmInputOperand& Out, VmContext& Context);
  static void DecodeInputAsRegister(VmInputOperand& Out, VmContext& Context);

  // Decodes the next code as an output.
  static void DecodeOutputOperand(VmOutputOperand& Out, VmContext& Context);

  // Decodes the next code as the per-instance data handle: always read as a
  // constant offset, whatever bit 15 says; the int32 found there selects the
  // UserData entry that is returned. Null when the 4 bytes at that offset do
  // not lie inside one of the ConstantChunkCount chunks or the int32 is not
  // below UserDataCount.
  static void* ReadUserData(VmContext& Context);

  static VmOutputBlock10& DecodeOutputBlock10(VmOutputBlock10& Out, VmContext& Context);

  // Flags: 0 = outputs 0..2, 1 = 3..5, 2 = 6..8, 3 = 9..11, 4 = 12..14.
  static VmOutputBlock15& DecodeOutputBlock15(VmOutputBlock15& Out, VmContext& Context);

  // Flags: 0 = outputs 0..2, 1 = 3..5, 2 = 12..14, 3 = 9..11, 4 = 6..8.
  static VmOutputBlock15& DecodeOutputBlock15VertexOrder(VmOutputBlock15& Out,
                                                        VmContext& Context);

  // One uniform draw in [0, 1) for instance InstanceNumber of the batch.
  // Seed3 == -1 advances the context's RandomState (x * 196314165 + 907633515);
  // any other Seed3 is a deterministic draw from the three seeds and the
  // instance's counter in RandomCounters, which advances by one.
  static float DrawUniform(VmContext& Context, int32_t Seed1, int32_t Seed2,
                           int32_t Seed3, int32_t InstanceNumber);
  // Two values in [0, 1) for instance InstanceNumber. Seed3 == -1: two
  // steps of RandomState, First from the first step and Second from the
  // second. Otherwise one deterministic step (the counter advances once):
  // Second is DrawUniform's value (from e) and First the same conversion of
  // b + d * e.
  static void DrawUniformPair(VmContext& Context, int32_t Seed1, int32_t Seed2, int32_t Seed3,
                              int32_t InstanceNumber, float& First, float& Second);

  // Address of byte Offset of the concatenated constant chunks.
  const uint8_t* ConstantAddress(uint32_t Offset) const;

  // One step of the context's own generator: a float in [0, 1).
  float NextRandom();
};

// The draws are inline: members call them once or more per instance.
namespace vm_context_detail {
inline uint32_t SeedStep(uint32_t X) { return X * 1664525u + 1013904223u; }
inline float Unit24(uint32_t Bits) { return float((Bits >> 8) & 0xffffffu) * RandomScale; }
// One deterministic step for instance InstanceNumber (its counter advances
// once): the words b, d and e of the mix.
struct SeedMix {
  uint32_t B, D, E;
};
inline SeedMix MixSeeds(VmContext& Context, int32_t Seed1, int32_t Seed2, int32_t Seed3, int32_t InstanceNumber) {
  const uint32_t Counter = uint32_t(Context.RandomCounters[InstanceNumber]);
  Context.RandomCounters[InstanceNumber] = int32_t(Counter + 1u);
  const uint32_t X = SeedStep(uint32_t(Seed1));
  const uint32_t Y = SeedStep(uint32_t(Seed2));
  const uint32_t Z = SeedStep((uint32_t(Seed3) << 16) | Counter);
  const uint32_t A = X + Y * Z;
  const uint32_t B = Y + Z * A;
  const uint32_t D = Z + A * B;
  return {B, D, A + B * D};
}
}  // namespace vm_context_detail

inline float VmContext::NextRandom() {
  RandomState = RandomState * 196314165u + 907633515u;
  const uint32_t Bits = (RandomState >> 9) | 0x3f800000u;
  float Value;
  std::memcpy(&Value, &Bits, sizeof(Value));
  return Value - UnitValue;
}

inline float VmContext::DrawUniform(VmContext& Context, int32_t Seed1, int32_t Seed2, int32_t Seed3,
                                    int32_t InstanceNumber) {
  using namespace vm_context_detail;
  if (Seed3 == -1) return Context.NextRandom();
  return Unit24(MixSeeds(Context, Seed1, Seed2, Seed3, InstanceNumber).E);
}

inline void VmContext::DrawUniformPair(VmContext& Context, int32_t Seed1, int32_t Seed2, int32_t Seed3,
                                       int32_t InstanceNumber, float& First, float& Second) {
  using namespace vm_context_detail;
  if (Seed3 == -1) {
    First = Context.NextRandom();
    Second = Context.NextRandom();
    return;
  }
  const SeedMix Mix = MixSeeds(Context, Seed1, Seed2, Seed3, InstanceNumber);
  Second = Unit24(Mix.E);
  First = Unit24(Mix.B + Mix.D * Mix.E);
}
