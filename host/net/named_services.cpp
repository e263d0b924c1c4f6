/*
 * Maps interned names to untyped service pointers and holds the process's default online number.
 * The table is built on first use with the socket service in it, and a mutex guards each lookup
 * and change. Text lookups resolve the name first and then use the InternedName overload. The
 * table does not own the services, so a registered object must outlive its use by callers.
 */
#include "host/net/named_services.h"

#include <atomic>
#include <mutex>

#include "host/net/sockets.h"
#include "core/containers/hash_map.h"

namespace {

// The build's own number: servers and clients of one build agree on it.
constexpr uint32_t BuildOnlineNumber = 1;
std::atomic<uint32_t> DefaultOnlineNumber{BuildOnlineNumber};

struct ServiceTable {
  std::mutex Lock;
  HashMap<InternedName, void*> Services;

  ServiceTable() { Services.Add(InternedName(SocketServiceName), static_cast<void*>(&GetSocketService())); }
};

ServiceTable& GetServiceTable() {
  static ServiceTable* const Table = new ServiceTable();  // lives to the end of the process
  return *Table;
}

}  // namespace

void* FindServiceByName(const InternedName& Name) {
  if (Name.IsNone()) return nullptr;
  ServiceTable& Table = GetServiceTable();
  std::lock_guard<std::mutex> Guard(Table.Lock);
  void* const* Found = Table.Services.Find(Name);
  return Found ? *Found : nullptr;
}

void* FindServiceByName(const char16_t* Name) {
  // The FindOnly lookup below does not create names, so the table must have interned its own
  // first; otherwise an early search for the socket service could miss it.
  GetServiceTable();  // its built-in names exist from here on
  InternedName Key;
  InternedName::InitFromWideText(Key, Name, NameMode::FindOnly);
  return FindServiceByName(Key);
}

void RegisterNamedService(const char16_t* Name, void* Service) {
  if (!Service) {
    // Done before the lock is taken, because UnregisterNamedService locks the same non-recursive
    // mutex.
    UnregisterNamedService(Name);
    return;
  }
  ServiceTable& Table = GetServiceTable();
  std::lock_guard<std::mutex> Guard(Table.Lock);
  Table.Services.Add(InternedName(Name), Service);
}

void UnregisterNamedService(const char16_t* Name) {
  ServiceTable& Table = GetServiceTable();
  std::lock_guard<std::mutex> Guard(Table.Lock);
  Table.Services.Remove(InternedName(Name));
}

uint32_t GetDefaultOnlineNumber() { return DefaultOnlineNumber.load(std::memory_order_relaxed); }

void SetDefaultOnlineNumber(uint32_t Number) { DefaultOnlineNumber.store(Number, std::memory_order_relaxed); }
