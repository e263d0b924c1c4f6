#pragma once
// The operations the general providers must never be asked for. Each
// reports a fatal error (the module's source text, its own line and
// message, through the shared format), breaks, and then gives a neutral
// value nothing relies on: nothing, a zero written to the caller's out
// value, a zero vector, 3 or -1.
#include <cstdint>

#include "core/math/math_types.h"

inline constexpr const char* GeneralProvidersSourceText = "effects/providers/general";

struct GeneralProviderFatalStub {
  int32_t Line;
  const char16_t* Message;
};
inline constexpr int32_t GeneralProviderFatalStubCount = 11;
// The eleven stubs' lines and messages, in line order.
extern const GeneralProviderFatalStub GeneralProviderFatalStubs[GeneralProviderFatalStubCount];

void FatalWriteZeroInt32(int32_t* Out);         // line 71: writes a 4-byte 0
void FatalNoResultA();                           // line 79
Vector4 FatalZeroVectorA();                      // line 94
void FatalClearWord(uint64_t* Out);              // line 97: writes a cleared 8-byte result
int32_t FatalNumberThree();                      // line 110: 3
void FatalNoResultD();                           // line 113
void FatalNoResultE();                           // line 116
Vector4 FatalZeroVectorB();                      // line 125
void FatalNoResultB();                           // line 131
void FatalNoResultC();                           // line 132
int32_t FatalMinusOne();                         // line 140: -1

// The eight default bodies that abstract provider classes give to
// operations their subclasses must supply; each reports at its own line.
inline constexpr int32_t ProviderDefaultFatalCount = 8;
extern const GeneralProviderFatalStub ProviderDefaultFatals[ProviderDefaultFatalCount];
int32_t* FatalDefaultZeroInt32(int32_t* Out);  // line 82: stores 0 in Out and returns it
void FatalDefaultA();                          // line 91
void FatalDefaultB();                          // line 99
void FatalDefaultC();                          // line 119
void FatalDefaultD();                          // line 122
void FatalDefaultE();                          // line 128
void FatalDefaultF();                          // line 135
void FatalDefaultG();                          // line 136
