// Feeds arbitrary bytes to the bytecode interpreter as a program.
//
// The first byte picks the instance count (0 .. 765, so runs span several
// batches), the second the start row and which data-set slots have
// persistent-id tables; the rest is the program. Its op count is taken from
// a walk over the op words, so that structurally sound programs get past the
// count check and reach the deeper checks and the run.
//
// Every table the run may touch is its own heap block of exactly the size
// the interpreter's contract asks for (input rows start + n, output rows
// start + counter + 1 + n, id tables), so that a program the validator lets
// through but that reads or writes outside them is caught by the address
// sanitizer. Bound function 0 decodes exactly the operand codes its call
// declares and touches every lane of them; function 1 is not bound; function
// 2 does nothing; function 3 is function 0 with its first input read as the
// per-instance data handle, which must come out as an entry of the user-data
// table or null. Nothing may crash, read or write out of bounds, hit
// undefined behaviour or break the record invariants checked at the end.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "core/diagnostics.h"
#include "host/vm/vm.h"

namespace {

// One data-set slot's tables.
struct SlotTables {
  SlotTables(int32_t Components, int32_t Rows) {
    for (int32_t c = 0; c < Components; ++c) {
      Lanes.push_back(std::make_unique<uint32_t[]>(size_t(Rows > 0 ? Rows : 1)));
      for (int32_t r = 0; r < Rows; ++r) Lanes.back()[size_t(r)] = uint32_t(r * 7 + c);
      Table.Add(reinterpret_cast<uint8_t*>(Lanes.back().get()));
    }
  }
  std::vector<std::unique_ptr<uint32_t[]>> Lanes;
  VmRegisterTable Table;
};

struct IdTables {
  explicit IdTables(int32_t Count) {
    for (int32_t Id = Count - 1; Id >= 0; --Id) FreeIds.Add(Id);
    for (int32_t Id = 0; Id < Count; ++Id) IdToIndex.Add(-1);
    NumFreeIds = Count / 2;  // the other half counts as in use
  }
  DynArray<int32_t> FreeIds;
  DynArray<int32_t> SpawnedIds;
  DynArray<int32_t> IdToIndex;
  int32_t NumFreeIds = 0;
  int32_t MaxUsedId = -1;
};

// A function that follows the operand protocol for whatever call reaches it:
// the call's op word (three words before the codes) gives the number of
// codes, the word before them how many are inputs. With HandleFirst the
// first input is read as the per-instance data handle.
template <bool HandleFirst>
void DecodeEverything(VmContext& Context) {
  const uint16_t* Codes = Context.OperandCursor;
  const uint32_t Total = Codes[-3] >> 8;
  uint32_t Inputs = Codes[-1];
  if (HandleFirst && Inputs > 0) {
    void* Data = VmContext::ReadUserData(Context);
    bool Known = Data == nullptr;
    for (int32_t i = 0; i < Context.UserDataCount; ++i) Known |= Data == Context.UserData[i];
    if (!Known) std::abort();
    --Inputs;
  }
  const uint32_t Outputs = Total - Codes[-1];
  VmInputOperand In[255];
  VmOutputOperand Out[255];
  for (uint32_t i = 0; i < Inputs; ++i) VmContext::DecodeInputOperand(In[i], Context);
  for (uint32_t i = 0; i < Outputs; ++i) VmContext::DecodeOutputOperand(Out[i], Context);
  for (int32_t Lane = 0; Lane < Context.InstanceCount; ++Lane) {
    uint32_t Sum = 0;
    for (uint32_t i = 0; i < Inputs; ++i) {
      uint32_t Value;
      std::memcpy(&Value, In[i].Address + 4 * In[i].IsRegister * Lane, 4);
      Sum += Value;
    }
    Sum += uint32_t(VmContext::DrawUniform(Context, 1, 2, 3, Lane) * 1000.0f);
    for (uint32_t i = 0; i < Outputs; ++i) {
      std::memcpy(Out[i].Address + 4 * Out[i].Wanted * Lane, &Sum, 4);
    }
  }
}

// The number of ops a walk over the op words finds, or 0 when the walk
// meets something that is not an op (the validator then says what).
int32_t CountOps(const uint8_t* Bytes, size_t Size) {
  const size_t Words = Size / 2;
  size_t Position = 0;
  int32_t Ops = 0;
  while (Position < Words) {
    uint16_t OpWord;
    std::memcpy(&OpWord, Bytes + Position * 2, 2);
    const VmOpInfo* Info = FindVmOpInfo(uint8_t(OpWord & 0xff));
    if (!Info) return 0;
    Position += 1 + Info->NumOperands + (Info->Op == VmOp::Call ? (OpWord >> 8) : 0);
    ++Ops;
  }
  return Ops;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  // Refusals are logged; most inputs are refused, and printing each would
  // be most of the fuzzer's time.
  static const bool Quiet = (GetGlobalLogSink().ReplaceConsoleSink(nullptr), true);
  (void)Quiet;
  if (Size < 2) return 0;
  const int32_t InstanceCount = int32_t(Data[0]) * 3;
  const int32_t Start = Data[1] & 7;
  const bool Slot0HasIds = (Data[1] & 8) != 0;
  const bool Slot2HasIds = (Data[1] & 16) != 0;
  Data += 2;
  Size -= 2;
  // The program on a 2-byte boundary of its own block.
  std::vector<uint16_t> Program((Size + 1) / 2);
  if (Size) std::memcpy(Program.data(), Data, Size);
  const std::span<const uint8_t> Code(reinterpret_cast<const uint8_t*>(Program.data()), Size);

  // Slot 0: read and write, counter fresh. Slot 1: not bound. Slot 2: read
  // only, counter already at 4 (a caller that runs a second script into the
  // same destination).
  constexpr int32_t Components = 3;
  SlotTables In0(Components, Start + InstanceCount);
  SlotTables Out0(Components, Start + InstanceCount);
  SlotTables In2(Components, Start + InstanceCount);
  IdTables Ids0(InstanceCount + 8);
  IdTables Ids2(InstanceCount + 8);
  VmDataSetRecord Records[3];
  Records[0].InputRegisters = &In0.Table;
  Records[0].OutputRegisters = &Out0.Table;
  Records[0].StartInstance = Start;
  Records[2].InputRegisters = &In2.Table;
  Records[2].StartInstance = Start;
  Records[2].OutputCounter = 4;
  auto AttachIds = [](VmDataSetRecord& Record, IdTables& Ids) {
    Record.FreeIds = &Ids.FreeIds;
    Record.SpawnedIds = &Ids.SpawnedIds;
    Record.NumFreeIds = &Ids.NumFreeIds;
    Record.MaxUsedId = &Ids.MaxUsedId;
    Record.IdToIndex = &Ids.IdToIndex;
    Record.IdAcquireTag = 5;
  };
  if (Slot0HasIds) AttachIds(Records[0], Ids0);
  if (Slot2HasIds) AttachIds(Records[2], Ids2);

  // The script's own constants, then two chunks of the run.
  const uint32_t Literals[4] = {0x3f800000u, 0xffffffffu, 2u, 0x40490fdbu};
  auto ChunkA = std::make_unique<uint32_t[]>(2);
  auto ChunkB = std::make_unique<uint32_t[]>(3);
  ChunkA[0] = 7;
  ChunkA[1] = 0xbf000000u;
  ChunkB[0] = 1;
  ChunkB[1] = 0;
  ChunkB[2] = 0x7f800000u;
  const uint8_t* Bases[2] = {reinterpret_cast<const uint8_t*>(ChunkA.get()),
                             reinterpret_cast<const uint8_t*>(ChunkB.get())};
  const int32_t Sizes[2] = {8, 12};

  const VmBoundFunction Functions[4] = {VmBoundFunction::CreateFunction(DecodeEverything<false>),
                                        VmBoundFunction(),
                                        VmBoundFunction::CreateLambda([](VmContext&) {}),
                                        VmBoundFunction::CreateFunction(DecodeEverything<true>)};
  int32_t UserDataTarget = 0;
  void* UserData[2] = {&UserDataTarget, nullptr};

  VmByteCodeError Error;
  const bool Ran = RunVmBytecode(Code, {reinterpret_cast<const uint8_t*>(Literals), sizeof(Literals)},
                                 CountOps(Code.data(), Code.size()), 2, Bases, Sizes, Records,
                                 Functions, UserData, InstanceCount, &Error);
  if (!Ran && Error.Fault == VmByteCodeFault::None) std::abort();  // refused without a reason
  if (!Ran && (Records[0].OutputCounter != -1 || Records[2].OutputCounter != 4)) std::abort();
  if (Records[0].OutputCounter > InstanceCount - 1) std::abort();
  if (Records[2].OutputCounter > 4 + InstanceCount) std::abort();
  for (const IdTables* Ids : {&Ids0, &Ids2}) {
    if (Ids->NumFreeIds < 0 || Ids->NumFreeIds > Ids->FreeIds.GetCount()) std::abort();
  }
  return 0;
}
