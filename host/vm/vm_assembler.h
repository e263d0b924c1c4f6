#pragma once
// The text form of effect scripts: an assembler that turns it into the
// bytecode of host/vm/vm.h, with the script's literal constant table and one
// binding request per external call site.
//
// Text form, one op per line; ';' or '#' starts a comment; mnemonics as in
// the op table of host/vm/vm.h; operands separated by commas:
//   r12          register 12 (0 .. VmMaxRegisters - 1)
//   _            discarded output (code 0x7fff)
//   1.5  -3  2e-3  inf  nan
//                a literal, stored once in the constant table. Float inputs
//                take any number as a float; int inputs take integers (or
//                0x... hex) only; inputs that take either (mov, select, the
//                value of output) read a number with '.', 'e', inf or nan as
//                a float and an integer as an int. A suffix 'f' or 'i' forces
//                the kind: 1f, 0x3f800000i.
//   p16          byte 16 of the run's constant chunks (placed after the
//                literals, so the assembler adds the literal table's size)
//   c16          byte 16 of the whole constant space (literals included)
//   7            an immediate (data-set slot, component): 0 .. 65535
// External calls:
//   call Name(in0, in1, ...) -> (out0, out1, ...)
// Each call line is its own call site and gets the next function index; its
// binding request records the name, which inputs are constants and the
// number of outputs.
//
// Example:
//   input  r0, 0, 0          ; position.x of slot 0
//   add    r1, r0, p0        ; + a parameter
//   cmplt  r2, r1, 10.0
//   outputindex r3, 0, r2    ; keep instances below 10
//   output 0, 0, r3, r1
//
// Validated: every mnemonic, operand kind and range; the result passes
// ValidateVmByteCode. Errors name the line: "line 3: unknown op 'ad'".
#include <cstdint>
#include <string_view>

#include "host/vm/vm.h"
#include "core/containers/dyn_array.h"

struct VmAssembledScript {
  DynArray<uint8_t> ByteCode;
  DynArray<uint8_t> Constants;           // the literal table
  int32_t OpCount = 0;
  DynArray<VmFunctionBindingRequest> Calls;  // by function index
  DynArray<uint8_t> CallOperandCounts;   // inputs + outputs of each call
};

struct VmAssemblyError {
  int32_t Line = 0;  // 1-based; 0 when not tied to a line
  char Text[200] = {};
};

// Assembles Text into Out (replacing what it held). Returns false with Error
// filled (when given) and Out emptied on the first error.
bool AssembleVmScript(std::string_view Text, VmAssembledScript& Out,
                      VmAssemblyError* Error = nullptr);
