#include "online/base/json_number.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace detail {

namespace {

// 128 bits of 5^q scaled into [2^127, 2^128): for q >= 0 the top 128 bits
// of 5^q (truncated), for q < 0 the top 128 bits of 2^B / 5^-q (truncated).
// Exponent is floor(log2(5^q)).
struct PowerOfFive {
  uint64_t High;
  uint64_t Low;
  int32_t Exponent;
};

constexpr int32_t SmallestPower = -342;
constexpr int32_t LargestPower = 308;

// Little-endian 32-bit limbs.
using BigNumber = std::vector<uint32_t>;

int32_t BitLength(const BigNumber& Number) {
  for (int32_t Limb = int32_t(Number.size()) - 1; Limb >= 0; --Limb) {
    if (Number[size_t(Limb)] != 0) return Limb * 32 + (32 - __builtin_clz(Number[size_t(Limb)]));
  }
  return 0;
}

bool BitAt(const BigNumber& Number, int32_t Index) {
  if (Index < 0 || size_t(Index / 32) >= Number.size()) return false;
  return (Number[size_t(Index / 32)] >> (Index % 32)) & 1;
}

// The 128 bits of Number from its top bit down (zeros below its lowest bit).
void Top128(const BigNumber& Number, int32_t Length, uint64_t& High, uint64_t& Low) {
  High = Low = 0;
  for (int32_t i = 0; i < 128; ++i) {
    const bool Bit = BitAt(Number, Length - 1 - i);
    if (i < 64) {
      High |= uint64_t(Bit) << (63 - i);
    } else {
      Low |= uint64_t(Bit) << (127 - i);
    }
  }
}

void MultiplyBy(BigNumber& Number, uint32_t Factor) {
  uint64_t Carry = 0;
  for (uint32_t& Limb : Number) {
    const uint64_t Product = uint64_t(Limb) * Factor + Carry;
    Limb = uint32_t(Product);
    Carry = Product >> 32;
  }
  if (Carry) Number.push_back(uint32_t(Carry));
}

void DivideBy(BigNumber& Number, uint32_t Divisor) {
  uint64_t Remainder = 0;
  for (size_t i = Number.size(); i-- > 0;) {
    const uint64_t Current = (Remainder << 32) | Number[i];
    Number[i] = uint32_t(Current / Divisor);
    Remainder = Current % Divisor;
  }
  while (!Number.empty() && Number.back() == 0) Number.pop_back();
}

class PowerTable {
 public:
  PowerTable() {
    BigNumber Power{1};
    for (int32_t q = 0; q <= LargestPower; ++q) {
      const int32_t Length = BitLength(Power);
      PowerOfFive& Entry = At(q);
      Top128(Power, Length, Entry.High, Entry.Low);
      Entry.Exponent = Length - 1;
      MultiplyBy(Power, 5);
    }
    // floor(2^B / 5^k) for k = 1, 2, ...: nested floor divisions by 5 are
    // the floor of the whole division, and B leaves well over 128 bits.
    constexpr int32_t B = 1100;
    BigNumber Reciprocal(B / 32 + 1, 0);
    Reciprocal[B / 32] = 1u << (B % 32);
    for (int32_t k = 1; k <= -SmallestPower; ++k) {
      DivideBy(Reciprocal, 5);
      const int32_t Length = BitLength(Reciprocal);
      PowerOfFive& Entry = At(-k);
      Top128(Reciprocal, Length, Entry.High, Entry.Low);
      Entry.Exponent = Length - 1 - B;
    }
  }
  const PowerOfFive& Get(int32_t q) const { return Entries[q - SmallestPower]; }

 private:
  PowerOfFive& At(int32_t q) { return Entries[q - SmallestPower]; }
  PowerOfFive Entries[LargestPower - SmallestPower + 1];
};

[[gnu::always_inline]] inline const PowerTable& Powers() {
  static const PowerTable Table;
  return Table;
}

constexpr double ExactPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                       1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

double RunTimeConversion(const char* Text, int32_t Count) {
  double Value = 0.0;
  const auto Result = std::from_chars(Text, Text + Count, Value);
  if (Result.ec == std::errc()) return Value;
  // Out of range: the C conversion gives the infinity or the zero.
  char Copy[1100];
  if (Count >= int32_t(sizeof(Copy))) return std::strtod(std::string(Text, size_t(Count)).c_str(), nullptr);
  std::memcpy(Copy, Text, size_t(Count));
  Copy[Count] = 0;
  return std::strtod(Copy, nullptr);
}

// w * 10^q by the 128-bit product; false when the product is too close to
// a rounding boundary (or the result is subnormal or too large) to decide.
[[gnu::always_inline]] inline bool MultiplyByPowerOfTen(uint64_t Significand, int32_t q, double& Out) {
  const PowerOfFive& Power = Powers().Get(q);
  const int32_t LeadingZeros = __builtin_clzll(Significand);
  const uint64_t Normalized = Significand << LeadingZeros;
  const unsigned __int128 LowProduct = (unsigned __int128)Normalized * Power.Low;
  // The top 128 bits of the 192-bit product (one 128-bit addition: its
  // carry is as good as random, a branch on it is not).
  const unsigned __int128 Top = (unsigned __int128)Normalized * Power.High + uint64_t(LowProduct >> 64);
  const uint64_t Middle = uint64_t(Top);
  const uint64_t High = uint64_t(Top >> 64);
  // The table's truncation adds less than 2^64 to the 192-bit product: the
  // top word is exact unless the middle word could carry into it.
  if (Middle == ~0ull) return false;
  const int32_t Upper = int32_t(High >> 63);
  const int32_t Shift = 9 + Upper;
  const uint64_t Bits54 = High >> Shift;  // 53 significand bits and the rounding bit
  const uint64_t Below = High & ((1ull << Shift) - 1);
  // Maybe exactly halfway: only the exact conversion can tell. (Bitwise
  // tests, for the same reason.)
  if ((Bits54 & 1) & (Below == 0) & (Middle == 0)) return false;
  uint64_t Mantissa = (Bits54 >> 1) + (Bits54 & 1);
  int32_t Biased = Shift + q + Power.Exponent + 2 - LeadingZeros + 52 + 1023;
  if (Mantissa == (1ull << 53)) {
    Mantissa >>= 1;
    ++Biased;
  }
  if (Biased <= 0 || Biased >= 2047) return false;
  const uint64_t Bits = (uint64_t(Biased) << 52) | (Mantissa & ((1ull << 52) - 1));
  std::memcpy(&Out, &Bits, sizeof(Out));
  return true;
}

// Significand * 10^Exponent, correctly rounded, when it can be decided
// without the exact conversion.
[[gnu::always_inline]] inline bool DecimalToDouble(uint64_t Significand, int32_t Exponent, bool Negative, double& Out) {
  if (Significand == 0) {
    Out = Negative ? -0.0 : 0.0;
    return true;
  }
  double Value;
  if (Significand <= (1ull << 53) && Exponent >= -22 && Exponent <= 22) {
    // Both factors are exact doubles: one rounding.
    Value = double(Significand);
    Value = Exponent < 0 ? Value / ExactPowersOfTen[-Exponent] : Value * ExactPowersOfTen[Exponent];
  } else if (Exponent < SmallestPower || Exponent > LargestPower ||
             !MultiplyByPowerOfTen(Significand, Exponent, Value)) {
    return false;
  }
  // The sign as a bit (signs come as they come; a branch on them would
  // often be mispredicted).
  uint64_t Bits;
  std::memcpy(&Bits, &Value, sizeof(Bits));
  Bits |= uint64_t(Negative) << 63;
  std::memcpy(&Out, &Bits, sizeof(Out));
  return true;
}

}  // namespace

namespace {

// The value of eight digit values, 0 to 9 a byte (the first in the lowest
// byte).
inline uint64_t EightDigitValues(uint64_t Chunk) {
  Chunk = (Chunk * 10) + (Chunk >> 8);
  Chunk = (((Chunk & 0x000000FF000000FFull) * (100 + (1000000ull << 32))) +
           (((Chunk >> 16) & 0x000000FF000000FFull) * (1 + (10000ull << 32)))) >>
          32;
  return Chunk;
}

// The value of eight ASCII digits (the first in the lowest byte).
inline uint64_t EightDigits(uint64_t Chunk) { return EightDigitValues(Chunk - 0x3030303030303030ull); }

inline uint64_t LoadEightDigits(const char* Units) {
  uint64_t Chunk;
  std::memcpy(&Chunk, Units, 8);
  return Chunk;
}

inline uint64_t LoadEightDigits(const char16_t* Units) {
#ifdef __SSE2__
  const __m128i Wide = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Units));
  return uint64_t(_mm_cvtsi128_si64(_mm_packus_epi16(Wide, Wide)));
#else
  uint64_t Chunk = 0;
  for (int32_t i = 0; i < 8; ++i) Chunk |= uint64_t(uint8_t(Units[i])) << (8 * i);
  return Chunk;
#endif
}

template <typename Unit>
double RunTimeConversionOf(const Unit* Text, int32_t Count) {
  if constexpr (sizeof(Unit) == 1) {
    return RunTimeConversion(reinterpret_cast<const char*>(Text), Count);
  } else {
    std::string Narrow(size_t(Count), '0');
    for (int32_t i = 0; i < Count; ++i) Narrow[size_t(i)] = char(Text[i]);
    return RunTimeConversion(Narrow.data(), Count);
  }
}

template <typename Unit>
double ConvertParts(const JsonNumberParts<Unit>& Parts) {
  uint64_t Significand = 0;
  int32_t Digits = 0;
  int32_t Exponent = Parts.Exponent;
  bool Inexact = false;
  // Takes a run of digits into the significand (at most 19 significant
  // ones); a fraction's digits lower the exponent.
  const auto Accumulate = [&](const Unit* Begin, const Unit* Stop, bool Fraction) {
    while (Begin < Stop && Significand == 0 && *Begin == '0') {
      ++Begin;
      if (Fraction) --Exponent;
    }
    while (Begin < Stop) {
      const int32_t Left = int32_t(Stop - Begin);
      if (Digits + 8 <= 19 && Left >= 8) {
        Significand = Significand * 100000000 + EightDigits(LoadEightDigits(Begin));
        Digits += 8;
        if (Fraction) Exponent -= 8;
        Begin += 8;
      } else if (Digits < 19) {
        Significand = Significand * 10 + uint64_t(*Begin - '0');
        ++Digits;
        if (Fraction) --Exponent;
        ++Begin;
      } else {
        Inexact = true;
        return;
      }
    }
  };
  Accumulate(Parts.Integer, Parts.Integer + Parts.IntegerCount, false);
  if (!Inexact) Accumulate(Parts.Fraction, Parts.Fraction + Parts.FractionCount, true);
  double Value;
  if (!Inexact && DecimalToDouble(Significand, Exponent, Parts.Negative, Value)) return Value;
  return RunTimeConversionOf(Parts.Text, Parts.TextCount);
}

template <typename Unit>
double Convert(const Unit* Text, int32_t Count) {
  JsonNumberParts<Unit> Parts;
  Parts.Text = Text;
  Parts.TextCount = Count;
  const Unit* P = Text;
  const Unit* End = Text + Count;
  const auto IsDigit = [](Unit C) { return C >= '0' && C <= '9'; };
  Parts.Negative = P < End && *P == '-';
  if (Parts.Negative) ++P;
  Parts.Integer = P;
  while (P < End && IsDigit(*P)) ++P;
  Parts.IntegerCount = int32_t(P - Parts.Integer);
  if (P < End && *P == '.') {
    Parts.Fraction = ++P;
    while (P < End && IsDigit(*P)) ++P;
    Parts.FractionCount = int32_t(P - Parts.Fraction);
  }
  if (P < End && (*P == 'e' || *P == 'E')) {
    ++P;
    bool NegativeExponent = false;
    if (P < End && (*P == '+' || *P == '-')) NegativeExponent = *P++ == '-';
    int32_t Written = 0;
    for (; P < End && IsDigit(*P); ++P) {
      if (Written < 100000) Written = Written * 10 + int32_t(*P - '0');
    }
    Parts.Exponent = NegativeExponent ? -Written : Written;
  }
  return ConvertParts(Parts);
}

inline bool IsDigit(char16_t Unit) { return Unit >= u'0' && Unit <= u'9'; }

// Takes the run of digits at P into Value (Value * 10^n + the n digits) and
// Digits, advancing P past the run; false when the digits pass 19 in all
// (Value could no longer hold them).
inline bool AccumulateDigitRun(const char16_t*& P, const char16_t* End, uint64_t& Value, int32_t& Digits) {
  const char16_t* Start = P;
  uint64_t Accumulated = Value;
#ifdef __SSE2__
  // Eight units at a time while eight are there: the digits among them
  // before the first other unit are found with one compare and taken in
  // one step (shifted so that the first of them is the highest), so that
  // a run of any length up to eight costs the same, without a branch per
  // digit.
  static constexpr uint64_t PowersOfTen[9] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};
  while (End - P >= 8) {
    const __m128i Values =
        _mm_sub_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(P)), _mm_set1_epi16(u'0'));
    // A digit's value is at most 9; every other unit's is larger (units
    // below the zero digit wrap around).
    const unsigned DigitBits = unsigned(
        _mm_movemask_epi8(_mm_cmpeq_epi16(_mm_subs_epu16(Values, _mm_set1_epi16(9)), _mm_setzero_si128())));
    const int32_t Count = DigitBits == 0xFFFF ? 8 : __builtin_ctz(~DigitBits) / 2;
    if (Count == 0) break;
    const uint64_t Bytes = uint64_t(_mm_cvtsi128_si64(_mm_packus_epi16(Values, Values)));
    Accumulated = Accumulated * PowersOfTen[Count] + EightDigitValues(Bytes << (8 * (8 - Count)));
    P += Count;
    if (Count < 8) {
      Digits += int32_t(P - Start);
      Value = Accumulated;
      return Digits <= 19;
    }
  }
#endif
  // Four digits at a time while four are there: they are combined among
  // themselves first, so that the running value waits for one step per
  // four digits. (Measured faster here than packing eight units at once,
  // whose steps each wait for the count of the one before.)
  while (End - P >= 4) {
    const uint32_t D0 = uint32_t(P[0]) - u'0';
    const uint32_t D1 = uint32_t(P[1]) - u'0';
    const uint32_t D2 = uint32_t(P[2]) - u'0';
    const uint32_t D3 = uint32_t(P[3]) - u'0';
    if ((D0 > 9) | (D1 > 9) | (D2 > 9) | (D3 > 9)) break;
    Accumulated = Accumulated * 10000 + ((D0 * 10 + D1) * 100 + (D2 * 10 + D3));
    P += 4;
  }
  for (; P < End && IsDigit(*P); ++P) Accumulated = Accumulated * 10 + uint64_t(*P - u'0');
  // Past 19 digits the value wrapped; it is not used then.
  Digits += int32_t(P - Start);
  Value = Accumulated;
  return Digits <= 19;
}

}  // namespace

double ConvertJsonNumber(const char* Text, int32_t Count) { return Convert(Text, Count); }

double ConvertJsonNumber(const char16_t* Text, int32_t Count) { return Convert(Text, Count); }

double ConvertJsonNumber(const JsonNumberParts<char16_t>& Parts) { return ConvertParts(Parts); }

const char16_t* ScanJsonNumber(const char16_t* Begin, const char16_t* End, double& Value) {
  const char16_t* P = Begin;
  if (P == End) return nullptr;
  const bool Negative = *P == u'-';
  P += Negative;
  if (P == End || !IsDigit(*P)) return nullptr;
  uint64_t Significand = 0;
  int32_t Digits = 0;
  if (*P == u'0') {
    ++P;  // a leading zero adds nothing, and no digit may follow it
    if (P < End && IsDigit(*P)) return nullptr;
  } else {
    // Integer parts are mostly short: their first digits one by one (four
    // at a time costs more than it saves for them; measured).
    for (; Digits < 4 && P < End && IsDigit(*P); ++P, ++Digits) Significand = Significand * 10 + uint64_t(*P - u'0');
    if (Digits == 4 && !AccumulateDigitRun(P, End, Significand, Digits)) return nullptr;
  }
  int32_t Exponent = 0;
  if (P < End && *P == u'.') {
    const char16_t* Fraction = ++P;
    const int32_t IntegerDigits = Digits;
    if (!AccumulateDigitRun(P, End, Significand, Digits) || P == Fraction) return nullptr;
    Exponent = IntegerDigits - Digits;
  }
  if (P < End && (*P == u'e' || *P == u'E')) {
    ++P;
    bool NegativeExponent = false;
    if (P < End && (*P == u'+' || *P == u'-')) NegativeExponent = *P++ == u'-';
    const char16_t* ExponentDigits = P;
    int32_t Written = 0;
    for (; P < End && IsDigit(*P); ++P) {
      if (Written < 100000) Written = Written * 10 + int32_t(*P - u'0');
    }
    if (P == ExponentDigits) return nullptr;
    Exponent += NegativeExponent ? -Written : Written;
  }
  if (P == End || IsJsonNumberUnit(*P)) return nullptr;
  if (!DecimalToDouble(Significand, Exponent, Negative, Value)) Value = RunTimeConversionOf(Begin, int32_t(P - Begin));
  return P;
}

}  // namespace detail
