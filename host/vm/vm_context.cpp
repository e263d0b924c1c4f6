/*
 * Turns the 16-bit codes of a call into records holding an address and a step, which the lane
 * readers and writers then follow. Each decoder takes its codes from the shared OperandCursor, so
 * the order of the calls alone decides which operand a code belongs to. DecodeInputOperand relies
 * on codes checked beforehand, whereas the decoders by role and ReadUserData test the range and
 * fall back to a zero cell or null.
 */
#include "host/vm/vm_context.h"

#include <algorithm>
#include <cstring>

namespace {

// The cursor carries no end, so a function must decode exactly as many codes as its call holds.
uint16_t ReadCode(VmContext& Context) {
  const uint16_t Code = *Context.OperandCursor;
  ++Context.OperandCursor;
  return Code;
}

// What an input read by role outside the chunks or the register file sees:
// a constant 0 (8 bytes, so a 64-bit read stays inside too).
alignas(8) constexpr uint8_t ZeroCell[8] = {};

// With a pitch of 256, code 0x8003 gives register 3 at RegisterBase + 768. Wanted doubles as the
// step, so a discarded output keeps writing to the same Scratch.
void FinishOutput(VmOutputOperand& Out, uint16_t Code, const VmContext& Context) {
  Out.Code = Code & VmOperandValueMask;
  Out.Wanted = Out.Code != VmDiscardOperand && Out.Code < Context.RegisterCount ? 1 : 0;
  Out.Address = Out.Wanted
                    ? Context.RegisterBase + uint32_t(Out.Code) * Context.RegisterPitch
                    : reinterpret_cast<uint8_t*>(&Out.Scratch);
}

bool AnyWanted(const VmOutputOperand* Outputs, int First, int Count) {
  for (int i = First; i < First + Count; ++i) {
    if (Outputs[i].Wanted) return true;
  }
  return false;
}

template <int N>
void DecodeOutputs(VmOutputOperand (&Outputs)[N], VmContext& Context) {
  for (VmOutputOperand& Out : Outputs) FinishOutput(Out, ReadCode(Context), Context);
}

// The Bytes bytes at Offset of the concatenated chunks when they lie inside
// one chunk, else null.
const uint8_t* FindConstant(const VmContext& Context, uint32_t Offset, uint32_t Bytes) {
  for (int32_t Chunk = 0; Chunk < Context.ConstantChunkCount; ++Chunk) {
    // A negative size counts as an empty chunk; cast directly, it would become a huge unsigned
    // one.
    const uint32_t Size = uint32_t(std::max(Context.ConstantChunkSizes[Chunk], 0));
    if (Offset < Size) {
      // Subtracting cannot wrap, since Offset is below Size here. With chunks of 8 and 16 bytes,
      // offset 12 is byte 4 of the second, but 4 bytes at offset 6 cross the border and give null.
      return Size - Offset >= Bytes ? Context.ConstantChunkBases[Chunk] + Offset : nullptr;
    }
    Offset -= Size;
  }
  return nullptr;
}

// The deterministic draws mix their seeds with a 32-bit linear congruential step.

}  // namespace

// The loop stops only at a chunk containing Offset, so Offset must be below the total size.
const uint8_t* VmContext::ConstantAddress(uint32_t Offset) const {
  int32_t Chunk = 0;
  while (Offset >= uint32_t(ConstantChunkSizes[Chunk])) {
    Offset -= uint32_t(ConstantChunkSizes[Chunk]);
    ++Chunk;
  }
  return ConstantChunkBases[Chunk] + Offset;
}


void VmContext::DecodeInputOperand(VmInputOperand& Out, VmContext& Context) {
  const uint16_t Code = ReadCode(Context);
  Out.Code = Code;
  const uint32_t Value = Code & VmOperandValueMask;
  if (Code & VmRegisterOperandFlag) {
    Out.Address = Context.RegisterBase + Value * Context.RegisterPitch;
    Out.IsRegister = 1;
  } else {
    Out.Address = Context.ConstantAddress(Value);
    Out.IsRegister = 0;
  }
}

void VmContext::DecodeInputAsConstant(VmInputOperand& Out, VmContext& Context) {
  const uint16_t Code = ReadCode(Context);
  Out.Code = Code;
  Out.IsRegister = 0;
  const uint8_t* Constant = FindConstant(Context, Code & VmOperandValueMask, sizeof(int32_t));
  // IsRegister stays 0, so readers do not step beyond the cell.
  Out.Address = Constant ? Constant : ZeroCell;
}

void VmContext::DecodeInputAsRegister(VmInputOperand& Out, VmContext& Context) {
  const uint16_t Code = ReadCode(Context);
  Out.Code = Code;
  const uint32_t Index = Code & VmOperandValueMask;
  if (Index < uint32_t(std::max(Context.RegisterCount, 0))) {
    Out.Address = Context.RegisterBase + Index * Context.RegisterPitch;
    Out.IsRegister = 1;
  } else {
    Out.Address = ZeroCell;
    Out.IsRegister = 0;
  }
}

void VmContext::DecodeOutputOperand(VmOutputOperand& Out, VmContext& Context) {
  FinishOutput(Out, ReadCode(Context), Context);
}

void* VmContext::ReadUserData(VmContext& Context) {
  const uint16_t Code = ReadCode(Context);
  const uint8_t* Handle = FindConstant(Context, Code & VmOperandValueMask, sizeof(int32_t));
  if (!Handle) return nullptr;
  int32_t Slot;
  // Copied bytewise because a constant offset need not be a multiple of 4.
  std::memcpy(&Slot, Handle, sizeof(Slot));
  if (Slot < 0 || Slot >= Context.UserDataCount) return nullptr;
  return Context.UserData[Slot];
}

VmOutputBlock10& VmContext::DecodeOutputBlock10(VmOutputBlock10& Out, VmContext& Context) {
  DecodeOutputs(Out.Outputs, Context);
  Out.GroupFlags[0] = AnyWanted(Out.Outputs, 0, 3);
  Out.GroupFlags[1] = AnyWanted(Out.Outputs, 3, 4);
  Out.GroupFlags[2] = AnyWanted(Out.Outputs, 7, 3);
  return Out;
}

VmOutputBlock15& VmContext::DecodeOutputBlock15(VmOutputBlock15& Out, VmContext& Context) {
  DecodeOutputs(Out.Outputs, Context);
  for (int Group = 0; Group < 5; ++Group) {
    Out.GroupFlags[Group] = AnyWanted(Out.Outputs, 3 * Group, 3);
  }
  return Out;
}

VmOutputBlock15& VmContext::DecodeOutputBlock15VertexOrder(VmOutputBlock15& Out,
                                                          VmContext& Context) {
  DecodeOutputs(Out.Outputs, Context);
  // Flags 2 and 4 trade groups compared with DecodeOutputBlock15: if only output 7 is wanted, flag
  // 4 is set here, but flag 2 there.
  static constexpr int FirstOutputOfFlag[5] = {0, 3, 12, 9, 6};
  for (int Flag = 0; Flag < 5; ++Flag) {
    Out.GroupFlags[Flag] = AnyWanted(Out.Outputs, FirstOutputOfFlag[Flag], 3);
  }
  return Out;
}


