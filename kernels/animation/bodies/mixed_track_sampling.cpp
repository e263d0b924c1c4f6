// Bodies of the mixed track sampling module, built once per processor level.
// Entries go kLanes at a time; each lane reads its own track descriptor. A
// key's stored words are gathered once for the whole group, each lane at the
// places its value type and component mask give, and each value type present
// in the group then turns them into components. A stored component, a header
// pair or key k1 is read only by the lanes that need it.
#include <cstdint>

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
  Ints Present;    // active and not -1
  Ints Keys;
  Ints Mask;       // stored components, bits x, y, z
  Ints Type;
  Ints Timed;      // present, with the key-time flag
  Ints FirstSlot;  // offset of key slot 0
  Ints Stride;
  int32_t Types;   // bit v set when a present lane has value type v
};

[[gnu::always_inline]] inline TrackLanes LoadTracks(const uint8_t* Data, const OffsetTable& Table, const EntryLanes& E) {
  int32_t Offsets[kLanes], Descriptors[kLanes];
  TRACK_LANE_LOOP
  for (int32_t i = 0; i < kLanes; ++i) {
    Offsets[i] = AbsentTrackOffset;
    Descriptors[i] = 0;
    if (i < E.Count) {
      Offsets[i] = LoadWord(Table.Base + RecordOffset(E.Group[i], Table.RecordBytes, Table.Field));
      if (Offsets[i] != AbsentTrackOffset) Descriptors[i] = LoadWord(Data + Offsets[i]);
    }
  }
  TrackLanes T;
  T.Offset = PackLanes(Offsets);
  T.Present = AndNot(EqualI(T.Offset, BroadcastInt(AbsentTrackOffset)), E.Active);
  const Ints Descriptor = PackLanes(Descriptors);
  T.Keys = AndI(Descriptor, int32_t(TrackDescriptorKeyCountMask));
  T.Mask = AndI(ShiftRight<TrackDescriptorMaskShift>(Descriptor), 7);
  T.Type = ShiftRight<TrackDescriptorTypeShift>(Descriptor);
  T.Timed = And(T.Present, GreaterI(AndI(Descriptor, int32_t(TrackDescriptorKeyTimeBit)), BroadcastInt(0)));
  // Header bytes and key stride in one lookup by type and mask.
  const Ints Layout = GatherWords(reinterpret_cast<const uint8_t*>(PackedSlotLayouts.Entry),
                                  ShiftLeft<2>(Or(ShiftLeft<3>(T.Type), T.Mask)), T.Present);
  T.Stride = ShiftRight<16>(Layout);
  T.FirstSlot = Add(AddI(T.Offset, TrackDescriptorSize), AndI(Layout, 0xFFFF));
  T.Types = 0;
  for (int32_t v = 1; v <= 5; ++v)
    if (AnyBits(And(T.Present, EqualI(T.Type, BroadcastInt(v))))) T.Types |= 1 << v;
  return T;
}

// SelectMixedKeyPair for a group: evenly spaced keys in lanes, the lanes with
// key times searched from the even-spacing estimate.
[[gnu::always_inline]] inline KeyPairs SelectKeys(const uint8_t* Data, const TrackLanes& T, float Time, bool Stepped, const FrameSearch& Search) {
  KeyPairs Pairs = SelectUniformKeys(T.Keys, Time, Stepped);
  if (Time <= 0.0f || Time >= 1.0f) return Pairs;  // the same keys in both schemes
  const Ints Timed = And(T.Timed, GreaterI(T.Keys, BroadcastInt(1)));
  if (AnyBits(Timed)) {
    const Ints AfterKeys = Add(T.FirstSlot, Mul(T.Keys, T.Stride));
    SearchKeyTimeTables(Data, AlignOffsetsToWord(Data, AfterKeys), T.Keys, Timed, Time, Stepped, Search, Pairs);
  }
  return Pairs;
}

// The lanes of value type V.
Ints OfType(const TrackLanes& T, int32_t V) { return And(EqualI(T.Type, BroadcastInt(V)), T.Present); }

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

[[gnu::always_inline]] inline Vectors ApplyRanges(const uint8_t* Data, const TrackLanes& T, Ints M, const Vectors& N) {
  const IntLanes Header = ToLanes(AddI(T.Offset, TrackDescriptorSize)), Mask = ToLanes(T.Mask);
  const int32_t On = AnyBits(M);
  __m256 R[8];
  TRACK_LANE_LOOP
  for (int32_t i = 0; i < 8; ++i) {
    const HeaderRow& Row = HeaderRows[(On >> i) & 1 ? Mask.Lane[i] : 0];
    const float* At = (On >> i) & 1 ? reinterpret_cast<const float*>(Data + Header.Lane[i]) : ZeroRow;
    R[i] = _mm256_permutevar8x32_ps(
        _mm256_maskload_ps(At, _mm256_load_si256(reinterpret_cast<const __m256i*>(Row.Load))),
        _mm256_load_si256(reinterpret_cast<const __m256i*>(Row.From)));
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
  return ApplyRange({C[0], C[2], C[4]}, {C[1], C[3], C[5]}, N);
}
#else
// Value type 3's base and multiplier of component C (0 when not stored).
void RangeOf(const uint8_t* Data, const TrackLanes& T, int32_t C, Ints M, Floats& Base, Floats& Scale) {
  const Ints On = And(M, Stored(T.Mask, C));
  const Ints Pair = Add(AddI(T.Offset, TrackDescriptorSize), MulI(StoredBefore(T.Mask, C), 8));
  Base = GatherFloatWords(Data, Pair, On);
  Scale = GatherFloatWords(Data, AddI(Pair, 4), On);
}

[[gnu::always_inline]] inline Vectors ApplyRanges(const uint8_t* Data, const TrackLanes& T, Ints M, const Vectors& N) {
  Vectors Base, Scale;
  RangeOf(Data, T, 0, M, Base.X, Scale.X);
  RangeOf(Data, T, 1, M, Base.Y, Scale.Y);
  RangeOf(Data, T, 2, M, Base.Z, Scale.Z);
  return ApplyRange(Base, Scale, N);
}
#endif

// The stored words of key slot Slot, component by component, for the lanes
// in M: value type 1 reads one float32 per component that FloatMask stores
// (4 bytes each, in x, y, z order); value type 2 one uint16 per component its
// mask stores (2 bytes each), gathered as the top half of the word that ends
// with it, whose first two bytes belong to the previous key or to the
// descriptor; WordLanes (value types 3 and up) the slot's one word, in
// component 0.
struct SlotWords {
  Ints Word[3];
};

[[gnu::always_inline]] inline SlotWords GatherSlotWords(const uint8_t* Data, const TrackLanes& T, Ints Slot, Ints M, Ints FloatMask,
                          Ints WordLanes) {
  const Ints Float32 = And(M, OfType(T, 1));
  const Ints Fixed16 = And(M, OfType(T, 2));
  SlotWords W;
  TRACK_LANE_LOOP
  for (int32_t c = 0; c < 3; ++c) {
    Ints Offset = Slot;
    Ints Read = c == 0 ? And(M, WordLanes) : BroadcastInt(0);
    if (T.Types & (1 << 1)) {
      const Ints Has = And(Float32, Stored(FloatMask, c));
      Offset = SelectI(Has, Add(Slot, ShiftLeft<2>(StoredBefore(FloatMask, c))), Offset);
      Read = Or(Read, Has);
    }
    if (T.Types & (1 << 2)) {
      const Ints Has = And(Fixed16, Stored(T.Mask, c));
      Offset = SelectI(Has, Add(Slot, AddI(ShiftLeft<1>(StoredBefore(T.Mask, c)), -2)), Offset);
      Read = Or(Read, Has);
    }
    W.Word[c] = AnyBits(Read) ? GatherWords(Data, Offset, Read) : BroadcastInt(0);
  }
  return W;
}

[[gnu::always_inline]] inline Rotations DecodeRotations(const uint8_t* Data, const TrackLanes& T, Ints Key, Ints M) {
  const Ints Slot = Add(T.FirstSlot, Mul(Key, T.Stride));
  const Ints WordLanes = And(GreaterI(T.Type, BroadcastInt(2)), GreaterI(BroadcastInt(6), T.Type));
  // Rotations of value type 1 hold x, y and z whatever the mask.
  const SlotWords W = GatherSlotWords(Data, T, Slot, M, BroadcastInt(7), WordLanes);
  Vectors V = ZeroVectors();
  if (T.Types & (1 << 1))
    V = SelectVectors(And(M, OfType(T, 1)), {AsFloats(W.Word[0]), AsFloats(W.Word[1]), AsFloats(W.Word[2])}, V);
  if (T.Types & (1 << 2)) {
    Floats C[3];
    for (int32_t c = 0; c < 3; ++c)
      C[c] = SelectF(Stored(T.Mask, c),
                     (ToFloats(ShiftRight<16>(W.Word[c])) - Broadcast(MixedFixed16RotationCenter)) *
                         Broadcast(MixedFixed16RotationScale),
                     ZeroFloats());
    V = SelectVectors(And(M, OfType(T, 2)), {C[0], C[1], C[2]}, V);
  }
  if (T.Types & ((1 << 3) | (1 << 4))) {
    const Vectors N = SplitRotationWord(W.Word[0]);
    if (T.Types & (1 << 3)) {
      const Ints On = And(M, OfType(T, 3));
      V = SelectVectors(On, ApplyRanges(Data, T, On, N), V);
    }
    if (T.Types & (1 << 4)) V = SelectVectors(And(M, OfType(T, 4)), N, V);
  }
  if (T.Types & (1 << 5)) V = SelectVectors(And(M, OfType(T, 5)), DecodeSmallFloats(W.Word[0]), V);
  const Ints Decoded = And(M, And(GreaterI(T.Type, BroadcastInt(0)), GreaterI(BroadcastInt(6), T.Type)));
  return SelectRotations(Decoded, {V.X, V.Y, V.Z, RebuildW(V.X, V.Y, V.Z)}, IdentityRotations());
}

[[gnu::always_inline]] inline Vectors DecodeVectors(const uint8_t* Data, const TrackLanes& T, Ints Key, Ints M) {
  const Ints Slot = Add(T.FirstSlot, Mul(Key, T.Stride));
  // Mask 0 stores x, y and z, as mask 7 does.
  const Ints FloatMask = SelectI(EqualI(T.Mask, BroadcastInt(0)), BroadcastInt(7), T.Mask);
  const SlotWords W = GatherSlotWords(Data, T, Slot, M, FloatMask, EqualI(T.Type, BroadcastInt(3)));
  Vectors V = ZeroVectors();
  if (T.Types & (1 << 1))
    V = SelectVectors(And(M, OfType(T, 1)), {AsFloats(W.Word[0]), AsFloats(W.Word[1]), AsFloats(W.Word[2])}, V);
  if (T.Types & (1 << 2)) {
    Floats C[3];
    for (int32_t c = 0; c < 3; ++c)
      C[c] = SelectF(Stored(T.Mask, c), ToFloats(AddI(ShiftRight<16>(W.Word[c]), MixedFixed16VectorOffset)),
                     ZeroFloats());
    V = SelectVectors(And(M, OfType(T, 2)), {C[0], C[1], C[2]}, V);
  }
  if (T.Types & (1 << 3)) {
    const Ints On = And(M, OfType(T, 3));
    V = SelectVectors(On, ApplyRanges(Data, T, On, SplitVectorWord(W.Word[0])), V);
  }
  return V;
}

struct CallInputs {
  const uint8_t* Data;
  float Time;
  bool Stepped;
  FrameSearch Search;
};

CallInputs MakeInputs(const uint8_t* Data, int32_t FrameCount, float Time, uint8_t Stepped) {
  const float T = SanitizedTime(Time);
  return {Data, T, Stepped == 1, MakeFrameSearch(FrameCount, T)};
}

void SampleRotations(Transform* Pose, const TrackSampleEntry* Entries, const OffsetTable& Table,
                     const CallInputs& In, int32_t Count) {
  for (int32_t i = 0; i < Count; i += kLanes) {
    const EntryLanes E = LoadEntries(Entries + i, Count - i);
    const TrackLanes T = LoadTracks(In.Data, Table, E);
    const KeyPairs Pairs = SelectKeys(In.Data, T, In.Time, In.Stepped, In.Search);
    Rotations Q = DecodeRotations(In.Data, T, Pairs.First, T.Present);
    const Ints Blended = AndNot(EqualI(Pairs.First, Pairs.Second), T.Present);
    if (AnyBits(Blended)) {
      const Rotations Q1 = DecodeRotations(In.Data, T, Pairs.Second, Blended);
      Q = SelectRotations(Blended, BlendRotations(Q, Q1, Pairs.Weight), NormalizeRotations(Q));
    } else {
      Q = NormalizeRotations(Q);
    }
    // Absent channels: the identity, written as it is.
    Q = SelectRotations(T.Present, Q, IdentityRotations());
    StoreMembers(Pose, E, RotationMember, Q.X, Q.Y, Q.Z, Q.W);
  }
}

void SampleVectors(Transform* Pose, const TrackSampleEntry* Entries, const OffsetTable& Table, int32_t Member,
                   const CallInputs& In, int32_t Count) {
  for (int32_t i = 0; i < Count; i += kLanes) {
    const EntryLanes E = LoadEntries(Entries + i, Count - i);
    const TrackLanes T = LoadTracks(In.Data, Table, E);
    const KeyPairs Pairs = SelectKeys(In.Data, T, In.Time, In.Stepped, In.Search);
    Vectors V = DecodeVectors(In.Data, T, Pairs.First, T.Present);
    const Ints Blended = AndNot(EqualI(Pairs.First, Pairs.Second), T.Present);
    if (AnyBits(Blended)) {
      const Vectors B = DecodeVectors(In.Data, T, Pairs.Second, Blended);
      V = SelectVectors(Blended, LerpVectors(V, B, Pairs.Weight), V);
    }
    V = SelectVectors(T.Present, V, ZeroVectors());
    StoreMembers(Pose, E, Member, V.X, V.Y, V.Z, ZeroFloats());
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
  SampleRotations(Pose, Entries, PackedTable(Tracks, 4), MakeInputs(TrackData, FrameCount, Time, Stepped), Count);
}

void SampleTranslationTracksMixed(Transform* Pose, const TrackSampleEntry* Entries, const PackedTrackRecord* Tracks,
                                  const uint8_t* TrackData, int32_t FrameCount, float, float Time, uint8_t Stepped,
                                  int32_t Count) {
  if (Count <= 0) return;
  SampleVectors(Pose, Entries, PackedTable(Tracks, 0), TranslationMember,
                MakeInputs(TrackData, FrameCount, Time, Stepped), Count);
}

void SampleScaleTracksMixed(Transform* Pose, const TrackSampleEntry* Entries, const int32_t* ScaleTracks,
                            int32_t TrackStride, const uint8_t* TrackData, int32_t FrameCount, float, float Time,
                            uint8_t Stepped, int32_t Count) {
  if (Count <= 0) return;
  const OffsetTable Table = {reinterpret_cast<const uint8_t*>(ScaleTracks),
                             static_cast<int32_t>(4u * static_cast<uint32_t>(TrackStride)), 0};
  SampleVectors(Pose, Entries, Table, ScaleMember, MakeInputs(TrackData, FrameCount, Time, Stepped), Count);
}

}  // namespace SIMD_LEVEL_NAMESPACE
