// The scalar decoding and key-selection rules that serve as the oracle of
// every sampler: checked here against hand-made bytes and hand-computed
// selections, so that the level comparisons elsewhere rest on known values.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "kernels/animation/track_reference.h"

namespace {

using reference::KeyPair;

// Writes the raw bytes of a value at a byte offset, first growing the buffer with zeros if it is
// too short, and never shrinks it. The memcpy allows offsets that are not aligned for T. Call
// sites with integer literals name T explicitly, because a deduced int would write four bytes over
// the neighbouring fields.
template <typename T>
void Put(std::vector<uint8_t>& bytes, size_t offset, T value) {
    if (bytes.size() < offset + sizeof(T)) bytes.resize(offset + sizeof(T));
    std::memcpy(bytes.data() + offset, &value, sizeof(T));
}

TEST(TrackDecode, Fixed16FieldsAreUnsignedAndBiased) {
    std::vector<uint8_t> key;
    Put<uint16_t>(key, 0, 65534);  // u + B = 32767 -> 1.0
    Put<uint16_t>(key, 2, 32767);  // 0
    // (65535 - 32767) / 32767 is about 1.00003. Read as a signed 16-bit value, the same bits would
    // land far from 1.
    Put<uint16_t>(key, 4, 0xFFFF);  // 65535, not -1: slightly above 1
    float q[4];
    reference::DecodeRotationKey(2, key.data(), nullptr, q);
    EXPECT_EQ(q[0], 1.0f);
    EXPECT_EQ(q[1], 0.0f);
    EXPECT_GT(q[2], 1.0f);
    EXPECT_EQ(q[3], 0.0f);  // squared length above 1: w = 0
    float v[3];
    reference::DecodeVectorKey(2, key.data(), nullptr, v);
    // The field that gave 1.0 as a rotation component gives 128 as a vector component: same bias,
    // but a range 128 times wider.
    EXPECT_EQ(v[0], 128.0f);
    EXPECT_EQ(v[1], 0.0f);
}

// W is rebuilt as sqrt(1 - x*x - y*y - z*z). For (0, 0, 0.6) that is sqrt(0.64) = 0.8; for three
// times 0.6 the squares sum to 1.08, and the negative remainder must give 0 instead of a NaN.
TEST(TrackDecode, Float32XyzRebuildsW) {
    struct Case {
        float x, y, z, w;
    } cases[] = {{0, 0, 0, 1}, {1, 0, 0, 0}, {0.6f, 0.6f, 0.6f, 0}, {0, 0, 0.6f, 0.8f}};
    for (const Case& c : cases) {
        std::vector<uint8_t> key;
        Put(key, 0, c.x);
        Put(key, 4, c.y);
        Put(key, 8, c.z);
        float q[4];
        reference::DecodeRotationKey(1, key.data(), nullptr, q);
        EXPECT_EQ(q[0], c.x);
        EXPECT_NEAR(q[3], c.w, 1e-6f) << c.x << " " << c.y << " " << c.z;
    }
    // A NaN input must also end as w = 0, so the rule cannot let it pass through the square root.
    EXPECT_EQ(reference::RebuildW(std::numeric_limits<float>::quiet_NaN(), 0, 0), 0.0f);
}

TEST(TrackDecode, PackedWordFieldOrderDiffersBetweenRotationAndVector) {
    // x field of a rotation is bits 21..31, of a vector bits 0..9.
    const uint32_t word = (2047u << 21) | (1023u << 10) | 0u;
    // The word holds 2047 in bits 21..31, 1023 in bits 10..20 and 0 in bits 0..9. The 11-bit
    // fields are biased by 1023, so their largest value decodes to 1024 / 1023, a little above 1,
    // while a zero field gives -1.
    std::vector<uint8_t> key;
    Put(key, 0, word);
    float q[4], v[3];
    reference::DecodeRotationKey(4, key.data(), nullptr, q);
    EXPECT_FLOAT_EQ(q[0], (2047.0f - 1023.0f) / 1023.0f);
    EXPECT_FLOAT_EQ(q[1], 0.0f);
    EXPECT_FLOAT_EQ(q[2], -1.0f);
    // Base 0 and scale 1 leave the decoded fields unchanged, so the vector results can be compared
    // directly with the rotation's: x and z have swapped places.
    const KeyRangeHeader header{{0, 0, 0}, {1, 1, 1}};
    reference::DecodeVectorKey(3, key.data(), reinterpret_cast<const uint8_t*>(&header), v);
    EXPECT_FLOAT_EQ(v[0], -1.0f);
    EXPECT_FLOAT_EQ(v[2], (2047.0f - 1023.0f) / 1023.0f);
}

TEST(TrackDecode, FormatsWithoutDecodingGiveNeutralValues) {
    // Non-zero filler, so that a decoder which did read these bytes would be unlikely to return
    // the neutral value by chance.
    std::vector<uint8_t> key(16, 0x7F);
    for (int32_t format : {4, 5, 6, 7, 8, -1, 1000}) {
        // Preset to 9 so that a decoder which leaves its output unwritten fails as well.
        float v[3] = {9, 9, 9};
        reference::DecodeVectorKey(format, key.data(), key.data(), v);
        EXPECT_EQ(v[0], 0.0f) << format;
        EXPECT_EQ(v[2], 0.0f) << format;
    }
    // Formats 4 and 5 are absent from this list because rotations do decode them; the neutral
    // rotation is the identity, with w = 1.
    for (int32_t format : {6, 7, 8, -1, 1000}) {
        float q[4];
        reference::DecodeRotationKey(format, key.data(), key.data(), q);
        EXPECT_EQ(q[3], 1.0f) << format;
        EXPECT_EQ(q[0], 0.0f) << format;
    }
}

// The header's own bytes double as the key. Whatever finite fields they decode to are multiplied
// by a scale of 0, so the result is exactly the base.
TEST(TrackDecode, RangedOneKeyVectorReadsBaseThroughZeroScale) {
    const KeyRangeHeader header{{1, 2, 3}, {0, 0, 0}};
    const auto* bytes = reinterpret_cast<const uint8_t*>(&header);
    float v[3];
    reference::DecodeVectorKey(3, bytes, bytes, v);
    EXPECT_EQ(v[0], 1.0f);
    EXPECT_EQ(v[1], 2.0f);
    EXPECT_EQ(v[2], 3.0f);
}

TEST(TrackDecode, SmallFloatsWidenIntoExponentAndMantissa) {
    // Field value 0x3F8 >> ... : pick fields whose widened floats are known.
    // 11-bit field 0x780 -> bits 0x07800000 | 0x38000000 = 0x3F800000 = 1.0.
    const uint32_t word = (0x780u << 21) | (0x700u << 10) | (0x3C0u);
    // The 11-bit fields are shifted left by 16 and the 10-bit field by 17, which lines all three
    // up on the same exponent bits. That is why 0x780 in x and 0x3C0 in z both mean 1.0.
    std::vector<uint8_t> key;
    Put(key, 0, word);
    float q[4];
    reference::DecodeRotationKey(5, key.data(), nullptr, q);
    EXPECT_EQ(q[0], 1.0f);
    EXPECT_EQ(q[1], 0.5f);   // 0x07000000 | 0x38000000 = 0x3F000000
    EXPECT_EQ(q[2], 1.0f);   // 0x3C0 << 17 = 0x07800000
}

// One selection among evenly spaced keys. The position is p = (keys - 1) * time; First is its
// whole part, Second the next key and Weight the fraction.
struct UniformCase {
    int32_t keys;
    float time;
    uint8_t stepped;
    KeyPair expected;
};

TEST(KeySelection, UniformKeys) {
    // Four keys at 0.5 give p = 1.5, hence keys 1 and 2 with weight 0.5. Five keys give p = 2
    // exactly, which still names key 3 as Second, with weight 0. Times at or beyond either end
    // name the end key twice, and counts of 0 and 1 give key 0. Only a stepped value of 1 clears
    // the weight; 2 interpolates like 0.
    const UniformCase cases[] = {
        {1, 0.5f, 0, {0, 0, 0}},     {0, 0.5f, 0, {0, 0, 0}},      {5, 0.5f, 0, {2, 3, 0}},
        {4, 0.5f, 0, {1, 2, 0.5f}},  {4, 0.5f, 1, {1, 2, 0}},      {4, 0.5f, 2, {1, 2, 0.5f}},
        {4, 0.0f, 0, {0, 0, 0}},     {4, -3.0f, 0, {0, 0, 0}},     {4, 1.0f, 0, {3, 3, 0}},
        {4, 7.0f, 0, {3, 3, 0}},     {3, 0.25f, 0, {0, 1, 0.5f}},  {3, 0.5f, 0, {1, 2, 0}},
    };
    for (const UniformCase& c : cases) {
        const KeyPair got = reference::SelectUniformKeyPair(c.keys, c.time, c.stepped);
        EXPECT_EQ(got.First, c.expected.First) << c.keys << " keys at " << c.time;
        EXPECT_EQ(got.Second, c.expected.Second) << c.keys << " keys at " << c.time;
        EXPECT_FLOAT_EQ(got.Weight, c.expected.Weight) << c.keys << " keys at " << c.time;
    }
}

struct TimedCase {
    std::vector<int32_t> times;
    int32_t frameCount;
    float position;  // the wanted P = (frameCount - 1) * t
    uint8_t stepped;
    KeyPair expected;
};

// Builds the tightly packed table of key frames that the search reads. Entry width depends on the
// frame count, not on the times: one byte at 255 frames, two at 256. The caller must therefore
// pass the same frame count here as to ComputeFramePosition, and the times must fit the chosen
// width.
std::vector<uint8_t> KeyTimeTable(const std::vector<int32_t>& times, int32_t frameCount) {
    std::vector<uint8_t> table;
    for (size_t k = 0; k < times.size(); ++k) {
        if (KeyTimeWidth(frameCount) == 1) Put<uint8_t>(table, k, static_cast<uint8_t>(times[k]));
        else Put<uint16_t>(table, 2 * k, static_cast<uint16_t>(times[k]));
    }
    return table;
}

TEST(KeySelection, TimedKeySearch) {
    // The uneven tables make the true span differ from the one even spacing would suggest: P =
    // 28.5 of 30 over five keys would fall in span 3, but the table puts it between frames 2 and
    // 29. With the duplicate times 10, 10 the later key is the lower end, giving (10.5 - 10) / 10
    // = 0.05. A position exactly on a key takes that key as First.
    const TimedCase cases[] = {
        {{0, 10, 20, 30}, 31, 15.0f, 0, {1, 2, 0.5f}},
        {{0, 1, 2, 29, 30}, 31, 28.5f, 0, {2, 3, (28.5f - 2) / 27}},
        {{0, 20, 21, 22, 30}, 31, 5.0f, 0, {0, 1, 0.25f}},
        {{0, 10, 10, 20}, 21, 10.5f, 0, {2, 3, 0.05f}},
        {{0, 10, 20, 30}, 31, 10.0f, 0, {1, 2, 0.0f}},
        {{0, 5, 25, 27, 30}, 31, 21.0f, 0, {1, 2, 0.8f}},
        {{0, 25, 27, 30}, 31, 15.0f, 0, {0, 1, 0.6f}},
        {{0, 10, 20, 30}, 31, 15.0f, 1, {1, 2, 0.0f}},
        {{0, 10, 20, 25}, 31, 28.0f, 0, {3, 3, 0.0f}},  // past the last key
        {{0, 100, 200, 300}, 301, 150.0f, 0, {1, 2, 0.5f}},  // 16-bit entries
        {{0, 100, 200, 254}, 255, 150.0f, 0, {1, 2, 0.5f}},  // still 8-bit
    };
    for (const TimedCase& c : cases) {
        // The search takes normalised time, so the wanted position is divided back: 15 with 31
        // frames becomes 0.5. In the case that sits exactly on a key, a product rounding just
        // below 10 would select the previous span.
        const float time = c.position / static_cast<float>(c.frameCount - 1);
        const auto frame = reference::ComputeFramePosition(c.frameCount, time);
        const auto table = KeyTimeTable(c.times, c.frameCount);
        const KeyPair got = reference::FindTimedKeyPair(static_cast<int32_t>(c.times.size()), table.data(), time,
                                                        frame, c.stepped);
        EXPECT_EQ(got.First, c.expected.First) << "P = " << c.position;
        EXPECT_EQ(got.Second, c.expected.Second) << "P = " << c.position;
        // With H = L the weight is computed but plays no part.
        if (got.First != got.Second) {
            EXPECT_NEAR(got.Weight, c.expected.Weight, 1e-5f) << "P = " << c.position;
        }
    }
}

TEST(KeySelection, TimedEndsAndConstantChannelsReadNoTable) {
    // The frame position is taken at mid-track on purpose: the end keys must follow from t alone,
    // even when the frame disagrees with it.
    const auto frame = reference::ComputeFramePosition(31, 0.5f);
    // A null table would crash if any of these read it.
    for (float t : {0.0f, -2.0f}) {
        const KeyPair got = reference::FindTimedKeyPair(4, nullptr, t, frame, 0);
        EXPECT_EQ(got.First, 0);
        EXPECT_EQ(got.Second, 0);
    }
    for (float t : {1.0f, 5.0f}) {
        const KeyPair got = reference::FindTimedKeyPair(4, nullptr, t, frame, 0);
        EXPECT_EQ(got.First, 3);
        EXPECT_EQ(got.Second, 3);
    }
    EXPECT_EQ(reference::FindTimedKeyPair(1, nullptr, 0.5f, frame, 0).Second, 0);
}

// Frame is limited to 0 from below first and then to frameCount - 2 from above, so that Frame + 1
// is still a frame: time 1.0 in 31 frames gives 29, not 30. With one frame the upper limit is -1,
// and it is applied last.
TEST(KeySelection, FramePositionClampsAndTruncatesLikeTheProcessor) {
    EXPECT_EQ(reference::ComputeFramePosition(31, 0.5f).Frame, 15);
    EXPECT_EQ(reference::ComputeFramePosition(31, -0.5f).Frame, 0);
    EXPECT_EQ(reference::ComputeFramePosition(31, 1.0f).Frame, 29);
    EXPECT_EQ(reference::ComputeFramePosition(1, 0.5f).Frame, -1);  // the lowering wins
    EXPECT_EQ(reference::ComputeFramePosition(31, 1e30f).Frame, 0);  // out of range -> INT_MIN -> 0
    // The x86 truncating conversion returns INT_MIN for NaN and for values out of range, where a
    // plain C++ cast would be undefined. The reference has to reproduce that result to agree with
    // vector code.
    EXPECT_EQ(reference::TruncateToInt32(std::numeric_limits<float>::quiet_NaN()), INT32_MIN);
    EXPECT_EQ(reference::TruncateToInt32(-2147483648.0f), INT32_MIN);
    EXPECT_EQ(reference::TruncateToInt32(-7.9f), -7);
    EXPECT_EQ(reference::ComputeFramePosition(255, 0.5f).KeyTimeWidth, 1);
    EXPECT_EQ(reference::ComputeFramePosition(256, 0.5f).KeyTimeWidth, 2);
}

TEST(KeySelection, MixedTrackUsesDescriptorScheme) {
    // Value type 1 (float32, mask 7), 4 keys, key times 0, 10, 20, 30.
    std::vector<uint8_t> track;
    Put(track, 0, MakeTrackDescriptor(4, 7, true, 1));
    // The key times follow the 4-byte descriptor and four keys of 12 bytes, so they start at byte
    // 52. The key values stay zero, since only the selection is checked.
    const size_t tableAt = 4 + 4 * 12;
    for (int k = 0; k < 4; ++k) Put<uint8_t>(track, tableAt + k, static_cast<uint8_t>(10 * k));
    const auto frame = reference::ComputeFramePosition(31, 0.5f);
    KeyPair got = reference::SelectMixedKeyPair(track.data(), 0.5f, frame, 0);
    EXPECT_EQ(got.First, 1);
    EXPECT_FLOAT_EQ(got.Weight, 0.5f);
    // The same track without the key-time flag: evenly spaced, p = 1.5.
    Put(track, 0, MakeTrackDescriptor(4, 7, false, 1));
    // The key times were evenly spaced, so both schemes must choose the same pair and weight here.
    got = reference::SelectMixedKeyPair(track.data(), 0.5f, frame, 0);
    EXPECT_EQ(got.First, 1);
    EXPECT_FLOAT_EQ(got.Weight, 0.5f);
    // p = 3 * 0.9 = 2.7. The frame still belongs to time 0.5, so even spacing must work from the
    // time argument.
    got = reference::SelectMixedKeyPair(track.data(), 0.9f, frame, 0);
    EXPECT_EQ(got.First, 2);
}

TEST(TrackDecode, PackedHeaderAndStrideFollowTheMask) {
    // Each component in the mask adds a base and scale pair of two floats, 8 bytes, to the header.
    // The key itself remains one 4-byte word whatever the mask.
    EXPECT_EQ(PackedHeaderSize(3, 5), 16);  // x and z pairs
    EXPECT_EQ(PackedKeyStride(3, 5), 4);
    // An empty mask means different things by type: type 1 then stores all three floats, while
    // type 2 stores nothing.
    EXPECT_EQ(PackedKeyStride(1, 0), 12);
    EXPECT_EQ(PackedKeyStride(1, 5), 8);
    EXPECT_EQ(PackedKeyStride(2, 6), 4);
    EXPECT_EQ(PackedKeyStride(2, 0), 0);
    for (uint32_t type = 8; type < 16; ++type) {
        EXPECT_EQ(PackedKeyStride(type, 7), 0) << type;
        EXPECT_EQ(PackedHeaderSize(type, 7), 0) << type;
    }
}

TEST(TrackDecode, PackedValueTypesHonourTheMask) {
    // Rotation, value type 2, mask 6: first uint16 is y, second z, x = 0.
    std::vector<uint8_t> track;
    Put(track, 0, MakeTrackDescriptor(1, 6, false, 2));
    // 16383 / 32767 is just under 0.5, hence the tolerance below.
    Put<uint16_t>(track, 4, 32767 + 16383);
    Put<uint16_t>(track, 6, 32767);
    float q[4];
    reference::DecodePackedRotationKey(track.data(), 0, q);
    EXPECT_EQ(q[0], 0.0f);
    EXPECT_NEAR(q[1], 0.5f, 1e-4f);
    EXPECT_EQ(q[2], 0.0f);
    // Vector, value type 1, mask 5: two floats, x then z.
    track.clear();
    Put(track, 0, MakeTrackDescriptor(1, 5, false, 1));
    Put(track, 4, 3.0f);
    Put(track, 8, 4.0f);
    float v[3];
    reference::DecodePackedVectorKey(track.data(), 0, v);
    EXPECT_EQ(v[0], 3.0f);
    EXPECT_EQ(v[1], 0.0f);
    EXPECT_EQ(v[2], 4.0f);
    // Vector, value type 3, only z: one header pair read as z's.
    track.clear();
    Put(track, 0, MakeTrackDescriptor(1, 4, false, 3));
    Put(track, 4, 10.0f);
    Put(track, 8, 2.0f);
    // This fills only the z field, bits 21..31 in the vector layout. The x and y fields are zero,
    // which would decode to -1 if the mask were ignored; components outside it must be 0.
    Put(track, 12, (2047u << 21));
    reference::DecodePackedVectorKey(track.data(), 0, v);
    EXPECT_EQ(v[0], 0.0f);
    EXPECT_EQ(v[1], 0.0f);
    EXPECT_FLOAT_EQ(v[2], 10.0f + 2.0f * (1024.0f / 1023.0f));
    // Value types without a decoder, including 8..15 from the 4-bit field.
    for (uint32_t type : {0u, 6u, 7u, 9u, 15u}) {
        // The filler goes in before the descriptor because assign overwrites the whole buffer.
        // Types 9 and 15 check that all four type bits count: cut to three bits, 9 would become
        // type 1 and decode the filler as floats.
        track.assign(32, 0x55);
        Put(track, 0, MakeTrackDescriptor(2, 7, false, type));
        reference::DecodePackedRotationKey(track.data(), 1, q);
        EXPECT_EQ(q[3], 1.0f) << type;
        reference::DecodePackedVectorKey(track.data(), 1, v);
        EXPECT_EQ(v[0], 0.0f) << type;
    }
}

}  // namespace
