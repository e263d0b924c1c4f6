/*
 * Turns packed animation keys into floats and finds the two keys and the weight that belong to a
 * sample time. There are two decoding routes: DecodeRotationKey and DecodeVectorKey get the key
 * format and range header from the caller, while the DecodePacked functions read the layout from
 * the descriptor word at the start of the track. Rotation formats that store only x, y and z
 * finish in RebuildW. For selection, ComputeFramePosition has to run first, because
 * FindTimedKeyPair and SelectMixedKeyPair take its result; the KeyPair indices then go to a
 * decoder, and BlendRotationKeys joins two decoded rotations. Nothing here keeps state between
 * calls.
 */
#include "kernels/animation/track_reference.h"

#include "core/math/quaternion_ops.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace reference {
namespace {

// The loaders copy through memcpy, so a key may start at any byte address; a plain pointer cast
// would demand alignment and break the aliasing rules. Bytes are taken in the host's order.
float LoadFloat(const uint8_t* p) {
    float v;
    std::memcpy(&v, p, 4);
    return v;
}
uint32_t LoadWord(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
uint32_t LoadHalf(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
float BitsToFloat(uint32_t bits) {
    float v;
    std::memcpy(&v, &bits, 4);
    return v;
}

// Undoes QuantizeField in the track writer, which multiplies by the divisor, rounds and subtracts
// the bias. The cast to int32_t comes before the bias is added, so the sum is signed.
float Normalize11(uint32_t field) {
    return static_cast<float>(static_cast<int32_t>(field) + PackedField11Bias) / PackedField11Divisor;
}
float Normalize10(uint32_t field) {
    return static_cast<float>(static_cast<int32_t>(field) + PackedField10Bias) / PackedField10Divisor;
}
float Fixed16Normalized(uint32_t field) {
    return static_cast<float>(static_cast<int32_t>(field) + Fixed16KeyBias) / Fixed16KeyDivisor;
}

// Rotation field order: x bits 21..31, y bits 10..20, z bits 0..9.
void SplitRotationWord(uint32_t word, float n[3]) {
    n[0] = Normalize11(word >> 21);
    n[1] = Normalize11((word >> 10) & 0x7FFu);
    n[2] = Normalize10(word & 0x3FFu);
}
// Vector field order: x bits 0..9, y bits 10..20, z bits 21..31.
void SplitVectorWord(uint32_t word, float n[3]) {
    n[0] = Normalize10(word & 0x3FFu);
    n[1] = Normalize11((word >> 10) & 0x7FFu);
    n[2] = Normalize11(word >> 21);
}

void DecodeSmallFloats(uint32_t word, float out[3]) {
    const uint32_t fx = word >> 21;
    const uint32_t fy = (word >> 10) & 0x7FFu;
    const uint32_t fz = word & 0x3FFu;
    // Builds the float's bit pattern directly from the field: one copy shifted up, one left in
    // place and one with a constant added, each masked and then joined. The writer's
    // SmallFloatValue repeats this arithmetic and must stay identical to it.
    auto widen11 = [](uint32_t f) {
        return ((f << 16) & SmallFloat11High) | (f & SmallFloat11Low) | ((f & SmallFloat11AddMask) + SmallFloat11Add);
    };
    out[0] = BitsToFloat(widen11(fx));
    out[1] = BitsToFloat(widen11(fy));
    out[2] = BitsToFloat(((fz << 17) & SmallFloat10High) | (fz & SmallFloat10Low) |
                         ((fz & SmallFloat10AddMask) + SmallFloat10Add));
}

// Value type 3 of the mixed scheme: component = base + multiplier * n, the
// pairs stored behind the descriptor for the components the mask names (0
// for the others).
void ApplyPackedRanges(const uint8_t* track, uint32_t mask, const float n[3], float out[3]) {
    // The cursor moves only for components in the mask, so the pairs lie without gaps. With mask
    // 5, x takes bytes 0..7 behind the descriptor and z takes bytes 8..15.
    const uint8_t* cursor = track + TrackDescriptorSize;
    for (int c = 0; c < 3; ++c) {
        float base = 0.0f, scale = 0.0f;
        if (mask & (1u << c)) {
            base = LoadFloat(cursor);
            scale = LoadFloat(cursor + 4);
            cursor += 8;
        }
        out[c] = base + scale * n[c];
    }
}

void Identity(float q[4]) {
    q[0] = q[1] = q[2] = 0.0f;
    q[3] = 1.0f;
}

// The index is widened before it is added to the pointer, so doubling it for two-byte entries
// cannot overflow 32 bits.
uint32_t ReadKeyTime(const uint8_t* table, int32_t key, int32_t width) {
    return width == 1 ? table[key] : LoadHalf(table + 2 * static_cast<ptrdiff_t>(key));
}

}  // namespace

int32_t TruncateToInt32(float value) {
    // -2147483904 is the next float below -2^31, so the strict comparison still admits -2^31
    // itself. NaN fails both comparisons, and the negation sends it down the same path as
    // out-of-range values.
    if (!(value > -2147483904.0f && value < 2147483648.0f)) return INT32_MIN;
    return static_cast<int32_t>(value);
}

float SanitizeSampleTime(float time) { return std::isnan(time) ? 0.0f : time; }

float RebuildW(float x, float y, float z) {
    // Rounded keys can make x, y and z slightly longer than 1, which would put a negative number
    // under the root; such input gives w = 0. For example, (0.6, 0, 0) gives w = 0.8. The sign of
    // w is lost, so stored keys need w >= 0. The order of subtraction affects the last bits of the
    // result.
    const float t = ((1.0f - x * x) - y * y) - z * z;
    return t > 0.0f ? std::sqrt(t) : 0.0f;
}

void NormalizeRotationLanes(float q[4]) {
    const Quaternion n = NormalizeRotation(Quaternion{q[0], q[1], q[2], q[3]});
    q[0] = n.x;
    q[1] = n.y;
    q[2] = n.z;
    q[3] = n.w;
}

void BlendRotationKeys(const float q0[4], const float q1[4], float weight, float out[4]) {
    const float d = ((q0[0] * q1[0] + q0[1] * q1[1]) + q0[2] * q1[2]) + q0[3] * q1[3];
    // q and -q are the same rotation, so q0 is flipped when the dot product is negative. With q1 =
    // -q0 and weight 0.5, a becomes -0.5 and the sum is -q0; without the flip the two terms would
    // cancel to zero and leave nothing to normalise.
    const float s = d >= 0.0f ? 1.0f : -1.0f;
    const float a = (1.0f - weight) * s;
    for (int c = 0; c < 4; ++c) out[c] = q0[c] * a + q1[c] * weight;
    NormalizeRotationLanes(out);
}

// Only format 0 stores w and returns its four floats untouched. The header is read by format 3
// alone and holds three bases in bytes 0..11, then three scales in bytes 12..23, unlike the
// interleaved pairs of the mixed scheme.
void DecodeRotationKey(int32_t keyFormat, const uint8_t* key, const uint8_t* header, float out[4]) {
    switch (keyFormat) {
    case 0:
        for (int c = 0; c < 4; ++c) out[c] = LoadFloat(key + 4 * c);
        return;
    case 1:
        for (int c = 0; c < 3; ++c) out[c] = LoadFloat(key + 4 * c);
        break;
    case 2:
        for (int c = 0; c < 3; ++c) out[c] = Fixed16Normalized(LoadHalf(key + 2 * c));
        break;
    case 3: {
        float n[3];
        SplitRotationWord(LoadWord(key), n);
        for (int c = 0; c < 3; ++c) out[c] = LoadFloat(header + 4 * c) + LoadFloat(header + 12 + 4 * c) * n[c];
        break;
    }
    case 4:
        SplitRotationWord(LoadWord(key), out);
        break;
    case 5:
        DecodeSmallFloats(LoadWord(key), out);
        break;
    default:
        Identity(out);
        return;
    }
    out[3] = RebuildW(out[0], out[1], out[2]);
}

void DecodeVectorKey(int32_t keyFormat, const uint8_t* key, const uint8_t* header, float out[3]) {
    switch (keyFormat) {
    case 0:
    case 1:
        for (int c = 0; c < 3; ++c) out[c] = LoadFloat(key + 4 * c);
        return;
    case 2:
        // The normalised value is scaled back by the same constant that the writer divides by.
        for (int c = 0; c < 3; ++c) out[c] = Fixed16Normalized(LoadHalf(key + 2 * c)) * Fixed16VectorRange;
        return;
    case 3: {
        float n[3];
        SplitVectorWord(LoadWord(key), n);
        for (int c = 0; c < 3; ++c) out[c] = LoadFloat(header + 4 * c) + LoadFloat(header + 12 + 4 * c) * n[c];
        return;
    }
    default:
        out[0] = out[1] = out[2] = 0.0f;
        return;
    }
}

void DecodePackedRotationKey(const uint8_t* track, int32_t key, float out[4]) {
    const TrackDescriptor descriptor = LoadWord(track);
    const uint32_t type = DescriptorValueType(descriptor);
    const uint32_t mask = DescriptorComponentMask(descriptor);
    // Key slots follow the descriptor and any range pairs, at a fixed stride set by value type and
    // mask. The key index is not checked against the descriptor's count, so the caller must keep
    // it in range.
    const uint8_t* slot = track + TrackDescriptorSize + PackedHeaderSize(type, mask) +
                          static_cast<ptrdiff_t>(key) * PackedKeyStride(type, mask);
    switch (type) {
    case 1:
        for (int c = 0; c < 3; ++c) out[c] = LoadFloat(slot + 4 * c);
        break;
    case 2: {
        const uint8_t* cursor = slot;
        for (int c = 0; c < 3; ++c) {
            // Only components in the mask occupy a half-word. The others become 0 and enter
            // RebuildW as 0.
            if (mask & (1u << c)) {
                out[c] = (static_cast<float>(LoadHalf(cursor)) - MixedFixed16RotationCenter) *
                         MixedFixed16RotationScale;
                cursor += 2;
            } else {
                out[c] = 0.0f;
            }
        }
        break;
    }
    case 3: {
        float n[3];
        SplitRotationWord(LoadWord(slot), n);
        ApplyPackedRanges(track, mask, n, out);
        break;
    }
    case 4:
        SplitRotationWord(LoadWord(slot), out);
        break;
    case 5:
        DecodeSmallFloats(LoadWord(slot), out);
        break;
    default:
        Identity(out);
        return;
    }
    out[3] = RebuildW(out[0], out[1], out[2]);
}

void DecodePackedVectorKey(const uint8_t* track, int32_t key, float out[3]) {
    const TrackDescriptor descriptor = LoadWord(track);
    const uint32_t type = DescriptorValueType(descriptor);
    const uint32_t mask = DescriptorComponentMask(descriptor);
    const uint8_t* slot = track + TrackDescriptorSize + PackedHeaderSize(type, mask) +
                          static_cast<ptrdiff_t>(key) * PackedKeyStride(type, mask);
    out[0] = out[1] = out[2] = 0.0f;
    switch (type) {
    case 1: {
        // For floats a mask of 0 means that all three components are stored, whereas for types 2
        // and 3 it leaves the vector at zero.
        if (mask == 0) {
            for (int c = 0; c < 3; ++c) out[c] = LoadFloat(slot + 4 * c);
            return;
        }
        const uint8_t* cursor = slot;
        for (int c = 0; c < 3; ++c) {
            if (mask & (1u << c)) {
                out[c] = LoadFloat(cursor);
                cursor += 4;
            }
        }
        return;
    }
    case 2: {
        const uint8_t* cursor = slot;
        for (int c = 0; c < 3; ++c) {
            if (mask & (1u << c)) {
                // The stored half-word plus the offset is a whole number, so this type carries no
                // fractions.
                out[c] = static_cast<float>(static_cast<int32_t>(LoadHalf(cursor)) + MixedFixed16VectorOffset);
                cursor += 2;
            }
        }
        return;
    }
    case 3: {
        float n[3];
        SplitVectorWord(LoadWord(slot), n);
        ApplyPackedRanges(track, mask, n, out);
        return;
    }
    default:
        return;
    }
}

// Treats the keys as evenly spread over times 0 to 1. Five keys at time 0.3 give p = 1.2, hence
// keys 1 and 2 with weight 0.2, or weight 0 when stepped is 1. NaN passes both range tests, so the
// time must go through SanitizeSampleTime beforehand.
KeyPair SelectUniformKeyPair(int32_t keyCount, float time, uint8_t stepped) {
    if (keyCount < 2 || time <= 0.0f) return {0, 0, 0.0f};
    if (time >= 1.0f) return {keyCount - 1, keyCount - 1, 0.0f};
    const float p = static_cast<float>(keyCount - 1) * time;
    const float f = std::floor(p);
    const int32_t k0 = std::min(static_cast<int32_t>(f), keyCount - 1);
    return {k0, std::min(k0 + 1, keyCount - 1), stepped == 1 ? 0.0f : p - f};
}

FramePosition ComputeFramePosition(int32_t frameCount, float time) {
    FramePosition result;
    result.Position = static_cast<float>(frameCount - 1) * time;
    int32_t frame = TruncateToInt32(result.Position);
    // Position stays unclamped; only Frame is limited. With 31 frames, time 1 gives Position 30
    // but Frame 29. The upper limit is applied last and wins, so a frameCount of 1 gives Frame -1.
    if (frame < 0) frame = 0;
    if (frame > frameCount - 2) frame = frameCount - 2;
    result.Frame = frame;
    result.KeyTimeWidth = KeyTimeWidth(frameCount);
    return result;
}

// Finds the last key whose time is not after the frame, starting from where evenly spaced keys
// would put it and walking one way from there. Entries must not decrease; among equal entries the
// last one wins. With key times 0, 10, 30 and Position 12.5, the walk stops at key 1, the span is
// 20 and the weight is 0.125.
KeyPair FindTimedKeyPair(int32_t keyCount, const uint8_t* keyTimes, float time, const FramePosition& frame,
                         uint8_t stepped) {
    if (keyCount < 2 || time <= 0.0f) return {0, 0, 0.0f};
    if (time >= 1.0f) return {keyCount - 1, keyCount - 1, 0.0f};
    const int32_t last = keyCount - 1;
    const int32_t estimate = std::clamp(TruncateToInt32(static_cast<float>(last) * time), 0, last);
    // Table entries are unsigned 32-bit values. Held as int64_t, a Frame of -1 compares below all
    // of them instead of wrapping to a huge number.
    const int64_t searchFrame = frame.Frame;
    const int32_t width = frame.KeyTimeWidth;
    int32_t low;
    if (ReadKeyTime(keyTimes, estimate, width) <= searchFrame) {
        low = last;
        for (int32_t k = estimate + 1; k <= last; ++k) {
            if (ReadKeyTime(keyTimes, k, width) > searchFrame) {
                low = k - 1;
                break;
            }
        }
    } else {
        // Key 0 is the fallback and its time is not compared.
        low = 0;
        for (int32_t k = estimate - 1; k >= 1; --k) {
            if (ReadKeyTime(keyTimes, k, width) <= searchFrame) {
                low = k;
                break;
            }
        }
    }
    const int32_t high = std::min(low + 1, last);
    float weight = 0.0f;
    if (stepped != 1) {
        const int32_t lowTime = static_cast<int32_t>(ReadKeyTime(keyTimes, low, width));
        // On the last key, or between keys that share a frame, the difference is 0; the floor of 1
        // prevents a division by zero.
        const int32_t span = std::max(static_cast<int32_t>(ReadKeyTime(keyTimes, high, width)) - lowTime, 1);
        weight = (frame.Position - static_cast<float>(lowTime)) / static_cast<float>(span);
    }
    return {low, high, weight};
}

KeyPair SelectMixedKeyPair(const uint8_t* track, float time, const FramePosition& frame, uint8_t stepped) {
    const TrackDescriptor descriptor = LoadWord(track);
    const int32_t keyCount = DescriptorKeyCount(descriptor);
    // Returns before the key-time flag is looked at, so a track with one key does not touch a
    // table.
    if (keyCount <= 1) return {0, 0, 0.0f};
    if (!DescriptorHasKeyTimes(descriptor)) return SelectUniformKeyPair(keyCount, time, stepped);
    const uint32_t type = DescriptorValueType(descriptor);
    const uint32_t mask = DescriptorComponentMask(descriptor);
    // The table's position is not stored: it follows from the key count and stride, rounded up by
    // AlignKeyTimeTable, and so depends on the writer padding in the same way.
    const uint8_t* afterKeys = track + TrackDescriptorSize + PackedHeaderSize(type, mask) +
                               static_cast<ptrdiff_t>(keyCount) * PackedKeyStride(type, mask);
    return FindTimedKeyPair(keyCount, AlignKeyTimeTable(afterKeys), time, frame, stepped);
}

}  // namespace reference
