/*
 * Translates the text into 16-bit program words in a single pass over its lines, then settles what
 * could not be known earlier. Run feeds each line to AssembleLine, which looks up the mnemonic and
 * passes the operands to the encoders, or hands the line to AssembleCall. Literals go straight
 * into Out.Constants, while the words wait in a private array until the pass ends. Run then adds
 * the literal table's size to the recorded p-operands, copies the words out as bytes and has
 * ValidateVmByteCode check the result. Errors travel up as false after Fail has written the
 * message.
 */
#include "host/vm/vm_assembler.h"

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// '\n' is absent because Run splits on it. '\r' counts as space, so lines ending in "\r\n"
// assemble like those ending in "\n".
bool IsSpace(char C) { return C == ' ' || C == '\t' || C == '\r'; }
bool IsIdentifierChar(char C) {
  return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9') || C == '_';
}

std::string_view Trim(std::string_view Text) {
  while (!Text.empty() && IsSpace(Text.front())) Text.remove_prefix(1);
  while (!Text.empty() && IsSpace(Text.back())) Text.remove_suffix(1);
  return Text;
}

// A string_view has no terminating zero, so the name is copied into a buffer that gets one. That
// leaves room for 255 characters; a longer name is refused rather than cut.
bool SetBindingRequestName(VmFunctionBindingRequest& Request, std::string_view Name) {
  char Text[256];
  if (Name.size() >= sizeof(Text)) return false;
  std::memcpy(Text, Name.data(), Name.size());
  Text[Name.size()] = 0;
  InternedName::InitFromNarrowText(Request.Name, Text);
  return true;
}

enum class LiteralKind { Float, Int };

// A constant operand whose final byte offset is known only once the literal
// table is complete (p-operands sit behind it).
struct Fixup {
  int32_t Word;     // index of the operand word in the program
  uint32_t Offset;  // offset behind the literal table
};

// Holds the state of one assembly. Run does not clear Words, Fixups or LineNumber, so each script
// needs a fresh object, as AssembleVmScript makes.
class Assembler {
 public:
  Assembler(VmAssembledScript& Out, VmAssemblyError* Error) : Out(Out), Error(Error) {}
  bool Run(std::string_view Text);

 private:
  bool Fail(const char* Format, ...) __attribute__((format(printf, 2, 3)));
  bool AssembleLine(std::string_view Line);
  bool AssembleCall(std::string_view Rest);
  bool SplitOperands(std::string_view Text, DynArray<std::string_view>& Operands);
  bool EncodeOutput(std::string_view Operand, uint16_t& Code);
  // Encodes an input; sets IsConstant.
  bool EncodeInput(std::string_view Operand, VmOperandKind Kind, bool& IsConstant);
  bool EncodeImmediate(std::string_view Operand, uint16_t& Value);
  bool ParseRegister(std::string_view Operand, uint16_t& Register);
  bool ParseInteger(std::string_view Text, int64_t& Value);
  bool AddLiteral(uint32_t Bits, uint16_t& Offset);
  void Emit(uint16_t Word);

  VmAssembledScript& Out;
  VmAssemblyError* Error;
  int32_t LineNumber = 0;
  // Kept as words rather than bytes so that a Fixup can address its operand by index after the
  // array has grown.
  DynArray<uint16_t> Words;
  DynArray<Fixup> Fixups;
};

// Returns false in every case, so callers can write "return Fail(...)". A second call replaces the
// first message, which is why some callers look at Error->Text before reporting.
bool Assembler::Fail(const char* Format, ...) {
  if (Error) {
    Error->Line = LineNumber;
    int Used = LineNumber > 0 ? std::snprintf(Error->Text, sizeof(Error->Text), "line %d: ",
                                              LineNumber)
                              : 0;
    if (Used < 0) Used = 0;
    va_list Arguments;
    va_start(Arguments, Format);
    std::vsnprintf(Error->Text + Used, sizeof(Error->Text) - size_t(Used), Format, Arguments);
    va_end(Arguments);
  }
  return false;
}

void Assembler::Emit(uint16_t Word) { Words.Add(Word); }

// Succeeds only if the entire text is one number that fits 64 bits. The base is chosen here
// instead of by strtoll, so "010" is ten, not octal eight. Value is untouched on failure.
bool Assembler::ParseInteger(std::string_view Text, int64_t& Value) {
  char Buffer[32];
  if (Text.empty() || Text.size() >= sizeof(Buffer)) return false;
  std::memcpy(Buffer, Text.data(), Text.size());
  Buffer[Text.size()] = 0;
  char* End = nullptr;
  // strtoll sets errno on overflow but does not clear it on success, so an older value would look
  // like a failure.
  errno = 0;
  const bool Hex = Text.starts_with("0x") || Text.starts_with("-0x");
  const long long Parsed = std::strtoll(Buffer, &End, Hex ? 16 : 10);
  if (errno != 0 || End != Buffer + Text.size()) return false;
  Value = Parsed;
  return true;
}

// Fails in two ways: text that is not a register returns false without a message, leaving the
// wording to the caller, while an index out of range reports itself. The sign test is needed
// because strtoll would accept "r+1".
bool Assembler::ParseRegister(std::string_view Operand, uint16_t& Register) {
  int64_t Index = 0;
  if (Operand.size() < 2 || Operand[0] != 'r' || !ParseInteger(Operand.substr(1), Index) ||
      Operand[1] == '-' || Operand[1] == '+') {
    return false;
  }
  if (Index < 0 || Index >= VmMaxRegisters) {
    return Fail("register %.*s out of range (limit %d)", int(Operand.size()), Operand.data(),
                VmMaxRegisters);
  }
  Register = uint16_t(Index);
  return true;
}

bool Assembler::EncodeOutput(std::string_view Operand, uint16_t& Code) {
  if (Operand == "_") {
    Code = VmDiscardOperand;
    return true;
  }
  uint16_t Register = 0;
  if (!ParseRegister(Operand, Register)) {
    // Run blanks the error at the start, so text here means ParseRegister has already reported the
    // range. Failing again would replace that with a less exact message.
    if (Error && Error->Text[0]) return false;
    return Fail("output '%.*s' is not a register or '_'", int(Operand.size()), Operand.data());
  }
  Code = Register;
  return true;
}

// Literals are compared by bit pattern, not by value or type. The float 1.0 and the integer
// 0x3f800000 share one cell, while 0.0 and -0.0 get two.
bool Assembler::AddLiteral(uint32_t Bits, uint16_t& Offset) {
  const int32_t Count = Out.Constants.GetCount();
  for (int32_t At = 0; At + 4 <= Count; At += 4) {
    uint32_t Existing;
    std::memcpy(&Existing, Out.Constants.GetData() + At, 4);
    if (Existing == Bits) {
      Offset = uint16_t(At);
      return true;
    }
  }
  // An offset has to fit the 15 value bits of an operand code, so the table ends at 32768 bytes,
  // which is 8192 literals with the last at offset 32764.
  if (Count + 4 > VmOperandValueMask + 1) return Fail("too many literals");
  Out.Constants.AddZeroed(4);
  std::memcpy(Out.Constants.GetData() + Count, &Bits, 4);
  Offset = uint16_t(Count);
  return true;
}

// Tries a register first, then a p or c offset, then a literal. On success it emits exactly one
// word itself, unlike EncodeOutput and EncodeImmediate, whose callers emit the code.
bool Assembler::EncodeInput(std::string_view Operand, VmOperandKind Kind, bool& IsConstant) {
  uint16_t Register = 0;
  IsConstant = true;
  if (!Operand.empty() && Operand[0] == 'r' && Operand.size() > 1 && Operand[1] >= '0' &&
      Operand[1] <= '9') {
    if (!ParseRegister(Operand, Register)) {
      if (Error && Error->Text[0]) return false;
      return Fail("bad register '%.*s'", int(Operand.size()), Operand.data());
    }
    IsConstant = false;
    Emit(uint16_t(VmRegisterOperandFlag | Register));
    return true;
  }
  if (Operand.size() > 1 && (Operand[0] == 'p' || Operand[0] == 'c')) {
    int64_t Offset = 0;
    if (!ParseInteger(Operand.substr(1), Offset) || Offset < 0 || Offset > VmOperandValueMask) {
      return Fail("bad constant offset '%.*s'", int(Operand.size()), Operand.data());
    }
    // Must come before Emit: the current word count is the index the operand is about to get. A c
    // offset needs no entry, since it already counts from the start of the literals.
    if (Operand[0] == 'p') Fixups.Add(Fixup{Words.GetCount(), uint32_t(Offset)});
    Emit(uint16_t(Offset));
    return true;
  }
  // A literal.
  std::string_view Number = Operand;
  LiteralKind Literal = LiteralKind::Int;
  bool Forced = false;
  // Hex is settled before the suffix because 'f' and 'e' are also hex digits. 0xff stays 255
  // instead of losing its last digit, and 0x1e is not taken for an exponent. An 'i' is no hex
  // digit, so it can still be removed.
  const bool Hex = Number.size() > 2 && (Number.substr(0, 2) == "0x" || Number.substr(0, 3) == "-0x");
  if (!Number.empty() && (Number.back() == 'i' || (Number.back() == 'f' && !Hex)) &&
      Number != "inf" && Number != "-inf") {
    Literal = Number.back() == 'f' ? LiteralKind::Float : LiteralKind::Int;
    Number.remove_suffix(1);
    Forced = true;
  }
  const bool LooksFloat = !Hex && (Number.find_first_of(".eE") != std::string_view::npos ||
                                   Number == "inf" || Number == "-inf" || Number == "nan");
  if (!Forced) {
    // The operand kind decides for plain numbers: "3" becomes 3.0 (bits 0x40400000) for a float
    // input but the integer 3 for an int input or one that takes either.
    Literal = (Kind == VmOperandKind::InputFloat || LooksFloat) ? LiteralKind::Float
                                                                 : LiteralKind::Int;
  }
  // Only an unforced float is refused. Writing "1f" for an int input is accepted and stores the
  // bits 0x3f800000.
  if (Kind == VmOperandKind::InputInt && Literal == LiteralKind::Float && !Forced) {
    return Fail("'%.*s' is not an integer", int(Operand.size()), Operand.data());
  }
  uint32_t Bits = 0;
  if (Literal == LiteralKind::Float) {
    char Buffer[48];
    if (Number.empty() || Number.size() >= sizeof(Buffer)) {
      return Fail("bad operand '%.*s'", int(Operand.size()), Operand.data());
    }
    std::memcpy(Buffer, Number.data(), Number.size());
    Buffer[Number.size()] = 0;
    char* End = nullptr;
    const float Value = std::strtof(Buffer, &End);
    if (End != Buffer + Number.size()) {
      return Fail("bad operand '%.*s'", int(Operand.size()), Operand.data());
    }
    std::memcpy(&Bits, &Value, 4);
  } else {
    int64_t Value = 0;
    // The range joins signed and unsigned 32-bit values, so -1 and 0xffffffff are both accepted
    // and give the same bits.
    if (!ParseInteger(Number, Value) || Value < INT32_MIN || Value > UINT32_MAX) {
      return Fail("bad operand '%.*s'", int(Operand.size()), Operand.data());
    }
    Bits = uint32_t(Value);
  }
  uint16_t Offset = 0;
  if (!AddLiteral(Bits, Offset)) return false;
  Emit(Offset);
  return true;
}

bool Assembler::EncodeImmediate(std::string_view Operand, uint16_t& Value) {
  int64_t Parsed = 0;
  if (!ParseInteger(Operand, Parsed) || Parsed < 0 || Parsed > 0xffff) {
    return Fail("'%.*s' is not an immediate 0..65535", int(Operand.size()), Operand.data());
  }
  Value = uint16_t(Parsed);
  return true;
}

// Blank text is a valid list of no operands, as in "()", but a gap between commas or a trailing
// comma is an error. The views point into the script text, so they are valid only while it lives.
bool Assembler::SplitOperands(std::string_view Text, DynArray<std::string_view>& Operands) {
  Text = Trim(Text);
  if (Text.empty()) return true;
  while (true) {
    const size_t Comma = Text.find(',');
    const std::string_view Operand = Trim(Text.substr(0, Comma));
    if (Operand.empty()) return Fail("empty operand");
    Operands.Add(Operand);
    if (Comma == std::string_view::npos) return true;
    Text.remove_prefix(Comma + 1);
  }
}

// Emits three header words, then one code per input and one per output. "call F(r0, 1.0) -> (r1)"
// has 3 operands and takes 6 words.
bool Assembler::AssembleCall(std::string_view Rest) {
  // Name(in, ...) -> (out, ...)
  Rest = Trim(Rest);
  size_t NameEnd = 0;
  while (NameEnd < Rest.size() && IsIdentifierChar(Rest[NameEnd])) ++NameEnd;
  const std::string_view Name = Rest.substr(0, NameEnd);
  if (Name.empty()) return Fail("call without a function name");
  std::string_view Tail = Trim(Rest.substr(NameEnd));
  const size_t Arrow = Tail.find("->");
  if (Tail.empty() || Tail.front() != '(' || Arrow == std::string_view::npos) {
    return Fail("call syntax is: call Name(inputs) -> (outputs)");
  }
  const std::string_view InputsPart = Trim(Tail.substr(0, Arrow));
  const std::string_view OutputsPart = Trim(Tail.substr(Arrow + 2));
  if (InputsPart.size() < 2 || InputsPart.back() != ')' || OutputsPart.size() < 2 ||
      OutputsPart.front() != '(' || OutputsPart.back() != ')') {
    return Fail("call syntax is: call Name(inputs) -> (outputs)");
  }
  DynArray<std::string_view> Inputs;
  DynArray<std::string_view> Outputs;
  if (!SplitOperands(InputsPart.substr(1, InputsPart.size() - 2), Inputs) ||
      !SplitOperands(OutputsPart.substr(1, OutputsPart.size() - 2), Outputs)) {
    return false;
  }
  const int32_t Codes = Inputs.GetCount() + Outputs.GetCount();
  // The count is stored in the upper byte of the first word and again as a uint8_t in
  // CallOperandCounts, hence the limit of 255.
  if (Codes > 255) return Fail("call of %.*s has %d operands (at most 255)", int(Name.size()), Name.data(), Codes);
  // Read before Emplace, so it is the index the new request will have.
  const int32_t Function = Out.Calls.GetCount();
  Emit(uint16_t(uint8_t(VmOp::Call) | (Codes << 8)));
  Emit(uint16_t(Function));
  Emit(uint16_t(Inputs.GetCount()));
  VmFunctionBindingRequest& Request = Out.Calls.Emplace();
  if (!SetBindingRequestName(Request, Name)) return Fail("bad function name '%.*s'", int(Name.size()), Name.data());
  for (std::string_view Input : Inputs) {
    bool IsConstant = false;
    if (!EncodeInput(Input, VmOperandKind::InputAny, IsConstant)) return false;
    Request.ConstantInputs.Add(IsConstant ? 1 : 0);
  }
  for (std::string_view Output : Outputs) {
    uint16_t Code = 0;
    if (!EncodeOutput(Output, Code)) return false;
    Emit(Code);
  }
  Request.NumOutputs = Outputs.GetCount();
  // Added once per successful call, which keeps this array in step with Out.Calls. If a call fails
  // midway, Run discards both.
  Out.CallOperandCounts.Add(uint8_t(Codes));
  return true;
}

bool Assembler::AssembleLine(std::string_view Line) {
  const size_t Comment = Line.find_first_of(";#");
  Line = Trim(Line.substr(0, Comment));
  if (Line.empty()) return true;
  size_t MnemonicEnd = 0;
  while (MnemonicEnd < Line.size() && IsIdentifierChar(Line[MnemonicEnd])) ++MnemonicEnd;
  const std::string_view Mnemonic = Line.substr(0, MnemonicEnd);
  const VmOpInfo* Info = FindVmOpInfoByName(Mnemonic.data(), Mnemonic.size());
  if (!Info) return Fail("unknown op '%.*s'", int(Mnemonic.size()), Mnemonic.data());
  if (Out.OpCount == INT32_MAX) return Fail("too many ops");
  ++Out.OpCount;
  const std::string_view Rest = Line.substr(MnemonicEnd);
  if (Info->Op == VmOp::Call) return AssembleCall(Rest);

  DynArray<std::string_view> Operands;
  if (!SplitOperands(Rest, Operands)) return false;
  // Checked before anything is emitted, so Kinds[i] and Operands[i] pair up in the loop below.
  if (Operands.GetCount() != Info->NumOperands) {
    return Fail("%s takes %d operands, %d given", Info->Name, Info->NumOperands,
                Operands.GetCount());
  }
  Emit(uint16_t(Info->Op));
  for (int32_t i = 0; i < Info->NumOperands; ++i) {
    uint16_t Code = 0;
    bool IsConstant = false;
    switch (Info->Kinds[i]) {
      case VmOperandKind::Output:
        if (!EncodeOutput(Operands[i], Code)) return false;
        Emit(Code);
        break;
      case VmOperandKind::Immediate:
        if (!EncodeImmediate(Operands[i], Code)) return false;
        Emit(Code);
        break;
      default:
        if (!EncodeInput(Operands[i], Info->Kinds[i], IsConstant)) return false;
        break;
    }
  }
  return true;
}

bool Assembler::Run(std::string_view Text) {
  if (Error) *Error = VmAssemblyError{};
  Out = VmAssembledScript{};
  // The second condition sends even an empty text through one blank line. A final '\n' does not
  // produce an extra line.
  while (!Text.empty() || LineNumber == 0) {
    ++LineNumber;
    const size_t End = Text.find('\n');
    const std::string_view Line = Text.substr(0, End);
    Text = End == std::string_view::npos ? std::string_view() : Text.substr(End + 1);
    if (!AssembleLine(Line)) {
      Out = VmAssembledScript{};
      return false;
    }
  }
  LineNumber = 0;
  const uint32_t LiteralBytes = uint32_t(Out.Constants.GetCount());
  for (const Fixup& Entry : Fixups) {
    // With two literals (8 bytes), p16 becomes offset 24. The sum is checked again because 16 bits
    // of it are stored and bit 15 would mark a register.
    const uint32_t Offset = Entry.Offset + LiteralBytes;
    if (Offset > VmOperandValueMask) {
      Out = VmAssembledScript{};
      return Fail("parameter offset %u lies beyond byte 32767 behind %u literal bytes",
                  Entry.Offset, LiteralBytes);
    }
    Words[Entry.Word] = uint16_t(Offset);
  }
  if (!Words.IsEmpty()) {
    Out.ByteCode.AddZeroed(Words.GetCount() * 2);
    std::memcpy(Out.ByteCode.GetData(), Words.GetData(), size_t(Words.GetCount()) * 2);
  }
  VmByteCodeError Check;
  if (!ValidateVmByteCode(std::span(Out.ByteCode.GetData(), size_t(Out.ByteCode.GetCount())),
                          Out.OpCount,
                          std::span(Out.CallOperandCounts.GetData(),
                                    size_t(Out.CallOperandCounts.GetCount())),
                          &Check)) {
    Out = VmAssembledScript{};
    return Fail("assembled program refused: %s", Check.Text);
  }
  return true;
}

}  // namespace

bool AssembleVmScript(std::string_view Text, VmAssembledScript& Out, VmAssemblyError* Error) {
  return Assembler(Out, Error).Run(Text);
}
