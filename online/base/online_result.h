#pragma once
// Online results: the outcome of an online operation as its callers see it.
//
// OnlineResult holds a success flag, a result code (0 to 18), the message the
// reporter gave, a code text (the message when it has one, else the code's
// standard text) and a user-facing description (the one given, else the
// code's standard description). Code 0 is success with no texts; code 17 a
// failure described by a free text; code 18 a result of which only the
// success flag means anything; codes 1 to 16 are distinct failure kinds
// (14 is what the platform layer completes requests with that it does not
// carry out). Codes from 19 on are not used and get the default texts.
#include <cstdint>

#include "host/text/display_text.h"
#include "core/containers/string.h"

enum class OnlineResultCode : uint8_t {
  Success = 0,
  InvalidArguments = 1,
  NotConfigured = 2,
  NotLoggedIn = 3,
  AccessDenied = 4,
  InvalidState = 5,
  RequestFailed = 6,
  ServiceUnavailable = 7,
  ConnectionLost = 8,
  RequestTimedOut = 9,
  Cancelled = 10,
  AlreadyPending = 11,
  TooManyRequests = 12,
  UnknownUser = 13,
  NotImplemented = 14,
  InsufficientPrivilege = 15,
  NotFound = 16,
  DescribedFailure = 17,
  FlagOnly = 18,
};

struct OnlineResult {
  bool Succeeded = false;
  String Message;
  String CodeText;
  DisplayText Description;
  uint8_t Code = 0;

  static OnlineResult& ConstructFromCode(OnlineResult& Result, uint8_t Code);
  // Code 17: the text is moved into CodeText (Text is left empty) and copied
  // into Message.
  static OnlineResult& ConstructFromText(OnlineResult& Result, String& Text);
  // Code 17 from a zero-terminated text (null or empty: both texts empty).
  static OnlineResult& ConstructFromWideText(OnlineResult& Result, const char16_t* Text);
  // Code 18 with the success flag given.
  static OnlineResult& ConstructWithFlag(OnlineResult& Result, bool Succeeded);

  static OnlineResult FromCode(uint8_t Code) {
    OnlineResult Result;
    return ConstructFromCode(Result, Code);
  }
  static OnlineResult FromCode(OnlineResultCode Code) { return FromCode(uint8_t(Code)); }

  // Sets every field for Code: success only for code 0; codes 0 and 18 clear
  // both texts and take the static empty description; other codes keep the
  // message, and use the code's standard text and description where the
  // message or the description given is empty.
  void Set(uint8_t Code, const String& Message, const DisplayText& Description);
};

// The standard text of a code (empty for 0; the default text for 18 and
// every unused code).
String& OnlineResultCodeText(String& Out, uint8_t Code);
// The standard description of a code (the static empty text for 0).
DisplayText& OnlineResultCodeDescription(DisplayText& Out, uint8_t Code);

// One empty display text for the whole process, made on first use; copies of
// it share its data.
const DisplayText& GetStaticEmptyText();
