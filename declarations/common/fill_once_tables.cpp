/*
 * Fills, reads and resets three start-up tables through three templates, so the handler tables and
 * the text table obey the same steps. Each public function just binds a template to its table,
 * flag and default. Setting and finding must name the same default for a table, because the setter
 * writes it into the slots and the finder returns it when the table is unfilled or the slot is
 * null.
 */
#include "declarations/common/fill_once_tables.h"

#include "core/containers/string.h"

BytecodeHandler BytecodeHandlerTable[BytecodeHandlerSlotCount];
uint8_t BytecodeHandlerTableFilled;
int32_t BytecodeHandlerClashSlot;
BytecodeHandler SecondaryBytecodeHandlerTable[SecondaryBytecodeHandlerSlotCount];
int32_t SecondaryBytecodeHandlerTableFilled;
int32_t SecondaryBytecodeHandlerClashSlot;
const char16_t* NumberedTextTable[NumberedTextSlotCount];
uint8_t NumberedTextTableFilled;

namespace {

// The one setter of every fill-once table (flag widths differ by table);
// Clash, when given, records a slot found holding something else than the
// default.
template <typename T, int32_t N, typename Flag>
void SetFillOnceSlot(T (&Table)[N], Flag& Filled, T Default, int32_t* Clash, int32_t Slot, T Value) {
  if (Slot < 0 || Slot >= N) return;
  if (Filled == 0) {
    for (T& S : Table) S = Default;
    Filled = 1;
  }
  // Compared after the fill, so a first registration finds the default and records nothing. A null
  // Clash turns recording off, as the text table does.
  if (Clash != nullptr && Table[Slot] != Default) *Clash = Slot;
  Table[Slot] = Value;
}

template <typename T, int32_t N>
T FindFillOnceSlot(const T (&Table)[N], bool Filled, T Default, uint8_t Code) {
  // Code 255 fails the range test in a 255-slot table; in a 256-slot table every 8-bit code passes
  // it.
  if (!Filled || Code >= N || Table[Code] == nullptr) return Default;
  return Table[Code];
}

template <typename T, int32_t N, typename Flag>
void ResetFillOnceTable(T (&Table)[N], Flag& Filled) {
  // Slots and flag go back together: with the flag left set, the next setter would skip the fill
  // and leave null slots around its own.
  for (T& S : Table) S = nullptr;
  Filled = 0;
}

}  // namespace

void SetBytecodeHandlerSlot(int32_t Slot, BytecodeHandler Handler) {
  SetFillOnceSlot<BytecodeHandler>(BytecodeHandlerTable, BytecodeHandlerTableFilled, &DefaultBytecodeHandler,
                                   &BytecodeHandlerClashSlot, Slot, Handler);
}

void SetSecondaryBytecodeHandlerSlot(int32_t Slot, BytecodeHandler Handler) {
  SetFillOnceSlot<BytecodeHandler>(SecondaryBytecodeHandlerTable, SecondaryBytecodeHandlerTableFilled,
                                   &DefaultBytecodeHandler, &SecondaryBytecodeHandlerClashSlot, Slot, Handler);
}

// The table keeps the pointer and not the characters, so the text must outlive its use here. A
// null Text reads back as the empty text.
void SetNumberedTextSlot(int32_t Slot, const char16_t* Text) {
  SetFillOnceSlot<const char16_t*>(NumberedTextTable, NumberedTextTableFilled, SharedEmptyText, nullptr, Slot,
                                   Text);
}

BytecodeHandler FindBytecodeHandler(uint8_t Code) {
  return FindFillOnceSlot<BytecodeHandler>(BytecodeHandlerTable, BytecodeHandlerTableFilled != 0,
                                           &DefaultBytecodeHandler, Code);
}

BytecodeHandler FindSecondaryBytecodeHandler(uint8_t Code) {
  return FindFillOnceSlot<BytecodeHandler>(SecondaryBytecodeHandlerTable, SecondaryBytecodeHandlerTableFilled != 0,
                                           &DefaultBytecodeHandler, Code);
}

const char16_t* FindNumberedText(uint8_t Code) {
  return FindFillOnceSlot<const char16_t*>(NumberedTextTable, NumberedTextTableFilled != 0, SharedEmptyText, Code);
}

void ResetBytecodeHandlerTables() {
  ResetFillOnceTable(BytecodeHandlerTable, BytecodeHandlerTableFilled);
  ResetFillOnceTable(SecondaryBytecodeHandlerTable, SecondaryBytecodeHandlerTableFilled);
  // The reset template knows nothing of clash records, so they are cleared here.
  BytecodeHandlerClashSlot = 0;
  SecondaryBytecodeHandlerClashSlot = 0;
}

void ResetNumberedTextTable() { ResetFillOnceTable(NumberedTextTable, NumberedTextTableFilled); }
