#include "online/platform/request_tasks.h"

#include "host/text.h"

const char16_t* const FriendsListReadTask::ListNames[3] = {u"default", u"onlinePlayers", u"inGamePlayers"};

FriendsListReadTask::FriendsListReadTask(void* Owner, int32_t LocalUserIndex, const String& ListName)
    : Owner(Owner), LocalUserIndex(LocalUserIndex), ListFilter(0) {
  for (int32_t Index = 0; Index < 3; ++Index) {
    if (CompareWideText(ListName.GetText(), ListNames[Index]) == 0) {
      ListFilter = Index + 1;
      break;
    }
  }
}
