#pragma once
// The session records the online layers share: a session entry (owner,
// settings, how to reach it), a search result and a search. The platform's
// session code fills them; the online actions search for entries, join one
// and hand entries to scripts. Copies share the owner id and the session
// information (strong counts go up) and copy the rest.
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "core/containers/shared_ref.h"
#include "core/containers/string.h"
#include "host/net/sockets.h"
#include "online/base/online_settings_record.h"
#include "online/base/platform_id.h"
#include "online/base/variant_value.h"

// What a search has not measured yet.
inline constexpr int32_t UnmeasuredResultMetric = 9999;

// The kinds of session, one numbering for every session operation.
enum PlatformSessionKind : int32_t {
  SessionKindNone = 0,
  // Hosted or joined through a platform lobby.
  SessionKindLobby = 1,
  // A game server this process hosts.
  SessionKindHostedServer = 2,
  // A game server found by its rules, or joined.
  SessionKindFoundServer = 3,
  // Hosted or found on the local network.
  SessionKindLan = 4,
};

// A session's peer on the platform: its id and a detail (the port).
struct SessionPeerAddress {
  PlatformUniqueId Id;
  int32_t Detail = 0;
  bool IsValid() const { return Id.GetValue() != 0; }
};

// Address and id data of a session, filled by the session search or by the
// hosting step.
class PlatformSessionInfo {
 public:
  virtual ~PlatformSessionInfo() = default;
  // The port a hosted session's address carries.
  static constexpr int32_t HostedSessionPort = 7777;

  // The hosting side's fill: kind 4, connection kind 1, a random session
  // id (the system's random source) and a new address of this machine on
  // HostedSessionPort (the previous address released).
  void InitHost();

  int32_t SessionKind = SessionKindNone;
  SharedRef<InternetAddress, RefMode::Plain> HostAddress;
  SharedRef<SessionPeerAddress, RefMode::Plain> PeerAddress;
  PlatformUniqueId SessionId;
  // 1: connect through HostAddress (and a session made for the LAN).
  uint8_t ConnectionKind = 0;
};

class OnlineSettingsEntry {
 public:
  virtual ~OnlineSettingsEntry() = default;
  SharedRef<PlatformUniqueId, RefMode::Plain> OwnerId;
  String OwnerName;
  OnlineSettingsRecord Settings;
  SharedRef<PlatformSessionInfo, RefMode::Plain> Info;
  int32_t OpenFirst = 0;
  // For a server-list result: the count of free places.
  int32_t OpenSecond = 0;
  int64_t Reserved = 0;
  // 9999 until a search stores a measured value (the ping of a result).
  int32_t ResultMetric = UnmeasuredResultMetric;

  // What scripts read of an entry.
  int32_t GetPublicSlots() const { return Settings.CountFirst; }
  // The public slots less the free places: the players of a server-list
  // result. Not clamped (free places above the slots give a negative count).
  int32_t GetSlotsTaken() const { return Settings.CountFirst - OpenSecond; }
  int32_t GetPing() const { return ResultMetric; }
  String GetOwnerName() const { return OwnerName; }
};

struct SessionSearchResult {
  OnlineSettingsEntry Session;
  int32_t GetResultMetric() const { return Session.ResultMetric; }
};

// A search for sessions; the online actions' find action makes one (the
// search object it hands the named-entry interface).
class SessionSearch {
 public:
  // The query's four entries (tag 0): an empty text and three false flags.
  static const char16_t* const QueryNames[4];
  SessionSearch();
  virtual ~SessionSearch() = default;
  // Runs once a search that found something has all its results: the
  // nearest first (by ResultMetric, the unmeasured last), equals in the
  // order they were found. A search of another kind may order them its way.
  virtual void FinishResults();
  DynArray<SessionSearchResult> Results;
  int32_t SearchState = 0;
  // The most results the search keeps; a lobby search also asks the SDK for
  // no more lobbies than that.
  int32_t SearchOption = 1;
  TaggedNameVariantMap QuerySettings;
  // Set: the search asks for sessions of the local network.
  uint8_t IsLanQuery = 0;
  int32_t Trailing[3] = {0, 0, 0};
};
using SessionSearchRef = SharedRef<SessionSearch, RefMode::Plain>;
