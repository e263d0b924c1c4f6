// Feeds arbitrary reservation requests to the group and the pair handler,
// directly and as requests of a client link whose connection is bound to
// id 3.
//
// Input: a run of operations, each an operation byte (mod 9: a direct group
// request, a link's group request, a link's update, a link's cancel, a
// direct pair request, a link's pair request, a group request and an update
// as they arrive at the host's link object, the absent-player upkeep of
// both handlers for the team byte's seconds) followed by a request: a
// leader byte (its id mod 8; 0 is invalid), a team byte (mod 4, minus 1), a
// count byte (mod 6) and per player an id byte and a shape byte (bit 0: no
// Text1, bits 1-3: the platform text, bit 4: consent). Nothing may crash,
// and a link's request or update whose leader is not 3 is answered 13.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "host/fuzz/fuzz_input.h"
#include "host/world/engine_object.h"
#include "online/actions/reservation_handlers.h"
#include "online/actions/testing/link_testing.h"
#include "online/actions/testing/scripted_online_service.h"

namespace {

struct Reader {
  const uint8_t* Data;
  size_t Size;
  size_t At = 0;
  uint8_t Next() { return At < Size ? Data[At++] : 0; }
  bool Done() const { return At >= Size; }
};

OnlineUniqueIdRef IdOf(uint8_t Byte) { return Byte % 8 ? MakeScriptedId(Byte % 8) : OnlineUniqueIdRef(); }

OnlineIdTextRecord ReadPlayer(Reader& In) {
  static const char16_t* const Platforms[] = {u"", u"PCA", u"CNB", u"CNC", u"Other", u"pca", u"X", u"CNB"};
  OnlineIdTextRecord Player;
  Player.Id = SharedRefAndByteArray(IdOf(In.Next()));
  const uint8_t Shape = In.Next();
  Player.Text1 = String((Shape & 1) ? u"" : u"name");
  Player.Text2 = String(Platforms[(Shape >> 1) & 7]);
  Player.Flag = (Shape >> 4) & 1;
  return Player;
}

OnlineIdTextRecordLists ReadGroup(Reader& In) {
  OnlineIdTextRecordLists Request;
  Request.Leader = SharedRefAndByteArray(IdOf(In.Next()));
  Request.Team = int32_t(In.Next() % 4) - 1;
  const int32_t Count = In.Next() % 6;
  for (int32_t Index = 0; Index < Count; ++Index) Request.Members.Add(ReadPlayer(In));
  return Request;
}

struct Fixture {
  std::unique_ptr<ScriptedOnlineEnvironment> Environment = std::make_unique<ScriptedOnlineEnvironment>();
  EngineObject* Engine = ConstructObject<EngineObject>(GetDefaultObjectOwner());
  World* InWorld = nullptr;
  RecordingSocketProvider Provider;
  OnlineLinkHostPlaceable* Host = nullptr;
  OnlineLinkPlaceableVariantB* Group = nullptr;
  OnlineLinkPlaceableVariantD* Pairs = nullptr;
  OnlineLinkPlaceableVariantA* Link = nullptr;
  std::vector<int32_t> Results;

  Fixture() {
    SetEngineObject(Engine);
    InstallLinkTransportFactory(*Engine);
    ScriptedOnlineService* Service = Environment->GetService();
    FuzzCheck(Service != nullptr);
    Service->NamedEntry->Entries.Add(std::make_pair(InternedName(u"GameSession"), new OnlineSettingsRecord()));
    Service->NamedEntry->EntryIdTexts.Add(std::make_pair(InternedName(u"GameSession"), String(u"session-1")));
    InWorld = World::Create(GetDefaultObjectOwner(), WorldTypeGame, false);
    Host = CastObject<OnlineLinkHostPlaceable>(InWorld->SpawnEntity(OnlineLinkHostPlaceable::StaticClass()));
    Group = CastObject<OnlineLinkPlaceableVariantB>(InWorld->SpawnEntity(OnlineLinkPlaceableVariantB::StaticClass()));
    Pairs = CastObject<OnlineLinkPlaceableVariantD>(InWorld->SpawnEntity(OnlineLinkPlaceableVariantD::StaticClass()));
    FuzzCheck(Host && Group && Pairs);
    Host->RegisterHandler(*Group);
    Host->RegisterHandler(*Pairs);
    Host->LinkState = 0;
    FuzzCheck(ListenThroughProvider(*Host, Provider));
    Link = CastObject<OnlineLinkPlaceableVariantA>(
        JoinMadeUpSender(*Host, Provider, 5000, u"OnlineLinkPlaceableVariantA", MakeScriptedId(3)));
    FuzzCheck(Link != nullptr);
    Link->Answers.Result = BoundFunction<void(int32_t)>::CreateLambda([this](int32_t Code) { Results.push_back(Code); });
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  static Fixture* const Setup = new Fixture();
  Fixture& F = *Setup;
  F.Group->ReservationState = nullptr;
  F.Pairs->ReservationState = nullptr;
  FuzzCheck(F.Group->CreateTeamReservationState(3, 4, 8, InternedName(u"GameSession"), 0, 1));
  FuzzCheck(F.Pairs->CreateSimpleReservationState(4, InternedName(u"GameSession")));
  Reader In{Data, Size};
  const String Entry(u"session-1");
  int32_t Steps = 0;
  while (!In.Done() && ++Steps < 64) {
    const uint8_t Operation = In.Next() % 9;
    OnlineIdTextRecordLists Request = ReadGroup(In);
    const bool FromSender = UniqueIdRefEquals(Request.Leader.Id, MakeScriptedId(3));
    F.Results.clear();
    switch (Operation) {
      case 0: {
        // A refused request leaves every group as it found it.
        const int32_t Reserved = F.Group->ReservationState->ReservedCount;
        int32_t Members = 0;
        for (const OnlineIdTextRecordLists& Held : F.Group->ReservationState->Reservations)
          Members += Held.Members.GetCount();
        const ReservationResult Result = F.Group->ProcessGroupRequest(Request);
        if (Result != ResultAccepted && Result != ResultUpdated) {
          int32_t After = 0;
          for (const OnlineIdTextRecordLists& Held : F.Group->ReservationState->Reservations)
            After += Held.Members.GetCount();
          FuzzCheck(F.Group->ReservationState->ReservedCount == Reserved && After == Members);
        }
        break;
      }
      case 1: F.Group->HandleReservationRequest(F.Link, Entry, Request); break;
      case 2: F.Group->HandleReservationUpdate(F.Link, Entry, Request, (Request.Team & 1) != 0); break;
      case 3: F.Group->HandleReservationCancel(F.Link, Request.Leader); break;
      case 6:
      case 7: {
        // Through the host's link object, as its client's remote call
        // arrives: a request it refuses never reaches the handler.
        const bool Kept = Operation == 6 ? F.Link->ReceiveReservationRequest(Entry, Request)
                                         : F.Link->ReceiveReservationUpdate(Entry, Request, (Request.Team & 1) != 0);
        FuzzCheck(Kept ? F.Results.size() == 1 && (FromSender || F.Results[0] == ResultInvalidRequest)
                       : F.Results.empty());
        break;
      }
      case 8: {
        const float Seconds = float(uint32_t(Request.Team) & 0xFFu) * 0.5f;
        F.Group->DropMissingPlayers(Seconds);
        F.Pairs->DropMissingPlayers(Seconds);
        break;
      }
      default: {
        OnlineIdTextPair Pair;
        Pair.Owner = Request.Leader;
        if (!Request.Members.IsEmpty()) Pair.Record = Request.Members[0];
        if (Operation == 4)
          F.Pairs->ProcessPairRequest(Pair);
        else
          F.Pairs->HandleEntryRequest(F.Link, Entry, Pair);
        if (Operation == 5) FuzzCheck(F.Results.size() == 1 && (FromSender || F.Results[0] == ResultInvalidRequest));
        break;
      }
    }
    if (Operation == 1 || Operation == 2) FuzzCheck(F.Results.size() == 1 && (FromSender || F.Results[0] == ResultInvalidRequest));
    FuzzCheck(F.Group->ReservationState->ReservedCount >= -64);
  }
  F.Group->ReservationState->MarkForDisposal();
  F.Pairs->ReservationState->MarkForDisposal();
  static int32_t Runs = 0;
  if (++Runs % 256 == 0) CollectGarbage();
  return 0;
}
