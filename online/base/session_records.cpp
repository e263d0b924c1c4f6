#include "online/base/session_records.h"

const char16_t* const SessionSearch::QueryNames[4] = {u"SEARCHKEYWORDS", u"SEARCHDEDICATED", u"SEARCHEMPTY",
                                                      u"SEARCHNONEMPTY"};

SessionSearch::SessionSearch() {
  QuerySettings.SetText(InternedName(QueryNames[0]), String(), 0);
  for (int32_t Index = 1; Index < 4; ++Index) QuerySettings.SetBool(InternedName(QueryNames[Index]), false, 0);
}
