#pragma once
// Layouts and encoding constants of the compressed keyframe tracks that the
// track sampling kernels read. The track writer (track_writer.h) and every
// sampler, at every processor level, take their constants from this header,
// so data written by one is read bit for bit by the other.
//
// All multi-byte values are little-endian; the key data block must start on
// a 4-byte boundary (key-time tables are aligned by absolute address).
//
// The functions have internal linkage: the kernel bodies, built once per
// processor level, include this header, and a shared copy compiled for a
// higher level must never be picked for a lower one.

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------
// Records shared by the three schemes.

// One sample request: which pose element to write and which track to read.
struct TrackSampleEntry {
    int32_t JointIndex;
    int32_t TrackIndex;
};
static_assert(sizeof(TrackSampleEntry) == 8);
static_assert(offsetof(TrackSampleEntry, JointIndex) == 0);
static_assert(offsetof(TrackSampleEntry, TrackIndex) == 4);

// The keys of one channel (translation, rotation or scale) of a track in the
// uniform-key and timed-key schemes.
struct TrackChannel {
    int32_t DataOffset;  // bytes from the start of the key data block
    int32_t KeyCount;
};
static_assert(sizeof(TrackChannel) == 8);
static_assert(offsetof(TrackChannel, DataOffset) == 0);
static_assert(offsetof(TrackChannel, KeyCount) == 4);

// Record of one track index: translation channel first, rotation second.
// Scale channels live in a table of their own whose records are
// trackStride 32-bit words apart and begin with the scale TrackChannel.
struct TrackRecord {
    TrackChannel Translation;
    TrackChannel Rotation;
};
static_assert(sizeof(TrackRecord) == 16);
static_assert(offsetof(TrackRecord, Translation) == 0);
static_assert(offsetof(TrackRecord, Rotation) == 8);

// ---------------------------------------------------------------------------
// Key encodings of the uniform-key and timed-key schemes.

enum class TrackKeyFormat : int32_t {
    Float32Full = 0,         // rotation xyzw, vector xyz as float32
    Float32Xyz = 1,          // float32 xyz; rotation w rebuilt
    Fixed16 = 2,             // three uint16; vectors scaled by 128
    Packed32Ranged = 3,      // 11/11/10-bit word scaled by a KeyRangeHeader
    Packed32Normalized = 4,  // 11/11/10-bit word, rotations only
    Packed32SmallFloat = 5,  // three small unsigned floats, rotations only
};

// Number of entries of the stride tables; a key format outside 0..7 is not
// decoded (identity rotation, zero vector) and reads no key.
inline constexpr int32_t TrackKeyFormatCount = 8;

// Per-track range of Packed32Ranged keys: component = base + scale * n.
struct KeyRangeHeader {
    float RangeBase[3];
    float RangeScale[3];
};
static_assert(sizeof(KeyRangeHeader) == 24);
static_assert(offsetof(KeyRangeHeader, RangeBase) == 0);
static_assert(offsetof(KeyRangeHeader, RangeScale) == 12);

inline constexpr int32_t KeyRangeHeaderSize = 24;

// Bytes from one key of a channel to the next, by key format.
inline constexpr int32_t RotationKeyStride[TrackKeyFormatCount] = {16, 12, 6, 4, 4, 4, 0, 0};
inline constexpr int32_t VectorKeyStride[TrackKeyFormatCount] = {12, 12, 6, 4, 0, 0, 0, 0};

// Fixed16: n = float(u + Fixed16KeyBias) / Fixed16KeyDivisor, so u = 0
// and u = 65534 stand for -1 and +1; vector components are n * 128.
inline constexpr int32_t Fixed16KeyBias = -32767;
inline constexpr float Fixed16KeyDivisor = 32767.0f;
inline constexpr float Fixed16VectorRange = 128.0f;

// Packed 32-bit words (formats 3 and 4): an 11-bit field f becomes
// n = float(f + PackedField11Bias) / PackedField11Divisor, a 10-bit field
// likewise with its own pair; both cover [-1, 1].
inline constexpr int32_t PackedField11Bias = -1023;
inline constexpr float PackedField11Divisor = 1023.0f;
inline constexpr int32_t PackedField10Bias = -511;
inline constexpr float PackedField10Divisor = 511.0f;

// Packed32SmallFloat: each field is widened into a float32 bit pattern,
//   bits = ((f << 16) & High11) | (f & Low11) | ((f & Add11Mask) + Add11)
// (and likewise with shift 17 and the 10-bit constants). The field's top
// four bits become the low exponent bits and the rest the top mantissa bits;
// the addend supplies the exponent's high bits, so a field covers
// [2^-15, 2) with 7 (x, y) or 6 (z) mantissa bits. There is no sign bit:
// this format holds rotations whose x, y and z are all non-negative.
inline constexpr uint32_t SmallFloat11High = 0x07FF0000u;
inline constexpr uint32_t SmallFloat11Low = 0u;
inline constexpr uint32_t SmallFloat11AddMask = 0u;
inline constexpr uint32_t SmallFloat11Add = 0x38000000u;
inline constexpr uint32_t SmallFloat10High = 0x07FE0000u;
inline constexpr uint32_t SmallFloat10Low = 0u;
inline constexpr uint32_t SmallFloat10AddMask = 0u;
inline constexpr uint32_t SmallFloat10Add = 0x38000000u;

// Key format number, or TrackKeyFormatCount for one that has no table entry.
static constexpr int32_t RotationStrideOf(int32_t keyFormat) {
    return keyFormat >= 0 && keyFormat < TrackKeyFormatCount ? RotationKeyStride[keyFormat] : 0;
}
static constexpr int32_t VectorStrideOf(int32_t keyFormat) {
    return keyFormat >= 0 && keyFormat < TrackKeyFormatCount ? VectorKeyStride[keyFormat] : 0;
}

// ---------------------------------------------------------------------------
// Key times of the timed and mixed schemes: one entry per key, the frame
// number of the key; one byte per entry below 256 frames, two from 256 on.
// The table starts at the first 4-byte boundary at or after the last key.

static constexpr int32_t KeyTimeWidth(int32_t frameCount) { return frameCount < 256 ? 1 : 2; }

static inline const uint8_t* AlignKeyTimeTable(const uint8_t* afterLastKey) {
    return reinterpret_cast<const uint8_t*>((reinterpret_cast<uintptr_t>(afterLastKey) + 3u) &
                                            ~uintptr_t{3});
}

// ---------------------------------------------------------------------------
// Mixed scheme: every track carries its own 32-bit descriptor.

// Track table of the mixed scheme: 8 bytes per track index; -1 = absent.
struct PackedTrackRecord {
    int32_t TranslationOffset;
    int32_t RotationOffset;
};
static_assert(sizeof(PackedTrackRecord) == 8);
static_assert(offsetof(PackedTrackRecord, TranslationOffset) == 0);
static_assert(offsetof(PackedTrackRecord, RotationOffset) == 4);

inline constexpr int32_t AbsentTrackOffset = -1;

// TrackDescriptor word: KeyCount in bits 0..23, ComponentMask in 24..26
// (x, y, z), KeyTimeFlag in bit 27, ValueType in 28..31.
using TrackDescriptor = uint32_t;
inline constexpr uint32_t TrackDescriptorKeyCountMask = 0x00FFFFFFu;
inline constexpr int32_t TrackDescriptorMaskShift = 24;
inline constexpr uint32_t TrackDescriptorKeyTimeBit = 1u << 27;
inline constexpr int32_t TrackDescriptorTypeShift = 28;
inline constexpr int32_t TrackDescriptorSize = 4;

static constexpr int32_t DescriptorKeyCount(TrackDescriptor d) {
    return static_cast<int32_t>(d & TrackDescriptorKeyCountMask);
}
static constexpr uint32_t DescriptorComponentMask(TrackDescriptor d) {
    return (d >> TrackDescriptorMaskShift) & 7u;
}
static constexpr bool DescriptorHasKeyTimes(TrackDescriptor d) {
    return (d & TrackDescriptorKeyTimeBit) != 0;
}
static constexpr uint32_t DescriptorValueType(TrackDescriptor d) { return d >> TrackDescriptorTypeShift; }
static constexpr TrackDescriptor MakeTrackDescriptor(int32_t keyCount, uint32_t componentMask,
                                                     bool keyTimes, uint32_t valueType) {
    return (static_cast<uint32_t>(keyCount) & TrackDescriptorKeyCountMask) |
           ((componentMask & 7u) << TrackDescriptorMaskShift) | (keyTimes ? TrackDescriptorKeyTimeBit : 0u) |
           ((valueType & 15u) << TrackDescriptorTypeShift);
}

// Value types of the mixed scheme. Types 0, 6, 7 (and 8..15, which the 4-bit
// field can hold but no decoder knows) are not decoded: identity rotation,
// zero vector, no bytes per key.
enum class PackedValueType : uint32_t {
    None = 0,
    Float32 = 1,       // one float32 per stored component (mask 0: x, y, z)
    Fixed16 = 2,       // one uint16 per stored component
    RangePacked = 3,   // one 11/11/10-bit word, base and multiplier per component
    Normalized32 = 4,  // rotations: Packed32Normalized
    SmallFloat32 = 5,  // rotations: Packed32SmallFloat
    Constant = 6,
};

// Bytes of one stored component, by value type. The 4-bit value type field
// indexes these tables directly, so they have sixteen rows; rows 8..15 are
// zero and describe no data.
inline constexpr int32_t PackedValueTypeCount = 16;
inline constexpr int32_t ComponentSizeTable[PackedValueTypeCount] = {0, 4, 2, 4, 4, 4, 0, 0,
                                                                     0, 0, 0, 0, 0, 0, 0, 0};

// ComponentCountTable[type * 8 + mask]: stored components per key, except for
// value type 3, where it is the number of 4-byte words of the range header
// (a base and a multiplier per stored component).
inline constexpr uint8_t ComponentCountTable[PackedValueTypeCount * 8] = {
    0, 0, 0, 0, 0, 0, 0, 0,  // 0: none
    3, 1, 1, 2, 1, 2, 2, 3,  // 1: float32; mask 0 stores x, y and z
    0, 1, 1, 2, 1, 2, 2, 3,  // 2: fixed16
    0, 2, 2, 4, 2, 4, 4, 6,  // 3: range header words
    1, 1, 1, 1, 1, 1, 1, 1,  // 4: one packed word
    1, 1, 1, 1, 1, 1, 1, 1,  // 5: one packed word
    0, 0, 0, 0, 0, 0, 0, 0,  // 6: constant
    0, 0, 0, 0, 0, 0, 0, 0,  // 7
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 8..15: no data
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
};

// Mixed value type 2: rotation component = (float(u) - 32767) * scale,
// vector component = float(u + offset), integers in [-32768, 32767].
inline constexpr float MixedFixed16RotationCenter = 32767.0f;
inline constexpr float MixedFixed16RotationScale = 1.0f / 32767.0f;
inline constexpr int32_t MixedFixed16VectorOffset = -32768;

static constexpr int32_t PackedHeaderSize(uint32_t valueType, uint32_t mask) {
    return valueType == 3 ? 4 * ComponentCountTable[24 + (mask & 7u)] : 0;
}
static constexpr int32_t PackedKeyStride(uint32_t valueType, uint32_t mask) {
    return valueType == 3 ? ComponentSizeTable[3]
                          : ComponentSizeTable[valueType & 15u] *
                                ComponentCountTable[(valueType & 15u) * 8 + (mask & 7u)];
}
