#pragma once
// The object-script interpreter's handler tables, indexed by bytecode: the
// main table of 256 slots and the secondary one of 255 (codes 0 to 254).
// Both lie in zero-initialised storage with a fill flag: whichever setter
// runs first stores DefaultBytecodeHandler in every slot, so the start-up
// setters may run in any order. A setter that finds a slot already holding
// another handler writes the slot's number into the table's clash record
// (which starts at 0, so a clash on code 0 reads as none) and replaces it.
#include <cstdint>

#include "host/bytecode_handlers.h"

inline constexpr int32_t BytecodeHandlerSlotCount = 256;
inline constexpr int32_t SecondaryBytecodeHandlerSlotCount = 255;

extern BytecodeHandler BytecodeHandlerTable[BytecodeHandlerSlotCount];
extern uint8_t BytecodeHandlerTableFilled;
extern int32_t BytecodeHandlerClashSlot;
extern BytecodeHandler SecondaryBytecodeHandlerTable[SecondaryBytecodeHandlerSlotCount];
extern int32_t SecondaryBytecodeHandlerTableFilled;
extern int32_t SecondaryBytecodeHandlerClashSlot;

// A slot outside the table is left alone (the table is not even filled).
void SetBytecodeHandlerSlot(int32_t Slot, BytecodeHandler Handler);
void SetSecondaryBytecodeHandlerSlot(int32_t Slot, BytecodeHandler Handler);

// The handler of a code: the default before the table is filled, and for
// code 255 of the secondary table, which has no slot for it.
BytecodeHandler FindBytecodeHandler(uint8_t Code);
BytecodeHandler FindSecondaryBytecodeHandler(uint8_t Code);
inline void DispatchBytecode(BytecodeFrame& Frame, uint8_t Code) { FindBytecodeHandler(Code)(Frame); }
inline void DispatchSecondaryBytecode(BytecodeFrame& Frame, uint8_t Code) {
  FindSecondaryBytecodeHandler(Code)(Frame);
}

// Back to the process-start state (zero slots, flags and clash records), so
// a test can run the setters again.
void ResetBytecodeHandlerTables();
