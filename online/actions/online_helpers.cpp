/*
 * Holds the module's stand-alone helpers: a fixed word list numbered both ways, restoring of
 * scrambled texts, upkeep of a query's state, display texts and a one-time callback on a world's
 * next tick. The name tables are filled in their constructor and only read afterwards.
 * ScrambledTexts restores its entries in PostInitialize, so their texts are to be read after that
 * call.
 */
#include "online/actions/online_helpers.h"

#include <cstring>

#include "host/objects/objects.h"
#include "host/world/world.h"
#include "online/actions/online_action_support.h"
#include "online/base/online_service_base.h"

// The position gives the number: "Session" is 1 and "Link" is 20. Inserting or reordering words
// renumbers the ones behind them.
const char16_t* const OnlineNameTables::Texts[NameCount] = {
    u"Session",     u"Lobby",      u"Party",     u"Match",      u"Host",      u"Client",    u"Player",
    u"Team",        u"Reservation", u"Voice",    u"Presence",   u"Friends",   u"Leaderboard", u"Statistics",
    u"Achievement", u"UserFile",   u"Identity",  u"Connection", u"Transport", u"Link",
};

OnlineNameTables::OnlineNameTables() {
  // Counting from 1 leaves 0 free as FindNumber's answer for an unknown name.
  for (int32_t Number = 1; Number <= NameCount; ++Number) {
    InternedName Name;
    InternedName::InitFromWideText(Name, Texts[Number - 1], NameMode::FindOrAdd);
    NumberByName.Add(Name, uint8_t(Number));
    InternedName Again;
    InternedName::InitFromWideText(Again, Texts[Number - 1], NameMode::FindOrAdd);
    NameByNumber.Add(uint8_t(Number), Again);
  }
}

uint8_t OnlineNameTables::FindNumber(const InternedName& Name) const {
  const uint8_t* Found = NumberByName.Find(Name);
  return Found ? *Found : 0;
}

const InternedName* OnlineNameTables::FindName(uint8_t Number) const { return NameByNumber.Find(Number); }

void RestoreScrambledText(String& Text, DynArray<uint8_t>& Bytes) {
  const int32_t Count = Bytes.GetCount();
  if (Count < 1) {
    Text = String();
    return;
  }
  if (Count % 16 != 0) return;
  // Unscrambling a copy leaves Bytes in stored form, so a well-formed entry can be restored again
  // with the same result.
  DynArray<uint8_t> Plain(Bytes.GetData(), Count);
  for (int32_t Offset = 0; Offset < Count; Offset += 4) {
    uint32_t Word;
    // Going through memcpy avoids any demand on the alignment of the byte buffer; the count, a
    // multiple of 16, leaves no partial word.
    std::memcpy(&Word, Plain.GetData() + Offset, 4);
    Word ^= ScrambledTextMask;
    std::memcpy(Plain.GetData() + Offset, &Word, 4);
  }
  const int32_t Length = Plain[0];
  // For "Hi" the length is 1 + 4 + 2 = 7, so the terminator starts at 3 * 2 - 1 = 5 and fills
  // bytes 5 and 6. Its second byte is never beyond index Length, so testing Length against Count
  // first keeps both reads inside the buffer.
  const int32_t Terminator = (Length / 2) * 2 - 1;
  // Below 3 the terminator would lie at or before the length byte itself.
  const bool Malformed = Length < 3 || Length >= Count || Plain[Terminator] != 0 || Plain[Terminator + 1] != 0;
  if (Malformed) {
    Text = String();
    Bytes.Empty();
    return;
  }
  DynArray<char16_t> Units;
  // Units are stored low byte first. With length 7 the offsets are 1, 3 and 5, the last being the
  // terminator; an earlier zero ends the text sooner.
  for (int32_t Offset = 1; Offset + 1 < Terminator + 2; Offset += 2) {
    const char16_t Unit = char16_t(Plain[Offset] | (Plain[Offset + 1] << 8));
    if (Unit == 0) break;
    Units.Add(Unit);
  }
  Text = String(Units.GetData(), Units.GetCount());
}

DEFINE_REFLECTED_CLASS(ScrambledTexts, u"/Script/OnlineActions", 0)

void ScrambledTexts::PostInitialize() {
  ReflectedObject::PostInitialize();
  for (ScrambledTextEntry& Entry : Entries) RestoreScrambledText(Entry.Text, Entry.Bytes);
}

void ResetQueryState(OnlineQueryState& State) {
  State.Results.Empty();
  State.Text = String();
  State.Records.Empty();
  State.PendingRequest = SharedRef<OnlineTextListResult>();
  State.ResultCount = 0;
  State.RequestCount = 0;
}

void AddToCounters(OnlineQueryState& State, int64_t Results, int64_t Requests) {
  State.ResultCount += Results;
  State.RequestCount += Requests;
}

DEFINE_REFLECTED_CLASS(OnlineHostedSetsObject, u"/Script/OnlineActions", OnlineReflectedOnlyClassFlags)
DEFINE_REFLECTED_CLASS(OnlineSettingsObject, u"/Script/OnlineActions", OnlineReflectedOnlyClassFlags)
const char16_t* const OnlineSettingsObject::DefaultName = u"OnlineSettings";

String FormatIdForDisplay(const OnlineUniqueIdBase* Id, const OnlineServiceBase* Service) {
  if (!Id || !Id->IsValid()) return String(u"invalid");
  const String Whole = Id->ToString();
  if (Service && Service->IsUniqueIdOfThisService(*Id)) return Whole;
  const int32_t Length = Whole.GetLength();
  // 11 is the first length at which the two ends leave something out: "ABCDEFGHIJK" becomes
  // "ABCDE...GHIJK", without the F.
  if (Length < 11) return String(u"(short id)");
  String Out(Whole.GetText(), 5);
  Out += u"...";
  Out += String(Whole.GetText() + Length - 5, 5);
  return Out;
}

const char16_t* CaptureStateName(int32_t State) {
  static const char16_t* const Names[7] = {u"Unknown", u"Ok", u"NotCapturing", u"Error",
                                           u"NoData",  u"Stopping", u"Starting"};
  return State >= 0 && State < 7 ? Names[State] : u"";
}

bool RunOnNextWorldTick(const ReflectedObject* Object, const BoundFunction<void()>& Callback) {
  World* InWorld = Object ? Object->GetWorld() : nullptr;
  if (!InWorld || !Callback.IsBound()) return false;
  // The caller's callback is const and stays usable; the copy is what moves into the timer.
  BoundFunction<void()> Copy = Callback;
  return InWorld->GetTimerService().SetTimerForNextTick(std::move(Copy)).IsValid();
}
