/*
 * Moves blocks of float samples from sources to listeners, buffers and mixes them, and turns them
 * into spectra and band levels. A block enters through Feed, which calls the registered listeners;
 * queues, the mixer and patches then hold samples until a reader pops them. For analysis the steps
 * chain: window, Forward, ComputeMagnitudes, the band mapper, then decibels and the clamp. Output
 * runs the other way, as a stream pulls each buffer from its callback in Render. The manager's
 * lock also guards the device list that its streams read, and no manager lock is held while
 * delegates or stream callbacks run.
 */
#include "host/media/audio_engine.h"

#include <algorithm>
#include <cmath>

namespace {

// The current manager is only pointed to here, not owned. These are atomics because they may be
// read on one thread while another sets them.
std::atomic<AudioDeviceManager*> CurrentManager{nullptr};
std::atomic<bool> FftCreationFails{false};
std::atomic<int32_t> NewFftScaling{int32_t(FftScaling::None)};
constexpr double Pi = 3.14159265358979323846;

}  // namespace

AudioDeviceManager* GetAudioDeviceManager() { return CurrentManager.load(); }
void SetAudioDeviceManager(AudioDeviceManager* Manager) { CurrentManager.store(Manager); }

// A function-local static is built on first use, so code running during static initialisation can
// already bind to it.
MulticastDelegate<>& GetSubscriberClassDelegates() {
  static MulticastDelegate<> Delegates;
  return Delegates;
}

MulticastDelegate<int32_t>& GetAudioSourceAddedDelegate() {
  static MulticastDelegate<int32_t> Delegate;
  return Delegate;
}
MulticastDelegate<int32_t>& GetAudioSourceRemovedDelegate() {
  static MulticastDelegate<int32_t> Delegate;
  return Delegate;
}

// ---------------------------------------------------------------------------
// Sources and the manager

void AudioSource::RegisterCaptureListener(AudioCaptureListener* Listener, const void* Device) {
  // The same lock is held by Feed during its callbacks, so a listener must not register or
  // unregister on this source from inside OnCapturedSamples: the mutex is not recursive.
  std::lock_guard<std::mutex> Guard(Lock);
  Listeners.Add(Entry{Listener, Device});
}

// Removes one entry matching both listener and tag, so a pair registered twice needs two calls.
// Waiting for the lock also waits out a running Feed, so after the last entry is gone the listener
// gets no further call from this source.
void AudioSource::UnregisterCaptureListener(AudioCaptureListener* Listener, const void* Device) {
  std::lock_guard<std::mutex> Guard(Lock);
  for (int32_t i = 0; i < Listeners.GetCount(); ++i) {
    if (Listeners[i].Listener == Listener && Listeners[i].Device == Device) {
      Listeners.RemoveAt(i);
      return;
    }
  }
}

int32_t AudioSource::GetListenerCount() const {
  std::lock_guard<std::mutex> Guard(Lock);
  return Listeners.GetCount();
}

void AudioSource::Feed(const float* Samples, int32_t SampleCount, int32_t Channels, int32_t SampleRate) {
  std::lock_guard<std::mutex> Guard(Lock);
  for (const Entry& Listener : Listeners) Listener.Listener->OnCapturedSamples(Samples, SampleCount, Channels, SampleRate);
}

// Sources still present are deleted without a removal broadcast. The process-wide pointer is
// cleared only if it still names this manager, so a successor that was already set stays in place.
AudioDeviceManager::~AudioDeviceManager() {
  for (AudioSource* Source : Sources) delete Source;
  if (GetAudioDeviceManager() == this) SetAudioDeviceManager(nullptr);
}

// For an id already in the table, returns the existing source and broadcasts nothing.
AudioSource* AudioDeviceManager::AddSource(int32_t Id) {
  AudioSource* Made;
  {
    std::lock_guard<std::mutex> Guard(Lock);
    for (AudioSource* Source : Sources) {
      if (Source->GetId() == Id) return Source;
    }
    Made = new AudioSource(Id);
    Sources.Add(Made);
  }
  // Broadcast after the inner scope has released the lock, so a handler can call FindSource or
  // VisitSources, which take it again.
  GetAudioSourceAddedDelegate().Broadcast(Id);
  return Made;
}

void AudioDeviceManager::RemoveSource(int32_t Id) {
  if (!FindSource(Id)) return;
  // Announced before deletion and without the lock, so handlers can still find the source and
  // unregister their listeners from it.
  GetAudioSourceRemovedDelegate().Broadcast(Id);
  std::lock_guard<std::mutex> Guard(Lock);
  for (int32_t i = 0; i < Sources.GetCount(); ++i) {
    if (Sources[i]->GetId() == Id) {
      delete Sources[i];
      Sources.RemoveAt(i);
      return;
    }
  }
}

AudioSource* AudioDeviceManager::FindSource(int32_t Id) const {
  std::lock_guard<std::mutex> Guard(Lock);
  for (AudioSource* Source : Sources) {
    if (Source->GetId() == Id) return Source;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// Queues and the mixer

AudioSampleQueue::AudioSampleQueue(int32_t Capacity, float Gain) : Capacity(std::max(Capacity, 1)), Gain(Gain) {
  Ring.SetCountZeroedElem(this->Capacity, true);
}

// Pushed is an end index into Samples, not a length after Start: Start 2 and Pushed 6 queue
// samples 2 to 5. The channel count and rate are ignored, since the ring holds plain samples.
void AudioSampleQueue::PushSamples(const float* Samples, int32_t Pushed, int32_t Start, int32_t, int32_t) {
  if (!Samples || Pushed <= Start) return;
  std::lock_guard<std::mutex> Guard(Lock);
  for (int32_t i = std::max(Start, 0); i < Pushed; ++i) {
    // The write slot lies Count places after the oldest sample. When the ring is full that slot is
    // Head itself, so the oldest sample is overwritten and Head moves on: six samples pushed into
    // an empty ring of 4 leave the last four, with Head at 2.
    Ring[(Head + Count) % Capacity] = Samples[i];
    if (Count < Capacity) {
      ++Count;
    } else {
      Head = (Head + 1) % Capacity;  // full: the oldest sample goes
    }
  }
}

int32_t AudioSampleQueue::Available() const {
  std::lock_guard<std::mutex> Guard(Lock);
  return Count;
}

// Adds to Out instead of overwriting it, which lets the mixer sum several queues into one buffer;
// the caller must zero Out first. A request beyond the held count is cut to it, and the rest of
// Out stays as it was.
int32_t AudioSampleQueue::PopAdd(float* Out, int32_t Wanted) {
  std::lock_guard<std::mutex> Guard(Lock);
  const int32_t Taken = std::clamp(Wanted, 0, Count);
  for (int32_t i = 0; i < Taken; ++i) Out[i] += Gain * Ring[(Head + i) % Capacity];
  Head = (Head + Taken) % Capacity;
  Count -= Taken;
  return Taken;
}

AudioSampleMixer::~AudioSampleMixer() {
  for (AudioSampleQueue* Queue : Queues) delete Queue;
}

AudioSampleQueue* AudioSampleMixer::CreateQueue(int32_t Capacity, float Gain) {
  auto* Queue = new AudioSampleQueue(Capacity, Gain);
  std::lock_guard<std::mutex> Guard(Lock);
  Queues.Add(Queue);
  return Queue;
}

void AudioSampleMixer::DestroyQueue(AudioSampleQueue* Queue) {
  {
    std::lock_guard<std::mutex> Guard(Lock);
    // Only a queue still in the list is deleted, so a null or foreign pointer does nothing. Once
    // it is unlisted under the lock, Pop and Available can no longer reach it, and the delete can
    // happen outside.
    if (Queues.RemoveAll(Queue) == 0) return;
  }
  delete Queue;
}

int32_t AudioSampleMixer::Available() const {
  std::lock_guard<std::mutex> Guard(Lock);
  // -1 means that no queue with data has been seen yet. Counts of 0, 300 and 200 give 200: the
  // empty queue is passed over so that a silent input does not hold back the others.
  int32_t Smallest = -1;
  for (const AudioSampleQueue* Queue : Queues) {
    const int32_t Count = Queue->Available();
    if (Count > 0) Smallest = Smallest < 0 ? Count : std::min(Smallest, Count);
  }
  return std::max(Smallest, 0);
}

void AudioSampleMixer::Pop(float* Out, int32_t Count, bool) {
  if (!Out || Count <= 0) return;
  std::fill(Out, Out + Count, 0.0f);
  std::lock_guard<std::mutex> Guard(Lock);
  for (AudioSampleQueue* Queue : Queues) Queue->PopAdd(Out, Count);
}

// ---------------------------------------------------------------------------
// Resampling, windows, the transform, bands and levels

int32_t AudioResampler::OutputFrames(int32_t InFrames, float Ratio) {
  if (InFrames <= 0 || !(Ratio > 0.0f) || !std::isfinite(Ratio)) return 0;
  // Rounds up so that a partial last frame is kept: 3 frames at ratio 1.5 give 4.5, hence 5. The
  // cap of 2^24 frames keeps the conversion to int32_t in range.
  const double Frames = std::ceil(double(InFrames) * double(Ratio));
  return int32_t(std::min(Frames, double(1 << 24)));
}

void AudioResampler::Process(const float* In, int32_t InFrames, int32_t Channels, float Ratio, float* Out,
                             int32_t OutFrames) {
  const int32_t Frames = std::min(OutFrames, OutputFrames(InFrames, Ratio));
  if (!In || !Out || Channels <= 0) return;
  for (int32_t f = 0; f < Frames; ++f) {
    // Maps the output frame back to a place in the input. With 3 frames at ratio 1.5, output frame
    // 1 lies at 0.667 and blends input frames 0 and 1; frame 4 lies at 2.667, where both indices
    // clamp to 2 and the last frame is held.
    const double Position = double(f) / double(Ratio);
    const int32_t I0 = std::min(int32_t(Position), InFrames - 1);
    const int32_t I1 = std::min(I0 + 1, InFrames - 1);
    const float T = float(Position - double(I0));
    for (int32_t c = 0; c < Channels; ++c) {
      const float A = In[size_t(I0) * Channels + c], B = In[size_t(I1) * Channels + c];
      Out[size_t(f) * Channels + c] = A + (B - A) * T;
    }
  }
}

void GenerateAudioWindow(int32_t Type, bool Periodic, float* Out, int32_t Size) {
  if (!Out || Size <= 0) return;
  // A periodic window leaves out the closing zero, a symmetric one includes it: size 4 of type 1
  // gives 0, 0.5, 1, 0.5 when periodic and 0, 0.75, 0.75, 0 otherwise. The lower bound of 1 avoids
  // dividing by zero for a single sample.
  const int32_t Period = Periodic ? Size : std::max(Size - 1, 1);
  for (int32_t i = 0; i < Size; ++i) {
    Out[i] = Type == 1 ? float(0.5 - 0.5 * std::cos(2.0 * Pi * double(i) / double(Period))) : 1.0f;
  }
}

void SetRealFftCreationFails(bool Fail) { FftCreationFails.store(Fail); }
void SetRealFftScaling(FftScaling Scaling) { NewFftScaling.store(int32_t(Scaling)); }

std::unique_ptr<RealFft> RealFft::Create(const RealFftSettings& Settings) {
  if (FftCreationFails.load() || Settings.Exponent < 8 || Settings.Exponent > 13) return nullptr;
  return std::unique_ptr<RealFft>(new RealFft(Settings.Exponent));
}

// The scaling mode is captured here and only reported by GetScaling; Forward does not apply it.
// The tables hold the factors e^(-2*pi*i*k/Size) for half a turn, which is all the butterflies
// index.
RealFft::RealFft(int32_t Exponent) : Size(1 << Exponent), Scaling(FftScaling(NewFftScaling.load())) {
  Cosines.SetCountZeroedElem(Size / 2, true);
  Sines.SetCountZeroedElem(Size / 2, true);
  for (int32_t k = 0; k < Size / 2; ++k) {
    Cosines[k] = float(std::cos(2.0 * Pi * k / Size));
    Sines[k] = float(-std::sin(2.0 * Pi * k / Size));
  }
}

void RealFft::Forward(const float* In, float* Out) const {
  // An iterative radix-2 transform of the real input as complex values.
  DynArray<float> Re, Im;
  Re.SetCountZeroedElem(Size, true);
  Im.SetCountZeroedElem(Size, true);
  int32_t Bits = 0;
  while ((1 << Bits) < Size) ++Bits;
  for (int32_t i = 0; i < Size; ++i) {
    // Each input goes to the index with its bits mirrored, which lets the passes below work in
    // place. For size 256, index 1 lands at 128.
    int32_t Reversed = 0;
    for (int32_t b = 0; b < Bits; ++b) Reversed |= ((i >> b) & 1) << (Bits - 1 - b);
    Re[Reversed] = In[i];
  }
  for (int32_t Length = 2; Length <= Size; Length <<= 1) {
    // A pass over blocks of Length needs only every Step-th table entry, so one table serves all
    // passes: at size 256 the first pass uses entry 0 alone and the last uses all 128.
    const int32_t Step = Size / Length;
    for (int32_t Start = 0; Start < Size; Start += Length) {
      for (int32_t k = 0; k < Length / 2; ++k) {
        const float C = Cosines[k * Step], S = Sines[k * Step];
        const int32_t A = Start + k, B = A + Length / 2;
        const float Tr = Re[B] * C - Im[B] * S, Ti = Re[B] * S + Im[B] * C;
        Re[B] = Re[A] - Tr;
        Im[B] = Im[A] - Ti;
        Re[A] += Tr;
        Im[A] += Ti;
      }
    }
  }
  // Real input makes the upper half of the spectrum the mirrored conjugate of the lower, so only
  // bins 0 to Size / 2 are written. Out needs room for Size + 2 floats.
  for (int32_t k = 0; k <= Size / 2; ++k) {
    Out[2 * k] = Re[k];
    Out[2 * k + 1] = Im[k];
  }
}

void ComputeMagnitudes(const float* Complex, int32_t Count, float* Out) {
  for (int32_t i = 0; i < Count; ++i) Out[i] = std::sqrt(Complex[2 * i] * Complex[2 * i] + Complex[2 * i + 1] * Complex[2 * i + 1]);
}

AudioBandMapper::AudioBandMapper(int32_t Bands, float LowFrequency, float BandsPerOctave, int32_t TransformSize,
                                 float SampleRate)
    : Bands(std::max(Bands, 1)) {
  FirstBin.SetCountZeroedElem(this->Bands, true);
  EndBin.SetCountZeroedElem(this->Bands, true);
  const int32_t Bins = TransformSize / 2 + 1;
  const double BinWidth = double(SampleRate) / double(std::max(TransformSize, 1));
  const double Octave = 1.0 / std::max(double(BandsPerOctave), 1e-6);
  for (int32_t b = 0; b < this->Bands; ++b) {
    const double Low = double(LowFrequency) * std::exp2(Octave * b);
    const double High = double(LowFrequency) * std::exp2(Octave * (b + 1));
    // Rounding both edges up makes neighbouring bands meet without sharing a bin. At 48000 Hz and
    // size 1024 a bin is 46.875 Hz wide, so a band of 100 to 200 Hz gets [3, 5) and the next
    // octave [5, 9).
    int32_t First = int32_t(std::clamp(std::ceil(Low / BinWidth), 0.0, double(Bins - 1)));
    int32_t End = int32_t(std::clamp(std::ceil(High / BinWidth), 0.0, double(Bins)));
    // A band narrower than a bin may hold none, such as 100 to 106 Hz above, where both edges
    // round to 3; it then takes bin 3. Bands past the top of the spectrum take the last bin.
    if (End <= First) End = std::min(First + 1, Bins);
    FirstBin[b] = First;
    EndBin[b] = End;
  }
}

void AudioBandMapper::Map(const float* Magnitudes, int32_t MagnitudeCount, float* Out) const {
  for (int32_t b = 0; b < Bands; ++b) {
    // Limits the range to the magnitudes actually given; a band wholly beyond them reads 0.
    const int32_t First = std::min(FirstBin[b], MagnitudeCount);
    const int32_t End = std::min(EndBin[b], MagnitudeCount);
    float Sum = 0.0f;
    for (int32_t i = First; i < End; ++i) Sum += Magnitudes[i];
    Out[b] = End > First ? Sum / float(End - First) : 0.0f;
  }
}

void AudioLevelToDecibels(float* Values, int32_t Count, float Floor) {
  for (int32_t i = 0; i < Count; ++i) {
    // The factor 10 treats values as power, so 0.01 becomes -20. Zero, negative, NaN and infinite
    // values all end at Floor.
    const float Level = Values[i] > 0.0f ? 10.0f * std::log10(Values[i]) : Floor;
    Values[i] = std::isfinite(Level) ? std::max(Level, Floor) : Floor;
  }
}

void AudioClampLevel(float* Values, int32_t Count, float Floor) {
  // With Floor at -60, -20 becomes 40 and anything above 0 becomes 60. Floor must not be above 0,
  // as std::clamp requires ordered bounds.
  for (int32_t i = 0; i < Count; ++i) Values[i] = std::clamp(Values[i], Floor, 0.0f) - Floor;
}

namespace {
VoiceServiceValues& VoiceValuesStorage() {
  static VoiceServiceValues Values;
  return Values;
}
}  // namespace

// Returns a reference to the one stored record, so a caller that keeps it sees the values of later
// sets.
const VoiceServiceValues& GetVoiceServiceValues() { return VoiceValuesStorage(); }
void SetVoiceServiceValues(const VoiceServiceValues& Values) { VoiceValuesStorage() = Values; }

// The new stream is not yet counted as open; that takes a separate AddOpenedStream call.
std::unique_ptr<AudioStream> AudioDeviceManager::CreateStream() {
  if (StreamCreationFails) return nullptr;
  return std::make_unique<AudioStream>(*this);
}

void AudioDeviceManager::AddOpenedStream(AudioStream* Stream) {
  std::lock_guard<std::mutex> Guard(Lock);
  // Null and repeated streams are ignored, so the count is of distinct streams.
  if (Stream && OpenedStreams.Find(Stream) < 0) OpenedStreams.Add(Stream);
}

void AudioDeviceManager::RemoveOpenedStream(AudioStream* Stream) {
  std::lock_guard<std::mutex> Guard(Lock);
  OpenedStreams.RemoveAll(Stream);
}

int32_t AudioDeviceManager::GetOpenedStreamCount() const {
  std::lock_guard<std::mutex> Guard(Lock);
  return OpenedStreams.GetCount();
}

void AudioDeviceManager::SetOutputDevices(const DynArray<String>& Names, int32_t Channels) {
  std::lock_guard<std::mutex> Guard(Lock);
  OutputDevices = Names;
  OutputChannels = Channels > 0 ? Channels : 1;
}

AudioStream::~AudioStream() { Manager.RemoveOpenedStream(this); }

bool AudioStream::Initialize() {
  Initialized = true;
  return true;
}

int32_t AudioStream::GetDeviceIndex(const String& DeviceName) const {
  std::lock_guard<std::mutex> Guard(Manager.Lock);
  for (int32_t Index = 0; Index < Manager.OutputDevices.GetCount(); ++Index)
    if (DeviceName.GetLength() > 0 && Manager.OutputDevices[Index] == DeviceName) return Index;
  return -1;
}

// Doubles from 64 until the wish fits: 1000 gives 1024. Wishes above 8192 still give 8192, so the
// result can be smaller than what was asked.
int32_t AudioStream::GetBufferSize(int32_t Frames) const {
  int32_t Size = 64;
  while (Size < Frames && Size < 8192) Size *= 2;
  return Size;
}

// All checks come before the assignment, so a refused call leaves the earlier parameters and state
// as they were.
bool AudioStream::Open(const AudioStreamParameters& NewParameters) {
  if (!Initialized || !NewParameters.Callback || NewParameters.FramesPerBuffer <= 0) return false;
  {
    std::lock_guard<std::mutex> Guard(Manager.Lock);
    if (NewParameters.DeviceIndex < -1 || NewParameters.DeviceIndex >= Manager.OutputDevices.GetCount()) return false;
  }
  Parameters = NewParameters;
  Opened = true;
  return true;
}

bool AudioStream::GetDeviceInfo(AudioStreamDeviceInfo& Out) const {
  if (!Opened) return false;
  std::lock_guard<std::mutex> Guard(Manager.Lock);
  // Starts from a fresh record so that a reused Out does not collect rates from earlier calls, and
  // the default device keeps its default texts.
  Out = AudioStreamDeviceInfo();
  if (Parameters.DeviceIndex >= 0) {
    Out.Name = Manager.OutputDevices[Parameters.DeviceIndex];
    Out.Id = Out.Name;
  } else {
    Out.IsDefault = true;
  }
  Out.Channels = Manager.OutputChannels;
  Out.Rates.Add(Parameters.SampleRate);
  return true;
}

// Starting copies Opened, so a start before a successful Open has no effect and must be repeated
// afterwards.
void AudioStream::StartDevice() { DeviceStarted = Opened; }
void AudioStream::StartCallbacks() { CallbacksStarted = Opened; }
void AudioStream::StopDevice() { DeviceStarted = false; }
void AudioStream::StopCallbacks() { CallbacksStarted = false; }

int32_t AudioStream::Render(DynArray<float>& Out) {
  int32_t Channels;
  {
    // The channel count is copied and the lock released before the callback runs, so the callback
    // may itself call the manager. At 1024 frames and 2 channels, Count is 2048 samples.
    std::lock_guard<std::mutex> Guard(Manager.Lock);
    Channels = Manager.OutputChannels;
  }
  const int32_t Count = Opened ? Parameters.FramesPerBuffer * Channels : 0;
  Out.Reset();
  Out.SetCountZeroedElem(Count, false);
  if (IsRunning() && Parameters.Callback) Parameters.Callback->OnStreamRead(Out.GetData(), Count);
  return Count;
}

// The queue's room is a whole number of frames, and PushFrames adds whole frames, so dropping the
// oldest samples never shifts the channels.
AudioPatchOutput::AudioPatchOutput(int32_t MaxFrames, int32_t Channels, float Gain)
    : Channels(Channels > 0 ? Channels : 1), Queue(std::max(MaxFrames, 1) * (Channels > 0 ? Channels : 1), Gain) {}

bool AudioPatchOutput::PopFrames(float* Out, int32_t Frames) {
  // The check and the pop lock separately. With a single reader this holds, because a push in
  // between never lowers the count.
  if (!Out || Frames <= 0 || GetAvailableFrames() < Frames) return false;
  std::fill(Out, Out + size_t(Frames) * size_t(Channels), 0.0f);
  Queue.PopAdd(Out, Frames * Channels);
  return true;
}

void AudioPatchOutput::PushFrames(const float* Samples, int32_t Frames) {
  if (Samples && Frames > 0) Queue.PushSamples(Samples, Frames * Channels, 0, Channels, 0);
}

SharedRef<AudioPatchOutput> AudioPatch::AddNewOutput(int32_t MaxFrames, float Gain) {
  SharedRef<AudioPatchOutput> Output(new AudioPatchOutput(MaxFrames, Channels, Gain));
  std::lock_guard<std::mutex> Guard(Lock);
  Outputs.Add(Output);
  return Output;
}

void AudioPatch::PushSamples(const float* Samples, int32_t Count, int32_t Start, int32_t SampleChannels,
                             int32_t SampleRate) {
  (void)SampleChannels;
  (void)SampleRate;
  if (!Samples || Count <= Start) return;
  const int32_t First = std::max(Start, 0);
  std::lock_guard<std::mutex> Guard(Lock);
  // Count is an end index, as in the queue. The division drops an incomplete last frame: 5 samples
  // of 2 channels pass on 2 frames. Start should fall on a frame boundary, or the channels swap
  // places.
  for (const SharedRef<AudioPatchOutput>& Output : Outputs) Output->PushFrames(Samples + First, (Count - First) / Channels);
}

void AudioPatch::Tick() {
  std::lock_guard<std::mutex> Guard(Lock);
  // A reference count of 1 means that only this list still holds the output. Going backwards keeps
  // the indices of unvisited entries valid after RemoveAt.
  for (int32_t Index = Outputs.GetCount() - 1; Index >= 0; --Index)
    if (Outputs[Index].GetSharedReferenceCount() == 1) Outputs.RemoveAt(Index);
}

int32_t AudioPatch::GetOutputCount() const {
  std::lock_guard<std::mutex> Guard(Lock);
  return Outputs.GetCount();
}
