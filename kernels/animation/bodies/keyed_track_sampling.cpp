// Bodies of the uniform-key and timed-key track sampling modules, built once
// per processor level. Entries go kLanes at a time (one entry per lane, the
// last group masked); the call's key format is a template argument, so the
// decoding has no per-key branch. Only the keys, headers and key times that
// a lane needs are read.
#include <cstdint>

#include "kernels/animation/bodies/animation_bodies.h"
#include "kernels/animation/bodies/track_lanes.h"

namespace SIMD_LEVEL_NAMESPACE {
namespace {

using namespace track;

// The range header of a Packed32Ranged channel at Header[i], as rows (read
// once for both keys of a lane: it does not change during a call).
[[gnu::always_inline]] inline Ranges LoadRanges(const uint8_t* KeyData, Ints Header, Ints M) {
  // The header is six consecutive floats: x, y and z of the base, then x, y and z of the
  // multiplier. They are read as a row of four and a row of two, so exactly 24 bytes are touched
  // per lane; the fourth float of the first row is already the x multiplier.
  Floats First[4], Rest[2];
  LoadRows<4>(KeyData, Header, M, First);
  LoadRows<2>(KeyData, AddI(Header, 16), M, Rest);
  return {{First[0], First[1], First[2]}, {First[3], Rest[0], Rest[1]}};
}

// Keys of Packed32Ranged (format 3) take the channels' ranges R.
template <int32_t Format>
[[gnu::always_inline]] inline Rotations DecodeRotationKeys(const uint8_t* KeyData, Ints Key, const Ranges& R, Ints M) {
  // Format 0 stores all four components, so its w is taken as read and not rebuilt.
  if constexpr (Format == 0) {
    Floats C[4];
    LoadRows<4>(KeyData, Key, M, C);
    return {C[0], C[1], C[2], C[3]};
  } else if constexpr (Format >= 1 && Format <= 5) {
    // These formats hold only x, y and z. Each branch fills V and they share the w rebuild at the
    // end.
    Vectors V;
    if constexpr (Format == 1) {
      LoadXyzRows(KeyData, Key, M, V.X, V.Y, V.Z);
    } else if constexpr (Format == 2) {
      // Fields at +0, +2, +4: the words at +0 and +2 cover the six bytes.
      const Ints Low = GatherWords(KeyData, Key, M);
      // Gathering at +2 rather than +4 keeps the four-byte read inside the six-byte key; a word at
      // +4 would run two bytes past it. The middle field appears in both words and is taken from
      // the first.
      const Ints High = GatherWords(KeyData, AddI(Key, 2), M);
      V = {Fixed16Normalized(AndI(Low, 0xFFFF)), Fixed16Normalized(ShiftRight<16>(Low)),
           Fixed16Normalized(ShiftRight<16>(High))};
    } else if constexpr (Format == 3) {
      // The word splits as in format 4; the difference is that the result is then mapped through
      // the channel's base and multiplier.
      V = ApplyRange(R, SplitRotationWord(GatherWords(KeyData, Key, M)));
    } else if constexpr (Format == 4) {
      V = SplitRotationWord(GatherWords(KeyData, Key, M));
    } else {
      V = DecodeSmallFloats(GatherWords(KeyData, Key, M));
    }
    return {V.X, V.Y, V.Z, RebuildW(V.X, V.Y, V.Z)};
  } else {
    return IdentityRotations();  // no decoding: the identity rotation, nothing read
  }
}

// Formats 0 and 1 are both three plain floats here, unlike for rotations. Anything outside 0 to 3,
// including the rotation formats 4 and 5, gives zero vectors without touching KeyData. R matters
// to format 3 alone.
template <int32_t Format>
[[gnu::always_inline]] inline Vectors DecodeVectorKeys(const uint8_t* KeyData, Ints Key, const Ranges& R, Ints M) {
  if constexpr (Format == 0 || Format == 1) {
    Vectors V;
    LoadXyzRows(KeyData, Key, M, V.X, V.Y, V.Z);
    return V;
  } else if constexpr (Format == 2) {
    const Ints Low = GatherWords(KeyData, Key, M);
    const Ints High = GatherWords(KeyData, AddI(Key, 2), M);
    // Fixed16Normalized is the decoding rotations use too; the extra factor widens its result to
    // the span vectors need.
    const Floats Range = Broadcast(Fixed16VectorRange);
    return {Fixed16Normalized(AndI(Low, 0xFFFF)) * Range, Fixed16Normalized(ShiftRight<16>(Low)) * Range,
            Fixed16Normalized(ShiftRight<16>(High)) * Range};
  } else if constexpr (Format == 3) {
    return ApplyRange(R, SplitVectorWord(GatherWords(KeyData, Key, M)));
  } else {
    return ZeroVectors();
  }
}

// Keys with key times, for the lanes set in Multi (two or more keys); the
// others take key 0. Where the lanes search together (levels 3 and 5) the
// search is part of the group's code; below, where each lane walks on its
// own, it stays a call and keeps the group loop small.
#if SIMD_LEVEL >= 3
[[gnu::always_inline]] inline
#endif
KeyPairs FindTimedKeys(const uint8_t* KeyData, Ints Keys, Ints AfterKeys, Ints Multi, float Time, bool Stepped,
                       const FrameSearch& Search) {
  // Time is one value for the whole call, so both early returns apply to the whole group and spare
  // it the search.
  const Ints Zero = BroadcastInt(0);
  const Ints Last = AddI(Keys, -1);
  if (Time <= 0.0f) return {Zero, Zero, ZeroFloats()};
  if (Time >= 1.0f) {
    // The select matters for lanes outside Multi: with a key count of 0, Last is -1 and would
    // address memory before the channel. First and Second are equal here, which callers take as
    // "no blend".
    const Ints K = SelectI(Multi, Last, Zero);
    return {K, K, ZeroFloats()};
  }
  // The search is given Multi, so the starting value of key 0 and weight 0 is what the remaining
  // lanes keep.
  KeyPairs Pairs = {Zero, Zero, ZeroFloats()};
  // Key times start at the first word boundary after the keys. With KeyData itself on a word
  // boundary, keys ending at offset 118 have their times at 120.
  SearchKeyTimeTables(KeyData, AlignOffsetsToWord(KeyData, AfterKeys), Keys, Multi, Time, Stepped, Search, Pairs);
  return Pairs;
}

// Where a scheme finds a group's channels, and how it picks keys.
enum class Spacing { Uniform, Timed };

// Everything that stays constant over one call, computed once before the group loop. Search is
// filled for timed keys and left empty for uniform ones.
struct KeyedCallInputs {
  const uint8_t* KeyData;
  float Time;
  bool Stepped;
  FrameSearch Search;
};

// Byte offset of a channel in its table: TrackIndex * RecordBytes + Field.
struct ChannelTable {
  // With 16-byte records and Field 8, track 5 is found at 5 * 16 + 8 = 88 bytes from Base.
  // LoadChannels reads the channel's data offset and key count from there.
  const uint8_t* Base;
  int32_t RecordBytes;
  int32_t Field;
};

// Each group picks a key pair per lane, decodes the first key, decodes and blends the second only
// where it differs, and finally replaces the lanes of one-key channels, whose layout does not
// depend on Format.
template <Spacing S, int32_t Format>
void SampleRotations(Transform* Pose, const TrackSampleEntry* Entries, ChannelTable Table, const KeyedCallInputs& In,
                     int32_t Count) {
  // The header size can be a constant because one-key channels, which have no header, are kept out
  // of the formatted decoding by Decoded.
  constexpr int32_t HeaderBytes = Format == 3 ? KeyRangeHeaderSize : 0;
  // The range check keeps a format without a table entry from indexing RotationKeyStride at
  // compile time; its stride becomes 0.
  constexpr int32_t Stride = Format >= 0 && Format < TrackKeyFormatCount ? RotationKeyStride[Format] : 0;
  for (int32_t i = 0; i < Count; i += kLanes) {
    // LoadEntries gets the number of entries left, which may exceed kLanes. With 8 lanes and Count
    // 19 the groups start at 0, 8 and 16, and the last has three active lanes.
    const EntryLanes E = LoadEntries(Entries + i, Count - i);
    Ints Offset, Keys;
    LoadChannels(Table.Base, Table.RecordBytes, Table.Field, E, Offset, Keys);
    const Ints Single = And(EqualI(Keys, BroadcastInt(1)), E.Active);
    // A one-key lane must not be read in the call's format: its bytes are three floats, not a
    // header or a packed key.
    const Ints Decoded = AndNot(Single, E.Active);

    KeyPairs Pairs;
    if constexpr (S == Spacing::Uniform) {
      Pairs = SelectUniformKeys(Keys, In.Time, In.Stepped);
    } else {
      const Ints Multi = And(GreaterI(Keys, BroadcastInt(1)), E.Active);
      // The third argument is the end of the keys. For a channel at 200 with a 24-byte header and
      // five keys of 4 bytes, that is 200 + 24 + 20 = 244, before alignment.
      Pairs = FindTimedKeys(In.KeyData, Keys, Add(AddI(Offset, HeaderBytes), MulI(Keys, Stride)), Multi, In.Time,
                            In.Stepped, In.Search);
    }
    const Ints First = Add(AddI(Offset, HeaderBytes), MulI(Pairs.First, Stride));
    Ranges R{};
    // Reading under Decoded keeps one-key lanes from loading a header they do not have.
    if constexpr (Format == 3) R = LoadRanges(In.KeyData, Offset, Decoded);
    Rotations Q = DecodeRotationKeys<Format>(In.KeyData, First, R, Decoded);
    // Equal key numbers mean the lane holds a single key, so it needs neither a second read nor a
    // blend.
    const Ints Blended = AndNot(EqualI(Pairs.First, Pairs.Second), Decoded);
    if (AnyBits(Blended)) {
      const Ints Second = Add(AddI(Offset, HeaderBytes), MulI(Pairs.Second, Stride));
      const Rotations Q1 = DecodeRotationKeys<Format>(In.KeyData, Second, R, Blended);
      // Lanes that hold keep their decoded key exactly; the blend result is used only where the
      // keys differ.
      Q = SelectRotations(Blended, BlendRotations(Q, Q1, Pairs.Weight), Q);
    }
    if (AnyBits(Single)) {
      // One key: three floats whatever the format, w rebuilt.
      Vectors V;
      // The key sits at Offset itself, with no header added, even when Format is 3.
      LoadXyzRows(In.KeyData, Offset, Single, V.X, V.Y, V.Z);
      // This has to follow the blend, since Q holds nothing meaningful in these lanes until now.
      Q = SelectRotations(Single, {V.X, V.Y, V.Z, RebuildW(V.X, V.Y, V.Z)}, Q);
    }
    // Groups are stored in entry order, so a joint named again in a later group ends up with that
    // group's sample.
    StoreMembers(Pose, E, RotationMember, Q.X, Q.Y, Q.Z, Q.W);
  }
}

// Serves translations and scales alike; Member tells which part of the transform is written.
// Unlike SampleRotations, it has no separate path for one-key channels: they go through the same
// decoder as the others.
template <Spacing S, int32_t Format>
void SampleVectors(Transform* Pose, const TrackSampleEntry* Entries, ChannelTable Table, int32_t Member,
                   const KeyedCallInputs& In, int32_t Count) {
  constexpr int32_t Stride = Format >= 0 && Format < TrackKeyFormatCount ? VectorKeyStride[Format] : 0;
  for (int32_t i = 0; i < Count; i += kLanes) {
    const EntryLanes E = LoadEntries(Entries + i, Count - i);
    Ints Offset, Keys;
    LoadChannels(Table.Base, Table.RecordBytes, Table.Field, E, Offset, Keys);
    // Multi is a full-width mask per lane, so ANDing it with the header size below yields either
    // that size or 0 without a branch.
    const Ints Multi = And(GreaterI(Keys, BroadcastInt(1)), E.Active);
    // The range header precedes the keys only in channels of two or more.
    const Ints KeysStart = Format == 3 ? Add(Offset, And(Multi, BroadcastInt(KeyRangeHeaderSize))) : Offset;

    KeyPairs Pairs;
    if constexpr (S == Spacing::Uniform) {
      Pairs = SelectUniformKeys(Keys, In.Time, In.Stepped);
    } else {
      // KeysStart already includes the header where there is one, so the end of the keys is just
      // Keys * Stride further on.
      Pairs = FindTimedKeys(In.KeyData, Keys, Add(KeysStart, MulI(Keys, Stride)), Multi, In.Time, In.Stepped,
                            In.Search);
    }
    // The range header lies at the channel's first byte in every case.
    Ranges R{};
    if constexpr (Format == 3) R = LoadRanges(In.KeyData, Offset, E.Active);
    Vectors V = DecodeVectorKeys<Format>(In.KeyData, Add(KeysStart, MulI(Pairs.First, Stride)), R, E.Active);
    const Ints Blended = AndNot(EqualI(Pairs.First, Pairs.Second), E.Active);
    if (AnyBits(Blended)) {
      // The second key reuses R and is read only in the blended lanes.
      const Vectors B =
          DecodeVectorKeys<Format>(In.KeyData, Add(KeysStart, MulI(Pairs.Second, Stride)), R, Blended);
      V = SelectVectors(Blended, LerpVectors(V, B, Pairs.Weight), V);
    }
    // The member is stored as four floats; the fourth is set to 0.
    StoreMembers(Pose, E, Member, V.X, V.Y, V.Z, ZeroFloats());
  }
}

// Runs Body<Format> for the call's key format; formats without a decoding
// share one instance.
template <template <int32_t> class Body, typename... Args>
void ForKeyFormat(int32_t KeyFormat, Args&&... A) {
  // The one run-time branch on the format, taken once per call. Negative values and values above 5
  // reach Body<6>, which yields identity rotations or zero vectors.
  switch (KeyFormat) {
    case 0: return Body<0>::Run(A...);
    case 1: return Body<1>::Run(A...);
    case 2: return Body<2>::Run(A...);
    case 3: return Body<3>::Run(A...);
    case 4: return Body<4>::Run(A...);
    case 5: return Body<5>::Run(A...);
    default: return Body<6>::Run(A...);
  }
}

// Fixes the key spacing so that the nested Body is left with the single integer parameter
// ForKeyFormat expects. A class with a static Run is needed because a function template cannot be
// passed as a template template argument.
template <Spacing S>
struct RotationBodies {
  template <int32_t Format>
  struct Body {
    static void Run(Transform* Pose, const TrackSampleEntry* Entries, ChannelTable Table, const KeyedCallInputs& In,
                    int32_t Count) {
      SampleRotations<S, Format>(Pose, Entries, Table, In, Count);
    }
  };
};

// The vector counterpart of RotationBodies, whose Run also carries the member to write.
template <Spacing S>
struct VectorBodies {
  template <int32_t Format>
  struct Body {
    static void Run(Transform* Pose, const TrackSampleEntry* Entries, ChannelTable Table, int32_t Member,
                    const KeyedCallInputs& In, int32_t Count) {
      SampleVectors<S, Format>(Pose, Entries, Table, Member, In, Count);
    }
  };
};

// Only a Stepped value of exactly 1 selects stepping; 2, for example, interpolates.
KeyedCallInputs UniformInputs(const uint8_t* KeyData, float Time, uint8_t Stepped) {
  return {KeyData, SanitizedTime(Time), Stepped == 1, {}};
}

KeyedCallInputs TimedInputs(const uint8_t* KeyData, int32_t FrameCount, float Time, uint8_t Stepped) {
  // The frame search is built from the same sanitized time that FindTimedKeys compares with 0 and
  // 1, so the two cannot disagree.
  const float T = SanitizedTime(Time);
  return {KeyData, T, Stepped == 1, MakeFrameSearch(FrameCount, T)};
}

// Field picks the channel within a 16-byte record: 0 for translation, 8 for rotation.
ChannelTable RecordTable(const TrackRecord* Tracks, int32_t Field) {
  return {reinterpret_cast<const uint8_t*>(Tracks), 16, Field};
}
// TrackStride counts int32 values, so a stride of 2 gives 8-byte records. The multiplication is
// done unsigned because signed overflow would be undefined.
ChannelTable ScaleTable(const int32_t* ScaleTracks, int32_t TrackStride) {
  return {reinterpret_cast<const uint8_t*>(ScaleTracks), static_cast<int32_t>(4u * static_cast<uint32_t>(TrackStride)),
          0};
}

}  // namespace

void SampleRotationTracksUniform(Transform* Pose, const TrackSampleEntry* Entries, const TrackRecord* Tracks,
                                 const uint8_t* KeyData, float, float Time, uint8_t Stepped, int32_t KeyFormat,
                                 int32_t Count) {
  // Returns before any table or input is prepared, leaving the pose untouched.
  if (Count <= 0) return;
  ForKeyFormat<RotationBodies<Spacing::Uniform>::Body>(KeyFormat, Pose, Entries, RecordTable(Tracks, 8),
                                                       UniformInputs(KeyData, Time, Stepped), Count);
}

void SampleTranslationTracksUniform(Transform* Pose, const TrackSampleEntry* Entries, const TrackRecord* Tracks,
                                    const uint8_t* KeyData, float, float Time, uint8_t Stepped, int32_t KeyFormat,
                                    int32_t Count) {
  if (Count <= 0) return;
  ForKeyFormat<VectorBodies<Spacing::Uniform>::Body>(KeyFormat, Pose, Entries, RecordTable(Tracks, 0),
                                                     TranslationMember, UniformInputs(KeyData, Time, Stepped), Count);
}

void SampleScaleTracksUniform(Transform* Pose, const TrackSampleEntry* Entries, const int32_t* ScaleTracks,
                              int32_t TrackStride, const uint8_t* KeyData, float, float Time, uint8_t Stepped,
                              int32_t KeyFormat, int32_t Count) {
  if (Count <= 0) return;
  // Scales have a table of their own, with a stride set by the caller, but share the vector bodies
  // with translations.
  ForKeyFormat<VectorBodies<Spacing::Uniform>::Body>(KeyFormat, Pose, Entries, ScaleTable(ScaleTracks, TrackStride),
                                                     ScaleMember, UniformInputs(KeyData, Time, Stepped), Count);
}

void SampleRotationTracksTimed(Transform* Pose, const TrackSampleEntry* Entries, const TrackRecord* Tracks,
                               const uint8_t* KeyData, int32_t FrameCount, float Time, uint8_t Stepped,
                               int32_t KeyFormat, int32_t Count) {
  if (Count <= 0) return;
  // The timed variants differ from the uniform ones in the Spacing argument and in needing
  // FrameCount for the search.
  ForKeyFormat<RotationBodies<Spacing::Timed>::Body>(KeyFormat, Pose, Entries, RecordTable(Tracks, 8),
                                                     TimedInputs(KeyData, FrameCount, Time, Stepped), Count);
}

void SampleTranslationTracksTimed(Transform* Pose, const TrackSampleEntry* Entries, const TrackRecord* Tracks,
                                  const uint8_t* KeyData, int32_t FrameCount, float Time, uint8_t Stepped,
                                  int32_t KeyFormat, int32_t Count) {
  if (Count <= 0) return;
  ForKeyFormat<VectorBodies<Spacing::Timed>::Body>(KeyFormat, Pose, Entries, RecordTable(Tracks, 0),
                                                   TranslationMember, TimedInputs(KeyData, FrameCount, Time, Stepped),
                                                   Count);
}

void SampleScaleTracksTimed(Transform* Pose, const TrackSampleEntry* Entries, const int32_t* ScaleTracks,
                            int32_t TrackStride, const uint8_t* KeyData, int32_t FrameCount, float Time,
                            uint8_t Stepped, int32_t KeyFormat, int32_t Count) {
  if (Count <= 0) return;
  ForKeyFormat<VectorBodies<Spacing::Timed>::Body>(KeyFormat, Pose, Entries, ScaleTable(ScaleTracks, TrackStride),
                                                   ScaleMember, TimedInputs(KeyData, FrameCount, Time, Stepped),
                                                   Count);
}

}  // namespace SIMD_LEVEL_NAMESPACE
