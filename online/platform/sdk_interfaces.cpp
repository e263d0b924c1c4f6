/*
 * Connects each SDK interface record to the routine that finds its interface. A caller passes a
 * record to AccessSdkInterface, which hands it to the loaded library's accessor; the record
 * carries a pointer to its LookUp instance, which asks the proper side of the SDK for the
 * interface and writes the answer into a cell. The records are shared, writable globals, and the
 * entries are read afresh from the entry table on each call, so nothing here holds on to a library
 * entry after the library is freed.
 */
#include "online/platform/sdk_interfaces.h"

#include "online/platform/sdk_wrapper_module.h"

namespace {

// Finds one interface: the side's user handle (or 0 for the no-user
// lookups, which never ask for it), then the side's find-interface entry.
template <int32_t Interface, bool WithUser>
void* LookUp(void** Cell) {
  // The side is derived from the interface number and not read from the record, so a record's Side
  // has to agree with SdkInterfaceSide for its number.
  const SdkEntryTable& Entries = GetSdkEntries();
  const bool Server = SdkInterfaceSide(Interface) == SdkSide::Server;
  SdkGetUserEntry GetUser = Server ? Entries.ServerGetUser : Entries.ClientGetUser;
  SdkFindInterfaceEntry Find = Server ? Entries.ServerFindInterface : Entries.ClientFindInterface;
  void* Found = nullptr;
  // A missing find entry, or a missing user entry where a user is needed, leaves Found null
  // instead of calling through a null pointer.
  if (Find && (!WithUser || GetUser)) Found = Find(WithUser ? GetUser() : 0, SdkInterfaceVersions[Interface]);
  *Cell = Found;
  // The cell is written on failure too, so an older pointer does not survive a lookup that found
  // nothing.
  return Found;
}

// Being constexpr, it lets the table be filled before any dynamic initialiser runs, so other
// static objects can already use the records.
constexpr SdkContextRecord MakeRecord(void* (*Lookup)(void**), SdkSide Side) {
  return SdkContextRecord{Lookup, nullptr, Side, {0, 0, 0}, 0};
}

}  // namespace

void* FindSdkInterface(void** Cell) { return LookUp<1, true>(Cell); }

// The utilities (3, 4) are looked up without a user on both sides under one
// text; the peer traffic (10, 11) shares one text across the sides.
SdkContextRecord SdkContexts[13] = {
    MakeRecord(&FindSdkInterface, SdkSide::Client),      MakeRecord(&LookUp<2, true>, SdkSide::Client),
    MakeRecord(&LookUp<3, false>, SdkSide::Client),      MakeRecord(&LookUp<4, false>, SdkSide::Server),
    MakeRecord(&LookUp<5, true>, SdkSide::Client),       MakeRecord(&LookUp<6, true>, SdkSide::Client),
    MakeRecord(&LookUp<7, true>, SdkSide::Client),       MakeRecord(&LookUp<8, true>, SdkSide::Client),
    MakeRecord(&LookUp<9, true>, SdkSide::Client),       MakeRecord(&LookUp<10, true>, SdkSide::Client),
    MakeRecord(&LookUp<11, true>, SdkSide::Server),      MakeRecord(&LookUp<12, true>, SdkSide::Server),
    MakeRecord(&LookUp<13, true>, SdkSide::Server),
};
// The names count from 1 and the array from 0: SdkContext12 is SdkContexts[11]. These are
// references, so both spellings reach the same record.
SdkContextRecord& SdkContext1 = SdkContexts[0];
SdkContextRecord& SdkContext2 = SdkContexts[1];
SdkContextRecord& SdkContext3 = SdkContexts[2];
SdkContextRecord& SdkContext4 = SdkContexts[3];
SdkContextRecord& SdkContext5 = SdkContexts[4];
SdkContextRecord& SdkContext6 = SdkContexts[5];
SdkContextRecord& SdkContext7 = SdkContexts[6];
SdkContextRecord& SdkContext8 = SdkContexts[7];
SdkContextRecord& SdkContext9 = SdkContexts[8];
SdkContextRecord& SdkContext10 = SdkContexts[9];
SdkContextRecord& SdkContext11 = SdkContexts[10];
SdkContextRecord& SdkContext12 = SdkContexts[11];
SdkContextRecord& SdkContext13 = SdkContexts[12];

// Null means that there is no accessor entry. A non-null cell may still hold a null interface,
// which is why GetSdkInterface passes the cell's content on for the caller to test.
void** AccessSdkInterface(SdkContextRecord& Record) {
  const SdkInterfaceAccessorEntry Accessor = GetSdkEntries().InterfaceAccessor;
  return Accessor ? Accessor(&Record) : nullptr;
}
