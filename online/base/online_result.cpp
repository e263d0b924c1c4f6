/*
 * Turns result codes into texts and fills OnlineResult values from a code, a free text or a bare
 * success flag. One constant table holds the texts; OnlineResultCodeText and
 * OnlineResultCodeDescription read it, and Set falls back on them where its caller gives no text.
 * Each Construct function first resets the result and then fills it, so nothing of its earlier
 * contents remains, and returns the same object.
 */
#include "online/base/online_result.h"

namespace {

// The namespace every code's description shares.
constexpr const char16_t* DescriptionNamespace = u"OnlineResult";

struct CodeTexts {
  const char16_t* Text;
  const char16_t* DescriptionKey;
  const char16_t* Description;
};

// Codes 1 to 17; index 0 is the default of every other non-zero code.
constexpr CodeTexts StandardTexts[18] = {
    {u"errors.unknown_error", u"UnknownError", u"An unknown error occurred."},
    {u"errors.badarg", u"BadArgs", u"The request had invalid arguments."},
    {u"errors.noconfig", u"NotConfigured", u"The online service is not configured."},
    {u"errors.logout", u"LoggedOut", u"The user is not logged in."},
    {u"errors.noacc", u"NoAccess", u"Access was denied."},
    {u"errors.state", u"BadState", u"The request is not valid in the current state."},
    {u"errors.failed", u"RequestFailed", u"The request failed."},
    {u"errors.no_service", u"Unavailable", u"The online service is unavailable."},
    {u"errors.connlost", u"ConnectionLost", u"The connection was lost."},
    {u"errors.timeout", u"TimedOut", u"The request timed out."},
    {u"errors.cxl", u"Cancelled", u"The request was cancelled."},
    {u"errors.inflight", u"InProgress", u"A request of this kind is already pending."},
    {u"errors.too_many_reqs", u"TooManyRequests", u"Too many requests were made."},
    {u"errors.no_user", u"UnknownUser", u"The user is not known."},
    {u"errors.not_impl", u"NotImplemented", u"The request is not supported here."},
    {u"errors.privileges", u"NoPrivilege", u"The user lacks the privilege for this."},
    {u"notfound", u"NotFound", u"What was asked for was not found."},
    {u"errors.custom", u"Described", u"The request failed; see the message."},
};

// The range test keeps the index inside the 18 rows: code 9 reads row 9, while 18 or 200 reads row
// 0. Code 0 would read row 0 too, so callers must handle success before they come here.
const CodeTexts& TextsOf(uint8_t Code) { return Code >= 1 && Code <= 17 ? StandardTexts[Code] : StandardTexts[0]; }

}  // namespace

const DisplayText& GetStaticEmptyText() {
  static const DisplayText Empty;
  return Empty;
}

String& OnlineResultCodeText(String& Out, uint8_t Code) {
  if (Code == 0) {
    Out = String();
    return Out;
  }
  Out = String(TextsOf(Code).Text);
  return Out;
}

DisplayText& OnlineResultCodeDescription(DisplayText& Out, uint8_t Code) {
  if (Code == 0) {
    Out = GetStaticEmptyText();
    return Out;
  }
  const CodeTexts& Texts = TextsOf(Code);
  return DisplayText::InitFromLiterals(Out, DescriptionNamespace, Texts.DescriptionKey, Texts.Description);
}

void OnlineResult::Set(uint8_t NewCode, const String& NewMessage, const DisplayText& NewDescription) {
  Succeeded = NewCode == 0;
  Code = NewCode;
  // Code 18 ends here with Succeeded false, since only code 0 sets it; ConstructWithFlag is the
  // way to a successful flag-only result.
  if (NewCode == 0 || NewCode == uint8_t(OnlineResultCode::FlagOnly)) {
    Message = String();
    CodeText = Message;
    Description = GetStaticEmptyText();
    return;
  }
  Message = NewMessage;
  // A message given by the reporter takes the place of the standard text; with code 9 and no
  // message, CodeText becomes "errors.timeout" and Message stays empty.
  if (NewMessage.GetLength() > 0) {
    CodeText = NewMessage;
  } else {
    OnlineResultCodeText(CodeText, NewCode);
  }
  if (!NewDescription.IsEmpty()) {
    Description = NewDescription;
  } else {
    OnlineResultCodeDescription(Description, NewCode);
  }
}

OnlineResult& OnlineResult::ConstructFromCode(OnlineResult& Result, uint8_t Code) {
  Result = OnlineResult();
  Result.Code = Code;
  String Text;
  DisplayText Description;
  OnlineResultCodeText(Text, Code);
  OnlineResultCodeDescription(Description, Code);
  // Text is not empty for codes 1 to 17, so Set stores the standard text in Message as well as in
  // CodeText.
  Result.Set(Code, Text, Description);
  return Result;
}

OnlineResult& OnlineResult::ConstructFromText(OnlineResult& Result, String& Text) {
  Result = OnlineResult();
  Result.Code = uint8_t(OnlineResultCode::DescribedFailure);
  // The copy must come before the move on the next line, which takes the contents of Text.
  // Description stays empty here, as Set is not called.
  Result.Message = Text;
  Result.CodeText = std::move(Text);
  Text = String();
  return Result;
}

OnlineResult& OnlineResult::ConstructFromWideText(OnlineResult& Result, const char16_t* Text) {
  String Copy(Text);
  return ConstructFromText(Result, Copy);
}

OnlineResult& OnlineResult::ConstructWithFlag(OnlineResult& Result, bool Succeeded) {
  Result = OnlineResult();
  Result.Succeeded = Succeeded;
  Result.Code = uint8_t(OnlineResultCode::FlagOnly);
  return Result;
}
