/*
 * Keeps two handler tables behind one shared setter and one shared finder, both templates on the
 * table's size. A setter call checks the slot, fills the table with the default if its flag is
 * clear, then stores; a finder call reads the slot or answers with the default. The flag tells a
 * filled table from a zeroed one, so a lookup may come before the first setter.
 */
#include "declarations/common/bytecode_handler_tables.h"

BytecodeHandler BytecodeHandlerTable[BytecodeHandlerSlotCount];
uint8_t BytecodeHandlerTableFilled;
int32_t BytecodeHandlerClashSlot;
BytecodeHandler SecondaryBytecodeHandlerTable[SecondaryBytecodeHandlerSlotCount];
int32_t SecondaryBytecodeHandlerTableFilled;
int32_t SecondaryBytecodeHandlerClashSlot;

namespace {

// The one setter of both tables: the flag types differ, the steps do not.
template <int32_t N, typename Flag>
void SetHandlerSlot(BytecodeHandler (&Table)[N], Flag& Filled, int32_t& Clash, int32_t Slot,
                    BytecodeHandler Handler) {
  if (Slot < 0 || Slot >= N) return;
  if (Filled == 0) {
    Filled = 1;
    for (BytecodeHandler& S : Table) S = &DefaultBytecodeHandler;
  }
  // The fill has to come first: a zeroed slot is null, which differs from the default and would
  // count as a clash. Setting the same handler twice counts too, and a later clash overwrites the
  // recorded slot.
  if (Table[Slot] != &DefaultBytecodeHandler) Clash = Slot;
  Table[Slot] = Handler;
}

template <int32_t N>
BytecodeHandler FindHandler(const BytecodeHandler (&Table)[N], bool Filled, uint8_t Code) {
  // The range test matters for the 255-slot table alone, since an 8-bit code cannot reach 256. The
  // null test covers a slot that was set to a null handler.
  if (!Filled || Code >= N || Table[Code] == nullptr) return &DefaultBytecodeHandler;
  return Table[Code];
}

}  // namespace

void SetBytecodeHandlerSlot(int32_t Slot, BytecodeHandler Handler) {
  SetHandlerSlot(BytecodeHandlerTable, BytecodeHandlerTableFilled, BytecodeHandlerClashSlot, Slot, Handler);
}

void SetSecondaryBytecodeHandlerSlot(int32_t Slot, BytecodeHandler Handler) {
  SetHandlerSlot(SecondaryBytecodeHandlerTable, SecondaryBytecodeHandlerTableFilled,
                 SecondaryBytecodeHandlerClashSlot, Slot, Handler);
}

BytecodeHandler FindBytecodeHandler(uint8_t Code) {
  return FindHandler(BytecodeHandlerTable, BytecodeHandlerTableFilled != 0, Code);
}

BytecodeHandler FindSecondaryBytecodeHandler(uint8_t Code) {
  return FindHandler(SecondaryBytecodeHandlerTable, SecondaryBytecodeHandlerTableFilled != 0, Code);
}

void ResetBytecodeHandlerTables() {
  for (BytecodeHandler& S : BytecodeHandlerTable) S = nullptr;
  for (BytecodeHandler& S : SecondaryBytecodeHandlerTable) S = nullptr;
  BytecodeHandlerTableFilled = 0;
  SecondaryBytecodeHandlerTableFilled = 0;
  BytecodeHandlerClashSlot = 0;
  SecondaryBytecodeHandlerClashSlot = 0;
}
