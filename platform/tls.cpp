/*
 * Thread-local slots over POSIX thread keys, the slot number being the key itself.
 */
#include "platform/tls.h"

#include <pthread.h>

// A wider key would lose bits when cast to a slot.
static_assert(sizeof(pthread_key_t) <= sizeof(uint32_t));

uint32_t TlsAlloc() {
  pthread_key_t Key;
  if (pthread_key_create(&Key, nullptr) != 0) return TlsOutOfIndexes;
  return uint32_t(Key);
}

bool TlsFree(uint32_t Slot) { return pthread_key_delete(pthread_key_t(Slot)) == 0; }

void* TlsGetValue(uint32_t Slot) { return pthread_getspecific(pthread_key_t(Slot)); }

// pthread answers 0 on success; an error, such as no memory, gives false.
bool TlsSetValue(uint32_t Slot, void* Value) { return pthread_setspecific(pthread_key_t(Slot), Value) == 0; }
