// Track sampling in the three schemes: clips built by the track writer are
// sampled at every runnable level and compared with the scalar reference
// (exact at the levels without fused multiply-add), and the reference's
// samples with the plain keys the writer was given (round trips).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "kernels/animation/kernel_reference.h"
#include "kernels/animation/mixed_track_sampling.h"
#include "kernels/animation/tests/level_support.h"
#include "kernels/animation/timed_track_sampling.h"
#include "kernels/animation/track_writer.h"
#include "kernels/animation/uniform_track_sampling.h"

namespace {

using namespace animation_test;

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr int32_t FrameCount = 61;
const float Times[] = {-1.0f, 0.0f, 0.13f, 0.5f, 0.77f, 0.999f, 1.0f, 2.0f, NaN};

// Smooth keys: a rotation turning about a fixed axis, vectors on a curve.
RotationKeyframes MakeRotations(std::mt19937& Random, int32_t Keys, const std::vector<int32_t>& Frames,
                                bool NonNegative) {
  std::uniform_real_distribution<float> Unit(-1.0f, 1.0f);
  float Axis[3] = {Unit(Random), Unit(Random), Unit(Random)};
  if (NonNegative)
    for (float& a : Axis) a = std::fabs(a) + 0.05f;
  const float Length = std::sqrt(Axis[0] * Axis[0] + Axis[1] * Axis[1] + Axis[2] * Axis[2]);
  const float Start = NonNegative ? 0.3f : 3.0f * Unit(Random);
  RotationKeyframes R;
  R.Frames = Frames;
  for (int32_t k = 0; k < Keys; ++k) {
    const float Angle = Start + 2.4f * static_cast<float>(Frames[k]) / static_cast<float>(std::max(1, Frames.back()));
    const float S = std::sin(0.5f * Angle) / Length;
    R.Values.push_back({Axis[0] * S, Axis[1] * S, Axis[2] * S, std::cos(0.5f * Angle)});
  }
  return R;
}

VectorKeyframes MakeVectors(std::mt19937& Random, int32_t Keys, const std::vector<int32_t>& Frames, float Size) {
  std::uniform_real_distribution<float> Unit(-1.0f, 1.0f);
  const float A[3] = {Unit(Random), Unit(Random), Unit(Random)};
  VectorKeyframes V;
  V.Frames = Frames;
  for (int32_t k = 0; k < Keys; ++k) {
    const float t = 0.05f * static_cast<float>(Frames[k]);
    V.Values.push_back({Size * A[0] * std::cos(t), Size * A[1] * std::sin(t), Size * (A[2] + 0.1f * t)});
  }
  return V;
}

// Key frames 0..Clip - 1: evenly spread, or irregular for the timed schemes
// (some repeated gaps, never decreasing).
std::vector<int32_t> KeyFrames(int32_t Keys, bool Irregular, std::mt19937& Random, int32_t Clip = FrameCount) {
  std::vector<int32_t> Frames(static_cast<size_t>(Keys));
  for (int32_t k = 0; k < Keys; ++k) Frames[k] = Keys == 1 ? 0 : k * (Clip - 1) / (Keys - 1);
  if (Irregular)
    for (int32_t k = 1; k + 1 < Keys; ++k) {
      const int32_t Jitter = static_cast<int32_t>(Random() % 5) - 2;
      Frames[k] = std::clamp(Frames[k] + Jitter, Frames[k - 1], Clip - 1);
    }
  return Frames;
}

constexpr int32_t TrackCount = 19;
const int32_t KeyCounts[TrackCount] = {1, 2, 3, 5, 8, 13, 21, 61, 2, 7, 30, 1, 4, 9, 16, 25, 40, 61, 6};

struct Clip {
  std::vector<uint8_t> Data;
  std::vector<TrackRecord> Tracks;
  std::vector<PackedTrackRecord> PackedTracks;
  std::vector<int32_t> Scales;
  int32_t ScaleStride = 0;
  std::vector<RotationKeyframes> Rotations;
  std::vector<VectorKeyframes> Translations, ScaleKeys;
};

// Entries naming joints out of order, some joints twice (the later wins):
// within a group of four, across the halves of a group of eight, and in
// different groups.
std::vector<TrackSampleEntry> MakeEntries() {
  std::vector<TrackSampleEntry> Entries;
  for (int32_t t = 0; t < TrackCount; ++t) Entries.push_back({(t * 7) % (TrackCount + 3), t});
  Entries[2].JointIndex = Entries[0].JointIndex;
  Entries[5].JointIndex = Entries[0].JointIndex;
  Entries.push_back({Entries[4].JointIndex, 5});
  return Entries;
}

Clip MakeKeyedClip(KeySpacing Spacing, TrackKeyFormat RotationFormat, TrackKeyFormat VectorFormat,
                   int32_t Frames = FrameCount) {
  std::mt19937 Random(31 + static_cast<int>(RotationFormat) * 7 + static_cast<int>(VectorFormat));
  KeyedClipWriter Writer(Spacing, RotationFormat, VectorFormat, VectorFormat, Frames);
  Clip C;
  for (int32_t t = 0; t < TrackCount; ++t) {
    const int32_t Track = Writer.AddTrack();
    const auto KeyFrameList = KeyFrames(KeyCounts[t], Spacing == KeySpacing::Timed, Random, Frames);
    C.Rotations.push_back(MakeRotations(Random, KeyCounts[t], KeyFrameList, RotationFormat == TrackKeyFormat::Packed32SmallFloat));
    C.Translations.push_back(MakeVectors(Random, KeyCounts[t], KeyFrameList, 50.0f));
    C.ScaleKeys.push_back(MakeVectors(Random, KeyCounts[(t + 3) % TrackCount], KeyFrames(KeyCounts[(t + 3) % TrackCount], Spacing == KeySpacing::Timed, Random, Frames), 2.0f));
    EXPECT_TRUE(Writer.SetRotation(Track, C.Rotations.back())) << Writer.Error();
    if (VectorStrideOf(static_cast<int32_t>(VectorFormat)) > 0) {
      EXPECT_TRUE(Writer.SetTranslation(Track, C.Translations.back())) << Writer.Error();
      EXPECT_TRUE(Writer.SetScale(Track, C.ScaleKeys.back())) << Writer.Error();
    }
  }
  C.Data = Writer.KeyData();
  C.Data.resize(C.Data.size() + 1);  // never empty, so key 0 of an empty channel is readable
  C.Tracks = Writer.Tracks();
  C.Scales = Writer.ScaleTable();
  C.ScaleStride = KeyedClipWriter::ScaleTrackStride;
  return C;
}

std::vector<Transform> PoisonedPose() {
  std::vector<Transform> Pose(TrackCount + 3);
  std::memset(Pose.data(), 0x5C, sizeof(Transform) * Pose.size());
  return Pose;
}

struct FormatPair {
  TrackKeyFormat Rotation, Vector;
};
const FormatPair FormatPairs[] = {
    {TrackKeyFormat::Float32Full, TrackKeyFormat::Float32Full},
    {TrackKeyFormat::Float32Xyz, TrackKeyFormat::Float32Xyz},
    {TrackKeyFormat::Fixed16, TrackKeyFormat::Fixed16},
    {TrackKeyFormat::Packed32Ranged, TrackKeyFormat::Packed32Ranged},
    {TrackKeyFormat::Packed32Normalized, TrackKeyFormat::Packed32Ranged},
    {TrackKeyFormat::Packed32SmallFloat, TrackKeyFormat::Float32Xyz},
};

// Rotation error bound (1 - |q . q'|) of a round trip, by format.
float RotationRoundTripBound(TrackKeyFormat F) {
  switch (F) {
    case TrackKeyFormat::Float32Full:
    case TrackKeyFormat::Float32Xyz: return 1e-6f;
    case TrackKeyFormat::Fixed16: return 2e-5f;  // a rebuilt w near 0 magnifies the error
    default: return 1e-3f;
  }
}
float VectorRoundTripBound(TrackKeyFormat F, float Size) {
  switch (F) {
    case TrackKeyFormat::Float32Full:
    case TrackKeyFormat::Float32Xyz: return 1e-5f * Size;
    case TrackKeyFormat::Fixed16: return 128.0f / 32767.0f;
    default: return 2.5e-3f * Size;
  }
}

void CheckKeyedScheme(KeySpacing Spacing, int32_t Frames = FrameCount) {
  const bool Timed = Spacing == KeySpacing::Timed;
  SimdKernelModule& Module = Timed ? TimedTrackSamplingModule : UniformTrackSamplingModule;
  for (const FormatPair& F : FormatPairs) {
    const Clip C = MakeKeyedClip(Spacing, F.Rotation, F.Vector, Frames);
    const int32_t RF = static_cast<int32_t>(F.Rotation), VF = static_cast<int32_t>(F.Vector);
    const auto Entries = MakeEntries();
    const int32_t Count = static_cast<int32_t>(Entries.size());
    auto Run = [&](bool Reference, float Time, uint8_t Stepped) {
      auto Pose = PoisonedPose();
      if (Timed) {
        auto R = Reference ? reference::SampleRotationTracksTimed : SampleRotationTracksTimed;
        auto T = Reference ? reference::SampleTranslationTracksTimed : SampleTranslationTracksTimed;
        auto S = Reference ? reference::SampleScaleTracksTimed : SampleScaleTracksTimed;
        R(Pose.data(), Entries.data(), C.Tracks.data(), C.Data.data(), Frames, Time, Stepped, RF, Count);
        T(Pose.data(), Entries.data(), C.Tracks.data(), C.Data.data(), Frames, Time, Stepped, VF, Count);
        S(Pose.data(), Entries.data(), C.Scales.data(), C.ScaleStride, C.Data.data(), Frames, Time, Stepped, VF,
          Count);
      } else {
        auto R = Reference ? reference::SampleRotationTracksUniform : SampleRotationTracksUniform;
        auto T = Reference ? reference::SampleTranslationTracksUniform : SampleTranslationTracksUniform;
        auto S = Reference ? reference::SampleScaleTracksUniform : SampleScaleTracksUniform;
        R(Pose.data(), Entries.data(), C.Tracks.data(), C.Data.data(), 0.0f, Time, Stepped, RF, Count);
        T(Pose.data(), Entries.data(), C.Tracks.data(), C.Data.data(), 0.0f, Time, Stepped, VF, Count);
        S(Pose.data(), Entries.data(), C.Scales.data(), C.ScaleStride, C.Data.data(), 0.0f, Time, Stepped, VF, Count);
      }
      return Pose;
    };
    for (int32_t Level : RunnableLevels()) {
      PinnedLevel Pin(Module, Level);
      for (float Time : Times)
        for (uint8_t Stepped : {0, 1, 2}) {
          const auto Expected = Run(true, Time, Stepped);
          const auto Actual = Run(false, Time, Stepped);
          EXPECT_TRUE(PosesAgree(Expected, Actual, Level, 5e-5f))
              << "format " << RF << "/" << VF << " time " << Time << " stepped " << int(Stepped);
        }
      // NaN reads as time 0.
      EXPECT_EQ(std::memcmp(Run(false, NaN, 0).data(), Run(false, 0.0f, 0).data(), sizeof(Transform) * (TrackCount + 3)),
                0);
    }
    // Round trips: at each track's key times the reference gives its keys
    // back within the format's precision.
    for (int32_t t = 0; t < TrackCount; ++t) {
      const int32_t Keys = KeyCounts[t];
      for (int32_t k = 0; k < Keys; ++k) {
        const float Time = Keys == 1 ? 0.5f
                                     : (Timed ? static_cast<float>(C.Rotations[t].Frames[k]) / (Frames - 1)
                                              : static_cast<float>(k) / static_cast<float>(Keys - 1));
        // Repeated key times resolve to the last key at that frame.
        if (Timed && k + 1 < Keys && C.Rotations[t].Frames[k + 1] == C.Rotations[t].Frames[k]) continue;
        const TrackSampleEntry Entry = {0, t};
        Transform Out;
        if (Timed) {
          reference::SampleRotationTracksTimed(&Out, &Entry, C.Tracks.data(), C.Data.data(), Frames, Time, 0, RF, 1);
          reference::SampleTranslationTracksTimed(&Out, &Entry, C.Tracks.data(), C.Data.data(), Frames, Time, 0, VF, 1);
        } else {
          reference::SampleRotationTracksUniform(&Out, &Entry, C.Tracks.data(), C.Data.data(), 0, Time, 0, RF, 1);
          reference::SampleTranslationTracksUniform(&Out, &Entry, C.Tracks.data(), C.Data.data(), 0, Time, 0, VF, 1);
        }
        const auto& Q = C.Rotations[t].Values[k];
        const float Dot = std::fabs(Out.Rotation.x * Q[0] + Out.Rotation.y * Q[1] + Out.Rotation.z * Q[2] +
                                    Out.Rotation.w * Q[3]);
        EXPECT_GT(Dot, 1.0f - RotationRoundTripBound(F.Rotation)) << "format " << RF << " track " << t << " key " << k;
        const auto& V = C.Translations[t].Values[k];
        for (int c = 0; c < 3; ++c)
          EXPECT_NEAR((&Out.Translation.x)[c], V[c], VectorRoundTripBound(F.Vector, 50.0f))
              << "format " << VF << " track " << t << " key " << k;
        EXPECT_EQ(Out.Translation.w, 0.0f);
      }
    }
  }
}

TEST(UniformTracks, EveryFormatMatchesReferenceAndRoundTrips) { CheckKeyedScheme(KeySpacing::Uniform); }
TEST(TimedTracks, EveryFormatMatchesReferenceAndRoundTrips) {
  for (int32_t Frames : {FrameCount, 300}) CheckKeyedScheme(KeySpacing::Timed, Frames);  // 1- and 2-byte key times
}

TEST(KeyedTracks, FormatsWithoutDecodingAndOutOfTable) {
  const Clip C = MakeKeyedClip(KeySpacing::Timed, TrackKeyFormat::Float32Full, TrackKeyFormat::Float32Full);
  const auto Entries = MakeEntries();
  const int32_t Count = static_cast<int32_t>(Entries.size());
  for (int32_t Level : RunnableLevels()) {
    PinnedLevel PinU(UniformTrackSamplingModule, Level);
    PinnedLevel PinT(TimedTrackSamplingModule, Level);
    for (int32_t Format : {6, 7, 8, -1, 1 << 30}) {
      auto Pose = PoisonedPose();
      SampleRotationTracksTimed(Pose.data(), Entries.data(), C.Tracks.data(), C.Data.data(), FrameCount, 0.4f, 0,
                                Format, Count);
      SampleScaleTracksUniform(Pose.data(), Entries.data(), C.Scales.data(), C.ScaleStride, C.Data.data(), 0, 0.4f, 0,
                               Format, Count);
      for (const TrackSampleEntry& E : Entries) {
        const Transform& J = Pose[E.JointIndex];
        if (C.Tracks[E.TrackIndex].Rotation.KeyCount == 1) continue;  // one-key rotations keep their value
        // Between two keys the identity is blended and normalised.
        EXPECT_TRUE(IsNormalizedIdentity(J.Rotation)) << "format " << Format << " " << LevelName(Level);
      }
      for (const TrackSampleEntry& E : Entries) {
        EXPECT_EQ(Pose[E.JointIndex].Scale.x, 0.0f) << "format " << Format;
        EXPECT_EQ(Pose[E.JointIndex].Scale.w, 0.0f);
      }
    }
    // Joints no entry names stay as they were; count 0 writes nothing.
    auto Pose = PoisonedPose();
    SampleRotationTracksUniform(Pose.data(), Entries.data(), C.Tracks.data(), C.Data.data(), 0, 0.4f, 0, 0, Count);
    SampleRotationTracksUniform(Pose.data(), Entries.data(), C.Tracks.data(), C.Data.data(), 0, 0.4f, 0, 0, 0);
    const auto Poison = PoisonedPose();
    for (int32_t j : {1, 8, 15}) EXPECT_EQ(std::memcmp(&Pose[j], &Poison[j], sizeof(Transform)), 0) << j;
  }
}

// The key-time search at every level against the reference where the key
// times are far from even spacing (walks much longer than a few keys, both
// ways), and where a key format other than the written one makes the search
// read other bytes of the channel as its key times (tables that decrease,
// entry 0 above the frame) and decode other bytes as keys.
TEST(TimedTracks, LongWalksAndArbitraryKeyTimes) {
  for (int32_t Frames : {FrameCount, 300}) {
    KeyedClipWriter Writer(KeySpacing::Timed, TrackKeyFormat::Float32Full, TrackKeyFormat::Float32Xyz,
                           TrackKeyFormat::Float32Xyz, Frames);
    std::mt19937 Random(5);
    const std::vector<std::vector<int32_t>> FrameLists = {
        {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, Frames - 1},  // late last key
        {0, Frames - 20, Frames - 19, Frames - 18, Frames - 17, Frames - 16, Frames - 15, Frames - 14, Frames - 13,
         Frames - 12, Frames - 11, Frames - 10, Frames - 9, Frames - 8, Frames - 2},  // early gap
        {0, 3},
        {0, 1, 2},
    };
    for (const auto& List : FrameLists) {
      const int32_t Track = Writer.AddTrack();
      const int32_t Keys = static_cast<int32_t>(List.size());
      ASSERT_TRUE(Writer.SetRotation(Track, MakeRotations(Random, Keys, List, false))) << Writer.Error();
      ASSERT_TRUE(Writer.SetTranslation(Track, MakeVectors(Random, Keys, List, 10.0f))) << Writer.Error();
      ASSERT_TRUE(Writer.SetScale(Track, MakeVectors(Random, Keys, List, 2.0f))) << Writer.Error();
    }
    const std::vector<uint8_t> Data = Writer.KeyData();
    std::vector<TrackSampleEntry> Entries;
    for (int32_t t = 0; t < 4; ++t) Entries.push_back({t, t});
    for (int32_t t = 0; t < 9; ++t) Entries.push_back({4 + t, (t * 3) % 4});
    const int32_t Count = static_cast<int32_t>(Entries.size());
    auto Run = [&](bool Reference, float Time, int32_t RotationFormat, int32_t VectorFormat) {
      std::vector<Transform> Pose(Entries.size());
      std::memset(Pose.data(), 0x5C, sizeof(Transform) * Pose.size());
      auto R = Reference ? reference::SampleRotationTracksTimed : SampleRotationTracksTimed;
      auto T = Reference ? reference::SampleTranslationTracksTimed : SampleTranslationTracksTimed;
      R(Pose.data(), Entries.data(), Writer.Tracks().data(), Data.data(), Frames, Time, 0, RotationFormat, Count);
      T(Pose.data(), Entries.data(), Writer.Tracks().data(), Data.data(), Frames, Time, 0, VectorFormat, Count);
      return Pose;
    };
    for (int32_t Level : RunnableLevels()) {
      PinnedLevel Pin(TimedTrackSamplingModule, Level);
      for (int32_t Step = 1; Step < 40; ++Step) {
        const float Time = static_cast<float>(Step) / 40.0f;
        EXPECT_TRUE(PosesAgree(Run(true, Time, 0, 1), Run(false, Time, 0, 1), Level, 5e-5f))
            << Frames << " frames, time " << Time;
        // Written as formats 0 and 1, read as 1 and 2: shorter strides, so
        // the tables and keys read lie inside each channel.
        EXPECT_TRUE(PosesAgree(Run(true, Time, 1, 2), Run(false, Time, 1, 2), Level, 5e-5f))
            << Frames << " frames, other formats, time " << Time;
      }
    }
  }
}

TEST(KeyedTracks, HandLaidChannels) {
  // A two-key Float32Full channel (1, 2, 3) -> (3, 2, 1), a one-key
  // Packed32Ranged vector whose header is (1, 2, 3) with zero scale, and a
  // Packed32Ranged channel of two keys whose key 0 lies after the header.
  std::vector<uint8_t> Data(128, 0);
  const float Keys[6] = {1, 2, 3, 3, 2, 1};
  std::memcpy(Data.data(), Keys, sizeof Keys);
  const KeyRangeHeader Header = {{1, 2, 3}, {0, 0, 0}};
  std::memcpy(Data.data() + 32, &Header, sizeof Header);
  const KeyRangeHeader Ranged = {{0, 10, 0}, {0, 5, 0}};
  std::memcpy(Data.data() + 64, &Ranged, sizeof Ranged);
  const uint32_t Words[2] = {1023u << 10, 2046u << 10};  // y fields: n = 0 and n = 1
  std::memcpy(Data.data() + 88, Words, sizeof Words);
  const std::vector<TrackRecord> Tracks = {{{0, 2}, {0, 0}}, {{32, 1}, {0, 0}}, {{64, 2}, {0, 0}}};
  const std::vector<TrackSampleEntry> Entries = {{0, 0}, {1, 1}, {2, 2}};
  for (int32_t Level : RunnableLevels()) {
    PinnedLevel Pin(UniformTrackSamplingModule, Level);
    std::vector<Transform> Pose(3);
    SampleTranslationTracksUniform(Pose.data(), Entries.data(), Tracks.data(), Data.data(), 0, 0.25f, 0, 0, 1);
    EXPECT_EQ(Pose[0].Translation.x, 1.5f) << LevelName(Level);
    EXPECT_EQ(Pose[0].Translation.y, 2.0f);
    EXPECT_EQ(Pose[0].Translation.z, 2.5f);
    SampleTranslationTracksUniform(Pose.data(), Entries.data(), Tracks.data(), Data.data(), 0, 0.25f, 1, 0, 1);
    EXPECT_EQ(Pose[0].Translation.x, 1.0f);  // stepped: the earlier key
    SampleTranslationTracksUniform(Pose.data(), Entries.data() + 1, Tracks.data(), Data.data(), 0, 0.7f, 0, 3, 2);
    EXPECT_EQ(Pose[1].Translation.x, 1.0f);
    EXPECT_EQ(Pose[1].Translation.y, 2.0f);
    EXPECT_EQ(Pose[1].Translation.z, 3.0f);
    SampleTranslationTracksUniform(Pose.data(), Entries.data() + 2, Tracks.data(), Data.data(), 0, 1.0f, 0, 3, 1);
    EXPECT_NEAR(Pose[2].Translation.y, 10.0f + 5.0f * (1023.0f / 1023.0f), 1e-5f);
  }
}

// ---------------------------------------------------------------------------
// Mixed scheme.

struct PackedChoice {
  PackedChannelFormat Rotation, Translation;
};

const PackedChoice Choices[] = {
    {{PackedValueType::Float32, 7, false}, {PackedValueType::Float32, 0, false}},
    {{PackedValueType::Fixed16, 7, true}, {PackedValueType::Float32, 5, true}},
    {{PackedValueType::RangePacked, 7, false}, {PackedValueType::RangePacked, 7, true}},
    {{PackedValueType::Normalized32, 0, true}, {PackedValueType::Fixed16, 6, false}},
    {{PackedValueType::SmallFloat32, 0, false}, {PackedValueType::RangePacked, 4, false}},
    {{PackedValueType::Fixed16, 6, false}, {PackedValueType::Fixed16, 0, true}},
    {{PackedValueType::RangePacked, 5, true}, {PackedValueType::Constant, 0, false}},
    {{PackedValueType::Float32, 0, true}, {PackedValueType::Normalized32, 7, false}},
};

Clip MakePackedClip(int32_t Frames) {
  std::mt19937 Random(77);
  PackedClipWriter Writer(Frames);
  Clip C;
  for (int32_t t = 0; t < TrackCount; ++t) {
    const PackedChoice& Choice = Choices[t % 8];
    const int32_t Track = Writer.AddTrack();
    std::vector<int32_t> KeyFrameList(static_cast<size_t>(KeyCounts[t]));
    for (int32_t k = 0; k < KeyCounts[t]; ++k)
      KeyFrameList[k] = KeyCounts[t] == 1 ? 0 : k * (Frames - 1) / (KeyCounts[t] - 1);
    if (Choice.Rotation.KeyTimes)
      for (int32_t k = 1; k + 1 < KeyCounts[t]; ++k) KeyFrameList[k] = std::max(KeyFrameList[k - 1], KeyFrameList[k] - 1);
    C.Rotations.push_back(MakeRotations(Random, KeyCounts[t], KeyFrameList, Choice.Rotation.ValueType == PackedValueType::SmallFloat32));
    C.Translations.push_back(MakeVectors(Random, KeyCounts[t], KeyFrameList, Choice.Translation.ValueType == PackedValueType::Fixed16 ? 3000.0f : 50.0f));
    if (t != 3) {
      EXPECT_TRUE(Writer.SetRotation(Track, C.Rotations.back(), Choice.Rotation)) << Writer.Error();
    }
    EXPECT_TRUE(Writer.SetTranslation(Track, C.Translations.back(), Choice.Translation)) << Writer.Error();
    if (t % 3 == 0) {
      const PackedChannelFormat ScaleFormat = Choice.Rotation.KeyTimes ? Choice.Translation : PackedChannelFormat{};
      EXPECT_TRUE(Writer.SetScale(Track, C.Translations.back(), ScaleFormat)) << Writer.Error();
    }
  }
  C.Data = Writer.KeyData();
  C.PackedTracks = Writer.Tracks();
  C.Scales = Writer.ScaleTable();
  C.ScaleStride = PackedClipWriter::ScaleTrackStride;
  return C;
}

TEST(MixedTracks, MatchesReferenceAtEveryLevel) {
  for (int32_t Frames : {61, 300}) {  // one- and two-byte key times
    const Clip C = MakePackedClip(Frames);
    const auto Entries = MakeEntries();
    const int32_t Count = static_cast<int32_t>(Entries.size());
    auto Run = [&](bool Reference, float Time, uint8_t Stepped) {
      auto Pose = PoisonedPose();
      auto R = Reference ? reference::SampleRotationTracksMixed : SampleRotationTracksMixed;
      auto T = Reference ? reference::SampleTranslationTracksMixed : SampleTranslationTracksMixed;
      auto S = Reference ? reference::SampleScaleTracksMixed : SampleScaleTracksMixed;
      R(Pose.data(), Entries.data(), C.PackedTracks.data(), C.Data.data(), Frames, 0.0f, Time, Stepped, Count);
      T(Pose.data(), Entries.data(), C.PackedTracks.data(), C.Data.data(), Frames, 0.0f, Time, Stepped, Count);
      S(Pose.data(), Entries.data(), C.Scales.data(), C.ScaleStride, C.Data.data(), Frames, 0.0f, Time, Stepped, Count);
      return Pose;
    };
    for (int32_t Level : RunnableLevels()) {
      PinnedLevel Pin(MixedTrackSamplingModule, Level);
      for (float Time : Times)
        for (uint8_t Stepped : {0, 1, 2}) {
          EXPECT_TRUE(PosesAgree(Run(true, Time, Stepped), Run(false, Time, Stepped), Level, 5e-5f))
              << Frames << " frames, time " << Time << " stepped " << int(Stepped);
        }
      // NaN reads as time 0.
      EXPECT_EQ(std::memcmp(Run(false, NaN, 0).data(), Run(false, 0.0f, 0).data(), sizeof(Transform) * (TrackCount + 3)),
                0);
      const auto Pose = Run(false, 0.3f, 0);
      // Track 3 has no rotation channel: the identity; tracks without scale
      // channels: zero scale.
      EXPECT_EQ(Pose[Entries[3].JointIndex].Rotation.w, 1.0f);
      EXPECT_EQ(Pose[Entries[1].JointIndex].Scale.x, 0.0f);
      EXPECT_EQ(Pose[Entries[1].JointIndex].Scale.w, 0.0f);
    }
  }
}

// More entries than one pass over a call's entries takes at a time, naming
// joints many times over, with absent channels among them: the samples are
// the reference's, and a joint named twice keeps the later entry's value.
TEST(MixedTracks, ManyEntriesInEntryOrder) {
  const Clip C = MakePackedClip(FrameCount);
  constexpr int32_t Joints = 50;
  std::vector<TrackSampleEntry> Entries;
  for (int32_t e = 0; e < 300; ++e) Entries.push_back({(e * 11) % Joints, (e * 5) % TrackCount});
  const int32_t Count = static_cast<int32_t>(Entries.size());
  auto Run = [&](bool Reference, float Time, int32_t Take) {
    std::vector<Transform> Pose(Joints);
    std::memset(Pose.data(), 0x5C, sizeof(Transform) * Pose.size());
    auto R = Reference ? reference::SampleRotationTracksMixed : SampleRotationTracksMixed;
    auto T = Reference ? reference::SampleTranslationTracksMixed : SampleTranslationTracksMixed;
    auto S = Reference ? reference::SampleScaleTracksMixed : SampleScaleTracksMixed;
    R(Pose.data(), Entries.data(), C.PackedTracks.data(), C.Data.data(), FrameCount, 0.0f, Time, 0, Take);
    T(Pose.data(), Entries.data(), C.PackedTracks.data(), C.Data.data(), FrameCount, 0.0f, Time, 0, Take);
    S(Pose.data(), Entries.data(), C.Scales.data(), C.ScaleStride, C.Data.data(), FrameCount, 0.0f, Time, 0, Take);
    return Pose;
  };
  for (int32_t Level : RunnableLevels()) {
    PinnedLevel Pin(MixedTrackSamplingModule, Level);
    for (int32_t Take : {Count, 129, 128, 127})
      for (float Time : {0.0f, 0.3f, 0.77f})
        EXPECT_TRUE(PosesAgree(Run(true, Time, Take), Run(false, Time, Take), Level, 5e-5f))
            << Take << " entries, time " << Time << " " << LevelName(Level);
  }
}

// Channels of every kind the sampler sorts apart (each value type 0..7,
// evenly spaced keys and key times, one key and several) and tracks without
// channels, named by entries laid out over several chunks of the sampler's
// 128 so that each path is taken: joints rising through a chunk (its
// samples go straight to the pose), rising within chunks but named again by
// the next, in no order with repeats (buffered in entry order), and long
// runs of one kind (a chunk of a single kind; kinds filling whole groups and
// leaving a masked one). The samples are the reference's.
TEST(MixedTracks, EveryKindInEveryChunkLayout) {
  std::mt19937 Random(12);
  PackedClipWriter Writer(FrameCount);
  constexpr int32_t TracksPerKind = 3;
  int32_t Kinds = 0;
  int32_t RangedXyz = 0;  // the kind of evenly spaced range-packed keys storing x, y and z
  for (uint32_t Type = 0; Type < 8; ++Type)
    for (bool KeyTimes : {false, true})
      for (int32_t Keys : {1, 9}) {
        // Float32 rotations store x, y and z; the other types take masks
        // that differ from kind to kind.
        uint32_t RotationMask = Type == 1 ? 7u * (Kinds % 2) : (7u + 5u * Kinds) % 8;
        uint32_t VectorMask = (7u + 3u * Kinds) % 8;
        if (Type == 3 && !KeyTimes && Keys > 1) {
          RangedXyz = Kinds;
          RotationMask = VectorMask = 7;
        }
        const PackedChannelFormat Rotation = {static_cast<PackedValueType>(Type), RotationMask, KeyTimes};
        const PackedChannelFormat Vector = {static_cast<PackedValueType>(Type), VectorMask, KeyTimes};
        for (int32_t r = 0; r < TracksPerKind; ++r) {
          const int32_t Track = Writer.AddTrack();
          const auto Frames = KeyFrames(Keys, KeyTimes, Random);
          ASSERT_TRUE(Writer.SetRotation(Track, MakeRotations(Random, Keys, Frames, Type == 5), Rotation))
              << Writer.Error();
          ASSERT_TRUE(Writer.SetTranslation(Track, MakeVectors(Random, Keys, Frames, 40.0f), Vector)) << Writer.Error();
          ASSERT_TRUE(Writer.SetScale(Track, MakeVectors(Random, Keys, Frames, 2.0f), Vector)) << Writer.Error();
        }
        ++Kinds;
      }
  for (int32_t r = 0; r < TracksPerKind; ++r) Writer.AddTrack();  // no channels: absent in all three
  const int32_t Tracks = (Kinds + 1) * TracksPerKind;
  const std::vector<uint8_t> Data = Writer.KeyData();

  std::vector<int32_t> Shuffled(static_cast<size_t>(Tracks));
  for (int32_t t = 0; t < Tracks; ++t) Shuffled[t] = t;
  std::shuffle(Shuffled.begin(), Shuffled.end(), Random);
  constexpr int32_t Count = 300;
  struct Layout {
    const char* Name;
    std::vector<TrackSampleEntry> Entries;
  };
  std::vector<Layout> Layouts = {{"rising", {}},
                                 {"rising per chunk", {}},
                                 {"repeats in no order", {}},
                                 {"rising but for pairs of entries naming one joint", {}},
                                 {"runs", {}}};
  for (int32_t e = 0; e < Count; ++e) {
    const int32_t Track = Shuffled[e % Tracks];
    Layouts[0].Entries.push_back({e, Track});
    Layouts[1].Entries.push_back({e % 128, Track});
    Layouts[2].Entries.push_back({(Count - e) * 7 % 97, Track});
    Layouts[3].Entries.push_back({e - e / 10, Track});
  }
  // 128 entries of one kind (whole groups of range headers of x, y and z),
  // then runs of 16 and of 19 entries, kind after kind.
  auto& Runs = Layouts[4].Entries;
  for (int32_t e = 0; e < 128; ++e) Runs.push_back({e, RangedXyz * TracksPerKind + e % TracksPerKind});
  for (int32_t Kind = 0, Length = 16; Runs.size() < size_t{Count}; Kind = (Kind + 1) % (Kinds + 1), Length = 35 - Length)
    for (int32_t i = 0; i < Length && Runs.size() < size_t{Count}; ++i)
      Runs.push_back({static_cast<int32_t>(Runs.size()), Kind * TracksPerKind + i % TracksPerKind});

  for (const Layout& L : Layouts) {
    auto Run = [&](bool Reference, float Time, uint8_t Stepped, int32_t Take) {
      std::vector<Transform> Pose(Count);
      std::memset(Pose.data(), 0x5C, sizeof(Transform) * Pose.size());
      auto R = Reference ? reference::SampleRotationTracksMixed : SampleRotationTracksMixed;
      auto T = Reference ? reference::SampleTranslationTracksMixed : SampleTranslationTracksMixed;
      auto S = Reference ? reference::SampleScaleTracksMixed : SampleScaleTracksMixed;
      R(Pose.data(), L.Entries.data(), Writer.Tracks().data(), Data.data(), FrameCount, 0.0f, Time, Stepped, Take);
      T(Pose.data(), L.Entries.data(), Writer.Tracks().data(), Data.data(), FrameCount, 0.0f, Time, Stepped, Take);
      S(Pose.data(), L.Entries.data(), Writer.ScaleTable().data(), PackedClipWriter::ScaleTrackStride, Data.data(),
        FrameCount, 0.0f, Time, Stepped, Take);
      return Pose;
    };
    for (int32_t Level : RunnableLevels()) {
      PinnedLevel Pin(MixedTrackSamplingModule, Level);
      for (int32_t Take : {Count, 129, 128, 13})
        for (float Time : {0.0f, 0.37f, 0.81f, 1.0f})
          for (uint8_t Stepped : {0, 1})
            EXPECT_TRUE(PosesAgree(Run(true, Time, Stepped, Take), Run(false, Time, Stepped, Take), Level, 5e-5f))
                << L.Name << ", " << Take << " entries, time " << Time << " stepped " << int(Stepped) << " "
                << LevelName(Level);
    }
  }
}

// The components a channel stores (0: none decoded).
uint32_t DecodedComponents(const PackedChannelFormat& F, bool Rotation) {
  switch (F.ValueType) {
    case PackedValueType::Float32: return Rotation || F.ComponentMask == 0 ? 7u : F.ComponentMask;
    case PackedValueType::Fixed16:
    case PackedValueType::RangePacked: return F.ComponentMask;
    case PackedValueType::Normalized32:
    case PackedValueType::SmallFloat32: return Rotation ? 7u : 0u;
    default: return 0u;
  }
}

// The time of key k: its frame when the channel stores key times, else
// its even spacing.
float KeyTime(const PackedChannelFormat& F, const std::vector<int32_t>& Frames, int32_t k, int32_t Keys) {
  if (Keys == 1) return 0.5f;
  return F.KeyTimes ? static_cast<float>(Frames[k]) / (FrameCount - 1) : static_cast<float>(k) / (Keys - 1);
}

TEST(MixedTracks, RoundTripsThroughTheWriter) {
  const Clip C = MakePackedClip(FrameCount);
  for (int32_t t = 0; t < TrackCount; ++t) {
    const PackedChoice& Choice = Choices[t % 8];
    const int32_t Keys = KeyCounts[t];
    const auto& Frames = C.Rotations[t].Frames;
    for (int32_t k = 0; k < Keys; ++k) {
      if (k + 1 < Keys && Frames[k + 1] == Frames[k]) continue;  // the later key wins at a shared frame
      const TrackSampleEntry Entry = {0, t};
      Transform Out;
      if (t != 3 && DecodedComponents(Choice.Rotation, true) == 7) {
        reference::SampleRotationTracksMixed(&Out, &Entry, C.PackedTracks.data(), C.Data.data(), FrameCount, 0,
                                             KeyTime(Choice.Rotation, Frames, k, Keys), 0, 1);
        const auto& Q = C.Rotations[t].Values[k];
        const float Dot = std::fabs(Out.Rotation.x * Q[0] + Out.Rotation.y * Q[1] + Out.Rotation.z * Q[2] +
                                    Out.Rotation.w * Q[3]);
        EXPECT_GT(Dot, 0.999f) << "track " << t << " key " << k;
      }
      const uint32_t Stored = DecodedComponents(Choice.Translation, false);
      reference::SampleTranslationTracksMixed(&Out, &Entry, C.PackedTracks.data(), C.Data.data(), FrameCount, 0,
                                              KeyTime(Choice.Translation, Frames, k, Keys), 0, 1);
      const auto& V = C.Translations[t].Values[k];
      // Fixed16 vectors are whole numbers; the others hold the value within
      // their precision.
      const float Bound = Choice.Translation.ValueType == PackedValueType::Fixed16 ? 0.5f : 0.1f;
      for (int c = 0; c < 3; ++c) {
        const float Expected = (Stored >> c) & 1 ? V[c] : 0.0f;
        EXPECT_NEAR((&Out.Translation.x)[c], Expected, Bound) << "track " << t << " key " << k << " component " << c;
      }
    }
  }
}

TEST(MixedTracks, ValueTypesOutsideTheTablesDecodeNothing) {
  // Descriptors with value types 8..15 (the 4-bit field's upper half) and
  // a huge key count: read as no data, not past the size tables.
  std::vector<uint8_t> Data(64, 0xAB);
  std::vector<PackedTrackRecord> Tracks;
  for (uint32_t Type = 8; Type < 16; ++Type) {
    const uint32_t Descriptor = MakeTrackDescriptor(5, 7, Type % 2 == 0, Type);
    std::memcpy(Data.data() + 4 * (Type - 8), &Descriptor, 4);
    Tracks.push_back({static_cast<int32_t>(4 * (Type - 8)), static_cast<int32_t>(4 * (Type - 8))});
  }
  std::vector<TrackSampleEntry> Entries;
  for (int32_t t = 0; t < 8; ++t) Entries.push_back({t, t});
  for (int32_t Level : RunnableLevels()) {
    PinnedLevel Pin(MixedTrackSamplingModule, Level);
    std::vector<Transform> Pose(8);
    // Time 0 and 1 never search; the key-time tables are empty here.
    for (float Time : {0.0f, 1.0f}) {
      SampleRotationTracksMixed(Pose.data(), Entries.data(), Tracks.data(), Data.data(), 31, 0, Time, 0, 8);
      SampleTranslationTracksMixed(Pose.data(), Entries.data(), Tracks.data(), Data.data(), 31, 0, Time, 0, 8);
      for (const Transform& J : Pose) {
        // Every entry with a track is normalised, the identity included.
        EXPECT_TRUE(IsNormalizedIdentity(J.Rotation)) << LevelName(Level);
        EXPECT_EQ(J.Translation.x, 0.0f);
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Reads stay inside the block.

// A copy of a key data block that ends (rounded up to a word, the copy
// starting on a word like the block) where an inaccessible page begins, so
// any read past the block's last word faults.
class GuardedBlock {
 public:
  explicit GuardedBlock(const std::vector<uint8_t>& Data) {
    const size_t Page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t Size = (Data.size() + 3) & ~size_t{3};
    Length = ((Size + Page - 1) / Page + 1) * Page;
    Map = static_cast<uint8_t*>(mmap(nullptr, Length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    EXPECT_NE(Map, MAP_FAILED);
    EXPECT_EQ(mprotect(Map + Length - Page, Page, PROT_NONE), 0);
    Start = Map + Length - Page - Size;
    std::memcpy(Start, Data.data(), Data.size());
  }
  ~GuardedBlock() { munmap(Map, Length); }
  GuardedBlock(const GuardedBlock&) = delete;
  GuardedBlock& operator=(const GuardedBlock&) = delete;
  const uint8_t* Data() const { return Start; }

 private:
  uint8_t* Map = nullptr;
  uint8_t* Start = nullptr;
  size_t Length = 0;
};

// Each scheme's clip ends with a channel whose last keys, or key times, are
// the block's last bytes; sampling at times that read them must not touch
// the guard page, and gives the reference's samples.
TEST(TrackSampling, ReadsNothingPastTheBlock) {
  const float SampleTimes[] = {0.5f, 0.93f, 0.999f, 1.0f};
  const auto Entries = MakeEntries();
  const int32_t Count = static_cast<int32_t>(Entries.size());
  for (KeySpacing Spacing : {KeySpacing::Uniform, KeySpacing::Timed}) {
    const bool Timed = Spacing == KeySpacing::Timed;
    for (const FormatPair& F : FormatPairs) {
      const Clip C = MakeKeyedClip(Spacing, F.Rotation, F.Vector);
      // Without the byte the clip adds for empty channels: the block ends
      // with the last scale channel.
      const GuardedBlock Block({C.Data.begin(), C.Data.end() - 1});
      const int32_t RF = static_cast<int32_t>(F.Rotation), VF = static_cast<int32_t>(F.Vector);
      auto Run = [&](bool Reference, float Time) {
        auto Pose = PoisonedPose();
        if (Timed) {
          auto R = Reference ? reference::SampleRotationTracksTimed : SampleRotationTracksTimed;
          auto S = Reference ? reference::SampleScaleTracksTimed : SampleScaleTracksTimed;
          R(Pose.data(), Entries.data(), C.Tracks.data(), Block.Data(), FrameCount, Time, 0, RF, Count);
          S(Pose.data(), Entries.data(), C.Scales.data(), C.ScaleStride, Block.Data(), FrameCount, Time, 0, VF, Count);
        } else {
          auto R = Reference ? reference::SampleRotationTracksUniform : SampleRotationTracksUniform;
          auto S = Reference ? reference::SampleScaleTracksUniform : SampleScaleTracksUniform;
          R(Pose.data(), Entries.data(), C.Tracks.data(), Block.Data(), 0, Time, 0, RF, Count);
          S(Pose.data(), Entries.data(), C.Scales.data(), C.ScaleStride, Block.Data(), 0, Time, 0, VF, Count);
        }
        return Pose;
      };
      SimdKernelModule& Module = Timed ? TimedTrackSamplingModule : UniformTrackSamplingModule;
      for (int32_t Level : RunnableLevels()) {
        PinnedLevel Pin(Module, Level);
        for (float Time : SampleTimes)
          EXPECT_TRUE(PosesAgree(Run(true, Time), Run(false, Time), Level, 5e-5f))
              << "format " << RF << "/" << VF << " time " << Time;
      }
    }
  }
  // The mixed scheme: a last track of 2-byte components with key times.
  for (int32_t Frames : {FrameCount, 300}) {
    // The keys of the usual clip, written again with one more track.
    const Clip C = MakePackedClip(Frames);
    std::mt19937 Random(9);
    PackedClipWriter Extended(Frames);
    for (int32_t t = 0; t < TrackCount; ++t) {
      const int32_t Track = Extended.AddTrack();
      const PackedChoice& Choice = Choices[t % 8];
      if (t != 3) {
        EXPECT_TRUE(Extended.SetRotation(Track, C.Rotations[t], Choice.Rotation)) << Extended.Error();
      }
      EXPECT_TRUE(Extended.SetTranslation(Track, C.Translations[t], Choice.Translation)) << Extended.Error();
    }
    const int32_t Last = Extended.AddTrack();
    const std::vector<int32_t> KeyFrameList = {0, 7, 8, 20, Frames - 1};
    EXPECT_TRUE(Extended.SetTranslation(Last, MakeVectors(Random, 5, KeyFrameList, 3000.0f),
                                        {PackedValueType::Fixed16, 5, true}))
        << Extended.Error();
    const GuardedBlock Block(Extended.KeyData());
    std::vector<TrackSampleEntry> MixedEntries = Entries;
    MixedEntries.push_back({1, Last});
    const int32_t MixedCount = static_cast<int32_t>(MixedEntries.size());
    auto Run = [&](bool Reference, float Time) {
      auto Pose = PoisonedPose();
      auto R = Reference ? reference::SampleRotationTracksMixed : SampleRotationTracksMixed;
      auto T = Reference ? reference::SampleTranslationTracksMixed : SampleTranslationTracksMixed;
      R(Pose.data(), MixedEntries.data(), Extended.Tracks().data(), Block.Data(), Frames, 0.0f, Time, 0, MixedCount);
      T(Pose.data(), MixedEntries.data(), Extended.Tracks().data(), Block.Data(), Frames, 0.0f, Time, 0, MixedCount);
      return Pose;
    };
    for (int32_t Level : RunnableLevels()) {
      PinnedLevel Pin(MixedTrackSamplingModule, Level);
      for (float Time : SampleTimes)
        EXPECT_TRUE(PosesAgree(Run(true, Time), Run(false, Time), Level, 5e-5f)) << Frames << " frames, time " << Time;
    }
  }
}

// Key-time tables laid by hand, of every shape the search must walk the
// way the reference does: rising with repeats and gaps, rising from an
// entry 0 above the frame, and in no order at all; of 2 to 40 keys, with
// one- and two-byte entries. Each table belongs to a translation channel of
// the timed scheme (float32 keys) and to one of the mixed scheme (float32,
// key times), in a block that ends with the last table; keys are far apart,
// so a wrong key shows.
TEST(TrackSampling, KeyTimeTablesOfEveryShape) {
  for (int32_t Frames : {61, 255, 256, 300}) {
    const int32_t Width = Frames < 256 ? 1 : 2;
    std::mt19937 Random(static_cast<uint32_t>(Frames));
    std::vector<uint8_t> Data;
    auto Append = [&](const void* Bytes, size_t Size) {
      const auto* B = static_cast<const uint8_t*>(Bytes);
      Data.insert(Data.end(), B, B + Size);
    };
    auto AppendKeysAndTable = [&](int32_t Keys, const std::vector<int32_t>& Times) {
      for (int32_t k = 0; k < Keys; ++k) {
        const float V[3] = {10.0f * k, -20.0f * k + 3.0f, 7.0f * k};
        Append(V, sizeof V);
      }
      Data.resize((Data.size() + 3) & ~size_t{3});  // the table starts on a word
      for (int32_t T : Times) Append(&T, static_cast<size_t>(Width));  // little-endian: the low bytes
    };
    std::vector<TrackRecord> Timed;
    std::vector<PackedTrackRecord> Mixed;
    for (int32_t t = 0; t < 60; ++t) {
      const int32_t Keys = 2 + static_cast<int32_t>(Random() % 39);
      std::vector<int32_t> Times(static_cast<size_t>(Keys));
      for (int32_t k = 0; k < Keys; ++k) {
        switch (t % 3) {
          case 0: Times[k] = k == 0 ? 0 : std::min(Frames - 1, Times[k - 1] + static_cast<int32_t>(Random() % 5)); break;
          case 1: Times[k] = k == 0 ? static_cast<int32_t>(Random() % Frames) : std::max(Times[k - 1], static_cast<int32_t>(Random() % Frames)); break;
          default: Times[k] = static_cast<int32_t>(Random() % Frames);
        }
      }
      Data.resize((Data.size() + 3) & ~size_t{3});
      Timed.push_back({{static_cast<int32_t>(Data.size()), Keys}, {}});
      AppendKeysAndTable(Keys, Times);
      Mixed.push_back({static_cast<int32_t>(Data.size()), AbsentTrackOffset});
      const uint32_t Descriptor = MakeTrackDescriptor(Keys, 0, true, static_cast<uint32_t>(PackedValueType::Float32));
      Append(&Descriptor, 4);
      AppendKeysAndTable(Keys, Times);
    }
    const GuardedBlock Block(Data);
    std::vector<TrackSampleEntry> Entries;
    for (int32_t t = 0; t < 60; ++t) Entries.push_back({t, t});
    auto Run = [&](bool Reference, bool MixedScheme, float Time) {
      std::vector<Transform> Pose(Entries.size());
      std::memset(Pose.data(), 0x5C, sizeof(Transform) * Pose.size());
      if (MixedScheme) {
        auto T = Reference ? reference::SampleTranslationTracksMixed : SampleTranslationTracksMixed;
        T(Pose.data(), Entries.data(), Mixed.data(), Block.Data(), Frames, 0.0f, Time, 0, 60);
      } else {
        auto T = Reference ? reference::SampleTranslationTracksTimed : SampleTranslationTracksTimed;
        T(Pose.data(), Entries.data(), Timed.data(), Block.Data(), Frames, Time, 0, 0, 60);
      }
      return Pose;
    };
    for (bool MixedScheme : {false, true})
      for (int32_t Level : RunnableLevels()) {
        PinnedLevel Pin(MixedScheme ? MixedTrackSamplingModule : TimedTrackSamplingModule, Level);
        for (int32_t Step = 1; Step < 100; ++Step) {
          const float Time = static_cast<float>(Step) / 100.0f;
          EXPECT_TRUE(PosesAgree(Run(true, MixedScheme, Time), Run(false, MixedScheme, Time), Level, 5e-5f))
              << (MixedScheme ? "mixed" : "timed") << ", " << Frames << " frames, time " << Time;
        }
      }
  }
}

TEST(TrackWriter, RejectsWhatAFormatCannotHold) {
  KeyedClipWriter Writer(KeySpacing::Timed, TrackKeyFormat::Packed32SmallFloat, TrackKeyFormat::Packed32Normalized,
                         TrackKeyFormat::Fixed16, 31);
  const int32_t Track = Writer.AddTrack();
  RotationKeyframes Negative;
  Negative.Values = {{-0.6f, 0, 0, 0.8f}, {0, 0, 0, 1}};
  Negative.Frames = {0, 30};
  EXPECT_FALSE(Writer.SetRotation(Track, Negative));
  RotationKeyframes BadFrames;
  BadFrames.Values = {{0, 0, 0, 1}, {0, 0, 0, 1}};
  BadFrames.Frames = {0, 31};  // beyond the clip
  EXPECT_FALSE(Writer.SetRotation(Track, BadFrames));
  BadFrames.Frames = {3, 9};  // first key not at frame 0
  EXPECT_FALSE(Writer.SetRotation(Track, BadFrames));
  VectorKeyframes Vectors;
  Vectors.Values = {{1, 2, 3}};
  EXPECT_FALSE(Writer.SetTranslation(Track, Vectors));  // format 4 holds no vectors
  Vectors.Values = {{200, 0, 0}};
  EXPECT_FALSE(Writer.SetScale(Track, Vectors));  // beyond Fixed16's +-128
  EXPECT_FALSE(Writer.SetRotation(Track + 1, BadFrames));
  EXPECT_TRUE(Writer.KeyData().empty());  // nothing appended by failed calls
  EXPECT_FALSE(Writer.Error().empty());

  PackedClipWriter Packed(31);
  const int32_t P = Packed.AddTrack();
  RotationKeyframes One;
  One.Values = {{0, 0, 0, 1}};
  EXPECT_FALSE(Packed.SetRotation(P, One, {PackedValueType::Float32, 5, false}));  // rotations store x, y, z
  VectorKeyframes Big;
  Big.Values = {{40000, 0, 0}};
  EXPECT_FALSE(Packed.SetTranslation(P, Big, {PackedValueType::Fixed16, 1, false}));
  EXPECT_TRUE(Packed.KeyData().empty());
}

}  // namespace
