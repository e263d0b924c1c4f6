#pragma once
// The online platform's token path for the lightweight links: while a
// platform service runs, it is both process-wide link token handler
// (online/actions/link_messages.h), so a link host proves the ids of its
// peers and a client link sends a token without anyone asking.
//
// A link token is the platform id of the user it was made for, in decimal,
// a colon, and the SDK's ticket for that user in hexadecimal text:
// "<id>:<ticket>". A client's fetch (Start with an empty token) makes one
// for the SDK's logged-on user (PlatformIdentityService::GetAuthToken, whose
// ticket the ticket service gives back at the shutdown). A host's check
// asks the SDK whether the ticket was issued to the id the token names
// (PlatformTicketService::CheckLinkTicket, asked afresh each time); only
// then is that id proved (status 1), anything else is refused with status 5
// (4 while the service cannot check). The session the check opened ends
// when the link gives the proof back (Release), so a copied token cannot
// open another one. Tokens are credentials: never logged. Main thread.
#include <cstdint>

#include "online/actions/link_messages.h"
#include "online/platform/platform_unique_id.h"

class OnlinePlatformService;

class PlatformLinkTokens final : public LinkTokenHandler {
 public:
  explicit PlatformLinkTokens(OnlinePlatformService* Service) : Service(Service) {}

  // The service's ticket service can ask the SDK (its user interface is
  // there).
  bool IsReady() const override;
  void Start(const String& Token, LinkTokenCompletion Done) override;
  void Release(const OnlineUniqueIdRef& Proved) override;
  // The service goes: the handler answers as not ready from now on.
  void Detach() { Service = nullptr; }

  // The token text of User and Ticket, and its reading (false for a text
  // of another form or a user id that is not valid; the ticket text is
  // checked by the SDK's side).
  static String FormatToken(const PlatformUniqueId& User, const String& Ticket);
  static bool ReadToken(const String& Token, PlatformUniqueId& User, String& Ticket);

 private:
  OnlinePlatformService* Service;
};

// The service's start installs its handlers where none is installed, its
// shutdown removes those it installed.
void InstallPlatformLinkTokens(OnlinePlatformService& Service);
void RemovePlatformLinkTokens(OnlinePlatformService& Service);
