#pragma once
// The records of the session code: a session's settings, a session entry
// (owner, settings, how to reach it), a search result, a named session and
// a search. Copies share the owner id and the session information (strong
// counts go up) and copy the rest.
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "core/containers/shared_ref.h"
#include "core/containers/string.h"
#include "host/text/names.h"
#include "online/base/online_settings_record.h"
#include "online/base/variant_value.h"
#include "online/platform/platform_unique_id.h"

// What a search has not measured yet.
inline constexpr int32_t UnmeasuredResultMetric = 9999;

// Address and id data of a session, filled by the session search.
class PlatformSessionInfo {
 public:
  virtual ~PlatformSessionInfo() = default;
};

class OnlineSettingsEntry {
 public:
  virtual ~OnlineSettingsEntry() = default;
  SharedRef<PlatformUniqueId, RefMode::Plain> OwnerId;
  String OwnerName;
  OnlineSettingsRecord Settings;
  SharedRef<PlatformSessionInfo, RefMode::Plain> Info;
  int32_t OpenFirst = 0;
  int32_t OpenSecond = 0;
  int64_t Reserved = 0;
  // 9999 until a search stores a measured value (the ping of a result).
  int32_t ResultMetric = UnmeasuredResultMetric;
};

struct SessionSearchResult {
  OnlineSettingsEntry Session;
  int32_t GetResultMetric() const { return Session.ResultMetric; }
};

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

class SessionSearch {
 public:
  // The query's four entries (tag 0): an empty text and three false flags.
  static const char16_t* const QueryNames[4];
  SessionSearch();
  virtual ~SessionSearch() = default;
  DynArray<SessionSearchResult> Results;
  int32_t SearchState = 0;
  int32_t SearchOption = 1;
  TaggedNameVariantMap QuerySettings;
  uint8_t IsLanQuery = 0;
  int32_t Trailing[3] = {0, 0, 0};
};
