/*
 * Fills in a hosted session's id and address, gives a new search its default query and sorts
 * finished results in place.
 */
#include "online/base/session_records.h"

#include "core/sorting.h"
#include "platform/system_random.h"

void PlatformSessionInfo::InitHost() {
  SessionKind = SessionKindLan;
  ConnectionKind = 1;
  uint8_t Bytes[8] = {};
  FillSystemRandom(Bytes, sizeof(Bytes));
  uint64_t Value = 0;
  for (const uint8_t Byte : Bytes) Value = Value << 8 | Byte;
  SessionId = PlatformUniqueId(Value);
  SharedRef<InternetAddress> Made = GetSocketService().GetLocalHostAddress();
  // The port goes on a separate copy, so the object the socket service returned keeps its own;
  // without a local address HostAddress ends up empty.
  HostAddress = Made.IsValid() ? MakeShared<InternetAddress, RefMode::Plain>(*Made)
                               : SharedRef<InternetAddress, RefMode::Plain>();
  if (HostAddress.IsValid()) HostAddress->SetPort(HostedSessionPort);
}

const char16_t* const SessionSearch::QueryNames[4] = {u"SEARCHKEYWORDS", u"SEARCHDEDICATED", u"SEARCHEMPTY",
                                                      u"SEARCHNONEMPTY"};

SessionSearch::SessionSearch() {
  QuerySettings.SetText(InternedName(QueryNames[0]), String(), 0);
  // Entry 0 holds text, so the flags start at 1.
  for (int32_t Index = 1; Index < 4; ++Index) QuerySettings.SetBool(InternedName(QueryNames[Index]), false, 0);
}

void SessionSearch::FinishResults() {
  // Metrics 80, 9999, 30 become 30, 80, 9999.
  StableSort(Results.GetData(), Results.GetCount(), [](const SessionSearchResult& A, const SessionSearchResult& B) {
    return A.GetResultMetric() < B.GetResultMetric();
  });
}
