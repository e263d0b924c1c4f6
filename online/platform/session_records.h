#pragma once
// The platform's named session: a session entry (online/base) with the
// session's name, hosting user and registered references.
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "core/containers/shared_ref.h"
#include "host/text/names.h"
#include "online/base/session_records.h"
#include "online/platform/platform_unique_id.h"

class NamedSession : public OnlineSettingsEntry {
 public:
  NamedSession(const InternedName& SessionName, const OnlineSettingsEntry& From)
      : OnlineSettingsEntry(From), SessionName(SessionName) {}
  InternedName SessionName;
  int32_t HostingUserIndex = -1;
  uint8_t SessionFlag = 0;
  SharedRef<PlatformSessionInfo, RefMode::Plain> SessionExtraRef;
  DynArray<SharedRef<PlatformSessionInfo, RefMode::Plain>> SessionRefList;
  int32_t SessionState = 0;
};
