#pragma once
// The platform's presence records: per user asked about, what the SDK says
// of the user's status, game and published key/value data. A query makes
// the user's record and either refreshes it at once (a friend or a local
// user) or asks the SDK for the user's information and keeps the
// completion until the user's change event (304) arrives; a change without
// a kept completion is broadcast. Main thread only.
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "core/containers/shared_ref.h"
#include "core/containers/string.h"
#include "core/containers/delegates.h"
#include "host/startup/host_time.h"
#include "online/base/online_service_base.h"
#include "online/base/variant_value.h"
#include "online/platform/platform_collections.h"
#include "online/platform/service_events.h"

class OnlinePlatformService;
struct PlatformPresenceRecord;

class PresenceRecord {
 public:
  static constexpr int32_t Online = 1 << 0;
  static constexpr int32_t InGame = 1 << 1;
  static constexpr int32_t InThisApplication = 1 << 2;
  static constexpr int32_t HasFirstMarker = 1 << 3;
  static constexpr int32_t RefreshedBits = 0x1F;
  static constexpr int32_t IsFriend = 1 << 0;  // of ExtraFlags

  virtual ~PresenceRecord() = default;
  // Releases the game's id, clears bits 0 to 4, empties the texts, and
  // makes the record's state offline (1) and its time the latest there is.
  void Reset();

  SharedRef<PlatformUniqueId, RefMode::Plain> ReferencedId;
  int32_t Flags = 0;
  String StatusText;
  uint8_t State = 1;
  IgnoreCaseStringMap<VariantValue> Properties;
  int32_t ExtraFlags = 0;
  int64_t TimeTicks = DateTime::MaxTicks;  // DateTime ticks
};
using PresenceRecordRef = SharedRef<PresenceRecord>;

// The SDK's status code as the presence refresh reads it: 1, 5, 6 -> 0,
// 2 -> 4, 3 -> 2, 4 -> 3 (all online); anything else 1, offline.
uint8_t PresenceStateFromSdk(int32_t Code, bool& IsOnline);

// The first marker key (its presence sets HasFirstMarker) and the second
// (its value is the status text).
extern const char16_t* const PresenceMarkerKeys[2];
// How many key/value entries one refresh reads at most, whatever count the
// SDK reports.
inline constexpr int32_t MaxPresenceEntries = 1024;

// Rebuilds Record from the SDK's answers about User; a missing SDK
// interface leaves it reset.
void RefreshPresenceRecord(PresenceRecord& Record, const PlatformUniqueId& User);

using PresenceCompletion = BoundFunction<void(const PlatformUniqueId&, bool)>;

class PlatformPresenceInterface final : public OnlineInterfaceBase {
 public:
  explicit PlatformPresenceInterface(OnlinePlatformService* Owner);
  ~PlatformPresenceInterface() override;

  // Refused (Completion run with false) without the social interface or
  // the service, or for an id that is not valid. A friend or a local user
  // is refreshed and completed at once; otherwise the completion is kept
  // for the user's change and the SDK's request answer returned.
  bool QueryPresence(const PlatformUniqueId& User, const PresenceCompletion& Completion);
  // The user's change event: refreshes the user's record (made when
  // missing) unless the user is one of the local users; completes a kept
  // query, else broadcasts the record.
  void OnPresenceChanged(const PlatformUniqueId& User);
  PresenceRecordRef FindRecord(const PlatformUniqueId& User) const;
  // Publishes the own presence (PublishPresence, session_service.h) with
  // the main session of the service's session service.
  void PublishPresence(const PlatformUniqueId& User, const PlatformPresenceRecord& Record,
                       const PresenceCompletion& Done);
  // The user's cached record as a copy of its own (a later refresh does
  // not change it): 0 with the copy in Out, 1 (Out untouched) for a user
  // without a record.
  int32_t GetCachedPresence(const PlatformUniqueId& User, PresenceRecordRef& Out) const;

  ServiceEvent<const PlatformUniqueId&, const DynArray<PresenceRecordRef>&> RecordsReceived;
  ServiceEvent<const PlatformUniqueId&, const PresenceRecordRef&> RecordChanged;

  OnlinePlatformService* Owner;  // not owned
  UniqueIdRefMap<PresenceRecord> Records;
  HashMap<PlatformUniqueId, PresenceCompletion> PendingQueries;
};
