#include "platform/utf_text.h"

#include <cstdint>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

inline bool IsContinuation(uint8_t Byte) { return (Byte & 0xC0) == 0x80; }

// Decodes the non-ASCII sequences from P up to the next ASCII byte (or End).
inline void WidenNonAsciiRun(const uint8_t*& P, const uint8_t* End, char16_t*& Out) {
  do {
    const uint8_t Lead = *P;
    if (Lead < 0x80) return;
    // Two bytes: C2..DF (C0 and C1 would be over-long) and a continuation.
    if (Lead >= 0xC2 && Lead < 0xE0 && End - P >= 2 && IsContinuation(P[1])) {
      *Out++ = char16_t(((Lead & 0x1F) << 6) | (P[1] & 0x3F));
      P += 2;
      continue;
    }
    // Three bytes, not over-long and not a surrogate.
    if ((Lead & 0xF0) == 0xE0 && End - P >= 3 && IsContinuation(P[1]) && IsContinuation(P[2])) {
      const char32_t Value = ((Lead & 0x0F) << 12) | ((P[1] & 0x3F) << 6) | (P[2] & 0x3F);
      if (Value >= 0x800 && (Value < 0xD800 || Value > 0xDFFF)) {
        *Out++ = char16_t(Value);
        P += 3;
        continue;
      }
    }
    // Four bytes and every malformed form: the code-point step decides.
    const char* Cursor = reinterpret_cast<const char*>(P);
    const char32_t Value = DecodeUtf8CodePoint(Cursor, reinterpret_cast<const char*>(End));
    P = reinterpret_cast<const uint8_t*>(Cursor);
    Out += EncodeUtf16(Value, Out);
  } while (P < End);
}

// Encodes the non-ASCII units from P up to the next ASCII unit (or End).
inline void NarrowNonAsciiRun(const char16_t*& P, const char16_t* End, char*& Out) {
  do {
    const char16_t Unit = *P;
    if (Unit < 0x80) return;
    if (Unit < 0x800) {
      Out[0] = char(0xC0 | (Unit >> 6));
      Out[1] = char(0x80 | (Unit & 0x3F));
      Out += 2;
      ++P;
    } else if (Unit < 0xD800 || Unit > 0xDFFF) {
      Out[0] = char(0xE0 | (Unit >> 12));
      Out[1] = char(0x80 | ((Unit >> 6) & 0x3F));
      Out[2] = char(0x80 | (Unit & 0x3F));
      Out += 3;
      ++P;
    } else {
      Out += EncodeUtf8(DecodeUtf16CodePoint(P, End), Out);
    }
  } while (P < End);
}

}  // namespace

size_t WidenUtf8Into(const char* Text, size_t Length, char16_t* Out) {
  const uint8_t* P = reinterpret_cast<const uint8_t*>(Text);
  const uint8_t* const End = P + Length;
  char16_t* O = Out;
  while (P < End) {
#ifdef __SSE2__
    // Sixteen bytes at a time, widened and stored whole: the output never
    // runs ahead of the input, so the store stays inside the room even when
    // only the first bytes were ASCII.
    const __m128i Zero = _mm_setzero_si128();
    while (End - P >= 16) {
      const __m128i Bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(P));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(O), _mm_unpacklo_epi8(Bytes, Zero));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(O + 8), _mm_unpackhi_epi8(Bytes, Zero));
      const unsigned NonAscii = unsigned(_mm_movemask_epi8(Bytes));
      if (NonAscii == 0) {
        P += 16;
        O += 16;
        continue;
      }
      const int Ascii = __builtin_ctz(NonAscii);
      P += Ascii;
      O += Ascii;
      break;
    }
    if (P == End) break;
#endif
    if (*P < 0x80) {
      *O++ = *P++;
      continue;
    }
    WidenNonAsciiRun(P, End, O);
  }
  return size_t(O - Out);
}

size_t NarrowToUtf8Into(const char16_t* Text, size_t Length, char* Out) {
  const char16_t* P = Text;
  const char16_t* const End = P + Length;
  char* O = Out;
  while (P < End) {
#ifdef __SSE2__
    // Sixteen units at a time, packed to bytes and stored whole (the room is
    // three bytes per unit, so the store fits wherever the run ends).
    const __m128i HighBits = _mm_set1_epi16(int16_t(0xFF80));
    const __m128i Zero = _mm_setzero_si128();
    while (End - P >= 16) {
      const __m128i Low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(P));
      const __m128i High = _mm_loadu_si128(reinterpret_cast<const __m128i*>(P + 8));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(O), _mm_packus_epi16(Low, High));
      const __m128i AsciiLow = _mm_cmpeq_epi16(_mm_and_si128(Low, HighBits), Zero);
      const __m128i AsciiHigh = _mm_cmpeq_epi16(_mm_and_si128(High, HighBits), Zero);
      const unsigned Ascii = unsigned(_mm_movemask_epi8(_mm_packs_epi16(AsciiLow, AsciiHigh)));
      if (Ascii == 0xFFFF) {
        P += 16;
        O += 16;
        continue;
      }
      const int Run = __builtin_ctz(~Ascii);
      P += Run;
      O += Run;
      break;
    }
    if (P == End) break;
#endif
    if (*P < 0x80) {
      *O++ = char(*P++);
      continue;
    }
    NarrowNonAsciiRun(P, End, O);
  }
  return size_t(O - Out);
}

std::u16string WidenUtf8(std::string_view Text) {
  std::u16string Out(MaxUtf16UnitsForUtf8(Text.size()), u'\0');
  Out.resize(WidenUtf8Into(Text.data(), Text.size(), Out.data()));
  return Out;
}

std::string NarrowToUtf8(std::u16string_view Text) {
  std::string Out(MaxUtf8BytesForUtf16(Text.size()), '\0');
  Out.resize(NarrowToUtf8Into(Text.data(), Text.size(), Out.data()));
  // A long text that came out much shorter than its room (mostly ASCII)
  // does not keep three times the memory it needs.
  if (Out.size() > 4096 && Out.size() < Out.capacity() / 2) Out.shrink_to_fit();
  return Out;
}
