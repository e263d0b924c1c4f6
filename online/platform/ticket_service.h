#pragma once
// The platform's ticket service (the authentication manager): per user the
// ticket a peer presented, as hexadecimal text, and what the SDK said of
// it; the ticket handles this process issued; the end of a user's
// authentication session and the release of every session and ticket.
// Tickets are credentials: their text and bytes never reach a log line,
// and the byte buffer of a check is cleared after use. Main thread only.
#include <cstdint>

#include "core/containers/delegates.h"
#include "core/containers/dyn_array.h"
#include "core/containers/shared_ref.h"
#include "core/containers/string.h"
#include "online/base/online_service_base.h"
#include "online/platform/platform_collections.h"
#include "online/platform/platform_service.h"
#include "online/platform/service_records.h"

class SdkUserInterface;
class WorldHolder;
struct UserStatusCallables;

struct UserTicketRecord {
  // Bits 0 and 2: accepted; bits 1 and 3: refused. Bits 1 and 2 are set by
  // the check, bits 0 and 3 by the SDK's later report.
  static constexpr uint8_t AcceptedBits = 0x05;
  static constexpr uint8_t RefusedBits = 0x0A;
  static constexpr uint8_t CheckRefused = 0x02;
  static constexpr uint8_t CheckAccepted = 0x04;
  // Bits 1 and 3 also mark the peer for removal; bit 3 is set as well after
  // a removal that did not happen.
  static constexpr uint8_t RemovalBits = 0x0A;
  static constexpr uint8_t RemovalTried = 0x08;

  String Ticket;
  uint8_t TicketFlags = 0;
};

// The host feature (34 characters) whose presence turns the checks on; the
// configured list (platform section, TicketFeatureListKey) may name it too.
extern const char16_t* const TicketChecksFeatureName;
extern const char16_t* const TicketFeatureListKey;
// The longest ticket text a check hands to the SDK.
inline constexpr int32_t MaxTicketTextLength = 1024;

class PlatformTicketService final : public OnlineInterfaceBase, public PlatformFrameStep {
 public:
  explicit PlatformTicketService(OnlinePlatformService* Owner);
  // Gives every session and ticket back (ReleaseAll).
  ~PlatformTicketService() override;

  // Whether the host feature is present or the configured list names it.
  static bool ReadTicketChecksEnabled();

  // Whether User's ticket is accepted: false for an invalid id or with the
  // checks off; a recorded answer is kept; otherwise a text of 1 to 1024
  // hexadecimal characters (of whole bytes) goes to the SDK for User and
  // the answer is recorded. Anything else is refused without asking.
  bool CheckUserTicket(const PlatformUniqueId& User);
  // Records the ticket User presented; a new text clears the earlier
  // answer.
  void SetUserTicket(const PlatformUniqueId& User, const String& Ticket);
  // Ends User's SDK session and forgets the user (only while the SDK is up,
  // with the checks on, for a user with a record).
  void EndUserSession(const PlatformUniqueId& User);
  // A link's token check: whether Ticket (1 to 1024 hexadecimal characters
  // of whole bytes) is a ticket the SDK issued to User, asked afresh every
  // time (never answered from a kept record, and with the checks on or
  // off: a link host proves ids by it). An accepted ticket opens User's
  // session, kept until EndLinkSession or ReleaseAll.
  bool CheckLinkTicket(const PlatformUniqueId& User, const String& Ticket);
  // Ends the session a link's check opened for User (its ticket is then
  // spent); nothing for a user without one.
  void EndLinkSession(const PlatformUniqueId& User);
  // Keeps a ticket handle this process issued (each once).
  void AddIssuedTicket(uint32_t Handle);
  // Ends the session of every valid user with a record and of every link
  // session, gives every issued ticket back and forgets them all.
  void ReleaseAll();
  void ResetUserStatusObject() { ReleaseAll(); }

  // Marks User for removal as a refused ticket is (the next frame steps
  // remove it).
  void MarkUserForRemoval(const PlatformUniqueId& User);
  // The per-frame removal step: with the checks on and the world holder's
  // readiness for the frame, the peers marked for removal are tried in
  // the records' order until one is removed (one a frame); a peer whose
  // removal did not happen is marked as tried and stays. True.
  bool FrameStep(float DeltaSeconds);
  void RunFrameStep(float DeltaSeconds) override { FrameStep(DeltaSeconds); }
  // Removes the peer from the game: never the local user; through the
  // bound removal delegate when there is one, else through the game's
  // removal handler for the current world's controller whose peer is
  // User; then its entry goes (RemovePeerEntry). True when removed.
  bool RemovePeer(const PlatformUniqueId& User, bool AlreadyTried);
  // Ends the peer's session and drops its entry when the world holder
  // accepts the peer (EndUserSession's conditions hold too).
  void RemovePeerEntry(const PlatformUniqueId& User);

  OnlinePlatformService* Owner;  // not owned
  SdkUserInterface* LocalUserInterface = nullptr;
  UniqueIdRefMap<UserTicketRecord> TicketRecords;
  DynArray<uint32_t> IssuedTickets;
  // A second reference to the owning service's shared lists (its twelfth
  // object), taken when the ticket service is made.
  SharedRef<PlatformSharedLists> SharedLists;
  // The users whose session a link's check opened.
  DynArray<PlatformUniqueId> LinkSessions;
  bool Enabled = false;
  // Set by the game: the world the removals work in, and a removal of its
  // own that replaces the controller search.
  WorldHolder* Worlds = nullptr;  // not owned
  BoundFunction<void(const PlatformUniqueId&)> RemovalDelegate;
  // Told when a peer's status changes (a failed peer session); set by its
  // user, null while none listens.
  const UserStatusCallables* StatusCallables = nullptr;
  // A failed peer session (event 1203, Status its SDK value; 0 is none):
  // with the checks on, a valid user with a record gets its answer again,
  // accepted for status 0, else refused (so marked for removal), its ticket
  // text dropped, and the status callables are told (user, status 0,
  // status).
  void OnPeerStatus(const PlatformUniqueId& User, int32_t Status);
};
using PlatformAuthManager = PlatformTicketService;
