/*
 * Turns numeric codes into readable text, and SDK result codes into the status byte of an event.
 * The code routines match a number to a row of a constant table and hand that row to Known, which
 * writes number, name and description into the caller's string; a number without a row gets a
 * fallback message that still shows it. A row's position decides which code it belongs to, so
 * inserting, dropping or reordering rows shifts the texts of the codes after it. The text routines
 * return the string they were given, which allows a call to be nested in a larger expression, and
 * nothing is kept between calls.
 */
#include "online/platform/sdk_codes.h"

#include "host/text/text.h"
#include "online/platform/platform_declarations.h"

namespace {

// Every known code is written through this one format: number, name,
// description.
constexpr const char16_t* CodeFormat = u"%d %s: %s";

// One row of a code table. Null pointers mark a number that has no text; rows holding them must be
// kept away from Known, either by a range test or by a test of Name.
struct CodeText {
  const char16_t* Name;
  const char16_t* Description;
};

// Descriptions that several result codes share.
constexpr const char16_t* RefusedForNow = u"the platform refused the request for now; try again later";
constexpr const char16_t* NotDelivered = u"the message could not be delivered";
constexpr const char16_t* HumanCheck = u"the platform asks for a further check of the user";

// Result codes 1 to 75; code 4 has no text of its own.
constexpr CodeText ResultCodes[76] = {
    {nullptr, nullptr},
    {u"Ok", u"the request succeeded"},
    {u"Failed", u"the request failed for no stated reason"},
    {u"NoConnection", u"there is no connection to the platform"},
    {nullptr, nullptr},
    {u"BadCredentials", u"the password or ticket was not accepted"},
    {u"InUseElsewhere", u"the account is in use on another machine"},
    {u"ProtocolMismatch", u"the protocol version is not supported"},
    {u"BadParameter", u"a parameter was not valid"},
    {u"FileMissing", u"the file was not found"},
    {u"Busy", u"the called service is busy"},
    {u"WrongState", u"the object is in the wrong state for the request"},
    {u"BadName", u"the name is not valid"},
    {u"BadMailAddress", u"the mail address is not valid"},
    {u"NameTaken", u"the name is already taken"},
    {u"AccessDenied", u"access was denied"},
    {u"TimedOut", u"the operation timed out"},
    {u"Barred", u"the user is barred from the service"},
    {u"NoSuchAccount", u"the account does not exist"},
    {u"BadUserId", u"the user id is not valid"},
    {u"ServiceDown", u"the service is not available"},
    {u"NotSignedIn", u"the user is not signed in"},
    {u"StillRunning", u"the request is still in progress"},
    {u"CipherFailure", u"encryption or decryption failed"},
    {u"NotPrivileged", u"the account lacks the privilege"},
    {u"OverLimit", u"a limit was exceeded"},
    {u"Withdrawn", u"access was withdrawn"},
    {u"Lapsed", u"the licence or ticket has lapsed"},
    {u"KeyUsed", u"the key was already used"},
    {u"RepeatedRequest", u"the request was already made"},
    {u"AlreadyHeld", u"the item is already held"},
    {u"NoSuchAddress", u"the address was not found"},
    {u"StoreFailed", u"the change could not be stored"},
    {u"LockFailed", u"the lock could not be taken"},
    {u"SessionReplaced", RefusedForNow},
    {u"ConnectFailed", RefusedForNow},
    {u"HandshakeFailed", RefusedForNow},
    {u"InputOutputFailed", u"an input or output operation failed"},
    {u"RemoteClosed", RefusedForNow},
    {u"NoSuchOrder", u"the order was not found"},
    {u"Blocked", u"the request was blocked"},
    {u"Declined", u"the user declined the request"},
    {u"NothingMatched", u"nothing matched the request"},
    {u"AccountDisabled", RefusedForNow},
    {u"ReadOnlyNow", u"the service accepts no changes now"},
    {u"AccountNotListed", RefusedForNow},
    {u"OkByOperator", u"the request succeeded through an operator"},
    {u"ContentMismatch", u"the content version does not match"},
    {u"TryOtherServer", RefusedForNow},
    {u"PasswordNeeded", RefusedForNow},
    {u"SecondStepNeeded", u"a second sign-in step is needed"},
    {u"LinkedAccountMissing", u"the linked account is missing"},
    {u"PaymentRefused", u"the payment was refused"},
    {u"PaymentCancelled", u"the payment was cancelled"},
    {u"RegionRestricted", u"the content is not offered in this region"},
    {u"TooFrequent", u"too many requests in a short time"},
    {u"DataDamaged", u"the stored data is damaged"},
    {u"NoRoom", u"there is no room left to store the data"},
    {u"RemoteCallFailed", u"a remote call failed"},
    {u"FamilySettings", u"family settings refused the request"},
    {u"PhoneNeeded", u"a confirmed phone number is needed"},
    {u"MailNotSent", NotDelivered},
    {u"PaymentOpen", u"the payment is not settled"},
    {u"CheckNeeded", HumanCheck},
    {u"NoteNotSent", NotDelivered},
    {u"HardwareUnable", u"the hardware cannot do this"},
    {u"ConfirmationNeeded", HumanCheck},
    {u"WrongItemKind", RefusedForNow},
    {u"AccountLocked", RefusedForNow},
    {u"Refunded", u"the purchase was refunded"},
    {u"QueueFull", u"too many requests are waiting"},
    {u"NoSiteLicence", u"no site licence covers this machine"},
    {u"WebTimedOut", RefusedForNow},
    {u"BadSignature", RefusedForNow},
    {u"ClientTooOld", RefusedForNow},
    {u"Cancelled", u"the request was cancelled"},
};

// Indexed by the code itself, starting at 0, so this table has no filler row: Idle is a real code.
constexpr CodeText SmallCodes[5] = {
    {u"Idle", u"nothing is happening"},         {u"Starting", u"the work is starting"},
    {u"Running", u"the work is running"},       {u"Stopping", u"the work is stopping"},
    {u"Stopped", u"the work has stopped"},
};

// Indexed by bit position and not by the flag's value: Hidden is row 4 and belongs to value 16.
constexpr CodeText FlagCodes[5] = {
    {u"Listed", u"the entry is listed"},          {u"Private", u"the entry is private"},
    {u"Invitable", u"the entry takes invitations"}, {u"Joinable", u"the entry can be joined"},
    {u"Hidden", u"the entry is hidden"},
};

// Row 0 is a filler that keeps row and code equal. SdkElevenCodeText starts at 1, so the null
// pointers in it are not formatted.
constexpr CodeText ElevenCodes[12] = {
    {nullptr, nullptr},
    {u"Requested", u"the request was made"},        {u"Accepted", u"the request was accepted"},
    {u"Refused", u"the request was refused"},      {u"Waiting", u"the request waits for an answer"},
    {u"Answered", u"the request was answered"},    {u"Expired", u"the request expired"},
    {u"Withdrawn", u"the request was withdrawn"},  {u"Forwarded", u"the request was forwarded"},
    {u"Queued", u"the request is queued"},         {u"Blocked", u"the request is blocked"},
    {u"Finished", u"the request is finished"},
};

// Shared last step of the four code routines. Text must have both pointers set, since they go
// straight into the format. Code 3 with its row from ResultCodes gives "3 NoConnection: there is
// no connection to the platform".
String& Known(String& Out, int32_t Code, const CodeText& Text) {
  return FormatString(Out, CodeFormat, Code, Text.Name, Text.Description);
}

// The leaderboard reads by their request kind (1 to 5).
constexpr const char16_t* KindTexts[5] = {
    u"given users",
    u"friends' rows",
    u"a range of entries",
    u"entries around the asking user",
    u"entries around a given rank",
};
constexpr const char16_t* DefaultKindText = u"unknown";

// Indexed by the state from 0, unlike KindTexts, whose first row belongs to kind 1.
constexpr const char16_t* StateTexts[5] = {u"none", u"pending", u"accepted", u"refused", u"closed"};

}  // namespace

// Works from its own switch and does not consult ResultCodes, so a code added to the table keeps
// the default status until it is also listed here. Having a text does not imply a status of its
// own: 16 (TimedOut) has a row in the table but still yields 5.
uint8_t SdkResultToFailureKind(int32_t ResultCode) {
  switch (ResultCode) {
    case 1: case 46: return 2;
    case 3: return 4;
    case 7: case 47: return 6;
    case 10: return 7;
    case 6: case 34: case 38: return 8;
    // Mostly codes where the account, its rights or its ticket stand in the way, such as 5
    // (BadCredentials) and 24 (NotPrivileged), together with requests that were blocked (40) or
    // declined (41).
    case 5: case 15: case 17: case 18: case 19: case 21: case 24: case 26: case 27: case 28: case 40: case 41:
    case 43: case 45:
      return 9;
    // Numbers outside the table, such as 0 or -1, end here as well, so an unrecognised code can
    // never yield the success value 2.
    default: return 5;
  }
}

String& SdkResultCodeText(String& Out, int32_t Code) {
  // The range test must come first, because it keeps the index inside the 76 rows. The test of
  // Name then sends code 4, whose row is null, to the unknown text: "unknown SDK result code 4".
  if (Code >= 1 && Code <= 75 && ResultCodes[Code].Name) return Known(Out, Code, ResultCodes[Code]);
  return FormatString(Out, u"unknown SDK result code %d", Code);
}

String& SdkSmallCodeText(String& Out, int32_t Code) {
  // Zero is a valid code here, so the lower bound differs from that of the result and request
  // codes.
  if (Code >= 0 && Code <= 4) return Known(Out, Code, SmallCodes[Code]);
  return FormatString(Out, u"unknown state code %d", Code);
}

String& SdkFlagCodeText(String& Out, int32_t Code) {
  // Compares the whole value with one bit at a time, so just a single set bit matches. Code 8
  // matches at Bit 3 and gives "8 Joinable: the entry can be joined", while the combination 3
  // matches nothing and is reported as unknown.
  for (int32_t Bit = 0; Bit < 5; ++Bit)
    if (Code == (1 << Bit)) return Known(Out, Code, FlagCodes[Bit]);
  return FormatString(Out, u"unknown flag value %d", Code);
}

String& SdkElevenCodeText(String& Out, int32_t Code) {
  // The upper bound must stay one below the table's size of 12; code 11 reads the last row,
  // Finished.
  if (Code >= 1 && Code <= 11) return Known(Out, Code, ElevenCodes[Code]);
  return FormatString(Out, u"unknown request code %d", Code);
}

String& FixedKindText(int32_t Kind, String& Out) {
  // Kinds count from 1 and rows from 0, hence the subtraction: kind 5 reads row 4, "entries around
  // a given rank". The range test runs before the index is formed, so kind 0 takes the default
  // text and does not read row -1.
  Out = String(Kind >= 1 && Kind <= 5 ? KindTexts[Kind - 1] : DefaultKindText);
  return Out;
}

// Either id may be null. With ids 5 and 9, state 2 and the name Lobby the result is "5 -> 9
// [accepted] Lobby".
String& PairStateText(const PlatformUniqueId* First, const PlatformUniqueId* Second, int32_t State,
                      const String& Name, String& Out) {
  // Both sides start with the same placeholder text, which stays in place for an id that is null.
  String FirstText(PlatformShortText1), SecondText(PlatformShortText1);
  // The cast gives the argument exactly the type that %llu expects, whatever integer type GetValue
  // returns.
  if (First) FormatString(FirstText, u"%llu", static_cast<unsigned long long>(First->GetValue()));
  if (Second) FormatString(SecondText, u"%llu", static_cast<unsigned long long>(Second->GetValue()));
  // A state outside 0 to 4 must not index the table. It is not reported as a number either, so the
  // output does not tell which value was passed.
  const char16_t* StateText = State >= 0 && State <= 4 ? StateTexts[State] : u"";
  return FormatString(Out, u"%s -> %s [%s] %s", FirstText, SecondText, StateText, Name);
}

String& NumberText(int32_t Value, String& Out) { return FormatString(Out, u"value %d", Value); }
