#pragma once
// Thread-local slots: TlsAlloc hands out a slot that holds one pointer per
// thread, null in every thread until that thread sets it. A slot number is
// valid until TlsFree; TlsOutOfIndexes means no slot was left.
// Nothing is destroyed when a thread ends: the slot only stops answering.
// Trusted, not checked: Get and Set are called only with allocated slots.
#include <cstdint>

inline constexpr uint32_t TlsOutOfIndexes = 0xFFFFFFFF;

uint32_t TlsAlloc();
bool TlsFree(uint32_t Slot);
void* TlsGetValue(uint32_t Slot);
bool TlsSetValue(uint32_t Slot, void* Value);
