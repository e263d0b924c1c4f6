// The log lines the platform's request tasks describe themselves with: the
// task's kind, what it works on and its success, also for an empty user id,
// and never a file's contents or a ticket.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "online/platform/leaderboard_tasks.h"
#include "online/platform/platform_events.h"
#include "online/platform/platform_files.h"
#include "online/platform/sdk_codes.h"
#include "online/platform/session_tasks.h"

namespace {

// Copies the text into a std::u16string at once, so the searches below do not depend on how long
// the task's own String lives.
std::u16string DescriptionOf(const OnlineAsyncTask& Task) { return Task.GetDescription().GetText(); }

// Each task is made with a null service and is never queued or run, so building and describing one
// must not need a service. A constructor or GetDescription that reached through the service
// pointer would crash here. The description is taken twice, before and after Complete, to show
// that it follows the task's state.
TEST(TaskDescriptionsTest, EachTaskNamesItsKindItsSubjectAndItsSuccess) {
  const InternedName Session(u"GameSession");
  const PlatformUniqueId User(0x0110000100000091ull);
  const PlatformUniqueId NoUser;
  LeaderboardReadRef Read = MakeShared<LeaderboardRead>();
  Read->Name = InternedName(u"Laps");
  UserStatsWrite Stats;
  DynArray<uint8_t> Secret;
  // The text has 15 characters, which is where the "bytes 15" of the WriteUserFileTask row comes
  // from: the size may be logged, the bytes may not.
  for (char Byte : std::string("secret-contents")) Secret.Add(uint8_t(Byte));
  struct Case {
    // The rows hold makers instead of tasks because an initializer list copies its elements, and a
    // std::unique_ptr cannot be copied while a std::function can.
    std::function<std::unique_ptr<OnlineRequestTask>()> Make;
    // Parts that must occur somewhere in the text; their order and what stands between them are
    // left open.
    std::vector<std::u16string> Holds;
  };
  // The expected kind is the name the log shows, which is not always the class name:
  // UserFileListTask reads EnumerateUserFilesTask, SharedFileReadTask reads
  // DownloadSharedFileTask, and UserFileRequestTask made with 1, 1 reads DeleteUserFileTask.
  // Renaming a class therefore does not call for a change here, but changing a logged name does.
  const std::vector<Case> Cases = {
      {[&] { return std::make_unique<CreateLobbyTask>(nullptr, Session, 2, 4); }, {u"CreateLobbyTask", u"GameSession"}},
      {[&] { return std::make_unique<JoinLobbyTask>(nullptr, Session, User); }, {u"JoinLobbyTask", u"GameSession"}},
      {[&] { return std::make_unique<CreateServerSessionTask>(nullptr, Session, true); },
       {u"CreateServerSessionTask", u"dedicated 1"}},
      {[&] { return std::make_unique<StopServerSessionTask>(nullptr, Session); }, {u"StopServerSessionTask", u"GameSession"}},
      {[&] { return std::make_unique<UpdateLobbyTask>(nullptr, Session, OnlineSettingsRecord(), true); },
       {u"UpdateLobbyTask", u"GameSession"}},
      {[&] { return std::make_unique<UpdateServerSessionTask>(nullptr, Session, OnlineSettingsRecord(), true); },
       {u"UpdateServerSessionTask", u"refresh 1"}},
      {[&] { return std::make_unique<EndSessionTask>(nullptr, Session); }, {u"EndSessionTask", u"GameSession"}},
      {[&] { return std::make_unique<DestroySessionTask>(nullptr, Session, OnlineNameCompletion()); },
       {u"DestroySessionTask", u"GameSession"}},
      {[&] { return std::make_unique<LeaveLobbyTask>(nullptr, Session, NoUser); }, {u"LeaveLobbyTask", u"GameSession"}},
      {[&] { return std::make_unique<FindLeaderboardTask>(nullptr, InternedName(u"Laps"), 1, 0, true); },
       {u"FindLeaderboardTask", u"Laps"}},
      {[&] { return std::make_unique<ReadLeaderboardEntriesTask>(nullptr, DynArray<SharedUniqueId>(), Read, 3, 1, 2); },
       {u"ReadLeaderboardEntriesTask", u"Laps", u"kind 3"}},
      {[&] { return std::make_unique<RequestUserStatsTask>(nullptr, NoUser, Read, 1, true); },
       {u"RequestUserStatsTask", u"last 1"}},
      {[&] { return std::make_unique<WriteUserStatsTask>(nullptr, User, NameVariantMap()); }, {u"WriteUserStatsTask"}},
      {[&] { return std::make_unique<UploadScoreTask>(nullptr, InternedName(u"Laps"), InternedName(u"Best"), 1, false); },
       {u"UploadScoreTask", u"Laps"}},
      {[&] { return std::make_unique<StoreStatsTask>(nullptr, Stats); }, {u"StoreStatsTask"}},
      {[&] { return std::make_unique<UserFileListTask>(nullptr, NoUser); }, {u"EnumerateUserFilesTask"}},
      {[&] { return std::make_unique<UserFileRequestTask>(nullptr, User, String(u"a.sav"), 1, 1); },
       {u"DeleteUserFileTask", u"a.sav"}},
      {[&] { return std::make_unique<WriteUserFileTask>(nullptr, Secret, User, String(u"a.sav")); },
       {u"WriteUserFileTask", u"a.sav", u"bytes 15"}},
      {[&] { return std::make_unique<ShareUserFileTask>(nullptr, Secret, NoUser, String(u"b.sav")); },
       {u"ShareUserFileTask", u"b.sav"}},
      {[&] { return std::make_unique<SharedFileReadTask>(nullptr, ContentHandle(77)); },
       {u"DownloadSharedFileTask", u"handle 77"}},
      {[&] { return std::make_unique<SharedFileDownloadTask>(nullptr, 78); }, {u"SharedFileDownloadTask", u"handle 78"}},
  };
  for (const Case& Each : Cases) {
    const std::unique_ptr<OnlineRequestTask> Task = Each.Make();
    const std::u16string Text = DescriptionOf(*Task);
    SCOPED_TRACE(std::string(Text.begin(), Text.end()));
    for (const std::u16string& Part : Each.Holds) EXPECT_NE(Text.find(Part), std::u16string::npos);
    // A task that has not completed yet counts as not succeeded.
    EXPECT_NE(Text.find(u"succeeded 0"), std::u16string::npos);
    // The check runs for every row, but only the write and share rows are given Secret, so those
    // two are the ones that could leak it.
    EXPECT_EQ(Text.find(u"secret"), std::u16string::npos) << "contents never reach a description";
    // The second description must show the new result, so a text built once in the constructor and
    // kept would fail.
    Task->Complete(true);
    EXPECT_NE(DescriptionOf(*Task).find(u"succeeded 1"), std::u16string::npos);
  }
}

// The SDK's events describe themselves with what they carry: ids as their
// texts, codes through the code texts, a status by its text (none past the
// twelve).
TEST(TaskDescriptionsTest, EachEventDescribesWhatItCarries) {
  const PlatformUniqueId User(0x0110000100000091ull);
  // The decimal form of the id above: 0x0110000100000000 is 76561197960265728, and 0x91 adds 145,
  // which gives 76561197960265873. The Second id is one higher and ends in 874.
  const std::u16string UserText = u"PlatformId 76561197960265873";
  uint8_t Bytes32[32] = {};
  const uint64_t Second = 0x0110000100000092ull;
  const uint64_t First = User.GetValue();
  const int32_t Eleven = 3;
  const int32_t Flag = 8;
  // Lays the record out by hand as the event reads it: the first id at byte 0, the second at byte
  // 8 and the 32-bit flag at byte 16, with the rest zero. std::memcpy keeps this free of alignment
  // and aliasing trouble in a plain byte array.
  std::memcpy(Bytes32, &First, 8);
  std::memcpy(Bytes32 + 8, &Second, 8);
  std::memcpy(Bytes32 + 16, &Flag, 4);
  uint8_t Bytes24[24] = {};
  std::memcpy(Bytes24, &First, 8);
  // The 24-byte record has a single id, so its code follows directly at byte 8.
  std::memcpy(Bytes24 + 8, &Eleven, 4);
  const int32_t Result = 5;
  uint8_t Bytes8[8] = {};
  std::memcpy(Bytes8, &Result, 4);
  const SdkRecord143 Record143{First, Second, 0};
  // Passed to each code text call below. The results are copied into the rows' std::u16string as
  // they are made, so sharing one String between the calls does no harm.
  String Code;
  struct Case {
    std::function<std::unique_ptr<SdkEventBase>()> Make;
    std::vector<std::u16string> Holds;
  };
  // Expected code texts come from the same lookup functions the events are meant to use, so a row
  // checks that the right table and value were chosen and not the wording. The two 1101 and 1102
  // rows show how a result becomes a flag: value 1 reads "ok 1", value 7 reads "ok 0".
  const std::vector<Case> Cases = {
      {[&] { return std::make_unique<SdkEvent1202>(nullptr, nullptr, User); }, {u"1202", UserText}},
      {[&] { return std::make_unique<SdkIdValueEvent>(nullptr, 1203, User, 2); },
       {u"1203", UserText, SdkSmallCodeText(Code, 2).GetText()}},
      {[&] { return std::make_unique<SdkIdValueEvent>(nullptr, 1101, User, 1); },
       {u"1101", u"ok 1", UserText, SdkResultCodeText(Code, 1).GetText()}},
      {[&] { return std::make_unique<SdkIdValueEvent>(nullptr, 1102, User, 7); }, {u"1102", u"ok 0"}},
      {[&] { return std::make_unique<SdkStatusEvent>(nullptr, 101, 2); }, {u"101", u"status connected"}},
      {[&] { return std::make_unique<SdkStatusEvent>(nullptr, 115, 1); }, {u"115", u"value 1"}},
      {[&] { return std::make_unique<SdkCodeEvent>(nullptr, 103, 5); }, {u"103", SdkResultCodeText(Code, 5).GetText()}},
      {[&] { return std::make_unique<SdkEvent102Server>(nullptr, 102, Bytes8); },
       {u"102", SdkResultCodeText(Code, 5).GetText()}},
      {[&] { return std::make_unique<SdkEvent504>(nullptr, 504, Bytes24); },
       {u"504", UserText, SdkElevenCodeText(Code, 3).GetText()}},
      {[&] { return std::make_unique<SdkEvent506>(nullptr, 506, Bytes32); },
       {u"506", UserText, u"PlatformId 76561197960265874", SdkFlagCodeText(Code, 8).GetText()}},
      {[&] { return std::make_unique<SdkEvent143>(nullptr, &Record143, true); }, {u"143", u"value 146 server 1"}},
      {[&] { return std::make_unique<SdkTextEvent>(nullptr, String(u"connect 10.0.0.1:7777")); },
       {u"337", u"connect 10.0.0.1:7777"}},
  };
  // The events are only described, never finished, so the null service they are made with is
  // enough.
  for (const Case& Each : Cases) {
    const std::unique_ptr<SdkEventBase> Event = Each.Make();
    const std::u16string Text = Event->GetDescription().GetText();
    SCOPED_TRACE(std::string(Text.begin(), Text.end()));
    for (const std::u16string& Part : Each.Holds) EXPECT_NE(Text.find(Part), std::u16string::npos);
  }
  // A status past the twelve texts has none.
  const std::u16string Past = SdkStatusEvent(nullptr, 103, 12).GetDescription().GetText();
  // "status " is seven characters long with its trailing space, so finding it at the very end
  // proves that nothing was printed after it for value 12.
  EXPECT_EQ(Past.substr(Past.size() - 7), u"status ");
  // Compared whole, unlike the rows above: for 704 the text is the number alone, and the code 0 it
  // was made with is not shown.
  EXPECT_EQ(std::u16string(SdkCodeEvent(nullptr, 704, 0).GetDescription().GetText()), u"platform event 704");
}

}  // namespace
