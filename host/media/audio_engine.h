#pragma once
// The host's audio engine as the effects and voice code use it. There is no
// sound device behind it: tests (and a test audio thread) feed sources with
// sample blocks, which reach the capture listeners registered on them.
//
// - AudioDeviceManager: the sources by id, a visit of them, and the
//   process-wide delegates that announce an added and a removed source;
//   output streams by device name (AudioStream) that tests render.
// - AudioPatch: an input whose blocks reach every held output (a frame
//   queue with room and gain).
// - AudioSampleMixer: queues of samples (pushed by the audio thread), the
//   available count and a pop of their mix.
// - AudioResampler: linear resampling with its output-size query.
// - GenerateAudioWindow: window weights (type 1: periodic Hann).
// - RealFft: a radix-2 real-to-complex transform of 2^8 .. 2^13 samples
//   with a scaling mode; creation can be made to fail (tests).
// - ComputeMagnitudes, AudioBandMapper, the two level steps.
//
// Threads: sources are fed on the audio thread; listeners take their own
// care. Queues lock per operation. The manager's table is guarded by its
// lock; its delegates are broadcast on the thread that adds or removes.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "core/containers/delegates.h"
#include "core/containers/dyn_array.h"
#include "core/containers/shared_ref.h"
#include "core/containers/string.h"

// Receives a source's captured blocks on the audio thread.
class AudioCaptureListener {
 public:
  virtual ~AudioCaptureListener() = default;
  virtual void OnCapturedSamples(const float* Samples, int32_t SampleCount, int32_t Channels, int32_t SampleRate) = 0;
};

class AudioSource {
 public:
  explicit AudioSource(int32_t Id) : Id(Id) {}
  int32_t GetId() const { return Id; }
  // The rate the source plays at (what listeners may size their queues by).
  int32_t SampleRate = 48000;
  // Device is the listener's own tag, passed back on removal.
  void RegisterCaptureListener(AudioCaptureListener* Listener, const void* Device);
  void UnregisterCaptureListener(AudioCaptureListener* Listener, const void* Device);
  int32_t GetListenerCount() const;
  // The audio thread's step: hands the block to every listener.
  void Feed(const float* Samples, int32_t SampleCount, int32_t Channels, int32_t SampleRate);

 private:
  struct Entry {
    AudioCaptureListener* Listener;
    const void* Device;
  };
  int32_t Id;
  mutable std::mutex Lock;
  DynArray<Entry> Listeners;
};

class AudioStream;

class AudioDeviceManager {
 public:
  AudioDeviceManager() = default;
  AudioDeviceManager(const AudioDeviceManager&) = delete;
  AudioDeviceManager& operator=(const AudioDeviceManager&) = delete;
  ~AudioDeviceManager();

  // A new source (announced to SourceAdded); the id must be unused.
  AudioSource* AddSource(int32_t Id);
  // Announces the removal, then deletes the source.
  void RemoveSource(int32_t Id);
  // Null when no source has the id.
  AudioSource* FindSource(int32_t Id) const;
  // A new output stream (null while stream creation is made to fail).
  std::unique_ptr<AudioStream> CreateStream();
  void SetStreamCreationFails(bool Fails) { StreamCreationFails = Fails; }
  // The manager's routine for an opened stream: it is counted among the
  // open streams until it closes (its destruction).
  void AddOpenedStream(AudioStream* Stream);
  void RemoveOpenedStream(AudioStream* Stream);
  int32_t GetOpenedStreamCount() const;
  // The output devices by name, in order (their index is their place).
  void SetOutputDevices(const DynArray<String>& Names, int32_t Channels);
  template <typename F>
  void VisitSources(F&& Visit) const {
    DynArray<AudioSource*> Copy;
    {
      std::lock_guard<std::mutex> Guard(Lock);
      Copy = Sources;
    }
    for (AudioSource* Source : Copy) Visit(Source->GetId(), *Source);
  }

 private:
  friend class AudioStream;
  mutable std::mutex Lock;
  DynArray<AudioSource*> Sources;
  DynArray<AudioStream*> OpenedStreams;
  DynArray<String> OutputDevices;
  int32_t OutputChannels = 2;
  bool StreamCreationFails = false;
};

// What an output stream asks for samples on the audio thread (the user
// pointer of its parameters).
class AudioStreamCallback {
 public:
  virtual ~AudioStreamCallback() = default;
  // Count interleaved samples into a zeroed area.
  virtual void OnStreamRead(float* Out, int32_t Count) = 0;
};

struct AudioStreamParameters {
  int32_t DeviceIndex = -1;  // -1: the default device
  int32_t FramesPerBuffer = 1024;
  int32_t Mode = 1;
  AudioStreamCallback* Callback = nullptr;
  int32_t SampleRate = 44100;
  uint8_t Flag = 0;
  int32_t Reserved = 0;
};

struct AudioStreamDeviceInfo {
  // The default device's texts until a stream reports its own.
  static constexpr const char16_t* DefaultText = u"Default";
  String Name{DefaultText};
  String Id{DefaultText};
  int32_t Channels = 0;
  int32_t SecondValue = 0;
  int32_t ThirdValue = 0;
  DynArray<int32_t> Rates;
  bool IsDefault = false;
};

// An output stream of the manager, rendered by tests (or a test audio
// thread) through Render, which asks the callback for a buffer. A stream
// must go before its manager (it leaves the manager's open streams).
class AudioStream {
 public:
  explicit AudioStream(AudioDeviceManager& Manager) : Manager(Manager) {}
  ~AudioStream();
  AudioStream(const AudioStream&) = delete;
  AudioStream& operator=(const AudioStream&) = delete;

  bool Initialize();
  // The index of the named output device, -1 for the default one (an empty
  // or unknown name).
  int32_t GetDeviceIndex(const String& DeviceName) const;
  // The buffer size the stream uses for a wish of Frames frames (the next
  // power of two, 64 to 8192).
  int32_t GetBufferSize(int32_t Frames) const;
  // False before Initialize, without a callback, or for an index that names
  // no device.
  bool Open(const AudioStreamParameters& Parameters);
  bool GetDeviceInfo(AudioStreamDeviceInfo& Out) const;
  // The device side and the callback side start and stop apart; the stream
  // runs while both are started.
  void StartDevice();
  void StartCallbacks();
  void StopDevice();
  void StopCallbacks();
  bool IsRunning() const { return DeviceStarted && CallbacksStarted; }
  const AudioStreamParameters& GetParameters() const { return Parameters; }
  // The audio thread's step: one buffer of FramesPerBuffer frames of the
  // device's channel count from the callback into Out (zeros when stopped).
  // Returns the samples written.
  int32_t Render(DynArray<float>& Out);

 private:
  AudioDeviceManager& Manager;
  AudioStreamParameters Parameters;
  bool Initialized = false;
  bool Opened = false;
  bool DeviceStarted = false;
  bool CallbacksStarted = false;
};


// The manager of the process, or null (no audio).
AudioDeviceManager* GetAudioDeviceManager();
void SetAudioDeviceManager(AudioDeviceManager* Manager);
// Broadcast by the host when every subscriber's audio output must stop
// (the voice engines stop their remote playback). Main thread.
MulticastDelegate<>& GetSubscriberClassDelegates();
// Broadcast with the source id when a source is added or removed.
MulticastDelegate<int32_t>& GetAudioSourceAddedDelegate();
MulticastDelegate<int32_t>& GetAudioSourceRemovedDelegate();

// What takes pushed blocks of interleaved samples (a queue, a patch).
class AudioSampleSink {
 public:
  virtual ~AudioSampleSink() = default;
  virtual void PushSamples(const float* Samples, int32_t Count, int32_t Start, int32_t Channels,
                           int32_t SampleRate) = 0;
};

// A queue of interleaved samples with a fixed capacity: a push that does
// not fit drops the oldest samples.
class AudioSampleQueue : public AudioSampleSink {
 public:
  AudioSampleQueue(int32_t Capacity, float Gain);
  void PushSamples(const float* Samples, int32_t Count, int32_t Start, int32_t Channels,
                   int32_t SampleRate) override;
  int32_t Available() const;
  // Adds up to Count samples (times the gain) into Out; returns how many.
  int32_t PopAdd(float* Out, int32_t Count);
  int32_t GetCapacity() const { return Capacity; }

 private:
  mutable std::mutex Lock;
  DynArray<float> Ring;
  int32_t Capacity;
  float Gain;
  int32_t Head = 0;
  int32_t Count = 0;
};

class AudioSampleMixer {
 public:
  AudioSampleMixer() = default;
  AudioSampleMixer(const AudioSampleMixer&) = delete;
  AudioSampleMixer& operator=(const AudioSampleMixer&) = delete;
  ~AudioSampleMixer();
  // A queue of the mixer (owned by the caller, which destroys it through
  // DestroyQueue).
  AudioSampleQueue* CreateQueue(int32_t Capacity, float Gain);
  void DestroyQueue(AudioSampleQueue* Queue);
  // The samples every queue with data can give: the smallest count of
  // the non-empty queues (0 when all are empty).
  int32_t Available() const;
  // Out = the sum of Count samples of every queue (zeros where a queue
  // runs short). Wait is kept for callers; the stand-in never blocks.
  void Pop(float* Out, int32_t Count, bool Wait);

 private:
  mutable std::mutex Lock;
  DynArray<AudioSampleQueue*> Queues;
};

// A frame queue of an audio patch: what the patch's input receives, kept
// up to MaxFrames frames (the oldest dropped), read times its gain.
class AudioPatchOutput {
 public:
  AudioPatchOutput(int32_t MaxFrames, int32_t Channels, float Gain);
  int32_t GetChannels() const { return Channels; }
  int32_t GetAvailableFrames() const { return Queue.Available() / Channels; }
  // Frames frames (times the gain) into Out; false, nothing taken, when
  // fewer are held.
  bool PopFrames(float* Out, int32_t Frames);
  void PushFrames(const float* Samples, int32_t Frames);

 private:
  int32_t Channels;
  AudioSampleQueue Queue;
};

// An audio patch: every block pushed into its input reaches each output
// that someone still holds. Tick forgets outputs only the patch holds.
class AudioPatch : public AudioSampleSink {
 public:
  explicit AudioPatch(int32_t Channels) : Channels(Channels > 0 ? Channels : 1) {}
  SharedRef<AudioPatchOutput> AddNewOutput(int32_t MaxFrames, float Gain);
  // The input: Count interleaved samples from Start (the patch's channels).
  void PushSamples(const float* Samples, int32_t Count, int32_t Start, int32_t SampleChannels,
                   int32_t SampleRate) override;
  void Tick();
  int32_t GetOutputCount() const;
  int32_t GetChannels() const { return Channels; }

 private:
  int32_t Channels;
  mutable std::mutex Lock;
  DynArray<SharedRef<AudioPatchOutput>> Outputs;
};

// Linear resampling of interleaved frames.
struct AudioResampler {
  // Frames the output of InFrames frames holds at Ratio (output rate /
  // input rate); 0 for a ratio that is not positive and finite.
  static int32_t OutputFrames(int32_t InFrames, float Ratio);
  // Writes min(OutFrames, OutputFrames(...)) frames of Channels channels.
  static void Process(const float* In, int32_t InFrames, int32_t Channels, float Ratio, float* Out, int32_t OutFrames);
};

// Weights of a window of Size samples (type 1: periodic Hann; any other
// type: rectangular).
void GenerateAudioWindow(int32_t Type, bool Periodic, float* Out, int32_t Size);

// Output scaling of a transform: what Forward's output is multiplied by
// relative to the plain sum (1: 1/N^2 ... 4: N).
enum class FftScaling : int32_t { None = 0, InverseSquare = 1, Inverse = 2, Square = 3, Linear = 4 };

struct RealFftSettings {
  int32_t Exponent = 10;  // size 2^Exponent, 8 .. 13
  uint8_t FlagA = 1;
  uint8_t FlagB = 1;
};

class RealFft {
 public:
  // Null for an exponent outside 8 .. 13, or while creation is made to fail.
  static std::unique_ptr<RealFft> Create(const RealFftSettings& Settings);
  int32_t GetSize() const { return Size; }
  FftScaling GetScaling() const { return Scaling; }
  // Size real inputs to Size / 2 + 1 complex outputs (re, im pairs: Size +
  // 2 floats), unscaled.
  void Forward(const float* In, float* Out) const;

 private:
  explicit RealFft(int32_t Exponent);
  int32_t Size;
  FftScaling Scaling = FftScaling::None;
  DynArray<float> Cosines, Sines;
};
// Tests: while set, RealFft::Create fails; and the scaling mode new
// transforms report.
void SetRealFftCreationFails(bool Fail);
void SetRealFftScaling(FftScaling Scaling);

// |z| of Count complex values (re, im pairs).
void ComputeMagnitudes(const float* Complex, int32_t Count, float* Out);

// Collects magnitude bins into Bands logarithmically spaced bands from
// LowFrequency at BandsPerOctave, each the mean of the bins it covers
// (the nearest bin when it covers none).
class AudioBandMapper {
 public:
  AudioBandMapper(int32_t Bands, float LowFrequency, float BandsPerOctave, int32_t TransformSize, float SampleRate);
  void Map(const float* Magnitudes, int32_t MagnitudeCount, float* Out) const;
  int32_t GetBandCount() const { return Bands; }

 private:
  int32_t Bands;
  DynArray<int32_t> FirstBin, EndBin;  // per band, [First, End)
};

// The two level steps: power to decibels (floored), then clamped to
// [Floor, 0] and offset so that the floor reads 0.
void AudioLevelToDecibels(float* Values, int32_t Count, float Floor);
void AudioClampLevel(float* Values, int32_t Count, float Floor);

// The voice service's values: the largest compressed voice packet in
// bytes, the capture and playback rate and channel count, and the frame
// value (samples per codec frame). Tests may change them.
struct VoiceServiceValues {
  int32_t MaxPacketSize = 1024;
  int32_t SampleRate = 48000;
  int32_t Channels = 1;
  int32_t FrameValue = 480;
};
const VoiceServiceValues& GetVoiceServiceValues();
void SetVoiceServiceValues(const VoiceServiceValues& Values);
