/*
 * Makes and checks the tokens that links exchange, and installs the handler that does so. One
 * entry, Start, serves both sides: an empty token text asks for a new token, any other text is
 * checked. Each call looks the ticket service up again through the owning service, so a detached
 * handler falls into the same branch as one whose ticket service is absent. The install step
 * shares one handler object between the service and the two process-wide slots, and the remove
 * step undoes just that.
 */
#include "online/platform/link_tokens.h"

#include <string_view>

#include "host/text/text.h"
#include "online/platform/identity_service.h"
#include "online/platform/platform_service.h"
#include "online/platform/platform_texts.h"
#include "online/platform/ticket_service.h"

namespace {

// The status codes of a link token check (TokenStatusText).
constexpr uint8_t TokenProved = 1;
constexpr uint8_t TokenServiceUnavailable = 4;
constexpr uint8_t TokenRefused = 5;

// Gives null for a detached handler, an absent service or one of another type, so callers need a
// single test.
PlatformTicketService* TicketsOf(OnlinePlatformService* Service) {
  return Service ? dynamic_cast<PlatformTicketService*>(Service->GetService11().Get()) : nullptr;
}

}  // namespace

String PlatformLinkTokens::FormatToken(const PlatformUniqueId& User, const String& Ticket) {
  String Text;
  FormatString(Text, u"%llu:%s", static_cast<unsigned long long>(User.GetValue()), Ticket.GetText());
  return Text;
}

// Splits at the first colon: "76:0a1b" gives the id 76 and the ticket "0a1b", while ":0a1b" and
// "76:" are refused. User and Ticket are written only once every test has passed, so a refused
// text leaves both as they were.
bool PlatformLinkTokens::ReadToken(const String& Token, PlatformUniqueId& User, String& Ticket) {
  const std::u16string_view Text(Token.GetText(), size_t(Token.GetLength()));
  const size_t Colon = Text.find(u':');
  if (Colon == std::u16string_view::npos || Colon == 0 || Colon + 1 >= Text.size()) return false;
  // Digits only, so a sign or a blank is refused before the conversion sees it.
  for (size_t Index = 0; Index < Colon; ++Index)
    if (Text[Index] < u'0' || Text[Index] > u'9') return false;
  const String IdText(std::u16string(Text.substr(0, Colon)));
  const PlatformUniqueId Read(uint64_t(DecimalTextToInt64(IdText.GetText())));
  if (!Read.IsValid()) return false;
  User = Read;
  Ticket = String(std::u16string(Text.substr(Colon + 1)));
  return true;
}

bool PlatformLinkTokens::IsReady() const {
  const PlatformTicketService* Tickets = TicketsOf(Service);
  return Tickets && Tickets->LocalUserInterface;
}

// Every branch only fills Result and falls through to the one call at the end, so a bound Done
// runs exactly once, before Start returns.
void PlatformLinkTokens::Start(const String& Token, LinkTokenCompletion Done) {
  LinkTokenResult Result;
  PlatformTicketService* Tickets = TicketsOf(Service);
  if (!Tickets || !Tickets->LocalUserInterface) {
    Result.Status = TokenServiceUnavailable;
  } else if (Token.IsEmpty()) {
    // A client's fetch: the token of the SDK's logged-on user.
    auto* Identity = dynamic_cast<PlatformIdentityService*>(Service->GetIdentityService().Get());
    const PlatformUniqueIdRef Own = Identity ? Identity->GetUniquePlayerId(0) : PlatformUniqueIdRef();
    // The tests run left to right, so Own is dereferenced only when it holds an id. A ticket that
    // is not empty therefore implies a valid Own, which the token line below relies on.
    const String Ticket = Identity && Own.IsValid() && Own->IsValid() ? Identity->GetAuthToken(0) : String();
    Result.Status = Ticket.IsEmpty() ? TokenServiceUnavailable : TokenProved;
    if (!Ticket.IsEmpty()) Result.Token = FormatToken(Own->GetId(), Ticket);
  } else {
    // A host's check: proved only when the SDK issued the ticket to the id
    // the token names.
    PlatformUniqueId User;
    String Ticket;
    // The ticket check runs only for a text that could be read, so a malformed token opens no
    // session.
    const bool Proved = ReadToken(Token, User, Ticket) && Tickets->CheckLinkTicket(User, Ticket);
    Result.Status = Proved ? TokenProved : TokenRefused;
    if (Proved) Result.ProvedId = OnlineUniqueIdRef(MakeShared<const PlatformUniqueIdObject>(User));
  }
  if (Done.IsBound()) Done.Execute(Result);
}

// An empty reference, an id object of another type and a detached handler are all ignored.
void PlatformLinkTokens::Release(const OnlineUniqueIdRef& Proved) {
  const auto* Platform = Proved.IsValid() ? dynamic_cast<const PlatformUniqueIdObject*>(Proved.Get()) : nullptr;
  if (PlatformTicketService* Tickets = TicketsOf(Service); Tickets && Platform) Tickets->EndLinkSession(Platform->GetId());
}

// A second call changes nothing, and a slot that already holds a handler keeps it.
void InstallPlatformLinkTokens(OnlinePlatformService& Service) {
  if (Service.LinkTokens) return;
  Service.LinkTokens = std::make_shared<PlatformLinkTokens>(&Service);
  if (!HostLinkTokenHandler()) HostLinkTokenHandler() = Service.LinkTokens;
  if (!ClientLinkTokenHandler()) ClientLinkTokenHandler() = Service.LinkTokens;
}

void RemovePlatformLinkTokens(OnlinePlatformService& Service) {
  if (!Service.LinkTokens) return;
  // The slots are compared before the service drops its own pointer, since that pointer tells its
  // handler from one installed by others.
  if (HostLinkTokenHandler() == Service.LinkTokens) HostLinkTokenHandler().reset();
  if (ClientLinkTokenHandler() == Service.LinkTokens) ClientLinkTokenHandler().reset();
  // Another holder may still share the handler, so its plain pointer to the service is cleared
  // before this reference goes.
  Service.LinkTokens->Detach();
  Service.LinkTokens.reset();
}
