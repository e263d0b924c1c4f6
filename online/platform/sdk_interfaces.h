#pragma once
// The thirteen SDK interface records and their lookup routines. A caller
// never keeps an interface pointer: it hands the record to the SDK's
// accessor (GetSdkInterface) and tests the answer before every use, since
// an interface is null while its side is down or the SDK lacks it.
#include "online/sdk/online_sdk.h"

// Records 1 to 13, in interface order; 4, 11, 12 and 13 are the server's.
extern SdkContextRecord SdkContexts[13];
extern SdkContextRecord& SdkContext1;
extern SdkContextRecord& SdkContext2;
extern SdkContextRecord& SdkContext3;
extern SdkContextRecord& SdkContext4;
extern SdkContextRecord& SdkContext5;
extern SdkContextRecord& SdkContext6;
extern SdkContextRecord& SdkContext7;
extern SdkContextRecord& SdkContext8;
extern SdkContextRecord& SdkContext9;
extern SdkContextRecord& SdkContext10;
extern SdkContextRecord& SdkContext11;
extern SdkContextRecord& SdkContext12;
extern SdkContextRecord& SdkContext13;

// The lookup of interface 1; the others are its siblings (one per record),
// reached through the records.
void* FindSdkInterface(void** Cell);

// The cell of a record's interface through the SDK's accessor; null when no
// SDK is loaded.
void** AccessSdkInterface(SdkContextRecord& Record);

// The interface itself, or null.
template <typename Interface>
Interface* GetSdkInterface(SdkContextRecord& Record) {
  void** Cell = AccessSdkInterface(Record);
  return Cell ? static_cast<Interface*>(*Cell) : nullptr;
}
