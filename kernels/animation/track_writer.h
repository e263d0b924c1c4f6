#pragma once
// Encoders from plain keyframes to the three track schemes, laid out exactly
// as the samplers read them (constants from track_format.h). Used by tests
// and benchmarks to build clips; not on any hot path, so they favour clear
// checks over speed.
//
// Inputs: per channel, key values and (timed and key-time schemes) the frame
// number of each key. Output: a key data block, a track table and a scale
// table, ready to pass to the samplers. Validated: key counts, frame numbers
// (first 0, never decreasing, below the frame count), values a format cannot
// hold (a false result with Error() telling why; nothing is appended then).

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "kernels/animation/track_format.h"

struct RotationKeyframes {
    std::vector<std::array<float, 4>> Values;  // x, y, z, w
    std::vector<int32_t> Frames;               // only where key times are stored
};

struct VectorKeyframes {
    std::vector<std::array<float, 3>> Values;
    std::vector<int32_t> Frames;
};

// Shared by both writers: the bytes of the block and the last error.
class TrackDataBuilder {
public:
    const std::vector<uint8_t>& KeyData() const { return Data; }
    const std::string& Error() const { return LastError; }

protected:
    bool Fail(std::string message);
    // Appends zero bytes up to the next multiple of 4 and returns the offset.
    int32_t AlignToWord();
    void AppendBytes(const void* bytes, size_t size);
    void AppendWord(uint32_t word) { AppendBytes(&word, 4); }
    void AppendFloat(float value) { AppendBytes(&value, 4); }
    void AppendHalf(uint16_t value) { AppendBytes(&value, 2); }
    // Checks the frames of a timed channel of keyCount keys.
    bool CheckFrames(const std::vector<int32_t>& frames, size_t keyCount);
    void AppendKeyTimes(const std::vector<int32_t>& frames);

    explicit TrackDataBuilder(int32_t frameCount) : FrameCount(frameCount) {}

    int32_t FrameCount;
    std::vector<uint8_t> Data;
    std::string LastError;
};

enum class KeySpacing { Uniform, Timed };

// The uniform-key and timed-key schemes: one key format per channel kind
// (each sampling call names one format), TrackRecord table, scale table with
// ScaleTrackStride words per record.
class KeyedClipWriter : public TrackDataBuilder {
public:
    static constexpr int32_t ScaleTrackStride = 2;

    KeyedClipWriter(KeySpacing spacing, TrackKeyFormat rotationFormat, TrackKeyFormat translationFormat,
                    TrackKeyFormat scaleFormat, int32_t frameCount = 0);

    // Adds a track whose channels hold no keys yet; returns its index.
    int32_t AddTrack();
    bool SetRotation(int32_t track, const RotationKeyframes& keys);
    bool SetTranslation(int32_t track, const VectorKeyframes& keys);
    bool SetScale(int32_t track, const VectorKeyframes& keys);

    const std::vector<TrackRecord>& Tracks() const { return TrackTable; }
    const std::vector<int32_t>& ScaleTable() const { return ScaleWords; }

private:
    bool WriteVectorChannel(const VectorKeyframes& keys, TrackKeyFormat format, TrackChannel& channel);

    KeySpacing Spacing;
    TrackKeyFormat RotationFormat, TranslationFormat, ScaleFormat;
    std::vector<TrackRecord> TrackTable;
    std::vector<int32_t> ScaleWords;
};

// How one channel of the mixed scheme is stored.
struct PackedChannelFormat {
    PackedValueType ValueType = PackedValueType::Float32;
    uint32_t ComponentMask = 7;  // x, y, z
    bool KeyTimes = false;
};

// The mixed scheme: a descriptor per track channel, PackedTrackRecord table,
// scale table with one word per record (stride 1).
class PackedClipWriter : public TrackDataBuilder {
public:
    static constexpr int32_t ScaleTrackStride = 1;

    explicit PackedClipWriter(int32_t frameCount);

    int32_t AddTrack();  // all channels absent (-1)
    bool SetRotation(int32_t track, const RotationKeyframes& keys, PackedChannelFormat format);
    bool SetTranslation(int32_t track, const VectorKeyframes& keys, PackedChannelFormat format);
    bool SetScale(int32_t track, const VectorKeyframes& keys, PackedChannelFormat format);

    const std::vector<PackedTrackRecord>& Tracks() const { return TrackTable; }
    const std::vector<int32_t>& ScaleTable() const { return ScaleOffsets; }

private:
    bool CheckChannel(size_t keyCount, const std::vector<int32_t>& frames, PackedChannelFormat format);
    int32_t WriteVectorChannel(const VectorKeyframes& keys, PackedChannelFormat format);

    std::vector<PackedTrackRecord> TrackTable;
    std::vector<int32_t> ScaleOffsets;
};
