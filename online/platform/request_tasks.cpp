/*
 * Sets up the friends-list and search tasks and takes in the SDK's answers to a game server
 * search. A server's answer or failure clears the pending count, usable servers of this
 * application go on to AddServerResult, and the list's end hands over to ApplyEndRules. The three
 * handlers compare the request handle first, so an answer to another request changes nothing.
 */
#include "online/platform/request_tasks.h"

#include "host/text/text.h"
#include "online/platform/sdk_interfaces.h"

// Every friend online; online in this application; online in this
// application and joinable. Any other name ("default" among them) keeps all.
const char16_t* const FriendsListReadTask::ListNames[3] = {u"onlinePlayers", u"inGamePlayers",
                                                           u"inGameAndSessionPlayers"};

FriendsListReadTask::FriendsListReadTask(void* Owner, int32_t LocalUserIndex, const String& ListName,
                                         const FriendsListCompletion& Completion)
    : Owner(Owner), LocalUserIndex(LocalUserIndex), ListFilter(0), Completion(Completion), ListName(ListName) {
  // The filter is the matching index plus one, so "inGamePlayers" at index 1 gives 2, and 0 is
  // left to mean no match.
  for (int32_t Index = 0; Index < 3; ++Index) {
    if (CompareWideText(ListName.GetText(), ListNames[Index]) == 0) {
      ListFilter = Index + 1;
      break;
    }
  }
}

LobbySearchTask::LobbySearchTask(void* Owner, const SessionSearchRef& Search)
    : OnlineRequestTask(Owner), Lobbies(GetSdkInterface<SdkLobbyInterface>(SdkContext5)), Search(Search) {}

GameServerSearchTask::GameServerSearchTask(void* Owner, const SessionSearchRef& Search,
                                           const SearchCompleteDelegate& Source)
    : ResponderRequestTask(Owner, Search) {
  CopyCallables(Callables, Source);
}

void GameServerSearchTask::OnServerResponded(uint64_t FromRequest, int32_t Index) {
  if (FromRequest != Request) return;
  Pending = 0;
  // Recorded before the server is examined, so the ResultCount taken at the list's end includes
  // servers the test below turns away.
  RespondedServers.Add(Index);
  const SdkServerRecord* Record = Servers ? Servers->GetServerRecord(Request, Index) : nullptr;
  auto* Utilities = GetSdkInterface<SdkUtilitiesInterface>(SdkContext3);
  if (Record && Record->Unusable == 0 && Utilities && Record->Application == Utilities->GetApplicationId())
    AddServerResult(*Record);
}

void GameServerSearchTask::OnServerFailed(uint64_t FromRequest, int32_t) {
  if (FromRequest == Request) Pending = 0;
}

void GameServerSearchTask::OnListComplete(uint64_t FromRequest, int32_t) {
  if (FromRequest != Request) return;
  ResultCount = RespondedServers.GetCount();
  QueryWait = true;
  ApplyEndRules();
}

