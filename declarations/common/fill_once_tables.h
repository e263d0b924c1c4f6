#pragma once
// Tables that independent start-up declarations fill slot by slot. Each lies
// in zero-initialised storage with a fill flag: whichever setter runs first
// stores the table's default in every slot, so the setters may run in any
// order. A slot outside its table is left alone (the table is not even
// filled).
//
// - The object-script interpreter's handler tables, indexed by bytecode: the
//   main table of 256 slots and the secondary one of 255 (codes 0 to 254);
//   the default is DefaultBytecodeHandler. A setter that finds a slot already
//   holding another handler writes the slot's number into the table's clash
//   record (which starts at 0, so a clash on code 0 reads as none) and
//   replaces it.
// - The numbered text table: codes 0 to 255 to fixed texts, the default the
//   shared empty text; a second text for a code replaces the first unrecorded.
#include <cstdint>

#include "host/vm/bytecode_handlers.h"

inline constexpr int32_t BytecodeHandlerSlotCount = 256;
inline constexpr int32_t SecondaryBytecodeHandlerSlotCount = 255;
inline constexpr int32_t NumberedTextSlotCount = 256;

extern BytecodeHandler BytecodeHandlerTable[BytecodeHandlerSlotCount];
extern uint8_t BytecodeHandlerTableFilled;
extern int32_t BytecodeHandlerClashSlot;
extern BytecodeHandler SecondaryBytecodeHandlerTable[SecondaryBytecodeHandlerSlotCount];
extern int32_t SecondaryBytecodeHandlerTableFilled;
extern int32_t SecondaryBytecodeHandlerClashSlot;
extern const char16_t* NumberedTextTable[NumberedTextSlotCount];
extern uint8_t NumberedTextTableFilled;

void SetBytecodeHandlerSlot(int32_t Slot, BytecodeHandler Handler);
void SetSecondaryBytecodeHandlerSlot(int32_t Slot, BytecodeHandler Handler);
void SetNumberedTextSlot(int32_t Slot, const char16_t* Text);

// The handler of a code: the default before the table is filled, and for
// code 255 of the secondary table, which has no slot for it.
BytecodeHandler FindBytecodeHandler(uint8_t Code);
BytecodeHandler FindSecondaryBytecodeHandler(uint8_t Code);
inline void DispatchBytecode(BytecodeFrame& Frame, uint8_t Code) { FindBytecodeHandler(Code)(Frame); }
inline void DispatchSecondaryBytecode(BytecodeFrame& Frame, uint8_t Code) {
  FindSecondaryBytecodeHandler(Code)(Frame);
}
// The text of a code: never null (the empty text before the table is filled).
const char16_t* FindNumberedText(uint8_t Code);

// Back to the process-start state (zero slots, flags and clash records), so
// a test can run the setters again.
void ResetBytecodeHandlerTables();
void ResetNumberedTextTable();
