/*
 * Implements operations that must not be reached: each reports a fatal error, breaks, and then
 * returns a neutral value if execution goes on. Two tables hold the line numbers and messages, one
 * for the general providers and one for abstract provider defaults. Each function selects its
 * entry by a fixed position in its table, through Report or ReportDefault.
 */
#include "effects/providers/general/fatal_stubs.h"

#include "core/diagnostics.h"

const GeneralProviderFatalStub GeneralProviderFatalStubs[GeneralProviderFatalStubCount] = {
    {71, u"a general provider was asked for a 32-bit answer it has none of"},
    {79, u"a general provider was asked to run an operation it does not have"},
    {94, u"a general provider was asked for a vector it has none of"},
    {97, u"a general provider was asked for a 64-bit answer it has none of"},
    {110, u"a general provider was asked for a count it has none of"},
    {113, u"a general provider was asked to bind a structure it does not describe"},
    {116, u"a general provider was asked to copy a structure it does not describe"},
    {125, u"a general provider was asked for a second vector it has none of"},
    {131, u"a general provider was asked to prepare what it does not keep"},
    {132, u"a general provider was asked to release what it does not keep"},
    {140, u"a general provider was asked for an index it has none of"},
};

namespace {

void Report(int32_t Stub) {
  // The message is passed as an argument rather than as the format, so a percent sign in it would
  // not be interpreted.
  ReportFatalError(GeneralProvidersSourceText, GeneralProviderFatalStubs[Stub].Line, u"%s",
                   GeneralProviderFatalStubs[Stub].Message);
  BreakAfterFatalError();
}

}  // namespace

void FatalWriteZeroInt32(int32_t* Out) {
  // The report comes before the null check, so a null Out is still reported and only the store is
  // skipped.
  Report(0);
  if (Out) *Out = 0;
}
void FatalNoResultA() { Report(1); }
Vector4 FatalZeroVectorA() {
  Report(2);
  return Vector4{0.0f, 0.0f, 0.0f, 0.0f};
}
// Clears all 8 bytes, where FatalWriteZeroInt32 clears 4.
void FatalClearWord(uint64_t* Out) {
  Report(3);
  if (Out) *Out = 0;
}
int32_t FatalNumberThree() {
  Report(4);
  return 3;
}
// The letters do not follow the table order: D and E use entries 5 and 6, while B and C use 8 and
// 9.
void FatalNoResultD() { Report(5); }
void FatalNoResultE() { Report(6); }
Vector4 FatalZeroVectorB() {
  Report(7);
  return Vector4{0.0f, 0.0f, 0.0f, 0.0f};
}
void FatalNoResultB() { Report(8); }
void FatalNoResultC() { Report(9); }
int32_t FatalMinusOne() {
  Report(10);
  return -1;
}

const GeneralProviderFatalStub ProviderDefaultFatals[ProviderDefaultFatalCount] = {
    {82, u"an abstract provider was asked for a 32-bit answer its subclass must give"},
    {91, u"an abstract provider was asked for a list its subclass must give"},
    {99, u"an abstract provider was asked to tick what its subclass must tick"},
    {119, u"an abstract provider was asked to set parameters its subclass must set"},
    {122, u"an abstract provider was asked to clear parameters its subclass must clear"},
    {128, u"an abstract provider was asked to copy data its subclass must copy"},
    {135, u"an abstract provider was asked to prepare data its subclass must prepare"},
    {136, u"an abstract provider was asked to release data its subclass must release"},
};

namespace {

// Same sequence as Report, but the index refers to ProviderDefaultFatals; an index meant for the
// other table would report the wrong operation.
void ReportDefault(int32_t Default) {
  ReportFatalError(GeneralProvidersSourceText, ProviderDefaultFatals[Default].Line, u"%s",
                   ProviderDefaultFatals[Default].Message);
  BreakAfterFatalError();
}

}  // namespace

int32_t* FatalDefaultZeroInt32(int32_t* Out) {
  ReportDefault(0);
  if (Out) *Out = 0;
  // Hands back the caller's own pointer, so a null argument comes back as null.
  return Out;
}
// From here the letters A to G do follow the table, as entries 1 to 7.
void FatalDefaultA() { ReportDefault(1); }
void FatalDefaultB() { ReportDefault(2); }
void FatalDefaultC() { ReportDefault(3); }
void FatalDefaultD() { ReportDefault(4); }
void FatalDefaultE() { ReportDefault(5); }
void FatalDefaultF() { ReportDefault(6); }
void FatalDefaultG() { ReportDefault(7); }
