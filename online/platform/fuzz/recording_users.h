#pragma once
// What the ticket fuzz targets share. The SDK's user interface: logged on, no
// tickets of its own, and it records the ticket checks it is asked for (the
// bytes, the user, how many) and the sessions it ends; Answer is every
// check's answer.
#include <cstdint>
#include <cstring>
#include <string>

#include "online/sdk/online_sdk.h"

class RecordingUsers final : public SdkUserInterface {
 public:
  bool IsLoggedOn() override { return true; }
  void GetOwnId(uint64_t& Out) override { Out = 0; }
  uint32_t GetAuthTicket(uint8_t*, int32_t, uint32_t& Size) override {
    Size = 0;
    return 0;
  }
  int32_t BeginAuthSession(const uint8_t* Ticket, int32_t Size, uint64_t Id) override {
    ++Calls;
    Asked = Id;
    Bytes.assign(Ticket, Ticket + Size);
    return Answer;
  }
  void EndAuthSession(uint64_t) override { ++Ends; }
  void CancelAuthTicket(uint32_t) override {}
  void AdvertiseGame(uint64_t, uint32_t, uint16_t) override {}

  int32_t Calls = 0;
  int32_t Ends = 0;
  int32_t Answer = 0;
  uint64_t Asked = 0;
  std::basic_string<uint8_t> Bytes;
};

inline bool IsHexDigit(char16_t C) {
  return (C >= u'0' && C <= u'9') || (C >= u'A' && C <= u'F') || (C >= u'a' && C <= u'f');
}

// The input after its first byte as UTF-16 units, a zero unit read as '_'.
inline std::u16string UnitsAfterFirstByte(const uint8_t* Data, size_t Size) {
  std::u16string Units(Size > 0 ? (Size - 1) / 2 : 0, u'\0');
  if (!Units.empty()) std::memcpy(Units.data(), Data + 1, Units.size() * 2);
  for (char16_t& Unit : Units)
    if (Unit == 0) Unit = u'_';
  return Units;
}
