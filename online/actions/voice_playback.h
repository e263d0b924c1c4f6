#pragma once
// Remote voice playback: the jitter buffer that orders decoded voice by
// sample position, and the playback component, a synthesised-audio
// component of the host, through which the audio render thread reads it.
//
// Threads: the main thread enqueues, empties and resets; the audio thread
// reads (GenerateSamples) and trims. Every change of the slot chain, the
// head and the read position runs under the component's lock. The free-slot
// queue is a single-producer, single-consumer queue besides: the enqueue
// takes indices at its consumer end, the read and the trim give them back
// at its producer end, each new node linked with a release store. The
// starved flag and the queued-sample count are atomic, read without the
// lock by IsBufferStarved and the trim. The playback delay left is atomic
// too: the audio thread counts it down, the main thread re-arms it.
//
// The queued-sample count is the samples enqueued and not yet read or
// trimmed. A read that runs out of slots still takes off what it copied
// (the count would otherwise grow with every underrun and the trim would
// later drop fresh voice); a trim that meets an empty slot list leaves the
// count as it is.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "core/containers/dyn_array.h"
#include "host/media/synth_audio_component.h"
#include "host/objects/objects.h"

class AudioSampleSink;
class SoundClass;

// One writer, one reader; a dummy first node. Push is the producer end,
// Pop the consumer end.
class VoiceFreeSlotQueue {
 public:
  VoiceFreeSlotQueue();
  ~VoiceFreeSlotQueue();
  VoiceFreeSlotQueue(const VoiceFreeSlotQueue&) = delete;
  VoiceFreeSlotQueue& operator=(const VoiceFreeSlotQueue&) = delete;
  void Push(int32_t Index);
  // False when no index is queued.
  bool Pop(int32_t& Index);

 private:
  struct Node {
    std::atomic<Node*> Next{nullptr};
    int32_t Index = -1;
  };
  Node* Head;  // the consumer's: the dummy node
  Node* Tail;  // the producer's: the last node
};

struct VoiceJitterSlot {
  DynArray<float> Samples;
  int32_t SampleCount = 0;
  int32_t SamplesLeft = 0;
  VoiceJitterSlot* Next = nullptr;
  int32_t Index = 0;
  int64_t Position = 0;
};

class VoiceJitterBuffer {
 public:
  // Sample formats of an enqueue.
  static constexpr int32_t FormatFloat = 0;
  static constexpr int32_t FormatInt16 = 1;
  // What a 16-bit sample is multiplied by.
  static constexpr float Int16Scale = 1.0f / 32768.0f;

  // SlotCount slots, all free; the starved flag rises once more than
  // Threshold samples of silence were produced in a row.
  VoiceJitterBuffer(int32_t SlotCount, int32_t Threshold);

  // Bytes of one packet at sample position Position (false when no slot
  // was free: the packet is dropped).
  bool Enqueue(const void* Bytes, int32_t ByteCount, int64_t Position, int32_t Format);
  // Count samples into Out; zeros where no slot is left.
  void Read(float* Out, int32_t Count);
  // Drops Excess samples from the front (the trim's step).
  void DropFront(int32_t Excess);
  // All slots free, positions 0, no head, no silence, not starved.
  void Empty();

  bool IsStarved() const { return Starved.load(std::memory_order_acquire) != 0; }
  int32_t GetQueuedSamples() const { return QueuedSamples.load(std::memory_order_acquire); }
  int64_t GetReadPosition() const { return ReadPosition; }
  void SetReadPosition(int64_t Position) { ReadPosition = Position; }
  int32_t GetSilenceCount() const { return SilenceCount; }
  int32_t GetThreshold() const { return Threshold; }
  const VoiceJitterSlot* GetHead() const { return Head; }

 private:
  void FreeHead();

  VoiceJitterSlot* Head = nullptr;
  int64_t ReadPosition = 0;
  int32_t SilenceCount = 0;
  std::atomic<int32_t> Starved{0};
  int32_t Threshold;
  DynArray<VoiceJitterSlot> Slots;
  VoiceFreeSlotQueue FreeSlots;
  std::atomic<int32_t> QueuedSamples{0};
};

class VoicePlaybackComponent : public SynthesizedAudioComponent {
  DECLARE_REFLECTED_CLASS(VoicePlaybackComponent, SynthesizedAudioComponent)

 public:
  // Seconds of silence after which the buffer counts as starved.
  static constexpr float StarvedSeconds = 0.02f;
  // The class's flags as registered.
  static constexpr uint32_t ClassFlags = 0x10000004u;

  VoicePlaybackComponent() = default;
  ~VoicePlaybackComponent() override;
  VoicePlaybackComponent& operator=(const VoicePlaybackComponent&) = delete;

  // Takes the voice service's channel count and rate; OutRate gets the rate.
  bool InitSynth(int32_t& OutRate) override;
  // A new buffer of SlotCount free slots reading from ReadPosition, and
  // the playback delay (re-armed).
  void ResetJitterBuffer(int64_t ReadPosition, int32_t SlotCount, float DelaySeconds);
  // Empties the buffer, reads next from ReadPosition, re-arms the delay.
  void RestartJitterBuffer(int64_t ReadPosition);
  // 16-bit samples of one packet (ByteCount bytes) at Position; false when
  // there is no buffer or it dropped the packet.
  bool EnqueueSamples(const int16_t* Samples, int32_t ByteCount, int64_t Position);
  // The audio thread's read: see the header comment. Returns Count.
  int32_t GenerateSamples(float* Out, int32_t Count) override;
  // Drops what lies beyond the playback delay plus the trim's slack. The
  // caller holds the lock (GenerateSamples does).
  void TrimLatency();
  bool IsBufferStarved() const;
  bool HasJitterBuffer() const;
  // Takes the buffer away and destroys it.
  void ReleaseJitterBuffer();

  // Played samples are also pushed here (may be null).
  void SetPatchInput(AudioSampleSink* Input) { PatchInput = Input; }
  // Under the lock: the buffer (tests look into it).
  template <typename F>
  void WithBuffer(F&& Visit) {
    std::lock_guard<std::mutex> Guard(Lock);
    Visit(Buffer.get());
  }
  int32_t GetDelaySamplesLeft() const { return DelaySamples.load(std::memory_order_acquire); }
  int32_t GetChannels() const { return Channels; }
  float GetSampleRate() const { return SampleRate; }

 private:
  mutable std::mutex Lock;
  std::unique_ptr<VoiceJitterBuffer> Buffer;
  int32_t Channels = 1;
  float SampleRate = 48000.0f;
  float DelaySeconds = 0.0f;
  std::atomic<int32_t> DelaySamples{0};
  AudioSampleSink* PatchInput = nullptr;
};

// A new playback component inside Owner (a fatal error for a null owner or
// one being collected).
VoicePlaybackComponent* CreatePlaybackComponent(ReflectedObject* Owner);

// The sound class of Path (relative to Outer when given), loaded when it
// is not; null when there is none or the object is of another class.
SoundClass* LoadSoundClassByPath(ReflectedObject* Outer, const char16_t* Path, const char16_t* FileName = nullptr,
                                 uint32_t LoadFlags = 0, const void* Sandbox = nullptr);
