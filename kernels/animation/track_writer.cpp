/*
 * Validates animation keys, encodes them and appends them to one growing byte buffer, while
 * separate tables record where each track's channels begin. KeyedClipWriter uses one key format
 * per channel kind for the whole clip and keeps offsets with key counts; PackedClipWriter puts a
 * descriptor in front of every channel and keeps offsets alone. AddTrack must come first, since
 * its index selects the entry that the Set methods fill. Each Set method checks all its keys
 * before it appends anything and updates the table last, so a rejected call leaves the buffer and
 * tables as they were and only sets LastError. The encodings mirror the decoders in
 * track_reference.cpp, and both sides have to change together.
 */
#include "kernels/animation/track_writer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

using Rotation = std::array<float, 4>;
using Vector = std::array<float, 3>;

bool IsFinite(const float* values, int count) {
    for (int i = 0; i < count; ++i)
        if (!std::isfinite(values[i])) return false;
    return true;
}

// Unit length with w >= 0: the quantised formats rebuild a non-negative w.
bool CanonicalRotation(const Rotation& in, Rotation& out) {
    if (!IsFinite(in.data(), 4)) return false;
    // Summing in double keeps large float components from overflowing when squared. Lengths up to
    // 1e-6 are refused because they give no usable direction.
    const double length = std::sqrt(double(in[0]) * in[0] + double(in[1]) * in[1] + double(in[2]) * in[2] +
                                    double(in[3]) * in[3]);
    if (!(length > 1e-6)) return false;
    // Negating all four components leaves the rotation unchanged. For example, (0, 0, -3, -4)
    // becomes (0, 0, 0.6, 0.8).
    const double sign = in[3] < 0.0f ? -1.0 : 1.0;
    for (int c = 0; c < 4; ++c) out[c] = static_cast<float>(in[c] * sign / length);
    return true;
}

uint32_t QuantizeField(float normalized, int32_t bias, float divisor, uint32_t maxField) {
    // Inverse of (field + bias) / divisor in the decoder. The clamp makes values outside the range
    // saturate; without it, excess bits would spill into the neighbouring fields once the word is
    // put together.
    const long f = std::lround(double(normalized) * divisor) - bias;
    return static_cast<uint32_t>(std::clamp<long>(f, 0, static_cast<long>(maxField)));
}
uint32_t Quantize11(float n) { return QuantizeField(n, PackedField11Bias, PackedField11Divisor, 0x7FF); }
uint32_t Quantize10(float n) { return QuantizeField(n, PackedField10Bias, PackedField10Divisor, 0x3FF); }
uint16_t QuantizeFixed16(float n) {
    return static_cast<uint16_t>(QuantizeField(n, Fixed16KeyBias, Fixed16KeyDivisor, 0xFFFF));
}

// Same bit arithmetic as DecodeSmallFloats in the reference decoder. The search in
// QuantizeSmallFloat tries fields through it, so any difference between the two would pick fields
// that decode to another value.
float SmallFloatValue(uint32_t field, uint32_t shift, uint32_t high, uint32_t low, uint32_t addMask, uint32_t add) {
    const uint32_t bits = ((field << shift) & high) | (field & low) | ((field & addMask) + add);
    float v;
    std::memcpy(&v, &bits, 4);
    return v;
}

// The field whose widened float is nearest to value (widening is monotonic).
uint32_t QuantizeSmallFloat(float value, bool elevenBits) {
    auto decode = [&](uint32_t f) {
        return elevenBits ? SmallFloatValue(f, 16, SmallFloat11High, SmallFloat11Low, SmallFloat11AddMask, SmallFloat11Add)
                          : SmallFloatValue(f, 17, SmallFloat10High, SmallFloat10Low, SmallFloat10AddMask, SmallFloat10Add);
    };
    uint32_t lo = 0, hi = elevenBits ? 0x7FFu : 0x3FFu;
    // Binary search for the lowest field whose decoded value is not below the target; a target
    // above the whole range ends on the largest field.
    while (lo < hi) {
        const uint32_t mid = (lo + hi) / 2;
        if (decode(mid) < value) lo = mid + 1;
        else hi = mid;
    }
    // The search lands on or above the target, so the field just below may be nearer. On a tie the
    // lower field is taken.
    if (lo > 0 && std::fabs(decode(lo - 1) - value) <= std::fabs(decode(lo) - value)) --lo;
    return lo;
}

// Packed32SmallFloat word of a rotation (rotation field order).
uint32_t SmallFloatWord(const Rotation& q) {
    return (QuantizeSmallFloat(q[0], true) << 21) | (QuantizeSmallFloat(q[1], true) << 10) |
           QuantizeSmallFloat(q[2], false);
}

// Per-component range of a set of keys: component = base + scale * n.
struct ComponentRange {
    float Base[3];
    float Scale[3];
};
// Uses the midpoint as base and half the extent as scale, so every key maps into -1..1. Keys 2 and
// 6 give base 4 and scale 2, and a key of 3 becomes -0.5. Only the first three components are
// examined, which lets four-float rotations share the code. keys must not be empty, as keys[0] is
// read at once.
template <size_t N>
ComponentRange RangeOf(const std::vector<std::array<float, N>>& keys) {
    ComponentRange range{};
    for (int c = 0; c < 3; ++c) {
        float lo = keys[0][c], hi = keys[0][c];
        for (const auto& k : keys) {
            lo = std::min(lo, k[c]);
            hi = std::max(hi, k[c]);
        }
        range.Base[c] = 0.5f * (lo + hi);
        range.Scale[c] = 0.5f * (hi - lo);
    }
    return range;
}
float NormalizeInRange(float value, float base, float scale) {
    // A scale of 0 means that all keys agree in this component; returning 0 avoids the division,
    // and decoding then yields the base. The clamp absorbs rounding just beyond the ends.
    return scale > 0.0f ? std::clamp((value - base) / scale, -1.0f, 1.0f) : 0.0f;
}

// Rotation word: x bits 21..31, y bits 10..20, z bits 0..9.
uint32_t RotationWord(float x, float y, float z) { return (Quantize11(x) << 21) | (Quantize11(y) << 10) | Quantize10(z); }
// Vector word: x bits 0..9, y bits 10..20, z bits 21..31.
uint32_t VectorWord(float x, float y, float z) { return Quantize10(x) | (Quantize11(y) << 10) | (Quantize11(z) << 21); }

bool HasBit(uint32_t mask, int component) { return (mask >> component) & 1u; }

}  // namespace

// ---------------------------------------------------------------------------

bool TrackDataBuilder::Fail(std::string message) {
    // Returns false in every case, so a check can record its message and leave in one statement.
    LastError = std::move(message);
    return false;
}

// Pads with zero bytes and returns the offset at which the next block starts. A buffer of 10 bytes
// grows to 12, and 12 is returned.
int32_t TrackDataBuilder::AlignToWord() {
    while (Data.size() % 4 != 0) Data.push_back(0);
    return static_cast<int32_t>(Data.size());
}

// Copies the bytes as they lie in memory. The source must not point into Data, because the
// insertion may move the buffer.
void TrackDataBuilder::AppendBytes(const void* bytes, size_t size) {
    const auto* p = static_cast<const uint8_t*>(bytes);
    Data.insert(Data.end(), p, p + size);
}

// Guards the rules that the key search relies on. The caller must already have refused an empty
// channel, because frames[0] is read once the sizes match.
bool TrackDataBuilder::CheckFrames(const std::vector<int32_t>& frames, size_t keyCount) {
    if (frames.size() != keyCount) return Fail("key times: one frame per key is required");
    // Entries go up to FrameCount - 1, so 65536 frames is the most that a two-byte entry can
    // address.
    if (FrameCount < 2 || (KeyTimeWidth(FrameCount) == 2 && FrameCount > 65536))
        return Fail("key times: the frame count must lie in 2..65536");
    // The search falls back to key 0 without comparing its time, so that key has to cover the
    // start of the clip.
    if (frames[0] != 0) return Fail("key times: the first key must lie at frame 0");
    for (size_t k = 0; k < frames.size(); ++k) {
        if (frames[k] < 0 || frames[k] >= FrameCount) return Fail("key times: frame outside the clip");
        // Equal frames are accepted, and the search then settles on the last of them. The final
        // key may also lie before the last frame.
        if (k > 0 && frames[k] < frames[k - 1]) return Fail("key times: frames must not decrease");
    }
    return true;
}

// The table starts on the next 4-byte boundary; the block itself starts on
// one, so the offset within the block and the address agree.
void TrackDataBuilder::AppendKeyTimes(const std::vector<int32_t>& frames) {
    AlignToWord();
    // The narrowing casts lose nothing, because CheckFrames has already held every frame below
    // FrameCount, from which the entry width is derived.
    for (int32_t frame : frames) {
        if (KeyTimeWidth(FrameCount) == 1) Data.push_back(static_cast<uint8_t>(frame));
        else AppendHalf(static_cast<uint16_t>(frame));
    }
}

// ---------------------------------------------------------------------------

KeyedClipWriter::KeyedClipWriter(KeySpacing spacing, TrackKeyFormat rotationFormat, TrackKeyFormat translationFormat,
                                 TrackKeyFormat scaleFormat, int32_t frameCount)
    : TrackDataBuilder(frameCount),
      Spacing(spacing),
      RotationFormat(rotationFormat),
      TranslationFormat(translationFormat),
      ScaleFormat(scaleFormat) {}

// ScaleWords grows by one stride for each track, so it stays in step with TrackTable and SetScale
// can index it directly. Channels that are not set keep offset 0 and key count 0.
int32_t KeyedClipWriter::AddTrack() {
    TrackTable.push_back(TrackRecord{{0, 0}, {0, 0}});
    ScaleWords.resize(ScaleWords.size() + ScaleTrackStride, 0);
    return static_cast<int32_t>(TrackTable.size()) - 1;
}

// Appends one rotation channel and points the track at it. Calling it again for the same track
// appends another block and moves the record there; the earlier bytes stay in the buffer.
bool KeyedClipWriter::SetRotation(int32_t track, const RotationKeyframes& keys) {
    if (track < 0 || track >= static_cast<int32_t>(TrackTable.size())) return Fail("no such track");
    const size_t n = keys.Values.size();
    if (n == 0) return Fail("a channel needs at least one key");
    // The largest key takes 16 bytes, so this limit keeps the size of a channel's keys within
    // int32_t.
    if (n > INT32_MAX / 16) return Fail("too many keys");
    // A single key has no neighbour to search for, so its frames are neither checked nor written.
    if (Spacing == KeySpacing::Timed && n >= 2 && !CheckFrames(keys.Frames, n)) return false;
    const int32_t format = static_cast<int32_t>(RotationFormat);

    std::vector<Rotation> values(n);
    for (size_t k = 0; k < n; ++k) {
        // With two or more keys, format 0 stores all four floats as given, without normalising
        // them or changing their sign. A single key loses its w whatever the format, so it goes
        // through CanonicalRotation.
        if (format == 0 && n >= 2) {
            if (!IsFinite(keys.Values[k].data(), 4)) return Fail("rotation key is not finite");
            values[k] = keys.Values[k];
        } else if (!CanonicalRotation(keys.Values[k], values[k])) {
            return Fail("rotation key has no direction");
        }
        if (format == 5 && n >= 2) {
            for (int c = 0; c < 3; ++c) {
                // The test follows the sign change, so (-0.6, 0, 0, -0.8) is accepted as (0.6, 0,
                // 0, 0.8). Tiny negatives down to -1e-4 are treated as rounding noise and raised
                // to 0.
                if (values[k][c] < -1e-4f) return Fail("small-float keys hold non-negative x, y and z only");
                values[k][c] = std::max(values[k][c], 0.0f);
            }
        }
    }

    // No check can fail from here on, so the padding and keys are appended only for a channel that
    // will be recorded.
    const int32_t offset = AlignToWord();
    if (n == 1) {
        // One key: three floats whatever the call's format.
        for (int c = 0; c < 3; ++c) AppendFloat(values[0][c]);
    } else {
        ComponentRange range{};
        // Writes 24 bytes: three bases, then three scales. DecodeRotationKey expects the scales 12
        // bytes into this header.
        if (format == 3) {
            range = RangeOf(values);
            AppendBytes(range.Base, 12);
            AppendBytes(range.Scale, 12);
        }
        // Formats 1 to 5 drop w, which RebuildW restores as a non-negative root; that holds
        // because these keys were canonicalised above.
        for (const Rotation& q : values) {
            switch (format) {
            case 0:
                AppendBytes(q.data(), 16);
                break;
            case 1:
                AppendBytes(q.data(), 12);
                break;
            case 2:
                for (int c = 0; c < 3; ++c) AppendHalf(QuantizeFixed16(q[c]));
                break;
            case 3:
                AppendWord(RotationWord(NormalizeInRange(q[0], range.Base[0], range.Scale[0]),
                                        NormalizeInRange(q[1], range.Base[1], range.Scale[1]),
                                        NormalizeInRange(q[2], range.Base[2], range.Scale[2])));
                break;
            case 4:
                AppendWord(RotationWord(q[0], q[1], q[2]));
                break;
            case 5:
                AppendWord(SmallFloatWord(q));
                break;
            default:
                break;  // no bytes: the samplers give the identity rotation
            }
        }
        // This branch implies n >= 2, the same condition under which CheckFrames ran.
        if (Spacing == KeySpacing::Timed) AppendKeyTimes(keys.Frames);
    }
    TrackTable[track].Rotation = {offset, static_cast<int32_t>(n)};
    return true;
}

// Shared by translation and scale. channel is assigned only after everything has been written, so
// on failure the caller's record keeps its previous content.
bool KeyedClipWriter::WriteVectorChannel(const VectorKeyframes& keys, TrackKeyFormat keyFormat, TrackChannel& channel) {
    const size_t n = keys.Values.size();
    if (n == 0) return Fail("a channel needs at least one key");
    if (n > INT32_MAX / 16) return Fail("too many keys");
    const int32_t format = static_cast<int32_t>(keyFormat);
    // A stride of 0 marks a format without a vector layout. Refusing it here means that the switch
    // below only meets formats it can encode.
    if (VectorStrideOf(format) == 0) return Fail("this key format holds no translation or scale keys");
    if (Spacing == KeySpacing::Timed && n >= 2 && !CheckFrames(keys.Frames, n)) return false;
    for (const Vector& v : keys.Values) {
        if (!IsFinite(v.data(), 3)) return Fail("vector key is not finite");
        // QuantizeField would silently clamp larger values, so they are reported as an error
        // instead.
        if (format == 2)
            for (float c : v)
                if (std::fabs(c) > Fixed16VectorRange) return Fail("Fixed16 vector keys lie within +-128");
    }

    const int32_t offset = AlignToWord();
    if (format == 3 && n == 1) {
        // The header doubles as the key: a zero scale yields the base exactly.
        const float header[6] = {keys.Values[0][0], keys.Values[0][1], keys.Values[0][2], 0.0f, 0.0f, 0.0f};
        AppendBytes(header, sizeof header);
    } else {
        ComponentRange range{};
        if (format == 3) {
            range = RangeOf(keys.Values);
            AppendBytes(range.Base, 12);
            AppendBytes(range.Scale, 12);
        }
        for (const Vector& v : keys.Values) {
            switch (format) {
            case 0:
            case 1:
                AppendBytes(v.data(), 12);
                break;
            case 2:
                // Divides by the range so that the value fits the normalised field;
                // DecodeVectorKey multiplies by it again. Each key takes 6 bytes.
                for (int c = 0; c < 3; ++c) AppendHalf(QuantizeFixed16(v[c] / Fixed16VectorRange));
                break;
            case 3:
                AppendWord(VectorWord(NormalizeInRange(v[0], range.Base[0], range.Scale[0]),
                                      NormalizeInRange(v[1], range.Base[1], range.Scale[1]),
                                      NormalizeInRange(v[2], range.Base[2], range.Scale[2])));
                break;
            }
        }
        // Unlike in SetRotation, a single key in formats 0 to 2 also gets here, hence the explicit
        // test of n.
        if (Spacing == KeySpacing::Timed && n >= 2) AppendKeyTimes(keys.Frames);
    }
    channel = {offset, static_cast<int32_t>(n)};
    return true;
}

bool KeyedClipWriter::SetTranslation(int32_t track, const VectorKeyframes& keys) {
    if (track < 0 || track >= static_cast<int32_t>(TrackTable.size())) return Fail("no such track");
    return WriteVectorChannel(keys, TranslationFormat, TrackTable[track].Translation);
}

bool KeyedClipWriter::SetScale(int32_t track, const VectorKeyframes& keys) {
    if (track < 0 || track >= static_cast<int32_t>(TrackTable.size())) return Fail("no such track");
    // Scale channels live in a flat word array and not in TrackTable, so the result is collected
    // locally and copied on success: the offset goes into the first word of the track's stride,
    // the key count into the second.
    TrackChannel channel{};
    if (!WriteVectorChannel(keys, ScaleFormat, channel)) return false;
    ScaleWords[static_cast<size_t>(track) * ScaleTrackStride] = channel.DataOffset;
    ScaleWords[static_cast<size_t>(track) * ScaleTrackStride + 1] = channel.KeyCount;
    return true;
}

// ---------------------------------------------------------------------------

PackedClipWriter::PackedClipWriter(int32_t frameCount) : TrackDataBuilder(frameCount) {}

// Both tables grow together, so one index serves rotation, translation and scale.
// AbsentTrackOffset stays in place until the matching Set method succeeds.
int32_t PackedClipWriter::AddTrack() {
    TrackTable.push_back(PackedTrackRecord{AbsentTrackOffset, AbsentTrackOffset});
    ScaleOffsets.push_back(AbsentTrackOffset);
    return static_cast<int32_t>(TrackTable.size()) - 1;
}

// Runs before anything is appended. Unlike the keyed writer, it asks for valid frames even for one
// key when KeyTimes is set, because the table is then written whatever the key count.
bool PackedClipWriter::CheckChannel(size_t keyCount, const std::vector<int32_t>& frames, PackedChannelFormat format) {
    if (keyCount == 0) return Fail("a channel needs at least one key");
    if (keyCount > TrackDescriptorKeyCountMask) return Fail("too many keys for a track descriptor");
    if (format.ComponentMask > 7) return Fail("component mask has three bits");
    // The unsigned cast turns a negative value into a very large one, so a single comparison
    // covers both ends.
    if (static_cast<uint32_t>(format.ValueType) > 7) return Fail("value type outside 0..7");
    if (format.KeyTimes && !CheckFrames(frames, keyCount)) return false;
    return true;
}

bool PackedClipWriter::SetRotation(int32_t track, const RotationKeyframes& keys, PackedChannelFormat format) {
    if (track < 0 || track >= static_cast<int32_t>(TrackTable.size())) return Fail("no such track");
    if (!CheckChannel(keys.Values.size(), keys.Frames, format)) return false;
    const uint32_t type = static_cast<uint32_t>(format.ValueType);
    const uint32_t mask = format.ComponentMask;
    // DecodePackedRotationKey reads three floats for this type without looking at the mask, so a
    // partial mask would not match the bytes written.
    if (type == 1 && mask != 0 && mask != 7)
        return Fail("float32 rotation keys store x, y and z (mask 0 or 7)");

    std::vector<Rotation> values(keys.Values.size());
    for (size_t k = 0; k < values.size(); ++k) {
        // No value type of this scheme stores w, so each key is canonicalised, the float type
        // included.
        if (!CanonicalRotation(keys.Values[k], values[k])) return Fail("rotation key has no direction");
        if (type == 5) {
            for (int c = 0; c < 3; ++c) {
                if (values[k][c] < -1e-4f) return Fail("small-float keys hold non-negative x, y and z only");
                values[k][c] = std::max(values[k][c], 0.0f);
            }
        }
    }

    const int32_t offset = AlignToWord();
    AppendWord(MakeTrackDescriptor(static_cast<int32_t>(values.size()), mask, format.KeyTimes, type));
    ComponentRange range{};
    if (type == 3) {
        range = RangeOf(values);
        // Each component in the mask writes its base and scale side by side, the order in which
        // ApplyPackedRanges reads them. Mask 5 yields x base, x scale, z base, z scale, 16 bytes
        // in all.
        for (int c = 0; c < 3; ++c) {
            if (!HasBit(mask, c)) continue;
            AppendFloat(range.Base[c]);
            AppendFloat(range.Scale[c]);
        }
    }
    for (const Rotation& q : values) {
        switch (type) {
        case 1:
            AppendBytes(q.data(), 12);
            break;
        case 2:
            for (int c = 0; c < 3; ++c) {
                if (!HasBit(mask, c)) continue;
                // Solves the decoder's (u - center) * scale for u. A component outside the mask is
                // not stored at all; it decodes as 0, and w is then rebuilt from the remaining
                // ones.
                const long u = std::lround(double(q[c]) / MixedFixed16RotationScale + MixedFixed16RotationCenter);
                AppendHalf(static_cast<uint16_t>(std::clamp<long>(u, 0, 0xFFFF)));
            }
            break;
        case 3: {
            float n[3];
            // The word always has all three fields. Components outside the mask get 0, which has
            // no effect, since the decoder gives them base 0 and scale 0.
            for (int c = 0; c < 3; ++c) n[c] = HasBit(mask, c) ? NormalizeInRange(q[c], range.Base[c], range.Scale[c]) : 0.0f;
            AppendWord(RotationWord(n[0], n[1], n[2]));
            break;
        }
        case 4:
            AppendWord(RotationWord(q[0], q[1], q[2]));
            break;
        case 5:
            AppendWord(SmallFloatWord(q));
            break;
        // No key bytes follow the descriptor for the remaining types, and DecodePackedRotationKey
        // returns the identity for them.
        default:
            break;
        }
    }
    if (format.KeyTimes) AppendKeyTimes(keys.Frames);
    TrackTable[track].RotationOffset = offset;
    return true;
}

// Returns the offset of the new block, or -1 after a failure. Offsets are buffer sizes and hence
// not negative, so the two cannot be confused.
int32_t PackedClipWriter::WriteVectorChannel(const VectorKeyframes& keys, PackedChannelFormat format) {
    if (!CheckChannel(keys.Values.size(), keys.Frames, format)) return -1;
    const uint32_t type = static_cast<uint32_t>(format.ValueType);
    const uint32_t mask = format.ComponentMask;
    for (const Vector& v : keys.Values) {
        if (!IsFinite(v.data(), 3)) {
            Fail("vector key is not finite");
            return -1;
        }
        if (type != 2) continue;
        // Checks the rounded value, and only for components that will be stored. This type keeps
        // whole units: 2.7 is written as 3, and 32767.4 still passes because it rounds to 32767.
        for (int c = 0; c < 3; ++c) {
            const long u = std::lround(v[c]) - MixedFixed16VectorOffset;
            if (HasBit(mask, c) && (u < 0 || u > 0xFFFF)) {
                Fail("fixed16 vector keys lie within -32768..32767");
                return -1;
            }
        }
    }

    const int32_t offset = AlignToWord();
    AppendWord(MakeTrackDescriptor(static_cast<int32_t>(keys.Values.size()), mask, format.KeyTimes, type));
    ComponentRange range{};
    if (type == 3) {
        range = RangeOf(keys.Values);
        for (int c = 0; c < 3; ++c) {
            if (!HasBit(mask, c)) continue;
            AppendFloat(range.Base[c]);
            AppendFloat(range.Scale[c]);
        }
    }
    for (const Vector& v : keys.Values) {
        switch (type) {
        case 1:
            // A mask of 0 stands for all three floats here, as in DecodePackedVectorKey.
            for (int c = 0; c < 3; ++c)
                if (mask == 0 || HasBit(mask, c)) AppendFloat(v[c]);
            break;
        case 2:
            // The range was checked above, so the cast to 16 bits drops nothing and no clamp is
            // needed.
            for (int c = 0; c < 3; ++c)
                if (HasBit(mask, c)) AppendHalf(static_cast<uint16_t>(std::lround(v[c]) - MixedFixed16VectorOffset));
            break;
        case 3: {
            float n[3];
            // Fields outside the mask are filled with 0 to keep the word at its fixed size.
            for (int c = 0; c < 3; ++c) n[c] = HasBit(mask, c) ? NormalizeInRange(v[c], range.Base[c], range.Scale[c]) : 0.0f;
            AppendWord(VectorWord(n[0], n[1], n[2]));
            break;
        }
        default:
            break;  // not decoded: the samplers give the zero vector
        }
    }
    // The table goes directly behind the keys because SelectMixedKeyPair computes its position
    // from the key count and stride.
    if (format.KeyTimes) AppendKeyTimes(keys.Frames);
    return offset;
}

bool PackedClipWriter::SetTranslation(int32_t track, const VectorKeyframes& keys, PackedChannelFormat format) {
    if (track < 0 || track >= static_cast<int32_t>(TrackTable.size())) return Fail("no such track");
    const int32_t offset = WriteVectorChannel(keys, format);
    // On failure the track keeps the offset it had, so an earlier translation remains in use.
    if (offset < 0) return false;
    TrackTable[track].TranslationOffset = offset;
    return true;
}

// Same encoding as a translation, but the offset goes into ScaleOffsets, which has one entry per
// track; the key count is held in the descriptor.
bool PackedClipWriter::SetScale(int32_t track, const VectorKeyframes& keys, PackedChannelFormat format) {
    if (track < 0 || track >= static_cast<int32_t>(TrackTable.size())) return Fail("no such track");
    const int32_t offset = WriteVectorChannel(keys, format);
    if (offset < 0) return false;
    ScaleOffsets[track] = offset;
    return true;
}
