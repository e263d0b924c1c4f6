// Bodies of the mixed track sampling module, built once per processor level.
// Entries go kLanes at a time; each lane reads its own track descriptor, and
// each value type present in the group is decoded once for the lanes of
// that type. A stored component, a header pair or key k1 is read only by
// the lanes that need it.
#include <cstdint>

#include "kernels/animation/bodies/animation_bodies.h"
#include "kernels/animation/bodies/track_lanes.h"

namespace SIMD_LEVEL_NAMESPACE {
namespace {

using namespace track;

// A group's tracks, decoded from their descriptors.
struct TrackLanes {
  Ints Offset;     // of the descriptor in the track data
  Ints Present;    // active and not -1
  Ints Keys;
  Ints Mask;       // stored components, bits x, y, z
  Ints Type;
  Ints FirstSlot;  // offset of key slot 0
  Ints Stride;
  int32_t Types;   // bit v set when a present lane has value type v
};

TrackLanes LoadTracks(const uint8_t* Data, Ints Offset, Ints Active) {
  TrackLanes T;
  T.Offset = Offset;
  T.Present = AndNot(EqualI(Offset, BroadcastInt(AbsentTrackOffset)), Active);
  const Ints Descriptor = GatherWords(Data, Offset, T.Present);
  T.Keys = AndI(Descriptor, int32_t(TrackDescriptorKeyCountMask));
  T.Mask = AndI(ShiftRight<TrackDescriptorMaskShift>(Descriptor), 7);
  T.Type = ShiftRight<TrackDescriptorTypeShift>(Descriptor);
  const IntLanes Types = ToLanes(T.Type), Masks = ToLanes(T.Mask), On = ToLanes(T.Present);
  IntLanes Header, Stride;
  T.Types = 0;
  for (int32_t i = 0; i < kLanes; ++i) {
    const uint32_t Type = static_cast<uint32_t>(Types.Lane[i]);
    const uint32_t Mask = static_cast<uint32_t>(Masks.Lane[i]);
    Header.Lane[i] = PackedHeaderSize(Type, Mask);
    Stride.Lane[i] = PackedKeyStride(Type, Mask);
    if (On.Lane[i]) T.Types |= 1 << Type;
  }
  T.Stride = Lanes(Stride);
  T.FirstSlot = Add(AddI(Offset, TrackDescriptorSize), Lanes(Header));
  return T;
}

struct KeyPairs {
  Ints First, Second;
  Floats Weight;
};

// SelectMixedKeyPair for a group: evenly spaced keys in lanes, key-time
// searches lane by lane from the even-spacing estimate.
KeyPairs SelectKeys(const uint8_t* Data, const TrackLanes& T, float Time, bool Stepped, const FrameSearch& Search) {
  const Ints Zero = BroadcastInt(0);
  const Ints Last = AddI(T.Keys, -1);
  const Ints Multi = And(GreaterI(T.Keys, BroadcastInt(1)), T.Present);
  if (Time <= 0.0f) return {Zero, Zero, ZeroFloats()};
  if (Time >= 1.0f) {
    const Ints K = SelectI(Multi, Last, Zero);
    return {K, K, ZeroFloats()};
  }
  const Floats P = ToFloats(Last) * Broadcast(Time);
  const Floats F = Floor(P);
  const Ints K0 = MinI(TruncateToInts(F), Last);
  KeyPairs Pairs = {SelectI(Multi, K0, Zero), SelectI(Multi, MinI(AddI(K0, 1), Last), Zero),
                    SelectF(Multi, Stepped ? ZeroFloats() : P - F, ZeroFloats())};

  const IntLanes On = ToLanes(Multi);
  const IntLanes Keys = ToLanes(T.Keys), Slots = ToLanes(T.FirstSlot), Strides = ToLanes(T.Stride);
  const IntLanes Offsets = ToLanes(T.Offset);
  IntLanes Low = ToLanes(Pairs.First), High = ToLanes(Pairs.Second);
  FloatLanes Weight = ToLanes(Pairs.Weight);
  bool AnyTimed = false;
  for (int32_t i = 0; i < kLanes; ++i) {
    if (!On.Lane[i]) continue;
    TrackDescriptor Descriptor;
    std::memcpy(&Descriptor, Data + Offsets.Lane[i], 4);
    if (!DescriptorHasKeyTimes(Descriptor)) continue;
    AnyTimed = true;
    const int32_t N = Keys.Lane[i];
    // The table starts on the 4-byte boundary at or after the last slot.
    const int32_t AfterKeys = static_cast<int32_t>(static_cast<uint32_t>(Slots.Lane[i]) +
                                                   static_cast<uint32_t>(N) * static_cast<uint32_t>(Strides.Lane[i]));
    const TimedKey K = SearchKeyTimes(Data + AlignOffsetToWord(Data, AfterKeys), N, Time, Stepped, Search);
    Low.Lane[i] = K.Low;
    High.Lane[i] = K.High;
    Weight.Lane[i] = K.Weight;
  }
  if (AnyTimed) Pairs = {Lanes(Low), Lanes(High), LoadFloats(Weight.Lane)};
  return Pairs;
}

// The lanes of value type V.
Ints OfType(const TrackLanes& T, int32_t V) { return And(EqualI(T.Type, BroadcastInt(V)), T.Present); }

// Bit c of the component mask as a lane mask, and the number of stored
// components before component c.
Ints Stored(const TrackLanes& T, int32_t C) { return GreaterI(AndI(T.Mask, 1 << C), BroadcastInt(0)); }
Ints StoredBefore(const TrackLanes& T, int32_t C) {
  if (C == 0) return BroadcastInt(0);
  const Ints X = AndI(T.Mask, 1);
  return C == 1 ? X : Add(X, AndI(ShiftRight<1>(T.Mask), 1));
}

// Value type 3's base and multiplier of component C (0 when not stored).
void RangeOf(const uint8_t* Data, const TrackLanes& T, int32_t C, Ints M, Floats& Base, Floats& Scale) {
  const Ints On = And(M, Stored(T, C));
  const Ints Pair = Add(AddI(T.Offset, TrackDescriptorSize), MulI(StoredBefore(T, C), 8));
  Base = GatherFloatWords(Data, Pair, On);
  Scale = GatherFloatWords(Data, AddI(Pair, 4), On);
}

Vectors DecodeRanged(const uint8_t* Data, const TrackLanes& T, Ints Slot, Ints M, bool Rotation) {
  const Ints Word = GatherWords(Data, Slot, M);
  const Vectors N = Rotation ? SplitRotationWord(Word) : SplitVectorWord(Word);
  Vectors Base, Scale;
  RangeOf(Data, T, 0, M, Base.X, Scale.X);
  RangeOf(Data, T, 1, M, Base.Y, Scale.Y);
  RangeOf(Data, T, 2, M, Base.Z, Scale.Z);
  return ApplyRange(Base, Scale, N);
}

// Per stored component, the uint16 at the slot's cursor (2 bytes each).
Ints StoredHalf(const uint8_t* Data, const TrackLanes& T, Ints Slot, int32_t C, Ints M, Ints& On) {
  On = And(M, Stored(T, C));
  return GatherKeyTimes(Data, Add(Slot, MulI(StoredBefore(T, C), 2)), On, 2);
}

Rotations DecodeRotations(const uint8_t* Data, const TrackLanes& T, Ints Key, Ints M) {
  const Ints Slot = Add(T.FirstSlot, Mul(Key, T.Stride));
  Vectors V = ZeroVectors();
  Ints Decoded = BroadcastInt(0);
  if (T.Types & (1 << 1)) {
    const Ints On = And(M, OfType(T, 1));
    const Vectors F = {GatherFloatWords(Data, Slot, On), GatherFloatWords(Data, AddI(Slot, 4), On),
                       GatherFloatWords(Data, AddI(Slot, 8), On)};
    V = SelectVectors(On, F, V);
    Decoded = Or(Decoded, On);
  }
  if (T.Types & (1 << 2)) {
    const Ints On = And(M, OfType(T, 2));
    Floats C[3];
    for (int32_t c = 0; c < 3; ++c) {
      Ints Has;
      const Ints U = StoredHalf(Data, T, Slot, c, On, Has);
      C[c] = SelectF(Has, (ToFloats(U) - Broadcast(MixedFixed16RotationCenter)) * Broadcast(MixedFixed16RotationScale),
                     ZeroFloats());
    }
    V = SelectVectors(On, {C[0], C[1], C[2]}, V);
    Decoded = Or(Decoded, On);
  }
  if (T.Types & (1 << 3)) {
    const Ints On = And(M, OfType(T, 3));
    V = SelectVectors(On, DecodeRanged(Data, T, Slot, On, true), V);
    Decoded = Or(Decoded, On);
  }
  if (T.Types & (1 << 4)) {
    const Ints On = And(M, OfType(T, 4));
    V = SelectVectors(On, SplitRotationWord(GatherWords(Data, Slot, On)), V);
    Decoded = Or(Decoded, On);
  }
  if (T.Types & (1 << 5)) {
    const Ints On = And(M, OfType(T, 5));
    V = SelectVectors(On, DecodeSmallFloats(GatherWords(Data, Slot, On)), V);
    Decoded = Or(Decoded, On);
  }
  return SelectRotations(Decoded, {V.X, V.Y, V.Z, RebuildW(V.X, V.Y, V.Z)}, IdentityRotations());
}

Vectors DecodeVectors(const uint8_t* Data, const TrackLanes& T, Ints Key, Ints M) {
  const Ints Slot = Add(T.FirstSlot, Mul(Key, T.Stride));
  Vectors V = ZeroVectors();
  if (T.Types & (1 << 1)) {
    // Mask 0 stores x, y and z, as mask 7 does.
    const Ints On = And(M, OfType(T, 1));
    TrackLanes Full = T;
    Full.Mask = SelectI(EqualI(T.Mask, BroadcastInt(0)), BroadcastInt(7), T.Mask);
    Floats C[3];
    for (int32_t c = 0; c < 3; ++c) {
      const Ints Has = And(On, Stored(Full, c));
      C[c] = GatherFloatWords(Data, Add(Slot, MulI(StoredBefore(Full, c), 4)), Has);
    }
    V = SelectVectors(On, {C[0], C[1], C[2]}, V);
  }
  if (T.Types & (1 << 2)) {
    const Ints On = And(M, OfType(T, 2));
    Floats C[3];
    for (int32_t c = 0; c < 3; ++c) {
      Ints Has;
      const Ints U = StoredHalf(Data, T, Slot, c, On, Has);
      C[c] = SelectF(Has, ToFloats(AddI(U, MixedFixed16VectorOffset)), ZeroFloats());
    }
    V = SelectVectors(On, {C[0], C[1], C[2]}, V);
  }
  if (T.Types & (1 << 3)) {
    const Ints On = And(M, OfType(T, 3));
    V = SelectVectors(On, DecodeRanged(Data, T, Slot, On, false), V);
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

// Offset of each lane's channel: the int32 at TrackIndex * RecordBytes + Field.
struct OffsetTable {
  const uint8_t* Base;
  int32_t RecordBytes;
  int32_t Field;
};

Ints LoadOffsets(const OffsetTable& Table, const EntryLanes& E) {
  return GatherWords(Table.Base, AddI(MulI(E.Track, Table.RecordBytes), Table.Field), E.Active);
}

void SampleRotations(Transform* Pose, const TrackSampleEntry* Entries, const OffsetTable& Table,
                     const CallInputs& In, int32_t Count) {
  for (int32_t i = 0; i < Count; i += kLanes) {
    const EntryLanes E = LoadEntries(Entries + i, Count - i);
    const TrackLanes T = LoadTracks(In.Data, LoadOffsets(Table, E), E.Active);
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
    const TrackLanes T = LoadTracks(In.Data, LoadOffsets(Table, E), E.Active);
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
