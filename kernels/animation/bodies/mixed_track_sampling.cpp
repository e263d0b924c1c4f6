// Bodies of the mixed track sampling module, built once per processor level.
//
// Lanes decode alike only when their tracks share a value type, so a call
// takes its entries a chunk at a time and orders each chunk's tracks by
// value type and, within a type, evenly spaced keys before key times. Groups
// of kLanes tracks of one type then decode with that type's decoder alone,
// and only groups holding key times search. When a chunk's joints rise, no
// joint is named twice and each group writes its samples straight to the
// pose; otherwise it writes them to the chunk's buffer, which goes to the
// pose in entry order, so a later entry naming the same joint still wins. A
// stored component, a header pair or key k1 is read only by the lanes that
// need it.
#include <cstdint>
#include <utility>

#include "kernels/animation/bodies/animation_bodies.h"
#include "kernels/animation/bodies/track_lanes.h"

namespace SIMD_LEVEL_NAMESPACE {
namespace {

using namespace track;

// Offset of each lane's channel: the int32 at TrackIndex * RecordBytes + Field.
struct OffsetTable {
  const uint8_t* Base;
  int32_t RecordBytes;
  int32_t Field;
};

// A group's tracks, decoded from their descriptors.
struct TrackLanes {
  Ints Offset;     // of the descriptor in the track data
  Ints Present;    // lanes below the group's count
  Ints Keys;
  Ints Mask;       // stored components, bits x, y, z
  Ints Timed;      // present, with the key-time flag
  Ints FirstSlot;  // offset of key slot 0
  Ints Stride;
};

// The tracks whose data offsets and descriptors the first Count lanes hold
// (the other lanes are off).
[[gnu::always_inline]] inline TrackLanes LoadTracks(Ints Offsets, Ints Descriptors, int32_t Count) {
  TrackLanes T;
  T.Present = FirstLanesI(Count);
  T.Offset = And(T.Present, Offsets);
  const Ints Descriptor = And(T.Present, Descriptors);
  T.Keys = AndI(Descriptor, int32_t(TrackDescriptorKeyCountMask));
  T.Mask = AndI(ShiftRight<TrackDescriptorMaskShift>(Descriptor), 7);
  const Ints Type = ShiftRight<TrackDescriptorTypeShift>(Descriptor);
  T.Timed = And(T.Present, GreaterI(AndI(Descriptor, int32_t(TrackDescriptorKeyTimeBit)), BroadcastInt(0)));
  // Header bytes and key stride of each lane's value type and mask, as the
  // size tables give them (checked below).
  const Ints Stored = Add(Add(AndI(T.Mask, 1), AndI(ShiftRight<1>(T.Mask), 1)), ShiftRight<2>(T.Mask));
  const Ints IsType1 = EqualI(Type, BroadcastInt(1));
  const Ints IsType3 = EqualI(Type, BroadcastInt(3));
  const Ints OneWord = And(GreaterI(Type, BroadcastInt(2)), GreaterI(BroadcastInt(6), Type));  // types 3 to 5
  Ints Stride = And(EqualI(Type, BroadcastInt(2)), ShiftLeft<1>(Stored));
  Stride = SelectI(IsType1, SelectI(EqualI(T.Mask, BroadcastInt(0)), BroadcastInt(12), ShiftLeft<2>(Stored)), Stride);
  T.Stride = SelectI(OneWord, BroadcastInt(4), Stride);
  T.FirstSlot = Add(AddI(T.Offset, TrackDescriptorSize), And(IsType3, ShiftLeft<3>(Stored)));
  return T;
}

// LoadTracks' header bytes and key stride agree with the size tables for
// every value type and component mask.
constexpr bool SlotLayoutsMatchTheTables() {
  for (uint32_t Type = 0; Type < PackedValueTypeCount; ++Type)
    for (uint32_t Mask = 0; Mask < 8; ++Mask) {
      const int32_t Stored = static_cast<int32_t>((Mask & 1) + ((Mask >> 1) & 1) + (Mask >> 2));
      const int32_t Stride =
          Type == 1 ? (Mask == 0 ? 12 : 4 * Stored) : Type == 2 ? 2 * Stored : Type >= 3 && Type <= 5 ? 4 : 0;
      if (Stride != PackedKeyStride(Type, Mask) || (Type == 3 ? 8 * Stored : 0) != PackedHeaderSize(Type, Mask))
        return false;
    }
  return true;
}
static_assert(SlotLayoutsMatchTheTables(), "the sampler's slot layouts must be those of the size tables");

// SelectMixedKeyPair for a group: evenly spaced keys in lanes, the lanes with
// key times searched from the even-spacing estimate.
[[gnu::always_inline]] inline KeyPairs SelectKeys(const uint8_t* Data, const TrackLanes& T, float Time, bool Stepped,
                                                  const FrameSearch& Search) {
  KeyPairs Pairs = SelectUniformKeys(T.Keys, Time, Stepped);
  if (Time <= 0.0f || Time >= 1.0f) return Pairs;  // the same keys in both schemes
  const Ints Timed = And(T.Timed, GreaterI(T.Keys, BroadcastInt(1)));
  if (AnyBits(Timed)) {
    const Ints AfterKeys = Add(T.FirstSlot, Mul(T.Keys, T.Stride));
    SearchKeyTimeTables(Data, AlignOffsetsToWord(Data, AfterKeys), T.Keys, Timed, Time, Stepped, Search, Pairs);
  }
  return Pairs;
}

// Bit c of a component mask as a lane mask, and the number of stored
// components before component c.
Ints Stored(Ints Mask, int32_t C) { return GreaterI(AndI(Mask, 1 << C), BroadcastInt(0)); }
Ints StoredBefore(Ints Mask, int32_t C) {
  if (C == 0) return BroadcastInt(0);
  const Ints X = AndI(Mask, 1);
  return C == 1 ? X : Add(X, AndI(ShiftRight<1>(Mask), 1));
}

#if SIMD_LEVEL >= 3
// Value type 3's header as one row per lane: by component mask, the floats
// it holds (a base and a multiplier per stored component) and where each of
// x's base, x's multiplier, y's, z's lands; float 7 is never loaded, so a
// component that is not stored takes 0 from it.
struct HeaderRow {
  int32_t Load[8];
  int32_t From[8];
};
constexpr HeaderRow MakeHeaderRow(int32_t Mask) {
  HeaderRow R{};
  int32_t Pairs = 0;
  for (int32_t c = 0; c < 3; ++c) {
    const bool Has = (Mask >> c) & 1;
    R.From[2 * c] = Has ? 2 * Pairs : 7;
    R.From[2 * c + 1] = Has ? 2 * Pairs + 1 : 7;
    Pairs += Has;
  }
  R.From[6] = R.From[7] = 7;
  for (int32_t f = 0; f < 8; ++f) R.Load[f] = f < 2 * Pairs ? -1 : 0;
  return R;
}
alignas(32) inline constexpr HeaderRow HeaderRows[8] = {MakeHeaderRow(0), MakeHeaderRow(1), MakeHeaderRow(2),
                                                        MakeHeaderRow(3), MakeHeaderRow(4), MakeHeaderRow(5),
                                                        MakeHeaderRow(6), MakeHeaderRow(7)};

[[gnu::always_inline]] inline Ranges LoadRanges(const uint8_t* Data, const TrackLanes& T, Ints M) {
  const IntLanes Header = ToLanes(AddI(T.Offset, TrackDescriptorSize)), Mask = ToLanes(T.Mask);
  const int32_t On = AnyBits(M);
  __m256 R[8];
  if (On == 0xFF && !AnyBits(AndNot(EqualI(T.Mask, BroadcastInt(7)), M))) {
    // The usual case: every lane reads, and stores x, y and z, so its row
    // lies as loaded.
    const __m256i Load = _mm256_load_si256(reinterpret_cast<const __m256i*>(HeaderRows[7].Load));
    TRACK_LANE_LOOP
    for (int32_t i = 0; i < 8; ++i) R[i] = _mm256_maskload_ps(reinterpret_cast<const float*>(Data + Header.Lane[i]), Load);
  } else {
    TRACK_LANE_LOOP
    for (int32_t i = 0; i < 8; ++i) {
      const HeaderRow& Row = HeaderRows[(On >> i) & 1 ? Mask.Lane[i] : 0];
      const float* At = (On >> i) & 1 ? reinterpret_cast<const float*>(Data + Header.Lane[i]) : ZeroRow;
      R[i] = _mm256_permutevar8x32_ps(
          _mm256_maskload_ps(At, _mm256_load_si256(reinterpret_cast<const __m256i*>(Row.Load))),
          _mm256_load_si256(reinterpret_cast<const __m256i*>(Row.From)));
    }
  }
  // Rows to columns (an 8 x 8 transpose of which six columns are kept).
  __m256 U[8], V[8];
  TRACK_LANE_LOOP
  for (int32_t i = 0; i < 8; i += 2) {
    U[i] = _mm256_unpacklo_ps(R[i], R[i + 1]);
    U[i + 1] = _mm256_unpackhi_ps(R[i], R[i + 1]);
  }
  TRACK_LANE_LOOP
  for (int32_t i = 0; i < 8; i += 4) {
    V[i] = _mm256_shuffle_ps(U[i], U[i + 2], _MM_SHUFFLE(1, 0, 1, 0));
    V[i + 1] = _mm256_shuffle_ps(U[i], U[i + 2], _MM_SHUFFLE(3, 2, 3, 2));
    V[i + 2] = _mm256_shuffle_ps(U[i + 1], U[i + 3], _MM_SHUFFLE(1, 0, 1, 0));
    V[i + 3] = _mm256_shuffle_ps(U[i + 1], U[i + 3], _MM_SHUFFLE(3, 2, 3, 2));
  }
  Floats C[6];
  TRACK_LANE_LOOP
  for (int32_t c = 0; c < 4; ++c) C[c] = {_mm256_permute2f128_ps(V[c], V[c + 4], 0x20)};
  TRACK_LANE_LOOP
  for (int32_t c = 4; c < 6; ++c) C[c] = {_mm256_permute2f128_ps(V[c - 4], V[c], 0x31)};
  return {{C[0], C[2], C[4]}, {C[1], C[3], C[5]}};
}
#else
// Value type 3's base and multiplier of component C (0 when not stored).
void RangeOf(const uint8_t* Data, const TrackLanes& T, int32_t C, Ints M, Floats& Base, Floats& Scale) {
  const Ints On = And(M, Stored(T.Mask, C));
  const Ints Pair = Add(AddI(T.Offset, TrackDescriptorSize), MulI(StoredBefore(T.Mask, C), 8));
  Base = GatherFloatWords(Data, Pair, On);
  Scale = GatherFloatWords(Data, AddI(Pair, 4), On);
}

[[gnu::always_inline]] inline Ranges LoadRanges(const uint8_t* Data, const TrackLanes& T, Ints M) {
  Ranges R;
  RangeOf(Data, T, 0, M, R.Base.X, R.Scale.X);
  RangeOf(Data, T, 1, M, R.Base.Y, R.Scale.Y);
  RangeOf(Data, T, 2, M, R.Base.Z, R.Scale.Z);
  return R;
}
#endif

// The uint16 of component C of a value type 2 slot (for the lanes in M
// that store C), gathered as the top half of the word that ends with it:
// its first two bytes belong to the previous key or to the descriptor.
inline Ints StoredHalf(const uint8_t* Data, const TrackLanes& T, Ints Slot, int32_t C, Ints M) {
  const Ints Offset = Add(Slot, AddI(ShiftLeft<1>(StoredBefore(T.Mask, C)), -2));
  return ShiftRight<16>(GatherWords(Data, Offset, And(M, Stored(T.Mask, C))));
}

// The rotation of key Key of tracks of value type Type (a decoder's class:
// 1 to 5, 0 for every type without a decoder).
// Value type 3 with the group's ranges R.
template <int32_t Type>
[[gnu::always_inline]] inline Rotations DecodeRotations(const uint8_t* Data, const TrackLanes& T, Ints Key, Ints M,
                                                        const Ranges& R) {
  if constexpr (Type == 0) {
    return IdentityRotations();  // nothing read
  } else {
    const Ints Slot = Add(T.FirstSlot, Mul(Key, T.Stride));
    Vectors V;
    if constexpr (Type == 1) {
      LoadXyzRows(Data, Slot, M, V.X, V.Y, V.Z);  // x, y and z whatever the mask
    } else if constexpr (Type == 2) {
      Floats C[3];
      TRACK_LANE_LOOP
      for (int32_t c = 0; c < 3; ++c)
        C[c] = SelectF(Stored(T.Mask, c),
                       (ToFloats(StoredHalf(Data, T, Slot, c, M)) - Broadcast(MixedFixed16RotationCenter)) *
                           Broadcast(MixedFixed16RotationScale),
                       ZeroFloats());
      V = {C[0], C[1], C[2]};
    } else {
      const Ints Word = GatherWords(Data, Slot, M);
      if constexpr (Type == 3) {
        V = ApplyRange(R, SplitRotationWord(Word));
      } else if constexpr (Type == 4) {
        V = SplitRotationWord(Word);
      } else {
        V = DecodeSmallFloats(Word);
      }
    }
    return {V.X, V.Y, V.Z, RebuildW(V.X, V.Y, V.Z)};
  }
}

// The vector of key Key of tracks of value type Type (1 to 3, 0 for every
// type without a decoder); value type 3 with the group's ranges R.
template <int32_t Type>
[[gnu::always_inline]] inline Vectors DecodeVectors(const uint8_t* Data, const TrackLanes& T, Ints Key, Ints M,
                                                    const Ranges& R) {
  if constexpr (Type == 0) {
    return ZeroVectors();  // nothing read
  } else {
    const Ints Slot = Add(T.FirstSlot, Mul(Key, T.Stride));
    if constexpr (Type == 1) {
      // One float32 per stored component; mask 0 stores x, y and z, as mask
      // 7 does.
      const Ints Full = Or(EqualI(T.Mask, BroadcastInt(0)), EqualI(T.Mask, BroadcastInt(7)));
      if (!AnyBits(AndNot(Full, M))) {
        Vectors V;
        LoadXyzRows(Data, Slot, M, V.X, V.Y, V.Z);
        return V;
      }
      const Ints Mask = SelectI(Full, BroadcastInt(7), T.Mask);
      Floats C[3];
      TRACK_LANE_LOOP
      for (int32_t c = 0; c < 3; ++c)
        C[c] = GatherFloatWords(Data, Add(Slot, ShiftLeft<2>(StoredBefore(Mask, c))), And(M, Stored(Mask, c)));
      return {C[0], C[1], C[2]};
    } else if constexpr (Type == 2) {
      Floats C[3];
      TRACK_LANE_LOOP
      for (int32_t c = 0; c < 3; ++c)
        C[c] = SelectF(Stored(T.Mask, c), ToFloats(AddI(StoredHalf(Data, T, Slot, c, M), MixedFixed16VectorOffset)),
                       ZeroFloats());
      return {C[0], C[1], C[2]};
    } else {
      return ApplyRange(R, SplitVectorWord(GatherWords(Data, Slot, M)));
    }
  }
}

struct MixedCallInputs {
  const uint8_t* Data;
  float Time;
  bool Stepped;
  FrameSearch Search;
};

MixedCallInputs MakeInputs(const uint8_t* Data, int32_t FrameCount, float Time, uint8_t Stepped) {
  const float T = SanitizedTime(Time);
  return {Data, T, Stepped == 1, MakeFrameSearch(FrameCount, T)};
}

// A chunk of entries. In entry order: each entry's track (data offset and
// descriptor), its kind (twice its decoder, value types 1 to 5, 1 to 3 for
// vectors, having their own and the others 0, plus one when its keys are
// searched; -1 for an absent track or a lane past the chunk) and the row
// its sample goes to. In class order: the same for the entries with a
// track, with each one's number in the chunk.
constexpr int32_t ChunkEntries = 128;
constexpr int32_t DecoderClasses = 6;  // value types 1 to 5, and none
constexpr int32_t NoKind = -1;

// Entries of a chunk in some order. They run kLanes past the chunk, so that
// a group may read, and an append write, a whole group's worth.
struct EntryList {
  int32_t Offset[ChunkEntries + kLanes];
  int32_t Descriptor[ChunkEntries + kLanes];
  int32_t Entry[ChunkEntries + kLanes];
};

struct Chunk {
  alignas(32) int32_t Offset[ChunkEntries];
  alignas(32) int32_t Descriptor[ChunkEntries];
  alignas(32) int32_t Kind[ChunkEntries];
  EntryList Sorted;
  int32_t ClassStart[DecoderClasses + 1];  // in Sorted
  // Where each entry's sample goes: straight to its member of the pose when
  // the chunk's joints rise (so no joint is named twice and the order of
  // the writes does not matter), else to its row of Sample, which goes to
  // the pose in entry order once the chunk is sampled.
  float* Row[ChunkEntries];
  bool Buffered;
  alignas(16) float Sample[ChunkEntries][4];
};

inline void StoreLanes(int32_t* Destination, Ints V) {
#if SIMD_LEVEL >= 2
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(Destination), V.v);
#else
  _mm_storeu_si128(reinterpret_cast<__m128i*>(Destination), V.v);
#endif
}

// Reads the tracks of Entries[0 .. Count) (Count <= ChunkEntries) into the
// chunk's entry-order arrays and finds their rows (Members: the pose's
// first joint's member), then classifies them a group at a time; absent
// tracks get Absent as their sample. Returns the kinds present, bit k for
// kind k. (One entry at a time, the descriptor loads of many entries are in
// flight together; two dependent gathers per group were slower.)
inline uint32_t ClassifyChunk(Chunk& C, uint8_t* Members, const TrackSampleEntry* Entries, int32_t Count,
                              const OffsetTable& Table, const uint8_t* Data, bool Rotation, const float (&Absent)[4]) {
  int64_t Previous = INT64_MIN;
  bool Rising = true;
  for (int32_t e = 0; e < Count; ++e) {
    const int32_t Offset = LoadWord(Table.Base + RecordOffset(Entries[e], Table.RecordBytes, Table.Field));
    C.Offset[e] = Offset;
    C.Descriptor[e] = Offset == AbsentTrackOffset ? 0 : LoadWord(Data + Offset);
    const int64_t Joint = Entries[e].JointIndex;
    C.Row[e] = reinterpret_cast<float*>(Members + Joint * 48);
    Rising &= Joint > Previous;
    Previous = Joint;
  }
  C.Buffered = !Rising;
  if (C.Buffered)
    for (int32_t e = 0; e < Count; ++e) C.Row[e] = C.Sample[e];
  for (int32_t e = Count; e % kLanes; ++e) C.Offset[e] = C.Descriptor[e] = 0;
  const Ints DecoderLimit = BroadcastInt(Rotation ? 6 : 4), Zero = BroadcastInt(0), One = BroadcastInt(1);
  Ints Kinds = Zero;
  for (int32_t First = 0; First < Count; First += kLanes) {
    const Ints Listed = FirstLanesI(Count - First);
    const Ints Missing = And(EqualI(LoadInts(C.Offset + First), BroadcastInt(AbsentTrackOffset)), Listed);
    const Ints Tracked = AndNot(Missing, Listed);
    const Ints D = LoadInts(C.Descriptor + First);
    const Ints Type = ShiftRight<TrackDescriptorTypeShift>(D);
    const Ints Decoder = And(And(GreaterI(Type, Zero), GreaterI(DecoderLimit, Type)), Type);
    // Key times are searched only in tracks of two or more keys.
    const Ints Searched = And(GreaterI(AndI(D, int32_t(TrackDescriptorKeyTimeBit)), Zero),
                              GreaterI(AndI(D, int32_t(TrackDescriptorKeyCountMask)), One));
    const Ints Kind = Or(Add(ShiftLeft<1>(Decoder), And(Searched, One)), AndNot(Tracked, BroadcastInt(NoKind)));
    StoreLanes(C.Kind + First, Kind);
    // 2^Kind built as a float's exponent and truncated: NoKind gives 0.5,
    // so 0.
    Kinds = Or(Kinds, TruncateToInts(AsFloats(ShiftLeft<23>(AddI(Kind, 127)))));
    for (int32_t Bits = AnyBits(Missing); Bits; Bits &= Bits - 1)
      std::memcpy(C.Row[First + __builtin_ctz(Bits)], Absent, sizeof Absent);
  }
  const IntLanes K = ToLanes(Kinds);
  uint32_t Present = 0;
  for (int32_t i = 0; i < kLanes; ++i) Present |= static_cast<uint32_t>(K.Lane[i]);
  return Present;
}

#if SIMD_LEVEL >= 3
// Lane numbers of the set bits of each 8-bit mask, in ascending order
// (lane 0 after them).
struct CompressOrders {
  uint64_t Of[256];
};
constexpr CompressOrders MakeCompressOrders() {
  CompressOrders T{};
  for (uint32_t M = 0; M < 256; ++M) {
    uint32_t n = 0;
    for (uint32_t i = 0; i < 8; ++i)
      if ((M >> i) & 1) T.Of[M] |= static_cast<uint64_t>(i) << (8 * n++);
  }
  return T;
}
inline constexpr CompressOrders Compress = MakeCompressOrders();
#endif

// Appends the entries of the group at First whose lanes are set in Picked
// to the list at Next (writing kLanes values into each of its arrays at
// levels 3 and 5); returns the list's new length.
[[gnu::always_inline]] inline int32_t AppendEntries(const Chunk& C, int32_t First, int32_t Picked, EntryList& To,
                                                    int32_t Next) {
#if SIMD_LEVEL >= 3
  const __m256i Order = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(&Compress.Of[Picked])));
  auto Append = [&](int32_t* List, __m256i V) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(List + Next), _mm256_permutevar8x32_epi32(V, Order));
  };
  Append(To.Offset, _mm256_load_si256(reinterpret_cast<const __m256i*>(C.Offset + First)));
  Append(To.Descriptor, _mm256_load_si256(reinterpret_cast<const __m256i*>(C.Descriptor + First)));
  Append(To.Entry, _mm256_add_epi32(_mm256_set1_epi32(First), LaneNumbers().v));
  return Next + __builtin_popcount(static_cast<uint32_t>(Picked));
#else
  for (int32_t Lanes = Picked; Lanes; Lanes &= Lanes - 1, ++Next) {
    const int32_t e = First + __builtin_ctz(static_cast<uint32_t>(Lanes));
    To.Offset[Next] = C.Offset[e];
    To.Descriptor[Next] = C.Descriptor[e];
    To.Entry[Next] = e;
  }
  return Next;
#endif
}

// Orders the chunk's entries with a track by decoder, evenly spaced keys
// first: one pass over the kinds per kind present, each appending its
// group's entries of that kind (a later append overwrites what an earlier
// one wrote past its entries).
inline void SortChunk(Chunk& C, int32_t Count, uint32_t Present) {
  int32_t Next = 0;
  for (int32_t v = 0; v < DecoderClasses; ++v) {
    C.ClassStart[v] = Next;
    for (int32_t K = 2 * v; K < 2 * v + 2; ++K) {
      if (!((Present >> K) & 1)) continue;
      for (int32_t First = 0; First < Count; First += kLanes) {
        const int32_t Picked = AnyBits(EqualI(LoadInts(C.Kind + First), BroadcastInt(K)));
        Next = AppendEntries(C, First, Picked, C.Sorted, Next);
      }
    }
  }
  C.ClassStart[DecoderClasses] = Next;
  // What a last group reads past the sorted entries.
  StoreLanes(C.Sorted.Offset + Next, BroadcastInt(0));
  StoreLanes(C.Sorted.Descriptor + Next, BroadcastInt(0));
  StoreLanes(C.Sorted.Entry + Next, BroadcastInt(0));
}

// The tracks and sample rows of Count (<= kLanes) sorted entries from First.
struct GroupOfChunk {
  TrackLanes T;
  float* Rows[kLanes];
  int32_t Count;
};

[[gnu::always_inline]] inline GroupOfChunk TakeGroup(Chunk& C, int32_t First, int32_t Count) {
  GroupOfChunk G;
  G.Count = Count;
  TRACK_LANE_LOOP
  for (int32_t i = 0; i < kLanes; ++i) G.Rows[i] = C.Row[C.Sorted.Entry[First + i]];
  G.T = LoadTracks(LoadInts(C.Sorted.Offset + First), LoadInts(C.Sorted.Descriptor + First), Count);
  return G;
}

// One group of a chunk's decoder class Type: rotations, each normalised,
// or vectors.
template <bool Rotation, int32_t Type>
[[gnu::always_inline]] inline void SampleGroup(const GroupOfChunk& G, const MixedCallInputs& In) {
  const TrackLanes& T = G.T;
  const KeyPairs Pairs = SelectKeys(In.Data, T, In.Time, In.Stepped, In.Search);
  // A value type 3 group reads its ranges once for both keys.
  Ranges R{};
  if constexpr (Type == 3) R = LoadRanges(In.Data, T, T.Present);
  const Ints Blended = AndNot(EqualI(Pairs.First, Pairs.Second), T.Present);
  if constexpr (Rotation) {
    const Rotations Q = DecodeRotations<Type>(In.Data, T, Pairs.First, T.Present, R);
    // Lanes that hold key k0 normalise it; when every lane blends, none.
    const int32_t Held = AnyBits(AndNot(Blended, T.Present));
    Rotations Out = Held ? NormalizeRotations(Q) : Q;
    if (AnyBits(Blended)) {
      const Rotations B = BlendRotations(Q, DecodeRotations<Type>(In.Data, T, Pairs.Second, Blended, R), Pairs.Weight);
      Out = Held ? SelectRotations(Blended, B, Out) : B;
    }
    StoreRows(G.Rows, G.Count, Out.X, Out.Y, Out.Z, Out.W);
  } else {
    Vectors V = DecodeVectors<Type>(In.Data, T, Pairs.First, T.Present, R);
    if (AnyBits(Blended))
      V = SelectVectors(Blended, LerpVectors(V, DecodeVectors<Type>(In.Data, T, Pairs.Second, Blended, R), Pairs.Weight),
                        V);
    StoreRows(G.Rows, G.Count, V.X, V.Y, V.Z, ZeroFloats());
  }
}

// The groups of the chunk's decoder class Type, into its samples.
template <bool Rotation, int32_t Type>
void SampleGroups(Chunk& C, const MixedCallInputs& In) {
  for (int32_t First = C.ClassStart[Type]; First < C.ClassStart[Type + 1]; First += kLanes) {
    const int32_t Left = C.ClassStart[Type + 1] - First;
    SampleGroup<Rotation, Type>(TakeGroup(C, First, Left < kLanes ? Left : kLanes), In);
  }
}

// The buffered samples of a chunk to the pose, in entry order.
inline void WriteChunk(const Chunk& C, uint8_t* Members, const TrackSampleEntry* Entries, int32_t Count) {
  for (int32_t e = 0; e < Count; ++e)
    _mm_store_ps(reinterpret_cast<float*>(Members + static_cast<ptrdiff_t>(Entries[e].JointIndex) * 48),
                 _mm_load_ps(C.Sample[e]));
}

// Rotations (decoders 0 to 5, identity when absent) or vectors (0 to 3, zero
// when absent), a chunk at a time.
template <bool Rotation>
void SampleChunks(Transform* Pose, const TrackSampleEntry* Entries, const OffsetTable& Table, int32_t Member,
                  const MixedCallInputs& In, int32_t Count) {
  static constexpr float Absent[4] = {0.0f, 0.0f, 0.0f, Rotation ? 1.0f : 0.0f};
  uint8_t* const Members = reinterpret_cast<uint8_t*>(Pose) + Member;
  for (int32_t i = 0; i < Count; i += ChunkEntries) {
    const int32_t N = Count - i < ChunkEntries ? Count - i : ChunkEntries;
    Chunk C;
    SortChunk(C, N, ClassifyChunk(C, Members, Entries + i, N, Table, In.Data, Rotation, Absent));
    [&]<int32_t... Type>(std::integer_sequence<int32_t, Type...>) {
      (SampleGroups<Rotation, Type>(C, In), ...);
    }(std::make_integer_sequence<int32_t, Rotation ? 6 : 4>{});
    if (C.Buffered) WriteChunk(C, Members, Entries + i, N);
  }
}

OffsetTable PackedTable(const PackedTrackRecord* Tracks, int32_t Field) {
  return {reinterpret_cast<const uint8_t*>(Tracks), 8, Field};
}

}  // namespace

void SampleRotationTracksMixed(Transform* Pose, const TrackSampleEntry* Entries, const PackedTrackRecord* Tracks,
                               const uint8_t* TrackData, int32_t FrameCount, float, float Time, uint8_t Stepped,
                               int32_t Count) {
  if (Count <= 0) return;
  SampleChunks<true>(Pose, Entries, PackedTable(Tracks, 4), RotationMember,
                     MakeInputs(TrackData, FrameCount, Time, Stepped), Count);
}

void SampleTranslationTracksMixed(Transform* Pose, const TrackSampleEntry* Entries, const PackedTrackRecord* Tracks,
                                  const uint8_t* TrackData, int32_t FrameCount, float, float Time, uint8_t Stepped,
                                  int32_t Count) {
  if (Count <= 0) return;
  SampleChunks<false>(Pose, Entries, PackedTable(Tracks, 0), TranslationMember,
                      MakeInputs(TrackData, FrameCount, Time, Stepped), Count);
}

void SampleScaleTracksMixed(Transform* Pose, const TrackSampleEntry* Entries, const int32_t* ScaleTracks,
                            int32_t TrackStride, const uint8_t* TrackData, int32_t FrameCount, float, float Time,
                            uint8_t Stepped, int32_t Count) {
  if (Count <= 0) return;
  const OffsetTable Table = {reinterpret_cast<const uint8_t*>(ScaleTracks),
                             static_cast<int32_t>(4u * static_cast<uint32_t>(TrackStride)), 0};
  SampleChunks<false>(Pose, Entries, Table, ScaleMember, MakeInputs(TrackData, FrameCount, Time, Stepped), Count);
}

}  // namespace SIMD_LEVEL_NAMESPACE
