// Scalar references of the nine track sampling kernels, one entry at a time.
#include <cstring>

#include "kernels/animation/kernel_reference.h"

namespace reference {
namespace {

// Samples compressed animation tracks into a pose, one entry after another. An entry's track index
// leads to the channel data, the time picks a pair of keys, these are decoded and blended, and the
// result goes to one member of the entry's joint. The kernels differ in how the pair is found:
// from the key count alone, from a key-time table, or from the track's own descriptor. Translation
// and scale share one template per scheme, given a lookup function and a member pointer. Time is
// sanitised once per call, before any key is chosen, and no state outlives the call.
int32_t LoadInt(const void* base, int32_t byteOffset) {
  int32_t v;
  std::memcpy(&v, static_cast<const uint8_t*>(base) + byteOffset, 4);
  return v;
}

// Byte offsets are 32-bit products and sums, wrapping as the processor's.
int32_t WrapOffset(int64_t value) { return static_cast<int32_t>(static_cast<uint32_t>(value & 0xFFFFFFFF)); }

// Reads two neighbouring int32 values by byte offset instead of indexing records, so that the
// caller's wrapped 32-bit offset is used as it is.
TrackChannel ChannelAt(const void* table, int32_t byteOffset) {
  return {LoadInt(table, byteOffset), LoadInt(table, byteOffset + 4)};
}

void WriteRotation(Transform& joint, const float q[4]) { joint.Rotation = {q[0], q[1], q[2], q[3]}; }
// The fourth lane is overwritten with 0, so nothing of the joint's former value remains in this
// member.
void WriteVector(Vector4& member, const float v[3]) { member = {v[0], v[1], v[2], 0.0f}; }

// Keys lie one stride apart behind an optional header: offset 100, header 0, key 3 and stride 6
// give byte 118. The sum is formed in 64 bits, where it cannot overflow, and then cut to 32.
const uint8_t* KeyAddress(const uint8_t* keyData, int32_t offset, int32_t header, int32_t key, int32_t stride) {
  return keyData + WrapOffset(int64_t{offset} + header + int64_t{key} * stride);
}

// One rotation channel of the uniform or timed scheme.
void SampleRotationChannel(const uint8_t* keyData, TrackChannel channel, int32_t keyFormat, const KeyPair& pair,
                           float out[4]) {
  const uint8_t* data = keyData + channel.DataOffset;
  // Format 3 stores a range header before its keys. The decoder therefore gets both the key's
  // address and the channel's start, where that header lies.
  const int32_t header = keyFormat == 3 ? KeyRangeHeaderSize : 0;
  const int32_t stride = RotationStrideOf(keyFormat);
  float q0[4];
  DecodeRotationKey(keyFormat, KeyAddress(keyData, channel.DataOffset, header, pair.First, stride), data, q0);
  // Equal indices mean that no blend is needed: the time falls on one key, or one key is held. The
  // second key is then not decoded.
  if (pair.Second == pair.First) {
    std::memcpy(out, q0, sizeof q0);
    return;
  }
  float q1[4];
  DecodeRotationKey(keyFormat, KeyAddress(keyData, channel.DataOffset, header, pair.Second, stride), data, q1);
  BlendRotationKeys(q0, q1, pair.Weight, out);
}

// A rotation channel with one key is read as three floats whatever the key format of the call, and
// w is rebuilt from them. The copies are bytewise because the data need not be aligned.
void SingleKeyRotation(const uint8_t* data, float out[4]) {
  for (int c = 0; c < 3; ++c) std::memcpy(&out[c], data + 4 * c, 4);
  out[3] = RebuildW(out[0], out[1], out[2]);
}

void SampleVectorChannel(const uint8_t* keyData, TrackChannel channel, int32_t keyFormat, const KeyPair& pair,
                         float out[3]) {
  // Unlike rotations, one-key vector channels also come through here. They have no range header,
  // so their key is read at DataOffset itself.
  const int32_t header = keyFormat == 3 && channel.KeyCount > 1 ? KeyRangeHeaderSize : 0;
  const int32_t stride = VectorStrideOf(keyFormat);
  const uint8_t* range = keyData + channel.DataOffset;
  DecodeVectorKey(keyFormat, KeyAddress(keyData, channel.DataOffset, header, pair.First, stride), range, out);
  if (pair.Second == pair.First) return;
  float b[3];
  DecodeVectorKey(keyFormat, KeyAddress(keyData, channel.DataOffset, header, pair.Second, stride), range, b);
  // Plain interpolation from the first key to the second: 2 and 6 at weight 0.25 give 3.
  for (int c = 0; c < 3; ++c) out[c] = out[c] + (b[c] - out[c]) * pair.Weight;
}

// Key-time table of a uniform/timed channel of two or more keys.
const uint8_t* TimedKeyTimes(const uint8_t* keyData, TrackChannel channel, int32_t header, int32_t stride) {
  // The key times follow the key data. Using KeyCount as the key index gives the first byte after
  // the last key, for example byte 30 for five keys of 6 bytes at offset 0, and that address is
  // then aligned. Header and stride must match those used for decoding, or the table is looked for
  // in the wrong place.
  return AlignKeyTimeTable(KeyAddress(keyData, channel.DataOffset, header, channel.KeyCount, stride));
}

TrackChannel ScaleChannel(const int32_t* scaleTracks, int32_t trackStride, int32_t track) {
  // TrackStride counts int32 values, hence the factor 4: stride 2 and track 3 give byte 24.
  return ChannelAt(scaleTracks, WrapOffset(int64_t{4} * trackStride * track));
}

// Shared by translation and scale: channelOf turns a track index into its channel, and member
// names the part of the Transform to write. The keys are evenly spaced, so the pair follows from
// key count and time without a table.
template <typename ChannelOf>
void SampleVectorsUniform(Transform* Pose, const TrackSampleEntry* Entries, ChannelOf channelOf,
                          Vector4 Transform::*member, const uint8_t* KeyData, float Time, uint8_t Stepped,
                          int32_t KeyFormat, int32_t Count) {
  Time = SanitizeSampleTime(Time);
  for (int32_t i = 0; i < Count; ++i) {
    const TrackChannel channel = channelOf(Entries[i].TrackIndex);
    float v[3];
    SampleVectorChannel(KeyData, channel, KeyFormat, SelectUniformKeyPair(channel.KeyCount, Time, Stepped), v);
    WriteVector(Pose[Entries[i].JointIndex].*member, v);
  }
}

// As the uniform version, but the pair is searched in the channel's key-time table, which needs
// the frame position as well.
template <typename ChannelOf>
void SampleVectorsTimed(Transform* Pose, const TrackSampleEntry* Entries, ChannelOf channelOf,
                        Vector4 Transform::*member, const uint8_t* KeyData, int32_t FrameCount, float Time,
                        uint8_t Stepped, int32_t KeyFormat, int32_t Count) {
  Time = SanitizeSampleTime(Time);
  // The frame position depends only on the call's arguments, so one value serves every track.
  const FramePosition frame = ComputeFramePosition(FrameCount, Time);
  const int32_t stride = VectorStrideOf(KeyFormat);
  for (int32_t i = 0; i < Count; ++i) {
    const TrackChannel channel = channelOf(Entries[i].TrackIndex);
    KeyPair pair{0, 0, 0.0f};
    // With fewer than two keys no table is searched, and the pair {0, 0} selects key 0.
    if (channel.KeyCount >= 2) {
      const int32_t header = KeyFormat == 3 ? KeyRangeHeaderSize : 0;
      pair = FindTimedKeyPair(channel.KeyCount, TimedKeyTimes(KeyData, channel, header, stride), Time, frame, Stepped);
    }
    float v[3];
    SampleVectorChannel(KeyData, channel, KeyFormat, pair, v);
    WriteVector(Pose[Entries[i].JointIndex].*member, v);
  }
}

// Each track describes its own format, so no key format is passed in. offsetOf gives just the
// position of that description in TrackData.
template <typename OffsetOf>
void SampleVectorsMixed(Transform* Pose, const TrackSampleEntry* Entries, OffsetOf offsetOf,
                        Vector4 Transform::*member, const uint8_t* TrackData, int32_t FrameCount, float Time,
                        uint8_t Stepped, int32_t Count) {
  Time = SanitizeSampleTime(Time);
  const FramePosition frame = ComputeFramePosition(FrameCount, Time);
  for (int32_t i = 0; i < Count; ++i) {
    const int32_t offset = offsetOf(Entries[i].TrackIndex);
    float v[3] = {0.0f, 0.0f, 0.0f};
    // An absent channel skips decoding but not the write below: the joint's member becomes zero
    // and does not keep its previous value.
    if (offset != AbsentTrackOffset) {
      const uint8_t* track = TrackData + offset;
      const KeyPair pair = SelectMixedKeyPair(track, Time, frame, Stepped);
      DecodePackedVectorKey(track, pair.First, v);
      if (pair.Second != pair.First) {
        float b[3];
        DecodePackedVectorKey(track, pair.Second, b);
        for (int c = 0; c < 3; ++c) v[c] = v[c] + (b[c] - v[c]) * pair.Weight;
      }
    }
    WriteVector(Pose[Entries[i].JointIndex].*member, v);
  }
}

}  // namespace

void SampleRotationTracksUniform(Transform* Pose, const TrackSampleEntry* Entries, const TrackRecord* Tracks,
                                 const uint8_t* KeyData, float, float Time, uint8_t Stepped, int32_t KeyFormat,
                                 int32_t Count) {
  Time = SanitizeSampleTime(Time);
  for (int32_t i = 0; i < Count; ++i) {
    // Records are 16 bytes long, with the translation channel in the first half and the rotation
    // channel in the second: track 2 has its rotation channel at byte 2 * 16 + 8 = 40.
    const TrackChannel channel = ChannelAt(Tracks, WrapOffset(int64_t{16} * Entries[i].TrackIndex + 8));
    float q[4];
    // Must be tested before the format is used, since a single rotation key is stored as plain
    // floats and not in KeyFormat.
    if (channel.KeyCount == 1) {
      SingleKeyRotation(KeyData + channel.DataOffset, q);
    } else {
      SampleRotationChannel(KeyData, channel, KeyFormat, SelectUniformKeyPair(channel.KeyCount, Time, Stepped), q);
    }
    WriteRotation(Pose[Entries[i].JointIndex], q);
  }
}

void SampleTranslationTracksUniform(Transform* Pose, const TrackSampleEntry* Entries, const TrackRecord* Tracks,
                                    const uint8_t* KeyData, float, float Time, uint8_t Stepped, int32_t KeyFormat,
                                    int32_t Count) {
  // The translation channel opens the 16-byte record, so no further offset is added.
  auto channelOf = [&](int32_t track) { return ChannelAt(Tracks, WrapOffset(int64_t{16} * track)); };
  SampleVectorsUniform(Pose, Entries, channelOf, &Transform::Translation, KeyData, Time, Stepped, KeyFormat, Count);
}

void SampleScaleTracksUniform(Transform* Pose, const TrackSampleEntry* Entries, const int32_t* ScaleTracks,
                              int32_t TrackStride, const uint8_t* KeyData, float, float Time, uint8_t Stepped,
                              int32_t KeyFormat, int32_t Count) {
  // Scale channels live in a table of their own, whose row length the caller gives.
  auto channelOf = [&](int32_t track) { return ScaleChannel(ScaleTracks, TrackStride, track); };
  SampleVectorsUniform(Pose, Entries, channelOf, &Transform::Scale, KeyData, Time, Stepped, KeyFormat, Count);
}

void SampleRotationTracksTimed(Transform* Pose, const TrackSampleEntry* Entries, const TrackRecord* Tracks,
                               const uint8_t* KeyData, int32_t FrameCount, float Time, uint8_t Stepped,
                               int32_t KeyFormat, int32_t Count) {
  Time = SanitizeSampleTime(Time);
  const FramePosition frame = ComputeFramePosition(FrameCount, Time);
  // Header and stride are the same for all tracks of the call; they serve to locate the key-time
  // tables behind the keys.
  const int32_t header = KeyFormat == 3 ? KeyRangeHeaderSize : 0;
  const int32_t stride = RotationStrideOf(KeyFormat);
  for (int32_t i = 0; i < Count; ++i) {
    const TrackChannel channel = ChannelAt(Tracks, WrapOffset(int64_t{16} * Entries[i].TrackIndex + 8));
    float q[4];
    if (channel.KeyCount == 1) {
      SingleKeyRotation(KeyData + channel.DataOffset, q);
    } else {
      KeyPair pair{0, 0, 0.0f};
      // Single keys were handled above, so only an empty channel skips this search and goes on
      // with key 0.
      if (channel.KeyCount >= 2)
        pair = FindTimedKeyPair(channel.KeyCount, TimedKeyTimes(KeyData, channel, header, stride), Time, frame,
                                Stepped);
      SampleRotationChannel(KeyData, channel, KeyFormat, pair, q);
    }
    WriteRotation(Pose[Entries[i].JointIndex], q);
  }
}

void SampleTranslationTracksTimed(Transform* Pose, const TrackSampleEntry* Entries, const TrackRecord* Tracks,
                                  const uint8_t* KeyData, int32_t FrameCount, float Time, uint8_t Stepped,
                                  int32_t KeyFormat, int32_t Count) {
  auto channelOf = [&](int32_t track) { return ChannelAt(Tracks, WrapOffset(int64_t{16} * track)); };
  SampleVectorsTimed(Pose, Entries, channelOf, &Transform::Translation, KeyData, FrameCount, Time, Stepped, KeyFormat,
                     Count);
}

void SampleScaleTracksTimed(Transform* Pose, const TrackSampleEntry* Entries, const int32_t* ScaleTracks,
                            int32_t TrackStride, const uint8_t* KeyData, int32_t FrameCount, float Time,
                            uint8_t Stepped, int32_t KeyFormat, int32_t Count) {
  auto channelOf = [&](int32_t track) { return ScaleChannel(ScaleTracks, TrackStride, track); };
  SampleVectorsTimed(Pose, Entries, channelOf, &Transform::Scale, KeyData, FrameCount, Time, Stepped, KeyFormat,
                     Count);
}

void SampleRotationTracksMixed(Transform* Pose, const TrackSampleEntry* Entries, const PackedTrackRecord* Tracks,
                               const uint8_t* TrackData, int32_t FrameCount, float, float Time, uint8_t Stepped,
                               int32_t Count) {
  Time = SanitizeSampleTime(Time);
  const FramePosition frame = ComputeFramePosition(FrameCount, Time);
  for (int32_t i = 0; i < Count; ++i) {
    // A packed record is two int32 offsets, translation first and rotation second: track 3 has its
    // rotation offset at byte 3 * 8 + 4 = 28.
    const int32_t offset = LoadInt(Tracks, WrapOffset(int64_t{8} * Entries[i].TrackIndex + 4));
    // Starts as the identity, which is what an absent track writes to its joint.
    float q[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    if (offset != AbsentTrackOffset) {
      const uint8_t* track = TrackData + offset;
      const KeyPair pair = SelectMixedKeyPair(track, Time, frame, Stepped);
      DecodePackedRotationKey(track, pair.First, q);
      if (pair.Second != pair.First) {
        float q1[4];
        DecodePackedRotationKey(track, pair.Second, q1);
        // q is both first input and output, so BlendRotationKeys must go on accepting an output
        // that overlaps its input.
        BlendRotationKeys(q, q1, pair.Weight, q);
      } else {
        // Without a blend the decoded key is normalised here, so that single and held keys have
        // unit length too.
        NormalizeRotationLanes(q);
      }
    }
    WriteRotation(Pose[Entries[i].JointIndex], q);
  }
}

void SampleTranslationTracksMixed(Transform* Pose, const TrackSampleEntry* Entries, const PackedTrackRecord* Tracks,
                                  const uint8_t* TrackData, int32_t FrameCount, float, float Time, uint8_t Stepped,
                                  int32_t Count) {
  // Reads the first offset of the 8-byte record; the rotation kernel reads the second.
  auto offsetOf = [&](int32_t track) { return LoadInt(Tracks, WrapOffset(int64_t{8} * track)); };
  SampleVectorsMixed(Pose, Entries, offsetOf, &Transform::Translation, TrackData, FrameCount, Time, Stepped, Count);
}

void SampleScaleTracksMixed(Transform* Pose, const TrackSampleEntry* Entries, const int32_t* ScaleTracks,
                            int32_t TrackStride, const uint8_t* TrackData, int32_t FrameCount, float, float Time,
                            uint8_t Stepped, int32_t Count) {
  // A scale row begins with the data offset. No key count is read beside it, as the track's
  // descriptor takes that role.
  auto offsetOf = [&](int32_t track) { return LoadInt(ScaleTracks, WrapOffset(int64_t{4} * TrackStride * track)); };
  SampleVectorsMixed(Pose, Entries, offsetOf, &Transform::Scale, TrackData, FrameCount, Time, Stepped, Count);
}

}  // namespace reference
