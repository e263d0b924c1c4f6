#pragma once
// The effects system's bytecode interpreter: runs a compiled script over n
// particle instances, reading and writing the data sets bound to the run and
// calling the external functions that function providers bound for it.
//
// ---------------------------------------------------------------------------
// Bytecode
// ---------------------------------------------------------------------------
// A program is a sequence of 16-bit words (little-endian, 2-byte aligned).
// Each op starts with an op word: the low byte is the op code, the high byte
// is 0 except for `call`, where it is the number of operand codes the called
// function consumes. The op's fixed operands follow, one word each, in the
// order of the table below:
//   O  output code   (register index; 0x7fff = result not wanted)
//   I  input code    (bit 15 set: register; clear: byte offset into the
//                     concatenated constants, see below)
//   K  immediate     (a plain 16-bit number: data-set slot, component,
//                     function index, input count)
// Registers are 4-byte lanes, one per instance; an op never looks at another
// instance's lane. Floats are IEEE single precision, integers int32 with
// wrap-around, booleans int32 -1 (true) / 0 (false); a mask input counts any
// non-zero value as true.
//
//  code name        operands        result per instance
//  0x00 mov         O I             O = I (4 bytes copied)
//  0x01 index       O               O = instance number within the run (int)
//  0x02 random      O               O = uniform float in [0, 1) from the run's
//                                   generator (state * 196314165 + 907633515)
//  0x10 add         O I I           float a + b
//  0x11 sub         O I I           float a - b
//  0x12 mul         O I I           float a * b
//  0x13 div         O I I           float a / b (IEEE: x/0 = inf or nan)
//  0x14 mad         O I I I         float a * b + c (two roundings)
//  0x15 lerp        O I I I         float a + (b - a) * t
//  0x16 min         O I I           float min(a, b)
//  0x17 max         O I I           float max(a, b)
//  0x18 clamp       O I I I         float min(max(x, lo), hi)
//  0x19 pow         O I I           float pow(a, b)
//  0x1a abs .. 0x25 log  O I        float abs, neg, sqrt, rcp (1/x), rsq
//                                   (1/sqrt x), floor, ceil, frac (x - floor x),
//                                   sin, cos, exp, log — codes in that order
//  0x30 addi        O I I           int a + b
//  0x31 subi        O I I           int a - b
//  0x32 muli        O I I           int a * b
//  0x33 divi        O I I           int a / b truncated; b == 0 gives 0,
//                                   INT_MIN / -1 gives INT_MIN
//  0x34 mini, 0x35 maxi  O I I      int min, max
//  0x36 absi, 0x37 negi  O I        int abs, negation (wrapping)
//  0x38 and, 0x39 or, 0x3a xor  O I I  bitwise
//  0x3b not         O I             bitwise complement
//  0x3c shl, 0x3d shr  O I I        shift left, logical shift right by b & 31
//  0x40 f2i         O I             float to int, truncated; nan gives 0,
//                                   out of range saturates
//  0x41 i2f         O I             int to float
//  0x50 cmplt .. 0x55 cmpne  O I I  float compare -> bool: <, <=, >, >=, ==, !=
//  0x58 cmplti .. 0x5d cmpnei O I I int compare -> bool, same order
//  0x60 select      O I I I         mask ? a : b (4 bytes)
//  0x70 input       O K K           O = component K2 of data-set slot K1's
//                                   input table at row (start + instance)
//  0x71 outputindex O K I           for an instance whose mask I is true:
//                                   O = next output index of slot K (its output
//                                   counter is raised by one); else O = -1.
//                                   At most one outputindex per slot.
//  0x72 output      K K I I         when index I3 is one that outputindex
//                                   handed out (0 <= I3 <= the slot's counter):
//                                   component K2 of slot K1's output table at
//                                   row (start + I3) = I4; else nothing
//  0x73 acquireid   O O K           takes a persistent id from slot K's free
//                                   pool: O1 = id index (-1 when the pool is
//                                   empty), O2 = the slot's acquire tag; the id
//                                   is appended to the spawned ids
//  0x74 updateid    K I I           for id I2 with output index I3 >= 0:
//                                   IdToIndex[id] = start + I3 and the slot's
//                                   MaxUsedId is raised to the id; with I3 < 0
//                                   the id goes back to the free pool
//  0x80 call        K K <codes>     op word high byte = N codes; K1 = function
//                                   index; K2 = how many of the N codes are
//                                   inputs (the rest are outputs). The bound
//                                   function is called once per batch with a
//                                   VmContext whose OperandCursor points at the
//                                   first of the N codes (host/vm/vm_context.h).
//
// Constants: an input code with bit 15 clear is a byte offset into the
// concatenation of the script's own constant table (its literals, first) and
// the run's constant chunks, in order; the 4 bytes read must lie inside one
// chunk. External functions see the same concatenation through
// VmContext::ConstantChunkBases / ConstantChunkSizes / ConstantChunkCount.
// The registers of a run are those the program names (VmContext::
// RegisterCount: one more than the highest register index of any op).
//
// Execution: instances run in batches of VmBatchSize; every op runs over a
// whole batch before the next op starts, and external functions are called
// once per batch. Results do not depend on the batch size, except for the
// order in which several random ops (or calls) draw from the run's one
// generator: they take turns batch by batch. A run whose input and output
// rows hold more than half the processor's last-level cache streams them:
// each row's next stretch is fetched ahead and whole blocks of output go
// past the cache; the values written are the same.
//
// Validation: a program is checked in full before any op runs (unknown op,
// bad op word, truncated stream or trailing bytes, op count, register index
// at or above VmMaxRegisters, constant out of range, function index without
// a bound function, data-set slot, table or component out of range, id ops
// on a slot without id tables, more than one outputindex op on one slot,
// call operand counts against the call entries); a program that fails is
// refused with a VmByteCodeError and nothing of the run happens. One
// outputindex per slot is what keeps the writes inside the rows a caller
// sized for the run: it hands out at most n indices. What is trusted: the
// input tables hold rows of at least start + n instances and the output
// tables rows up to start + (the slot's OutputCounter when the run starts)
// + n; bound functions honour the operand protocol.
#include <cstddef>
#include <cstdint>
#include <span>

#include "host/text/names.h"
#include "host/vm/vm_context.h"
#include "core/containers/delegates.h"
#include "core/containers/dyn_array.h"
#include "platform/critical_section.h"

// A bound external function: a provider's callable run once per batch.
using VmBoundFunction = BoundFunction<void(VmContext&)>;

// Instances per batch; registers are VmBatchSize lanes long.
inline constexpr int32_t VmBatchSize = 256;

// Register indices 0 .. VmMaxRegisters - 1 are valid.
inline constexpr int32_t VmMaxRegisters = 2048;

enum class VmOp : uint8_t {
  Mov = 0x00, Index = 0x01, Random = 0x02,
  Add = 0x10, Sub = 0x11, Mul = 0x12, Div = 0x13, Mad = 0x14, Lerp = 0x15,
  Min = 0x16, Max = 0x17, Clamp = 0x18, Pow = 0x19,
  Abs = 0x1a, Neg = 0x1b, Sqrt = 0x1c, Rcp = 0x1d, Rsq = 0x1e, Floor = 0x1f,
  Ceil = 0x20, Frac = 0x21, Sin = 0x22, Cos = 0x23, Exp = 0x24, Log = 0x25,
  AddI = 0x30, SubI = 0x31, MulI = 0x32, DivI = 0x33, MinI = 0x34, MaxI = 0x35,
  AbsI = 0x36, NegI = 0x37, And = 0x38, Or = 0x39, Xor = 0x3a, Not = 0x3b,
  Shl = 0x3c, Shr = 0x3d,
  FloatToInt = 0x40, IntToFloat = 0x41,
  CmpLt = 0x50, CmpLe = 0x51, CmpGt = 0x52, CmpGe = 0x53, CmpEq = 0x54, CmpNe = 0x55,
  CmpLtI = 0x58, CmpLeI = 0x59, CmpGtI = 0x5a, CmpGeI = 0x5b, CmpEqI = 0x5c, CmpNeI = 0x5d,
  Select = 0x60,
  Input = 0x70, OutputIndex = 0x71, Output = 0x72, AcquireId = 0x73, UpdateId = 0x74,
  Call = 0x80,
};

// Kinds of an op's fixed operands.
enum class VmOperandKind : uint8_t { Output, InputFloat, InputInt, InputAny, Immediate };

struct VmOpInfo {
  VmOp Op;
  const char* Name;          // assembler mnemonic
  uint8_t NumOperands;       // fixed operands after the op word
  VmOperandKind Kinds[4];
};

// The table entry of an op code, or null for an unknown code.
const VmOpInfo* FindVmOpInfo(uint8_t Code);
// The table entry of a mnemonic (case-sensitive), or null.
const VmOpInfo* FindVmOpInfoByName(const char* Name, size_t Length);
// Every known op, in code order.
std::span<const VmOpInfo> GetVmOpTable();

// Why a program was refused.
enum class VmByteCodeFault : uint8_t {
  None,
  BadArguments,          // negative count, missing pointer
  Misaligned,            // program not on a 2-byte boundary
  Truncated,             // an op runs past the end of the program
  TrailingBytes,         // bytes left after the last op
  OpCountMismatch,       // the program holds a different number of ops
  UnknownOp,
  BadOpWord,             // non-zero high byte on an op other than call
  RegisterOutOfRange,
  ConstantOutOfRange,
  FunctionOutOfRange,    // call of a function index with no bound function
  FunctionNotBound,      // call of a function whose BoundFunction is empty
  CallOperandMismatch,   // call operand counts disagree with the call entries
  DataSetSlotOutOfRange,
  DataSetTableMissing,   // input/output op on a slot without that table
  DataSetComponentOutOfRange,
  IdTablesMissing,       // id op on a slot without persistent-id tables
  OutputIndexRepeated,   // a second outputindex op on the same data-set slot
};

struct VmByteCodeError {
  VmByteCodeFault Fault = VmByteCodeFault::None;
  int32_t OpIndex = -1;     // op that failed, -1 when not tied to an op
  int32_t ByteOffset = -1;  // byte offset of that op
  char Text[200] = {};      // "op 3 (add) at byte 12: register 4100 out of range ..."
};

// Checks the structure of a program that holds OpCount ops (-1: any
// number): op codes, op words, stream length, register indices and one
// outputindex op per data-set slot. CallOperandCounts, when not
// empty, holds one byte per function index (the call entries' input plus
// output counts, truncated to 8 bits) and every call must consume exactly
// that many codes. This is the load-time check; RunVmBytecode repeats it and
// adds the checks against the run's constants, functions and data sets.
bool ValidateVmByteCode(std::span<const uint8_t> ByteCode, int32_t OpCount,
                        std::span<const uint8_t> CallOperandCounts,
                        VmByteCodeError* Error);

// A data buffer's register table: the start of each component's row (4 bytes
// per instance), in register order.
using VmRegisterTable = DynArray<uint8_t*>;

// The interpreter's view of one data-set slot of a run. The caller (the
// script context) fills it before the run; the interpreter raises
// OutputCounter and works on the persistent-id tables, under Lock for the id
// tables, so that parallel runs over one data set may share the record.
// A record with StartInstance < 0 is not bound: ops on its slot are refused.
// Copying or moving a record copies its fields and gives the copy a lock of
// its own (records move only while their array grows, never during a run).
struct VmDataSetRecord {
  VmDataSetRecord() = default;
  VmDataSetRecord(const VmDataSetRecord& Other) { CopyFields(Other); }
  VmDataSetRecord& operator=(const VmDataSetRecord& Other) {
    CopyFields(Other);
    return *this;
  }

  const VmRegisterTable* InputRegisters = nullptr;   // rows read by `input`
  const VmRegisterTable* OutputRegisters = nullptr;  // rows written by `output`
  int32_t OutputCounter = -1;   // last output index handed out; -1 = none yet
  int32_t StartInstance = -1;   // row of instance 0 of the run, both tables
  int32_t* DestinationNumInstances = nullptr;  // kept for the caller; not written
  DynArray<int32_t>* FreeIds = nullptr;        // pool of ids not in use ...
  DynArray<int32_t>* SpawnedIds = nullptr;     // ids acquired this tick
  int32_t* NumFreeIds = nullptr;               // ... its first NumFreeIds are live
  int32_t* MaxUsedId = nullptr;                // highest id written this tick
  uint32_t IdAcquireTag = 0;                   // tag written with acquired ids
  DynArray<int32_t>* IdToIndex = nullptr;      // destination: id -> row, -1 = none
  CriticalSection Lock;                        // spin count 4000

 private:
  void CopyFields(const VmDataSetRecord& Other);
};

// A named specifier of a call site.
struct VmFunctionSpecifier {
  InternedName Key;
  InternedName Value;
};

// One external call site of a script, as binders see it.
struct VmFunctionBindingRequest {
  InternedName Name;
  DynArray<uint8_t> ConstantInputs;  // one byte per input: non-zero = constant
  int32_t NumOutputs = 0;
  DynArray<VmFunctionSpecifier> Specifiers;
};

// Runs a program over InstanceCount instances.
// Inputs: ByteCode with OpCount ops; Constants, the program's own constant
//   table (may be empty), followed in the constant space by ChunkCount chunks
//   (ChunkBases[i], ChunkSizes[i] bytes); DataSetRecords, one per data-set
//   slot; Functions, one bound call per function index (a called index must
//   be bound); UserData, the per-instance data table that functions index
//   with their first operand (VmContext::ReadUserData gives null for a handle
//   outside the constants or the table).
// Output: registers written by the program's output ops into the data sets,
//   the records' output counters and id tables.
// Validated first, with nothing run on failure: everything listed under
//   "Validation" above. The refusal is logged and, when Error is set,
//   described there. Returns true when the program ran (or had nothing to
//   run: InstanceCount <= 0).
bool RunVmBytecode(std::span<const uint8_t> ByteCode, std::span<const uint8_t> Constants,
                   int32_t OpCount, int32_t ChunkCount, const uint8_t* const* ChunkBases,
                   const int32_t* ChunkSizes, std::span<VmDataSetRecord> DataSetRecords,
                   std::span<const VmBoundFunction> Functions, std::span<void* const> UserData,
                   int32_t InstanceCount, VmByteCodeError* Error = nullptr);

// Produces the program to run in place of ByteCode. Results of the produced
// program equal those of the original for every input. CallOperandCounts
// holds one byte per call entry (inputs plus outputs, 8 bits); a program
// that does not pass ValidateVmByteCode against them yields an empty Out, so
// the caller keeps the original. Out is replaced, never appended to.
void OptimizeVmByteCode(std::span<const uint8_t> ByteCode, DynArray<uint8_t>& Out,
                        std::span<const uint8_t> CallOperandCounts);

// Sets the base of the random states that runs start from: every run takes
// the next state of a process-wide sequence from this seed. Tests use it to
// make runs repeatable.
void SetVmRandomSeed(uint32_t Seed);

// Tests only: false holds every later run to the baseline kernels, also on a
// processor that runs the AVX2 ones; true (the default) lets the processor
// pick again. Both sets give the same results.
void SetVmWideKernelsAllowedForTesting(bool Allowed);

// Tests only: runs whose input and output rows hold more than Bytes stream
// them (fetched ahead, written past the cache); a negative value restores
// the default, half the processor's last-level cache. Results are the same
// either way.
void SetVmStreamingThresholdForTesting(int64_t Bytes);
