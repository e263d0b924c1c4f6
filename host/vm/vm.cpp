#include "host/vm/vm.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

#include "core/diagnostics.h"
#include "core/memory.h"
#include "platform/cpu_id.h"

// The lanes of a kernel's loop never overlap one another: g++ is told so, so
// it vectorises without runtime alias checks. clang vectorises these loops
// with its own checks, and its stronger hint turns into a warning wherever
// instrumentation keeps it from vectorising (the fuzz build), so it gets none.
#if defined(__clang__)
#define VM_LOOP_INDEPENDENT
#else
#define VM_LOOP_INDEPENDENT _Pragma("GCC ivdep")
#endif

namespace {

using K = VmOperandKind;

constexpr VmOpInfo OpTable[] = {
    {VmOp::Mov, "mov", 2, {K::Output, K::InputAny}},
    {VmOp::Index, "index", 1, {K::Output}},
    {VmOp::Random, "random", 1, {K::Output}},
    {VmOp::Add, "add", 3, {K::Output, K::InputFloat, K::InputFloat}},
    {VmOp::Sub, "sub", 3, {K::Output, K::InputFloat, K::InputFloat}},
    {VmOp::Mul, "mul", 3, {K::Output, K::InputFloat, K::InputFloat}},
    {VmOp::Div, "div", 3, {K::Output, K::InputFloat, K::InputFloat}},
    {VmOp::Mad, "mad", 4, {K::Output, K::InputFloat, K::InputFloat, K::InputFloat}},
    {VmOp::Lerp, "lerp", 4, {K::Output, K::InputFloat, K::InputFloat, K::InputFloat}},
    {VmOp::Min, "min", 3, {K::Output, K::InputFloat, K::InputFloat}},
    {VmOp::Max, "max", 3, {K::Output, K::InputFloat, K::InputFloat}},
    {VmOp::Clamp, "clamp", 4, {K::Output, K::InputFloat, K::InputFloat, K::InputFloat}},
    {VmOp::Pow, "pow", 3, {K::Output, K::InputFloat, K::InputFloat}},
    {VmOp::Abs, "abs", 2, {K::Output, K::InputFloat}},
    {VmOp::Neg, "neg", 2, {K::Output, K::InputFloat}},
    {VmOp::Sqrt, "sqrt", 2, {K::Output, K::InputFloat}},
    {VmOp::Rcp, "rcp", 2, {K::Output, K::InputFloat}},
    {VmOp::Rsq, "rsq", 2, {K::Output, K::InputFloat}},
    {VmOp::Floor, "floor", 2, {K::Output, K::InputFloat}},
    {VmOp::Ceil, "ceil", 2, {K::Output, K::InputFloat}},
    {VmOp::Frac, "frac", 2, {K::Output, K::InputFloat}},
    {VmOp::Sin, "sin", 2, {K::Output, K::InputFloat}},
    {VmOp::Cos, "cos", 2, {K::Output, K::InputFloat}},
    {VmOp::Exp, "exp", 2, {K::Output, K::InputFloat}},
    {VmOp::Log, "log", 2, {K::Output, K::InputFloat}},
    {VmOp::AddI, "addi", 3, {K::Output, K::InputInt, K::InputInt}},
    {VmOp::SubI, "subi", 3, {K::Output, K::InputInt, K::InputInt}},
    {VmOp::MulI, "muli", 3, {K::Output, K::InputInt, K::InputInt}},
    {VmOp::DivI, "divi", 3, {K::Output, K::InputInt, K::InputInt}},
    {VmOp::MinI, "mini", 3, {K::Output, K::InputInt, K::InputInt}},
    {VmOp::MaxI, "maxi", 3, {K::Output, K::InputInt, K::InputInt}},
    {VmOp::AbsI, "absi", 2, {K::Output, K::InputInt}},
    {VmOp::NegI, "negi", 2, {K::Output, K::InputInt}},
    {VmOp::And, "and", 3, {K::Output, K::InputInt, K::InputInt}},
    {VmOp::Or, "or", 3, {K::Output, K::InputInt, K::InputInt}},
    {VmOp::Xor, "xor", 3, {K::Output, K::InputInt, K::InputInt}},
    {VmOp::Not, "not", 2, {K::Output, K::InputInt}},
    {VmOp::Shl, "shl", 3, {K::Output, K::InputInt, K::InputInt}},
    {VmOp::Shr, "shr", 3, {K::Output, K::InputInt, K::InputInt}},
    {VmOp::FloatToInt, "f2i", 2, {K::Output, K::InputFloat}},
    {VmOp::IntToFloat, "i2f", 2, {K::Output, K::InputInt}},
    {VmOp::CmpLt, "cmplt", 3, {K::Output, K::InputFloat, K::InputFloat}},
    {VmOp::CmpLe, "cmple", 3, {K::Output, K::InputFloat, K::InputFloat}},
    {VmOp::CmpGt, "cmpgt", 3, {K::Output, K::InputFloat, K::InputFloat}},
    {VmOp::CmpGe, "cmpge", 3, {K::Output, K::InputFloat, K::InputFloat}},
    {VmOp::CmpEq, "cmpeq", 3, {K::Output, K::InputFloat, K::InputFloat}},
    {VmOp::CmpNe, "cmpne", 3, {K::Output, K::InputFloat, K::InputFloat}},
    {VmOp::CmpLtI, "cmplti", 3, {K::Output, K::InputInt, K::InputInt}},
    {VmOp::CmpLeI, "cmplei", 3, {K::Output, K::InputInt, K::InputInt}},
    {VmOp::CmpGtI, "cmpgti", 3, {K::Output, K::InputInt, K::InputInt}},
    {VmOp::CmpGeI, "cmpgei", 3, {K::Output, K::InputInt, K::InputInt}},
    {VmOp::CmpEqI, "cmpeqi", 3, {K::Output, K::InputInt, K::InputInt}},
    {VmOp::CmpNeI, "cmpnei", 3, {K::Output, K::InputInt, K::InputInt}},
    {VmOp::Select, "select", 4, {K::Output, K::InputInt, K::InputAny, K::InputAny}},
    {VmOp::Input, "input", 3, {K::Output, K::Immediate, K::Immediate}},
    {VmOp::OutputIndex, "outputindex", 3, {K::Output, K::Immediate, K::InputInt}},
    {VmOp::Output, "output", 4, {K::Immediate, K::Immediate, K::InputInt, K::InputAny}},
    {VmOp::AcquireId, "acquireid", 3, {K::Output, K::Output, K::Immediate}},
    {VmOp::UpdateId, "updateid", 3, {K::Immediate, K::InputInt, K::InputInt}},
    {VmOp::Call, "call", 2, {K::Immediate, K::Immediate}},
};

constexpr std::array<int16_t, 256> BuildOpIndex() {
  std::array<int16_t, 256> Index{};
  for (int16_t& Entry : Index) Entry = -1;
  for (size_t i = 0; i < std::size(OpTable); ++i) Index[uint8_t(OpTable[i].Op)] = int16_t(i);
  return Index;
}
constexpr std::array<int16_t, 256> OpIndex = BuildOpIndex();

}  // namespace

const VmOpInfo* FindVmOpInfo(uint8_t Code) {
  const int16_t Entry = OpIndex[Code];
  return Entry < 0 ? nullptr : &OpTable[Entry];
}

const VmOpInfo* FindVmOpInfoByName(const char* Name, size_t Length) {
  for (const VmOpInfo& Info : OpTable) {
    if (std::strlen(Info.Name) == Length && std::memcmp(Info.Name, Name, Length) == 0) return &Info;
  }
  return nullptr;
}

std::span<const VmOpInfo> GetVmOpTable() { return OpTable; }

void VmDataSetRecord::CopyFields(const VmDataSetRecord& Other) {
  InputRegisters = Other.InputRegisters;
  OutputRegisters = Other.OutputRegisters;
  OutputCounter = Other.OutputCounter;
  StartInstance = Other.StartInstance;
  DestinationNumInstances = Other.DestinationNumInstances;
  FreeIds = Other.FreeIds;
  SpawnedIds = Other.SpawnedIds;
  NumFreeIds = Other.NumFreeIds;
  MaxUsedId = Other.MaxUsedId;
  IdAcquireTag = Other.IdAcquireTag;
  IdToIndex = Other.IdToIndex;
}

// ---------------------------------------------------------------------------
// Validation
// ---------------------------------------------------------------------------
namespace {

void ReportRefusedVmRun(const VmByteCodeError& Error) {
  const FormatArgument Arguments[] = {FormatArgument(Error.Text), FormatArgument()};
  GetGlobalLogSink().PrintfArgs(LogVerbosity::Error, u"VM bytecode refused: %hs", Arguments, 1);
}

// What a run binds the program to; a field left at its "unknown" value is
// not checked (the load-time check knows only the program).
struct BindingFacts {
  // Byte sizes of the concatenated constant chunks; Known false = unchecked.
  bool ConstantsKnown = false;
  const int32_t* ChunkSizes = nullptr;
  int32_t ChunkCount = 0;
  int32_t FunctionCount = -1;
  const VmBoundFunction* Functions = nullptr;  // checked for being bound when set
  std::span<const uint8_t> CallOperandCounts;
  bool RecordsKnown = false;
  std::span<const VmDataSetRecord> Records;
};

struct ScanResult {
  int32_t RegisterCount = 0;
};

class Scanner {
 public:
  Scanner(std::span<const uint8_t> ByteCode, int32_t OpCount, const BindingFacts& Facts,
          VmByteCodeError* Error)
      : ByteCode(ByteCode), OpCount(OpCount), Facts(Facts), Error(Error) {}

  bool Run(ScanResult& Result);

 private:
  bool Fail(VmByteCodeFault Fault, const char* Format, ...) __attribute__((format(printf, 3, 4)));
  bool CheckOutput(uint16_t Code);
  bool CheckInput(uint16_t Code);
  bool CheckConstant(uint32_t Offset);
  bool CheckDataSetOp(VmOp Op, const uint16_t* Operands);

  std::span<const uint8_t> ByteCode;
  int32_t OpCount;
  const BindingFacts& Facts;
  VmByteCodeError* Error;
  bool CheckOutputIndexSlot(uint16_t Slot);

  const VmOpInfo* CurrentInfo = nullptr;
  int32_t CurrentOp = -1;
  int32_t CurrentByte = -1;
  int32_t RegisterCount = 0;
  // Slots that an outputindex op has used, one bit per slot number. The
  // first 64 slots (every program a run binds has fewer data sets) live in
  // one word; the table of the others is cleared when the first of them is
  // met, so that most programs pay nothing for it.
  uint64_t LowOutputIndexSlots = 0;
  bool OutputIndexSlotsCleared = false;
  uint64_t OutputIndexSlots[65536 / 64];
};

bool Scanner::Fail(VmByteCodeFault Fault, const char* Format, ...) {
  if (!Error) return false;
  Error->Fault = Fault;
  Error->OpIndex = CurrentOp;
  Error->ByteOffset = CurrentByte;
  int Used = 0;
  if (CurrentOp >= 0) {
    Used = std::snprintf(Error->Text, sizeof(Error->Text), "op %d (%s) at byte %d: ", CurrentOp,
                         CurrentInfo ? CurrentInfo->Name : "?", CurrentByte);
    Used = std::clamp(Used, 0, int(sizeof(Error->Text)) - 1);
  }
  va_list Arguments;
  va_start(Arguments, Format);
  std::vsnprintf(Error->Text + Used, sizeof(Error->Text) - size_t(Used), Format, Arguments);
  va_end(Arguments);
  return false;
}

bool Scanner::CheckOutput(uint16_t Code) {
  const int32_t Register = Code & VmOperandValueMask;
  if (Register == VmDiscardOperand) return true;
  if (Register >= VmMaxRegisters) {
    return Fail(VmByteCodeFault::RegisterOutOfRange, "output register %d out of range (limit %d)",
                Register, VmMaxRegisters);
  }
  RegisterCount = std::max(RegisterCount, Register + 1);
  return true;
}

bool Scanner::CheckConstant(uint32_t Offset) {
  if (!Facts.ConstantsKnown) return true;
  uint32_t Remaining = Offset;
  for (int32_t Chunk = 0; Chunk < Facts.ChunkCount; ++Chunk) {
    const uint32_t Size = uint32_t(std::max(Facts.ChunkSizes[Chunk], 0));
    if (Remaining < Size) {
      if (Remaining + 4 <= Size) return true;
      return Fail(VmByteCodeFault::ConstantOutOfRange,
                  "constant at byte %u runs past the end of constant chunk %d", Offset, Chunk);
    }
    Remaining -= Size;
  }
  return Fail(VmByteCodeFault::ConstantOutOfRange,
              "constant at byte %u lies beyond the constants (%u bytes)", Offset, Offset - Remaining);
}

bool Scanner::CheckInput(uint16_t Code) {
  const uint32_t Value = Code & VmOperandValueMask;
  if (Code & VmRegisterOperandFlag) {
    if (Value >= uint32_t(VmMaxRegisters)) {
      return Fail(VmByteCodeFault::RegisterOutOfRange, "input register %u out of range (limit %d)",
                  Value, VmMaxRegisters);
    }
    RegisterCount = std::max(RegisterCount, int32_t(Value) + 1);
    return true;
  }
  return CheckConstant(Value);
}

bool Scanner::CheckOutputIndexSlot(uint16_t Slot) {
  uint64_t* Word = &LowOutputIndexSlots;
  if (Slot >= 64) {
    if (!OutputIndexSlotsCleared) {
      std::memset(OutputIndexSlots, 0, sizeof(OutputIndexSlots));
      OutputIndexSlotsCleared = true;
    }
    Word = &OutputIndexSlots[Slot / 64];
  }
  const uint64_t Bit = uint64_t(1) << (Slot % 64);
  if (*Word & Bit) {
    return Fail(VmByteCodeFault::OutputIndexRepeated,
                "data-set slot %u already has an outputindex op", uint32_t(Slot));
  }
  *Word |= Bit;
  return true;
}

bool Scanner::CheckDataSetOp(VmOp Op, const uint16_t* Operands) {
  if (Op == VmOp::OutputIndex && !CheckOutputIndexSlot(Operands[1])) return false;
  if (!Facts.RecordsKnown) return true;
  const int32_t Slot = Op == VmOp::Input || Op == VmOp::OutputIndex ? Operands[1]
                       : Op == VmOp::AcquireId                      ? Operands[2]
                                                                    : Operands[0];
  if (Slot >= int32_t(Facts.Records.size())) {
    return Fail(VmByteCodeFault::DataSetSlotOutOfRange, "data-set slot %d out of range (%d bound)",
                Slot, int32_t(Facts.Records.size()));
  }
  const VmDataSetRecord& Record = Facts.Records[size_t(Slot)];
  if (Record.StartInstance < 0) {
    return Fail(VmByteCodeFault::DataSetTableMissing, "data-set slot %d is not bound", Slot);
  }
  switch (Op) {
    case VmOp::Input:
    case VmOp::Output: {
      const VmRegisterTable* Table =
          Op == VmOp::Input ? Record.InputRegisters : Record.OutputRegisters;
      const char* Which = Op == VmOp::Input ? "input" : "output";
      if (!Table) {
        return Fail(VmByteCodeFault::DataSetTableMissing, "data-set slot %d has no %s table", Slot,
                    Which);
      }
      const int32_t Component = Operands[Op == VmOp::Input ? 2 : 1];
      if (Component >= Table->GetCount()) {
        return Fail(VmByteCodeFault::DataSetComponentOutOfRange,
                    "component %d of data-set slot %d out of range (%s table holds %d)", Component,
                    Slot, Which, Table->GetCount());
      }
      return true;
    }
    case VmOp::AcquireId:
      if (!Record.FreeIds || !Record.NumFreeIds || !Record.SpawnedIds) {
        return Fail(VmByteCodeFault::IdTablesMissing,
                    "data-set slot %d has no free-id pool to acquire from", Slot);
      }
      return true;
    case VmOp::UpdateId:
      if (!Record.FreeIds || !Record.NumFreeIds || !Record.MaxUsedId || !Record.IdToIndex) {
        return Fail(VmByteCodeFault::IdTablesMissing, "data-set slot %d has no id tables to update",
                    Slot);
      }
      return true;
    default:
      return true;
  }
}

bool Scanner::Run(ScanResult& Result) {
  if (OpCount < -1) return Fail(VmByteCodeFault::BadArguments, "negative op count %d", OpCount);
  if (!ByteCode.empty() && !ByteCode.data()) {
    return Fail(VmByteCodeFault::BadArguments, "program has bytes but no data");
  }
  if (reinterpret_cast<uintptr_t>(ByteCode.data()) & 1) {
    return Fail(VmByteCodeFault::Misaligned, "program is not on a 2-byte boundary");
  }
  const uint16_t* Words = reinterpret_cast<const uint16_t*>(ByteCode.data());
  const size_t WordCount = ByteCode.size() / 2;
  size_t Position = 0;
  int32_t Op = 0;
  while (Position < WordCount) {
    CurrentOp = Op;
    CurrentByte = int32_t(Position * 2);
    CurrentInfo = nullptr;
    if (Op == OpCount) {
      return Fail(VmByteCodeFault::TrailingBytes, "%zu bytes follow the last of %d ops",
                  ByteCode.size() - Position * 2, OpCount);
    }
    const uint16_t OpWord = Words[Position];
    const uint8_t Code = uint8_t(OpWord & 0xff);
    const uint32_t High = OpWord >> 8;
    CurrentInfo = FindVmOpInfo(Code);
    if (!CurrentInfo) return Fail(VmByteCodeFault::UnknownOp, "unknown op code 0x%02x", Code);
    const VmOp Kind = CurrentInfo->Op;
    if (Kind != VmOp::Call && High != 0) {
      return Fail(VmByteCodeFault::BadOpWord, "op word 0x%04x has a non-zero high byte", OpWord);
    }
    const size_t Fixed = CurrentInfo->NumOperands;
    const size_t Extra = Kind == VmOp::Call ? High : 0;
    if (Position + 1 + Fixed > WordCount ||
        (Kind == VmOp::Call && Position + 1 + Fixed + Extra > WordCount)) {
      return Fail(VmByteCodeFault::Truncated, "op needs %zu operand words, the program ends first",
                  Fixed + Extra);
    }
    const uint16_t* Operands = Words + Position + 1;
    for (size_t i = 0; i < Fixed; ++i) {
      switch (CurrentInfo->Kinds[i]) {
        case K::Output:
          if (!CheckOutput(Operands[i])) return false;
          break;
        case K::InputFloat:
        case K::InputInt:
        case K::InputAny:
          if (!CheckInput(Operands[i])) return false;
          break;
        case K::Immediate:
          break;
      }
    }
    if (Kind == VmOp::Call) {
      const int32_t Function = Operands[0];
      const uint32_t Inputs = Operands[1];
      if (Inputs > High) {
        return Fail(VmByteCodeFault::CallOperandMismatch, "%u inputs declared for %u operand codes",
                    Inputs, High);
      }
      if (Facts.FunctionCount >= 0 && Function >= Facts.FunctionCount) {
        return Fail(VmByteCodeFault::FunctionOutOfRange,
                    "call of function %d, but %d functions are bound", Function,
                    Facts.FunctionCount);
      }
      if (Facts.Functions && !Facts.Functions[Function].IsBound()) {
        return Fail(VmByteCodeFault::FunctionNotBound, "call of function %d, which is not bound",
                    Function);
      }
      if (!Facts.CallOperandCounts.empty()) {
        if (size_t(Function) >= Facts.CallOperandCounts.size()) {
          return Fail(VmByteCodeFault::FunctionOutOfRange,
                      "call of function %d, but the script has %zu call entries", Function,
                      Facts.CallOperandCounts.size());
        }
        if (Facts.CallOperandCounts[size_t(Function)] != High) {
          return Fail(VmByteCodeFault::CallOperandMismatch,
                      "call of function %d passes %u operand codes, its entry takes %u", Function,
                      High, uint32_t(Facts.CallOperandCounts[size_t(Function)]));
        }
      }
      const uint16_t* Codes = Operands + Fixed;
      for (uint32_t i = 0; i < High; ++i) {
        if (!(i < Inputs ? CheckInput(Codes[i]) : CheckOutput(Codes[i]))) return false;
      }
    } else if (Kind >= VmOp::Input && Kind <= VmOp::UpdateId) {
      if (!CheckDataSetOp(Kind, Operands)) return false;
    }
    Position += 1 + Fixed + Extra;
    ++Op;
  }
  CurrentOp = -1;
  CurrentByte = -1;
  CurrentInfo = nullptr;
  if (ByteCode.size() & 1) {
    return Fail(VmByteCodeFault::Truncated, "program ends in the middle of a word");
  }
  if (OpCount >= 0 && Op != OpCount) {
    return Fail(VmByteCodeFault::OpCountMismatch, "program holds %d ops, %d expected", Op,
                OpCount);
  }
  Result.RegisterCount = RegisterCount;
  return true;
}

}  // namespace

bool ValidateVmByteCode(std::span<const uint8_t> ByteCode, int32_t OpCount,
                        std::span<const uint8_t> CallOperandCounts, VmByteCodeError* Error) {
  BindingFacts Facts;
  Facts.CallOperandCounts = CallOperandCounts;
  ScanResult Result;
  return Scanner(ByteCode, OpCount, Facts, Error).Run(Result);
}

// ---------------------------------------------------------------------------
// Execution
// ---------------------------------------------------------------------------
namespace {

// Registers are untyped 4-byte lanes: the same lane may be written as a
// float and read as an int, so lanes are accessed through types that may
// alias anything.
typedef float __attribute__((may_alias)) LaneFloat;
typedef int32_t __attribute__((may_alias)) LaneInt;
typedef uint32_t __attribute__((may_alias)) LaneBits;

template <typename T> struct LaneOf;
template <> struct LaneOf<float> { using Type = LaneFloat; };
template <> struct LaneOf<int32_t> { using Type = LaneInt; };
template <> struct LaneOf<uint32_t> { using Type = LaneBits; };

// An input seen by a kernel: a register (one lane per instance) or a
// constant (one value for every instance), chosen when the op is decoded so
// that the loops carry no test of the operand kind.
template <typename T, bool IsConstant>
struct Source;
template <typename T>
struct Source<T, true> {
  T Value;
  explicit Source(const uint8_t* Address) { std::memcpy(&Value, Address, sizeof(T)); }
  T operator[](int32_t) const { return Value; }
};
template <typename T>
struct Source<T, false> {
  const typename LaneOf<T>::Type* Lanes;
  explicit Source(const uint8_t* Address)
      : Lanes(reinterpret_cast<const typename LaneOf<T>::Type*>(Address)) {}
  T operator[](int32_t Lane) const { return Lanes[Lane]; }
};

template <typename T>
typename LaneOf<T>::Type* Destination(uint8_t* Address) {
  return reinterpret_cast<typename LaneOf<T>::Type*>(Address);
}

struct BatchState;
struct DecodedOp;
using OpKernel = void (*)(const DecodedOp&, BatchState&);

// One op with its operand addresses resolved for the run: register lane 0 or
// the constant's bytes for inputs, register lane 0 (or the discard register)
// for outputs.
struct DecodedOp {
  OpKernel Run = nullptr;
  uint8_t* Out[2] = {};
  const uint8_t* In[4] = {};
  int32_t Slot = 0;       // data-set slot or function index
  // outputindex: an op other than its slot's output ops reads the indices
  // it writes (those read them from the batch's block when it has one).
  bool IndicesRead = false;
  // output: the outputindex op whose result its index register holds, or -1;
  // outputindex: its own op number.
  int32_t IndexSource = -1;
  const uint16_t* CallOperands = nullptr;
};

struct BatchState {
  VmContext Context;  // RandomState lives here for the whole run
  int32_t BatchStart = 0;
  int32_t Count = 0;
  int32_t InstanceCount = 0;  // of the whole run
  // The batch is whole: readers of input registers take the rows directly
  // (see RowRead), so the input ops that only they read copy nothing.
  bool RowsDirect = false;
  // The run's rows hold more than the processor's cache keeps (see
  // StreamsRows): they are fetched ahead and written past the cache.
  bool Streaming = false;
  std::span<VmDataSetRecord> Records;
  std::span<const VmBoundFunction> Functions;
  // Per outputindex op (by op number): the first index when this batch got
  // one contiguous block of indices (no instance dropped), else -1.
  int32_t* IndexBlockFirst = nullptr;
};

// --- Element operations ----------------------------------------------------

int32_t Bool(bool Value) { return Value ? VmTrue : VmFalse; }
float MinFloat(float A, float B) { return B < A ? B : A; }
float MaxFloat(float A, float B) { return A < B ? B : A; }
int32_t Wrap(uint32_t Value) { return int32_t(Value); }

#define VM_UNARY(NAME, IN, OUT, EXPR) \
  struct NAME {                       \
    using A = IN;                     \
    using Out = OUT;                  \
    static OUT Apply(IN a) { return EXPR; } \
  };
#define VM_BINARY(NAME, IN, OUT, EXPR) \
  struct NAME {                        \
    using A = IN;                      \
    using B = IN;                      \
    using Out = OUT;                   \
    static OUT Apply(IN a, IN b) { return EXPR; } \
  };
#define VM_TERNARY(NAME, IN0, IN1, OUT, EXPR) \
  struct NAME {                               \
    using A = IN0;                            \
    using B = IN1;                            \
    using C = IN1;                            \
    using Out = OUT;                          \
    static OUT Apply(IN0 a, IN1 b, IN1 c) { return EXPR; } \
  };

VM_UNARY(MovOp, uint32_t, uint32_t, a)
VM_UNARY(AbsOp, float, float, std::fabs(a))
VM_UNARY(NegOp, float, float, -a)
VM_UNARY(SqrtOp, float, float, std::sqrt(a))
VM_UNARY(RcpOp, float, float, 1.0f / a)
VM_UNARY(RsqOp, float, float, 1.0f / std::sqrt(a))
VM_UNARY(FloorOp, float, float, std::floor(a))
VM_UNARY(CeilOp, float, float, std::ceil(a))
VM_UNARY(FracOp, float, float, a - std::floor(a))
VM_UNARY(SinOp, float, float, std::sin(a))
VM_UNARY(CosOp, float, float, std::cos(a))
VM_UNARY(ExpOp, float, float, std::exp(a))
VM_UNARY(LogOp, float, float, std::log(a))
VM_UNARY(AbsIOp, int32_t, int32_t, a < 0 ? Wrap(0u - uint32_t(a)) : a)
VM_UNARY(NegIOp, int32_t, int32_t, Wrap(0u - uint32_t(a)))
VM_UNARY(NotOp, uint32_t, uint32_t, ~a)
VM_UNARY(FloatToIntOp, float, int32_t,
         a != a ? 0 : a >= 2147483648.0f ? INT32_MAX : a <= -2147483648.0f ? INT32_MIN : int32_t(a))
VM_UNARY(IntToFloatOp, int32_t, float, float(a))

VM_BINARY(AddOp, float, float, a + b)
VM_BINARY(SubOp, float, float, a - b)
VM_BINARY(MulOp, float, float, a * b)
VM_BINARY(DivOp, float, float, a / b)
VM_BINARY(MinOp, float, float, MinFloat(a, b))
VM_BINARY(MaxOp, float, float, MaxFloat(a, b))
VM_BINARY(PowOp, float, float, std::pow(a, b))
VM_BINARY(AddIOp, int32_t, int32_t, Wrap(uint32_t(a) + uint32_t(b)))
VM_BINARY(SubIOp, int32_t, int32_t, Wrap(uint32_t(a) - uint32_t(b)))
VM_BINARY(MulIOp, int32_t, int32_t, Wrap(uint32_t(a) * uint32_t(b)))
VM_BINARY(DivIOp, int32_t, int32_t, b == 0 ? 0 : (a == INT32_MIN && b == -1) ? INT32_MIN : a / b)
VM_BINARY(MinIOp, int32_t, int32_t, b < a ? b : a)
VM_BINARY(MaxIOp, int32_t, int32_t, a < b ? b : a)
VM_BINARY(AndOp, uint32_t, uint32_t, a & b)
VM_BINARY(OrOp, uint32_t, uint32_t, a | b)
VM_BINARY(XorOp, uint32_t, uint32_t, a ^ b)
VM_BINARY(ShlOp, uint32_t, uint32_t, a << (b & 31u))
VM_BINARY(ShrOp, uint32_t, uint32_t, a >> (b & 31u))
VM_BINARY(CmpLtOp, float, int32_t, Bool(a < b))
VM_BINARY(CmpLeOp, float, int32_t, Bool(a <= b))
VM_BINARY(CmpGtOp, float, int32_t, Bool(a > b))
VM_BINARY(CmpGeOp, float, int32_t, Bool(a >= b))
VM_BINARY(CmpEqOp, float, int32_t, Bool(a == b))
VM_BINARY(CmpNeOp, float, int32_t, Bool(a != b))
VM_BINARY(CmpLtIOp, int32_t, int32_t, Bool(a < b))
VM_BINARY(CmpLeIOp, int32_t, int32_t, Bool(a <= b))
VM_BINARY(CmpGtIOp, int32_t, int32_t, Bool(a > b))
VM_BINARY(CmpGeIOp, int32_t, int32_t, Bool(a >= b))
VM_BINARY(CmpEqIOp, int32_t, int32_t, Bool(a == b))
VM_BINARY(CmpNeIOp, int32_t, int32_t, Bool(a != b))

VM_TERNARY(MadOp, float, float, float, a * b + c)
VM_TERNARY(LerpOp, float, float, float, a + (b - a) * c)
VM_TERNARY(ClampOp, float, float, float, MinFloat(MaxFloat(a, b), c))
VM_TERNARY(SelectOp, int32_t, uint32_t, uint32_t, a != 0 ? b : c)

#undef VM_UNARY
#undef VM_BINARY
#undef VM_TERNARY

// --- Kernels: one op over the lanes of a batch -----------------------------
// The loops are elementwise: an output may be the very register an input
// reads (same lane, read before written), never a shifted view of it, so the
// assumed dependences are safe to ignore. Elementwise kernels run over whole
// blocks of VmLaneBlock lanes, past the batch's last instance when its count
// is not a multiple: registers are VmBatchSize lanes long, the extra lanes
// are scratch that nothing reads back as a result, and a fixed block lets
// the compiler use packed instructions without a scalar tail. Sixteen lanes
// are two AVX2 registers a step: the loop's own count and branch are paid
// once for both, which measured a fifth off the elementwise ops.
constexpr int32_t VmLaneBlock = 16;
static_assert(VmBatchSize % VmLaneBlock == 0);

int32_t PaddedCount(int32_t Count) { return (Count + VmLaneBlock - 1) & ~(VmLaneBlock - 1); }

// Each elementwise kernel exists twice from one body: for the baseline
// instruction set and for AVX2 (eight lanes to one register), which a
// processor test made once picks. The ops are exact IEEE operations or
// calls of the same library functions, so both give the same bits.
#if defined(__x86_64__)
#define VM_WIDE_TARGET __attribute__((target("avx2")))
#else
#define VM_WIDE_TARGET
#endif
#define VM_KERNEL_BODY inline __attribute__((always_inline))

template <typename Fn, bool ConstA>
VM_KERNEL_BODY void UnaryLoop(const DecodedOp& Op, BatchState& State) {
  const Source<typename Fn::A, ConstA> A(Op.In[0]);
  auto* D = Destination<typename Fn::Out>(Op.Out[0]);
  const int32_t N = PaddedCount(State.Count);
  for (int32_t Block = 0; Block < N; Block += VmLaneBlock) {
VM_LOOP_INDEPENDENT
    for (int32_t i = Block; i < Block + VmLaneBlock; ++i) D[i] = Fn::Apply(A[i]);
  }
}

template <typename Fn, bool ConstA, bool ConstB>
VM_KERNEL_BODY void BinaryLoop(const DecodedOp& Op, BatchState& State) {
  const Source<typename Fn::A, ConstA> A(Op.In[0]);
  const Source<typename Fn::B, ConstB> B(Op.In[1]);
  auto* D = Destination<typename Fn::Out>(Op.Out[0]);
  const int32_t N = PaddedCount(State.Count);
  for (int32_t Block = 0; Block < N; Block += VmLaneBlock) {
VM_LOOP_INDEPENDENT
    for (int32_t i = Block; i < Block + VmLaneBlock; ++i) D[i] = Fn::Apply(A[i], B[i]);
  }
}

template <typename Fn, bool ConstA, bool ConstB, bool ConstC>
VM_KERNEL_BODY void TernaryLoop(const DecodedOp& Op, BatchState& State) {
  const Source<typename Fn::A, ConstA> A(Op.In[0]);
  const Source<typename Fn::B, ConstB> B(Op.In[1]);
  const Source<typename Fn::C, ConstC> C(Op.In[2]);
  auto* D = Destination<typename Fn::Out>(Op.Out[0]);
  const int32_t N = PaddedCount(State.Count);
  for (int32_t Block = 0; Block < N; Block += VmLaneBlock) {
VM_LOOP_INDEPENDENT
    for (int32_t i = Block; i < Block + VmLaneBlock; ++i) D[i] = Fn::Apply(A[i], B[i], C[i]);
  }
}

template <typename Fn, bool ConstA>
void RunUnary(const DecodedOp& Op, BatchState& State) {
  UnaryLoop<Fn, ConstA>(Op, State);
}
template <typename Fn, bool ConstA>
VM_WIDE_TARGET void RunUnaryWide(const DecodedOp& Op, BatchState& State) {
  UnaryLoop<Fn, ConstA>(Op, State);
}
template <typename Fn, bool ConstA, bool ConstB>
void RunBinary(const DecodedOp& Op, BatchState& State) {
  BinaryLoop<Fn, ConstA, ConstB>(Op, State);
}
template <typename Fn, bool ConstA, bool ConstB>
VM_WIDE_TARGET void RunBinaryWide(const DecodedOp& Op, BatchState& State) {
  BinaryLoop<Fn, ConstA, ConstB>(Op, State);
}
template <typename Fn, bool ConstA, bool ConstB, bool ConstC>
void RunTernary(const DecodedOp& Op, BatchState& State) {
  TernaryLoop<Fn, ConstA, ConstB, ConstC>(Op, State);
}
template <typename Fn, bool ConstA, bool ConstB, bool ConstC>
VM_WIDE_TARGET void RunTernaryWide(const DecodedOp& Op, BatchState& State) {
  TernaryLoop<Fn, ConstA, ConstB, ConstC>(Op, State);
}

// Kernel tables indexed by the constant-input mask (bit k = input k
// constant), one per instruction set.
template <typename Fn, bool Wide, bool ConstA>
constexpr OpKernel UnaryKernel = Wide ? RunUnaryWide<Fn, ConstA> : RunUnary<Fn, ConstA>;
template <typename Fn, bool Wide, bool ConstA, bool ConstB>
constexpr OpKernel BinaryKernel = Wide ? RunBinaryWide<Fn, ConstA, ConstB> : RunBinary<Fn, ConstA, ConstB>;
template <typename Fn, bool Wide, bool ConstA, bool ConstB, bool ConstC>
constexpr OpKernel TernaryKernel =
    Wide ? RunTernaryWide<Fn, ConstA, ConstB, ConstC> : RunTernary<Fn, ConstA, ConstB, ConstC>;

template <typename Fn, bool Wide>
constexpr std::array<OpKernel, 2> UnaryKernels = {UnaryKernel<Fn, Wide, false>, UnaryKernel<Fn, Wide, true>};

template <typename Fn, bool Wide>
constexpr std::array<OpKernel, 4> BinaryKernels = {
    BinaryKernel<Fn, Wide, false, false>, BinaryKernel<Fn, Wide, true, false>,
    BinaryKernel<Fn, Wide, false, true>, BinaryKernel<Fn, Wide, true, true>};

template <typename Fn, bool Wide>
constexpr std::array<OpKernel, 8> TernaryKernels = {
    TernaryKernel<Fn, Wide, false, false, false>, TernaryKernel<Fn, Wide, true, false, false>,
    TernaryKernel<Fn, Wide, false, true, false>,  TernaryKernel<Fn, Wide, true, true, false>,
    TernaryKernel<Fn, Wide, false, false, true>,  TernaryKernel<Fn, Wide, true, false, true>,
    TernaryKernel<Fn, Wide, false, true, true>,   TernaryKernel<Fn, Wide, true, true, true>};

void RunIndex(const DecodedOp& Op, BatchState& State) {
  auto* D = Destination<int32_t>(Op.Out[0]);
  const int32_t Base = State.BatchStart;
  for (int32_t i = 0; i < State.Count; ++i) D[i] = Base + i;
}

void RunRandom(const DecodedOp& Op, BatchState& State) {
  auto* D = Destination<float>(Op.Out[0]);
  for (int32_t i = 0; i < State.Count; ++i) D[i] = State.Context.NextRandom();
}

// A run reads and writes its rows one batch's stretch at a time, many rows
// in turn, which the processor's stream detection follows poorly once the
// rows come from memory: each stretch of a row starts cold. So on a
// streaming run every row op asks for the same row's next stretch while it
// works on this one. Rows that the cache holds gain nothing from it, and the
// hints cost an instruction a line, so a run that fits issues none.
constexpr int32_t CacheLineBytes = 64;

// The compiler drops a loop that only prefetches, so the hint is an
// instruction of its own. A processor without the write form takes it as a
// no-op.
inline void PrefetchLine(const uint8_t* Address, bool Write) {
#if defined(__x86_64__)
  if (Write) {
    asm volatile("prefetchw %0" : : "m"(*Address));
  } else {
    asm volatile("prefetcht0 %0" : : "m"(*Address));
  }
#else
  (void)Address;
  (void)Write;
#endif
}

void PrefetchNextStretch(const uint8_t* Row, int32_t Start, const BatchState& State, bool Write) {
  if (!State.Streaming) return;
  const int32_t Next = Start + VmBatchSize;
  if (Next >= State.InstanceCount) return;
  const int32_t Bytes = std::min(VmBatchSize, State.InstanceCount - Next) * 4;
  const uint8_t* First = Row + size_t(Next) * 4;
  for (int32_t Byte = 0; Byte < Bytes; Byte += CacheLineBytes) PrefetchLine(First + Byte, Write);
}

// Input: Op.In[0] is the component's row already offset to the run's start.
void RunInput(const DecodedOp& Op, BatchState& State) {
  PrefetchNextStretch(Op.In[0], State.BatchStart, State, false);
  std::memcpy(Op.Out[0], Op.In[0] + size_t(State.BatchStart) * 4, size_t(State.Count) * 4);
}

// An input op whose every reader takes the row itself on a whole batch.
void RunInputForPartialBatch(const DecodedOp& Op, BatchState& State) {
  if (State.RowsDirect) {
    PrefetchNextStretch(Op.In[0], State.BatchStart, State, false);
    return;
  }
  RunInput(Op, State);
}

template <bool ConstMask>
void RunOutputIndex(const DecodedOp& Op, BatchState& State) {
  const Source<int32_t, ConstMask> Mask(Op.In[0]);
  auto* D = Destination<int32_t>(Op.Out[0]);
  const int32_t N = State.Count;
  int32_t Live = 0;
  if constexpr (ConstMask) {
    Live = Mask[0] != 0 ? N : 0;
  } else {
    // Counted per lane of a block, so the loop runs in vector steps; the
    // lanes past the batch are left to the scalar tail.
    int32_t Lanes[VmLaneBlock] = {};
    const int32_t Whole = N & ~(VmLaneBlock - 1);
    for (int32_t Block = 0; Block < Whole; Block += VmLaneBlock) {
      for (int32_t j = 0; j < VmLaneBlock; ++j) Lanes[j] += Mask[Block + j] != 0;
    }
    for (int32_t j = 0; j < VmLaneBlock; ++j) Live += Lanes[j];
    for (int32_t i = Whole; i < N; ++i) Live += Mask[i] != 0;
  }
  // Parallel runs over one data set share the counter: one atomic step per
  // batch hands this batch a contiguous block of indices.
  VmDataSetRecord& Record = State.Records[size_t(Op.Slot)];
  const int32_t First = std::atomic_ref<int32_t>(Record.OutputCounter).fetch_add(Live) + 1;
  State.IndexBlockFirst[Op.IndexSource] = Live == N ? First : -1;
  const int32_t Padded = PaddedCount(N);
  if (Live == N) {
    if (!Op.IndicesRead) return;
    // One block of consecutive indices, stepped on block by block.
    int32_t Lanes[VmLaneBlock];
    for (int32_t j = 0; j < VmLaneBlock; ++j) Lanes[j] = First + j;
    for (int32_t Block = 0; Block < Padded; Block += VmLaneBlock) {
      for (int32_t j = 0; j < VmLaneBlock; ++j) D[Block + j] = Lanes[j] + Block;
    }
  } else if (Live == 0) {
    for (int32_t Block = 0; Block < Padded; Block += VmLaneBlock) {
      for (int32_t i = Block; i < Block + VmLaneBlock; ++i) D[i] = -1;
    }
  } else {
    int32_t Next = First;
    for (int32_t i = 0; i < N; ++i) D[i] = Mask[i] != 0 ? Next++ : -1;
  }
}

// Copies Bytes (a multiple of 4) to a row with stores that bypass the
// cache: a streaming run's output would only push its own next rows out of
// it, and the lines are not read first to be overwritten whole. The run
// fences its stores before it returns.
void CopyPastCache(uint8_t* To, const uint8_t* From, size_t Bytes) {
#if defined(__x86_64__)
  while ((reinterpret_cast<uintptr_t>(To) & 15) != 0 && Bytes != 0) {
    std::memcpy(To, From, 4);
    To += 4;
    From += 4;
    Bytes -= 4;
  }
  for (; Bytes >= 16; To += 16, From += 16, Bytes -= 16) {
    _mm_stream_si128(reinterpret_cast<__m128i*>(To), _mm_loadu_si128(reinterpret_cast<const __m128i*>(From)));
  }
#endif
  std::memcpy(To, From, Bytes);
}

template <bool ConstIndex, bool ConstValue>
void RunOutput(const DecodedOp& Op, BatchState& State) {
  const Source<int32_t, ConstIndex> Index(Op.In[0]);
  const Source<uint32_t, ConstValue> Value(Op.In[1]);
  LaneBits* Row = Destination<uint32_t>(Op.Out[0]);
  const int32_t N = State.Count;
  // Only indices that outputindex has handed out are written, whatever the
  // script computed: the destination is sized for those.
  const int32_t Limit =
      std::atomic_ref<int32_t>(State.Records[size_t(Op.Slot)].OutputCounter).load();
  if (Op.IndexSource >= 0) {
    // The index register still holds what an outputindex op of this batch
    // wrote; when that was one block, the values go to one block of the row.
    // Instance i got index First + i; those up to Limit are written.
    const int32_t First = State.IndexBlockFirst[Op.IndexSource];
    if (First >= 0) {
      const int32_t Lanes = std::clamp(Limit - First + 1, 0, N);
      if constexpr (ConstValue) {
        std::fill_n(Row + First, Lanes, Value[0]);
      } else if (State.Streaming) {
        CopyPastCache(reinterpret_cast<uint8_t*>(Row + First), Op.In[1], size_t(Lanes) * 4);
      } else {
        std::memcpy(Row + First, Op.In[1], size_t(Lanes) * 4);
      }
      return;
    }
  }
  for (int32_t i = 0; i < N; ++i) {
    const int32_t Target = Index[i];
    if (Target >= 0 && Target <= Limit) Row[Target] = Value[i];
  }
}

void RunAcquireId(const DecodedOp& Op, BatchState& State) {
  VmDataSetRecord& Record = State.Records[size_t(Op.Slot)];
  auto* Ids = Destination<int32_t>(Op.Out[0]);
  auto* Tags = Destination<int32_t>(Op.Out[1]);
  const int32_t Tag = int32_t(Record.IdAcquireTag);
  std::lock_guard<CriticalSection> Guard(Record.Lock);
  int32_t& NumFree = *Record.NumFreeIds;
  for (int32_t i = 0; i < State.Count; ++i) {
    int32_t Id = -1;
    if (NumFree > 0 && NumFree <= Record.FreeIds->GetCount()) {
      Id = (*Record.FreeIds)[--NumFree];
      Record.SpawnedIds->Add(Id);
    }
    Ids[i] = Id;
    Tags[i] = Tag;
  }
}

template <bool ConstId, bool ConstIndex>
void RunUpdateId(const DecodedOp& Op, BatchState& State) {
  const Source<int32_t, ConstId> Id(Op.In[0]);
  const Source<int32_t, ConstIndex> Index(Op.In[1]);
  VmDataSetRecord& Record = State.Records[size_t(Op.Slot)];
  const int32_t Start = Record.StartInstance;
  std::lock_guard<CriticalSection> Guard(Record.Lock);
  DynArray<int32_t>& IdToIndex = *Record.IdToIndex;
  DynArray<int32_t>& FreeIds = *Record.FreeIds;
  int32_t& NumFree = *Record.NumFreeIds;
  int32_t& MaxUsed = *Record.MaxUsedId;
  for (int32_t i = 0; i < State.Count; ++i) {
    const int32_t Value = Id[i];
    if (!IdToIndex.IsValidIndex(Value)) continue;
    const int32_t Target = Index[i];
    if (Target >= 0) {
      IdToIndex[Value] = Start + Target;
      MaxUsed = std::max(MaxUsed, Value);
    } else if (NumFree >= 0 && NumFree < FreeIds.GetCount()) {
      FreeIds[NumFree++] = Value;
    }
  }
}

void RunCall(const DecodedOp& Op, BatchState& State) {
  State.Context.OperandCursor = Op.CallOperands;
  State.Context.InstanceCount = State.Count;
  State.Functions[size_t(Op.Slot)].Execute(State.Context);
}

// --- Decoding --------------------------------------------------------------

struct DecodeSetup {
  uint8_t* Registers = nullptr;
  uint32_t Pitch = 0;
  uint8_t* DiscardRegister = nullptr;
  const uint8_t* const* ChunkBases = nullptr;
  const int32_t* ChunkSizes = nullptr;
  std::span<VmDataSetRecord> Records;
  bool Wide = false;  // the AVX2 kernels
  int32_t InstanceCount = 0;
  int32_t RegisterCount = 0;
};

// A register that an input op filled, read by a later op before anything
// overwrote it. On a whole batch the reader takes the lanes from the input
// row itself and the copy into the register is skipped where no other
// reader needs it; the last batch, when partial, goes through the register,
// since the kernels read whole blocks of lanes, past the row's last
// instance.
struct RowRead {
  int32_t Op = 0;       // the reading op
  int32_t Operand = 0;  // its In[] entry
  const uint8_t* Row = nullptr;       // the input op's row, at the run's start
  const uint8_t* Register = nullptr;  // the register the copy fills
};

// The decoder's record of the row reads. RowSource holds one entry per
// register: the input op that wrote it last, -1 when another op did, or
// NeverWritten.
constexpr int32_t NeverWritten = -2;

struct RowTracking {
  int32_t* RowSource = nullptr;
  // Per register: read before any op wrote it, so it must read zero.
  uint8_t* ReadUnwritten = nullptr;
  RowRead* Reads = nullptr;
  int32_t ReadCount = 0;
  uint8_t* CopyNeeded = nullptr;     // per op: the input op must copy on every batch
  const uint8_t** Written = nullptr;  // per output op: its row, at the run's start
  int32_t* WrittenSlot = nullptr;
  int32_t WrittenCount = 0;
};

const uint8_t* ConstantAt(const DecodeSetup& Setup, uint32_t Offset) {
  int32_t Chunk = 0;
  while (Offset >= uint32_t(Setup.ChunkSizes[Chunk])) {
    Offset -= uint32_t(Setup.ChunkSizes[Chunk]);
    ++Chunk;
  }
  return Setup.ChunkBases[Chunk] + Offset;
}

// Resolves an input; returns 1 when it is a constant.
int32_t ResolveInput(const DecodeSetup& Setup, uint16_t Code, const uint8_t*& Address) {
  const uint32_t Value = Code & VmOperandValueMask;
  if (Code & VmRegisterOperandFlag) {
    Address = Setup.Registers + Value * Setup.Pitch;
    return 0;
  }
  Address = ConstantAt(Setup, Value);
  return 1;
}

uint8_t* ResolveOutput(const DecodeSetup& Setup, uint16_t Code) {
  const uint32_t Value = Code & VmOperandValueMask;
  return Value == VmDiscardOperand ? Setup.DiscardRegister : Setup.Registers + Value * Setup.Pitch;
}

template <bool Wide>
OpKernel SelectKernelOf(VmOp Op, int32_t Mask) {
  switch (Op) {
    case VmOp::Mov: return UnaryKernels<MovOp, Wide>[Mask];
    case VmOp::Add: return BinaryKernels<AddOp, Wide>[Mask];
    case VmOp::Sub: return BinaryKernels<SubOp, Wide>[Mask];
    case VmOp::Mul: return BinaryKernels<MulOp, Wide>[Mask];
    case VmOp::Div: return BinaryKernels<DivOp, Wide>[Mask];
    case VmOp::Mad: return TernaryKernels<MadOp, Wide>[Mask];
    case VmOp::Lerp: return TernaryKernels<LerpOp, Wide>[Mask];
    case VmOp::Min: return BinaryKernels<MinOp, Wide>[Mask];
    case VmOp::Max: return BinaryKernels<MaxOp, Wide>[Mask];
    case VmOp::Clamp: return TernaryKernels<ClampOp, Wide>[Mask];
    case VmOp::Pow: return BinaryKernels<PowOp, Wide>[Mask];
    case VmOp::Abs: return UnaryKernels<AbsOp, Wide>[Mask];
    case VmOp::Neg: return UnaryKernels<NegOp, Wide>[Mask];
    case VmOp::Sqrt: return UnaryKernels<SqrtOp, Wide>[Mask];
    case VmOp::Rcp: return UnaryKernels<RcpOp, Wide>[Mask];
    case VmOp::Rsq: return UnaryKernels<RsqOp, Wide>[Mask];
    case VmOp::Floor: return UnaryKernels<FloorOp, Wide>[Mask];
    case VmOp::Ceil: return UnaryKernels<CeilOp, Wide>[Mask];
    case VmOp::Frac: return UnaryKernels<FracOp, Wide>[Mask];
    case VmOp::Sin: return UnaryKernels<SinOp, Wide>[Mask];
    case VmOp::Cos: return UnaryKernels<CosOp, Wide>[Mask];
    case VmOp::Exp: return UnaryKernels<ExpOp, Wide>[Mask];
    case VmOp::Log: return UnaryKernels<LogOp, Wide>[Mask];
    case VmOp::AddI: return BinaryKernels<AddIOp, Wide>[Mask];
    case VmOp::SubI: return BinaryKernels<SubIOp, Wide>[Mask];
    case VmOp::MulI: return BinaryKernels<MulIOp, Wide>[Mask];
    case VmOp::DivI: return BinaryKernels<DivIOp, Wide>[Mask];
    case VmOp::MinI: return BinaryKernels<MinIOp, Wide>[Mask];
    case VmOp::MaxI: return BinaryKernels<MaxIOp, Wide>[Mask];
    case VmOp::AbsI: return UnaryKernels<AbsIOp, Wide>[Mask];
    case VmOp::NegI: return UnaryKernels<NegIOp, Wide>[Mask];
    case VmOp::And: return BinaryKernels<AndOp, Wide>[Mask];
    case VmOp::Or: return BinaryKernels<OrOp, Wide>[Mask];
    case VmOp::Xor: return BinaryKernels<XorOp, Wide>[Mask];
    case VmOp::Not: return UnaryKernels<NotOp, Wide>[Mask];
    case VmOp::Shl: return BinaryKernels<ShlOp, Wide>[Mask];
    case VmOp::Shr: return BinaryKernels<ShrOp, Wide>[Mask];
    case VmOp::FloatToInt: return UnaryKernels<FloatToIntOp, Wide>[Mask];
    case VmOp::IntToFloat: return UnaryKernels<IntToFloatOp, Wide>[Mask];
    case VmOp::CmpLt: return BinaryKernels<CmpLtOp, Wide>[Mask];
    case VmOp::CmpLe: return BinaryKernels<CmpLeOp, Wide>[Mask];
    case VmOp::CmpGt: return BinaryKernels<CmpGtOp, Wide>[Mask];
    case VmOp::CmpGe: return BinaryKernels<CmpGeOp, Wide>[Mask];
    case VmOp::CmpEq: return BinaryKernels<CmpEqOp, Wide>[Mask];
    case VmOp::CmpNe: return BinaryKernels<CmpNeOp, Wide>[Mask];
    case VmOp::CmpLtI: return BinaryKernels<CmpLtIOp, Wide>[Mask];
    case VmOp::CmpLeI: return BinaryKernels<CmpLeIOp, Wide>[Mask];
    case VmOp::CmpGtI: return BinaryKernels<CmpGtIOp, Wide>[Mask];
    case VmOp::CmpGeI: return BinaryKernels<CmpGeIOp, Wide>[Mask];
    case VmOp::CmpEqI: return BinaryKernels<CmpEqIOp, Wide>[Mask];
    case VmOp::CmpNeI: return BinaryKernels<CmpNeIOp, Wide>[Mask];
    case VmOp::Select: return TernaryKernels<SelectOp, Wide>[Mask];
    default: return nullptr;
  }
}

// Tests may hold runs to the baseline kernels (SetVmWideKernelsAllowedForTesting).
std::atomic<bool> WideKernelsAllowed{true};

// Tests may set the streaming threshold (SetVmStreamingThresholdForTesting).
std::atomic<int64_t> StreamingThresholdOverride{-1};

// A run streams when the rows its input and output ops name hold more than
// half the processor's last-level cache: they cannot stay there from one
// run to the next, and the run's own writes would push out the rows it has
// yet to read.
bool StreamsRows(int32_t RowCount, int32_t InstanceCount) {
  static const int64_t CacheHalf = int64_t(CpuLastLevelCacheBytes() / 2);
  const int64_t Override = StreamingThresholdOverride.load(std::memory_order_relaxed);
  const int64_t Threshold = Override >= 0 ? Override : CacheHalf;
  return int64_t(RowCount) * InstanceCount * 4 > Threshold;
}

bool ProcessorRunsWideKernels() {
  static const bool Runs = CpuRunsAvx2AndF16c();
  return Runs;
}

OpKernel SelectKernel(VmOp Op, int32_t Mask, bool Wide) {
  return Wide ? SelectKernelOf<true>(Op, Mask) : SelectKernelOf<false>(Op, Mask);
}

// Decodes a program that has passed the scanner. LastWriter holds one entry
// per register: the op number of the outputindex op that wrote it last, or
// -1 when another op did (the program has no jumps, so this is exact).
void DecodeProgram(const uint16_t* Words, int32_t OpCount, const DecodeSetup& Setup,
                   DecodedOp* Ops, int32_t* LastWriter, RowTracking& Rows) {
  auto Wrote = [&](uint16_t Code, int32_t Writer) {
    const uint32_t Register = Code & VmOperandValueMask;
    if (Register == VmDiscardOperand) return;
    LastWriter[Register] = Writer;
    Rows.RowSource[Register] = -1;
  };
  // A register input of op OpNumber, resolved into In[Operand]; Direct: the
  // op's kernel may take the row in the register's place.
  auto Read = [&](int32_t OpNumber, int32_t Operand, uint16_t Code, bool Direct) {
    if (!(Code & VmRegisterOperandFlag)) return;
    const int32_t Writer = LastWriter[Code & VmOperandValueMask];
    if (Writer >= 0 && !(Operand == 0 && Ops[OpNumber].IndexSource == Writer && OpNumber != Writer)) {
      Ops[Writer].IndicesRead = true;
    }
    const int32_t Source = Rows.RowSource[Code & VmOperandValueMask];
    if (Source == NeverWritten) Rows.ReadUnwritten[Code & VmOperandValueMask] = 1;
    if (Source < 0) return;
    if (!Direct) {
      Rows.CopyNeeded[Source] = 1;
      return;
    }
    Rows.Reads[Rows.ReadCount++] = {OpNumber, Operand, Ops[Source].In[0], Ops[OpNumber].In[Operand]};
  };
  size_t Position = 0;
  for (int32_t OpNumber = 0; OpNumber < OpCount; ++OpNumber) {
    const uint16_t OpWord = Words[Position];
    const VmOpInfo& Info = *FindVmOpInfo(uint8_t(OpWord & 0xff));
    const uint16_t* Operands = Words + Position + 1;
    DecodedOp& Op = Ops[OpNumber];
    Op = DecodedOp{};
    Position += 1 + Info.NumOperands;
    switch (Info.Op) {
      case VmOp::Index:
        Op.Run = RunIndex;
        Op.Out[0] = ResolveOutput(Setup, Operands[0]);
        break;
      case VmOp::Random:
        Op.Run = RunRandom;
        Op.Out[0] = ResolveOutput(Setup, Operands[0]);
        break;
      case VmOp::Input: {
        const VmDataSetRecord& Record = Setup.Records[Operands[1]];
        Op.Run = RunInput;
        Op.Out[0] = ResolveOutput(Setup, Operands[0]);
        Op.In[0] = (*Record.InputRegisters)[Operands[2]] + size_t(Record.StartInstance) * 4;
        Wrote(Operands[0], -1);
        if ((Operands[0] & VmOperandValueMask) != VmDiscardOperand) {
          Rows.RowSource[Operands[0] & VmOperandValueMask] = OpNumber;
        }
        continue;
      }
      case VmOp::OutputIndex: {
        Op.Out[0] = ResolveOutput(Setup, Operands[0]);
        Op.Slot = Operands[1];
        Op.IndexSource = OpNumber;
        const int32_t Mask = ResolveInput(Setup, Operands[2], Op.In[0]);
        Read(OpNumber, 0, Operands[2], true);
        Op.Run = Mask ? RunOutputIndex<true> : RunOutputIndex<false>;
        Wrote(Operands[0], OpNumber);
        continue;
      }
      case VmOp::Output: {
        const VmDataSetRecord& Record = Setup.Records[Operands[0]];
        Op.Slot = Operands[0];
        Op.Out[0] = (*Record.OutputRegisters)[Operands[1]] + size_t(Record.StartInstance) * 4;
        if (Operands[2] & VmRegisterOperandFlag) {
          const int32_t Writer = LastWriter[Operands[2] & VmOperandValueMask];
          // Only an outputindex of the same slot hands out this slot's indices.
          if (Writer >= 0 && Ops[Writer].Slot == Op.Slot) Op.IndexSource = Writer;
        }
        const int32_t Mask = ResolveInput(Setup, Operands[2], Op.In[0]) |
                             ResolveInput(Setup, Operands[3], Op.In[1]) << 1;
        Read(OpNumber, 0, Operands[2], true);
        Read(OpNumber, 1, Operands[3], true);
        Rows.Written[Rows.WrittenCount] = Op.Out[0];
        Rows.WrittenSlot[Rows.WrittenCount++] = Op.Slot;
        static constexpr OpKernel Kernels[4] = {RunOutput<false, false>, RunOutput<true, false>,
                                                RunOutput<false, true>, RunOutput<true, true>};
        Op.Run = Kernels[Mask];
        break;
      }
      case VmOp::AcquireId:
        Op.Run = RunAcquireId;
        Op.Out[0] = ResolveOutput(Setup, Operands[0]);
        Op.Out[1] = ResolveOutput(Setup, Operands[1]);
        Op.Slot = Operands[2];
        break;
      case VmOp::UpdateId: {
        Op.Slot = Operands[0];
        const int32_t Mask = ResolveInput(Setup, Operands[1], Op.In[0]) |
                             ResolveInput(Setup, Operands[2], Op.In[1]) << 1;
        Read(OpNumber, 0, Operands[1], true);
        Read(OpNumber, 1, Operands[2], true);
        static constexpr OpKernel Kernels[4] = {RunUpdateId<false, false>, RunUpdateId<true, false>,
                                                RunUpdateId<false, true>, RunUpdateId<true, true>};
        Op.Run = Kernels[Mask];
        break;
      }
      case VmOp::Call:
        Op.Run = RunCall;
        Op.Slot = Operands[0];
        Op.CallOperands = Operands + Info.NumOperands;
        Position += OpWord >> 8;
        // A function reads its registers through the context, never a row,
        // and may read an input by role as a register whatever bit 15 says.
        for (uint32_t i = 0; i < Operands[1]; ++i) {
          const uint16_t Code = Op.CallOperands[i] | VmRegisterOperandFlag;
          if ((Code & VmOperandValueMask) < Setup.RegisterCount) Read(OpNumber, 0, Code, false);
        }
        for (uint32_t i = Operands[1]; i < uint32_t(OpWord >> 8); ++i) Wrote(Op.CallOperands[i], -1);
        continue;
      default: {
        // Elementwise ops: one output, then the inputs.
        Op.Out[0] = ResolveOutput(Setup, Operands[0]);
        int32_t Mask = 0;
        for (int32_t i = 1; i < Info.NumOperands; ++i) {
          Mask |= ResolveInput(Setup, Operands[i], Op.In[i - 1]) << (i - 1);
          Read(OpNumber, i - 1, Operands[i], true);
        }
        Op.Run = SelectKernel(Info.Op, Mask, Setup.Wide);
        break;
      }
    }
    for (int32_t i = 0; i < Info.NumOperands; ++i) {
      if (Info.Kinds[i] == VmOperandKind::Output) Wrote(Operands[i], -1);
    }
  }

  // A row that an output op of the run writes is read through the register
  // copy, which holds the values from before the write, as the program
  // says.
  const size_t ReadBytes = size_t(Setup.InstanceCount) * 4;
  int32_t Kept = 0;
  for (int32_t r = 0; r < Rows.ReadCount; ++r) {
    const RowRead& Entry = Rows.Reads[r];
    bool Overlaps = false;
    for (int32_t w = 0; w < Rows.WrittenCount && !Overlaps; ++w) {
      const int64_t Counter = std::max(Setup.Records[size_t(Rows.WrittenSlot[w])].OutputCounter, -1);
      const uint8_t* Low = Rows.Written[w];
      const uint8_t* High = Low + size_t(Counter + 1 + Setup.InstanceCount) * 4;
      Overlaps = Entry.Row < High && Low < Entry.Row + ReadBytes;
    }
    if (Overlaps) {
      for (int32_t i = 0; i < OpCount; ++i) {
        if (Ops[i].Run == RunInput && Ops[i].In[0] == Entry.Row) Rows.CopyNeeded[i] = 1;
      }
    } else {
      Rows.Reads[Kept++] = Entry;
    }
  }
  Rows.ReadCount = Kept;
  for (int32_t i = 0; i < OpCount; ++i) {
    if (Ops[i].Run == RunInput && !Rows.CopyNeeded[i]) Ops[i].Run = RunInputForPartialBatch;
  }
}

// --- Scratch memory of a run -----------------------------------------------
// Register file, random counters, decoded ops and the constant chunk arrays
// live in one block per thread that only grows, so a steady run allocates
// nothing. A run takes the block out of its slot while it runs: a nested run
// on the same thread (from inside an external function) gets a block of its
// own.
struct ThreadScratch {
  void* Block = nullptr;
  size_t Bytes = 0;
  ~ThreadScratch() { FreeBlockIfSet(&Block); }
};
thread_local ThreadScratch RunScratch;

class ScratchLease {
 public:
  explicit ScratchLease(size_t Wanted) {
    Block = std::exchange(RunScratch.Block, nullptr);
    Bytes = std::exchange(RunScratch.Bytes, 0);
    if (Bytes < Wanted) {
      FreeBlockIfSet(&Block);
      Bytes = Wanted + Wanted / 4;
      Block = ReallocateMemory(nullptr, Bytes, 64);
    }
  }
  ~ScratchLease() {
    if (RunScratch.Block) {
      FreeBlockIfSet(&Block);  // a nested run refilled the slot meanwhile
    } else {
      RunScratch.Block = Block;
      RunScratch.Bytes = Bytes;
    }
  }
  uint8_t* Data() const { return static_cast<uint8_t*>(Block); }

 private:
  void* Block = nullptr;
  size_t Bytes = 0;
};

size_t AlignUp(size_t Value, size_t Alignment) { return (Value + Alignment - 1) & ~(Alignment - 1); }

std::atomic<uint32_t> NextRunSeed{0x2545f491u};

}  // namespace

void SetVmRandomSeed(uint32_t Seed) { NextRunSeed.store(Seed); }

void SetVmWideKernelsAllowedForTesting(bool Allowed) { WideKernelsAllowed.store(Allowed); }

void SetVmStreamingThresholdForTesting(int64_t Bytes) { StreamingThresholdOverride.store(Bytes); }

bool RunVmBytecode(std::span<const uint8_t> ByteCode, std::span<const uint8_t> Constants,
                   int32_t OpCount, int32_t ChunkCount, const uint8_t* const* ChunkBases,
                   const int32_t* ChunkSizes, std::span<VmDataSetRecord> DataSetRecords,
                   std::span<const VmBoundFunction> Functions, std::span<void* const> UserData,
                   int32_t InstanceCount, VmByteCodeError* Error) {
  VmByteCodeError LocalError;
  VmByteCodeError* Report = Error ? Error : &LocalError;
  auto Refuse = [&](VmByteCodeFault Fault, const char* Text) {
    Report->Fault = Fault;
    Report->OpIndex = -1;
    Report->ByteOffset = -1;
    std::snprintf(Report->Text, sizeof(Report->Text), "%s", Text);
    ReportRefusedVmRun(*Report);
    return false;
  };
  if (ChunkCount < 0 || (ChunkCount > 0 && (!ChunkBases || !ChunkSizes))) {
    return Refuse(VmByteCodeFault::BadArguments, "constant chunk list without pointers");
  }
  for (int32_t i = 0; i < ChunkCount; ++i) {
    if (ChunkSizes[i] < 0 || (ChunkSizes[i] > 0 && !ChunkBases[i])) {
      return Refuse(VmByteCodeFault::BadArguments, "constant chunk with a bad size or no data");
    }
  }
  if (Constants.size() > size_t(INT32_MAX)) {
    return Refuse(VmByteCodeFault::BadArguments, "constant table too large");
  }
  if (UserData.size() > size_t(INT32_MAX)) {
    return Refuse(VmByteCodeFault::BadArguments, "user-data table too large");
  }

  // The program's own constant table comes first in the concatenation.
  const int32_t Leading = Constants.empty() ? 0 : 1;
  const int32_t TotalChunks = ChunkCount + Leading;

  // The checks need the concatenated sizes; sizes of a few chunks fit on the
  // stack, larger lists are checked against the caller's arrays directly.
  BindingFacts Facts;
  Facts.FunctionCount = int32_t(Functions.size());
  Facts.Functions = Functions.data();
  Facts.RecordsKnown = true;
  Facts.Records = DataSetRecords;
  Facts.ConstantsKnown = true;

  const size_t RegisterBytes = size_t(VmBatchSize) * 4;
  // First pass over the whole program with every check the run allows.
  int32_t SizeStorage[16];
  DynArray<int32_t> SizeHeap;
  int32_t* Sizes = SizeStorage;
  if (TotalChunks > int32_t(std::size(SizeStorage))) {
    SizeHeap.AddZeroed(TotalChunks);
    Sizes = SizeHeap.GetData();
  }
  if (Leading) Sizes[0] = int32_t(Constants.size());
  for (int32_t i = 0; i < ChunkCount; ++i) Sizes[Leading + i] = ChunkSizes[i];
  Facts.ChunkSizes = Sizes;
  Facts.ChunkCount = TotalChunks;
  ScanResult Scan;
  if (OpCount < 0) return Refuse(VmByteCodeFault::BadArguments, "negative op count");
  if (!Scanner(ByteCode, OpCount, Facts, Report).Run(Scan)) {
    ReportRefusedVmRun(*Report);
    return false;
  }
  if (InstanceCount <= 0 || OpCount == 0) return true;

  // Scratch layout: registers (plus one that receives discarded results),
  // random counters, decoded ops, concatenated chunk bases and sizes.
  const size_t RegistersEnd = size_t(Scan.RegisterCount + 1) * RegisterBytes;
  const size_t CountersAt = RegistersEnd;
  const size_t OpsAt = AlignUp(CountersAt + size_t(VmBatchSize) * sizeof(int32_t), 64);
  const size_t BasesAt = AlignUp(OpsAt + size_t(OpCount) * sizeof(DecodedOp), 16);
  const size_t SizesAt = BasesAt + size_t(TotalChunks) * sizeof(const uint8_t*);
  const size_t WritersAt = AlignUp(SizesAt + size_t(TotalChunks) * sizeof(int32_t), 16);
  const size_t BlocksAt = WritersAt + size_t(Scan.RegisterCount + 1) * sizeof(int32_t);
  const size_t SourcesAt = BlocksAt + size_t(OpCount) * sizeof(int32_t);
  const size_t ReadsAt = AlignUp(SourcesAt + size_t(Scan.RegisterCount + 1) * sizeof(int32_t), 16);
  const size_t WrittenAt = ReadsAt + size_t(OpCount) * 4 * sizeof(RowRead);
  const size_t WrittenSlotsAt = WrittenAt + size_t(OpCount) * sizeof(const uint8_t*);
  const size_t CopiesAt = WrittenSlotsAt + size_t(OpCount) * sizeof(int32_t);
  const size_t UnwrittenAt = CopiesAt + size_t(OpCount);
  const size_t Total = UnwrittenAt + size_t(Scan.RegisterCount + 1) + 16;
  ScratchLease Lease(Total);
  uint8_t* Scratch = Lease.Data();
  auto* Counters = reinterpret_cast<int32_t*>(Scratch + CountersAt);
  auto* Ops = reinterpret_cast<DecodedOp*>(Scratch + OpsAt);
  auto* Bases = reinterpret_cast<const uint8_t**>(Scratch + BasesAt);
  auto* AllSizes = reinterpret_cast<int32_t*>(Scratch + SizesAt);
  if (Leading) Bases[0] = Constants.data();
  for (int32_t i = 0; i < ChunkCount; ++i) Bases[Leading + i] = ChunkBases[i];
  std::memcpy(AllSizes, Sizes, size_t(TotalChunks) * sizeof(int32_t));
  auto* LastWriter = reinterpret_cast<int32_t*>(Scratch + WritersAt);
  auto* BlockFirst = reinterpret_cast<int32_t*>(Scratch + BlocksAt);
  std::fill_n(LastWriter, Scan.RegisterCount + 1, -1);
  std::fill_n(BlockFirst, OpCount, -1);
  RowTracking Rows;
  Rows.RowSource = reinterpret_cast<int32_t*>(Scratch + SourcesAt);
  Rows.Reads = reinterpret_cast<RowRead*>(Scratch + ReadsAt);
  Rows.Written = reinterpret_cast<const uint8_t**>(Scratch + WrittenAt);
  Rows.WrittenSlot = reinterpret_cast<int32_t*>(Scratch + WrittenSlotsAt);
  Rows.CopyNeeded = Scratch + CopiesAt;
  Rows.ReadUnwritten = Scratch + UnwrittenAt;
  std::fill_n(Rows.RowSource, Scan.RegisterCount + 1, NeverWritten);
  std::fill_n(Rows.CopyNeeded, OpCount, uint8_t(0));
  std::fill_n(Rows.ReadUnwritten, Scan.RegisterCount + 1, uint8_t(0));

  DecodeSetup Setup;
  Setup.Registers = Scratch;
  Setup.Pitch = uint32_t(RegisterBytes);
  Setup.DiscardRegister = Scratch + size_t(Scan.RegisterCount) * RegisterBytes;
  Setup.ChunkBases = Bases;
  Setup.ChunkSizes = AllSizes;
  Setup.Records = DataSetRecords;
  Setup.Wide = WideKernelsAllowed.load(std::memory_order_relaxed) && ProcessorRunsWideKernels();
  Setup.InstanceCount = InstanceCount;
  Setup.RegisterCount = Scan.RegisterCount;
  const auto* Words = reinterpret_cast<const uint16_t*>(ByteCode.data());
  DecodeProgram(Words, OpCount, Setup, Ops, LastWriter, Rows);
  // A register that an op reads before any op wrote it reads zero; the
  // others are written before they are read, so the block's old contents
  // need no clearing.
  for (int32_t r = 0; r < Scan.RegisterCount; ++r) {
    if (Rows.ReadUnwritten[r]) std::memset(Scratch + size_t(r) * RegisterBytes, 0, RegisterBytes);
  }
  // Only external functions draw from the per-instance counters.
  bool UsesCounters = false;
  int32_t RowOps = Rows.WrittenCount;
  for (int32_t i = 0; i < OpCount; ++i) {
    UsesCounters |= Ops[i].Run == RunCall;
    RowOps += Ops[i].Run == RunInput || Ops[i].Run == RunInputForPartialBatch;
  }

  BatchState State;
  State.Records = DataSetRecords;
  State.Functions = Functions;
  State.IndexBlockFirst = BlockFirst;
  State.InstanceCount = InstanceCount;
  State.Streaming = StreamsRows(RowOps, InstanceCount);
  State.Context.ConstantChunkBases = Bases;
  State.Context.ConstantChunkSizes = AllSizes;
  State.Context.ConstantChunkCount = TotalChunks;
  State.Context.UserData = UserData.data();
  State.Context.UserDataCount = int32_t(UserData.size());
  State.Context.RegisterBase = Scratch;
  State.Context.RegisterPitch = uint32_t(RegisterBytes);
  State.Context.RegisterCount = Scan.RegisterCount;
  State.Context.RandomCounters = Counters;
  State.Context.RandomState = NextRunSeed.fetch_add(0x9e3779b9u);

  for (int32_t Start = 0; Start < InstanceCount; Start += VmBatchSize) {
    State.BatchStart = Start;
    State.Count = std::min(VmBatchSize, InstanceCount - Start);
    State.RowsDirect = State.Count == VmBatchSize;
    for (int32_t r = 0; r < Rows.ReadCount; ++r) {
      const RowRead& Entry = Rows.Reads[r];
      Ops[Entry.Op].In[Entry.Operand] = State.RowsDirect ? Entry.Row + size_t(Start) * 4 : Entry.Register;
    }
    if (UsesCounters) std::memset(Counters, 0, size_t(State.Count) * sizeof(int32_t));
    for (int32_t i = 0; i < OpCount; ++i) Ops[i].Run(Ops[i], State);
  }
#if defined(__x86_64__)
  // The stores past the cache are ordered before whatever the caller does
  // next, as every other write of the run is.
  if (State.Streaming) _mm_sfence();
#endif
  return true;
}

void OptimizeVmByteCode(std::span<const uint8_t> ByteCode, DynArray<uint8_t>& Out,
                        std::span<const uint8_t> CallOperandCounts) {
  // The produced program is the original: every op already runs over whole
  // batches, so there is nothing left to fold at this level. What this step
  // adds is the check against the script's call entries, so that a program
  // whose calls disagree with them is never handed on.
  Out.Reset();
  VmByteCodeError Error;
  if (!ValidateVmByteCode(ByteCode, -1, CallOperandCounts, &Error)) {
    ReportRefusedVmRun(Error);
    return;
  }
  if (!ByteCode.empty()) Out.Append(ByteCode.data(), int32_t(ByteCode.size()));
}
