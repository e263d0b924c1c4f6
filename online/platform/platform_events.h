#pragma once
// The event objects the SDK's callbacks become: each copies what its
// handler read from the SDK's record (valid only during the callback) and
// travels through the runner's finished queue to the main thread, where
// the service learns of it (OnlinePlatformService::OnSdkEventFinished).
#include <cstddef>
#include <cstdint>
#include <new>

#include "core/containers/string.h"
#include "online/base/online_task_runner.h"
#include "online/platform/platform_unique_id.h"

class OnlinePlatformService;

// The callback id each event class stands for.
class SdkEventBase : public OnlineAsyncTask {
 public:
  SdkEventBase(OnlinePlatformService* Owner, int32_t CallbackId);
  void FinishOnMainThread() override;
  String GetDescription() const override;

  // Event blocks: the worker makes events and the main thread deletes them,
  // in bursts of up to a pump's worth, so events take their blocks from
  // slabs that are used again once all their events are gone (at most
  // SpareEventSlabLimit slabs wait; more go back to the heap). Every event
  // class fits EventBlockBytes.
  static constexpr size_t EventBlockBytes = 64;
  static constexpr int32_t SpareEventSlabLimit = 2048;
  static void* operator new(size_t Bytes);
  static void* operator new(size_t Bytes, const std::nothrow_t&) noexcept;
  static void operator delete(void* Block) noexcept;
  // Slabs waiting for events (tests and diagnostics).
  static int32_t GetSpareEventSlabCount();

  // While one lives on a thread, the events made there carry the time it
  // was made (the runner holds one over each pump, so that a pump reads the
  // clock once, not once an event); elsewhere an event reads the clock.
  class PumpTimeScope {
   public:
    PumpTimeScope();
    ~PumpTimeScope();
    PumpTimeScope(const PumpTimeScope&) = delete;
    PumpTimeScope& operator=(const PumpTimeScope&) = delete;

   private:
    double Previous;
  };

  OnlinePlatformService* Owner;
  int32_t CallbackId;
};

// The text of an id in descriptions ("PlatformId <value>").
String PlatformIdDescription(const PlatformUniqueId& Id);
// The twelve texts of a status event's status (0 to 11).
extern const char16_t* const SdkStatusTexts[12];

// An event carrying one id (1108, 336, 304, 505's lobby, 101's server id).
class SdkIdEvent : public SdkEventBase {
 public:
  SdkIdEvent(OnlinePlatformService* Owner, int32_t CallbackId, PlatformUniqueId UserId)
      : SdkEventBase(Owner, CallbackId), UserId(UserId) {}
  // The callback number and the id's text.
  String GetDescription() const override;
  PlatformUniqueId UserId;
};
using SdkEvent1108 = SdkIdEvent;
using SdkEvent505 = SdkIdEvent;
using SdkEvent101Server = SdkIdEvent;

// An id and a value (1203, 1101, 1102).
class SdkIdValueEvent : public SdkEventBase {
 public:
  SdkIdValueEvent(OnlinePlatformService* Owner, int32_t CallbackId, PlatformUniqueId UserId, int32_t Value)
      : SdkEventBase(Owner, CallbackId), UserId(UserId), Value(Value) {}
  // 1203: the id's text and the value's small-code text; 1101 and 1102:
  // whether the value is 1, the id's text and the value's result text.
  String GetDescription() const override;
  PlatformUniqueId UserId;
  int32_t Value;
};
using SdkEvent1203 = SdkIdValueEvent;
using SdkEvent1101 = SdkIdValueEvent;
using SdkEvent1102 = SdkIdValueEvent;

// A peer-session request (1202): the side's peer interface and the peer.
class SdkEvent1202 : public SdkEventBase {
 public:
  SdkEvent1202(OnlinePlatformService* Owner, void* Interface, PlatformUniqueId UserId)
      : SdkEventBase(Owner, 1202), Interface(Interface), UserId(UserId) {}
  String GetDescription() const override;
  void* Interface;
  PlatformUniqueId UserId;
};
using PlatformEvent1202 = SdkEvent1202;

// A status byte (101 and 103 on the client, 115 and 331 as a flag byte).
class SdkStatusEvent : public SdkEventBase {
 public:
  SdkStatusEvent(OnlinePlatformService* Owner, int32_t CallbackId, uint8_t Status)
      : SdkEventBase(Owner, CallbackId), Status(Status) {}
  // 115: the value as a number; the others the status's text (none for a
  // status of 12 or more).
  String GetDescription() const override;
  uint8_t Status;
};
using PlatformStateEvent = SdkStatusEvent;
using SdkEvent115Server = SdkStatusEvent;
using SdkEvent331 = SdkStatusEvent;

// A result code (103 on the server) or a bare event (704).
class SdkCodeEvent : public SdkEventBase {
 public:
  SdkCodeEvent(OnlinePlatformService* Owner, int32_t CallbackId, int32_t ResultCode)
      : SdkEventBase(Owner, CallbackId), ResultCode(ResultCode) {}
  // 103: the result's text; 704 nothing more.
  String GetDescription() const override;
  int32_t ResultCode;
};
using SdkEvent103Server = SdkCodeEvent;
using SdkEvent704 = SdkCodeEvent;

// Raw record bytes copied whole (102's 8, 504's 24, 506's 32).
template <int32_t Bytes>
class SdkBytesEvent : public SdkEventBase {
 public:
  SdkBytesEvent(OnlinePlatformService* Owner, int32_t CallbackId, const void* Record);
  // 102: the result text of its first int32; 504: the text of its id and
  // the eleven-code text of the int32 after it; 506: the texts of its two
  // ids and the flag-code text of the int32 after them.
  String GetDescription() const override;
  uint8_t Payload[Bytes];
};
using SdkEvent102Server = SdkBytesEvent<8>;
using SdkEvent504 = SdkBytesEvent<24>;
using SdkEvent506 = SdkBytesEvent<32>;

class SdkEvent143 : public SdkEventBase {
 public:
  SdkEvent143(OnlinePlatformService* Owner, const void* Record, bool Server);
  // The int32 of its payload's bytes 8 to 11 and the server mark.
  String GetDescription() const override;
  uint8_t Payload[16];
  int32_t Value;
  uint8_t IsServer;
};
using PlatformEvent143 = SdkEvent143;

class SdkTextEvent : public SdkEventBase {
 public:
  SdkTextEvent(OnlinePlatformService* Owner, String Text)
      : SdkEventBase(Owner, 337), Text(static_cast<String&&>(Text)) {}
  String GetDescription() const override;
  PlatformUniqueId UserId;
  String Text;
  int32_t Value = 0;
};
using PlatformEvent337 = SdkTextEvent;

class SdkEvent333 : public SdkEventBase {
 public:
  SdkEvent333(OnlinePlatformService* Owner, PlatformUniqueId UserId, PlatformUniqueId LobbyId)
      : SdkEventBase(Owner, 333), UserId(UserId), LobbyId(LobbyId) {}
  PlatformUniqueId UserId;
  PlatformUniqueId LobbyId;
  int32_t Value = 0;
};
using PlatformEvent333 = SdkEvent333;
