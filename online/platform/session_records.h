#pragma once
// The platform's named session: a session entry (online/base) with the
// session's name, hosting user, registered players and state.
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "core/containers/shared_ref.h"
#include "host/text/names.h"
#include "online/base/session_records.h"
#include "online/platform/platform_unique_id.h"

using PlatformIdRef = SharedRef<PlatformUniqueId, RefMode::Plain>;

// The states a named session passes through.
enum NamedSessionState : int32_t {
  SessionStateNone = 0,
  SessionStateCreating = 1,
  SessionStateCreated = 2,
  SessionStateStarting = 3,
  SessionStateRunning = 4,
  SessionStateEnding = 5,
  SessionStateEnded = 6,
  SessionStateDestroying = 7,
};

class NamedSession : public OnlineSettingsEntry {
 public:
  NamedSession(const InternedName& SessionName, const OnlineSettingsEntry& From)
      : OnlineSettingsEntry(From), SessionName(SessionName) {}
  InternedName SessionName;
  int32_t HostingUserIndex = -1;
  uint8_t SessionFlag = 0;
  SharedRef<PlatformSessionInfo, RefMode::Plain> SessionExtraRef;
  // The players registered with the session, each once.
  DynArray<PlatformIdRef> RegisteredPlayers;
  int32_t SessionState = SessionStateNone;
};
