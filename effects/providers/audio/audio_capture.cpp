/*
 * Collects the samples of the host's audio sources and turns them into values that effects can
 * read. A proxy owns one SourceSampleBuffer per source id, and each buffer pushes what it hears
 * into its own queue of the proxy's shared Mixer. Readers pop from that mixer: TakeWholeFrames
 * hands out raw frames, while GatherSamplesLocked takes one window, resamples it and leaves it in
 * ReadValues for SampleWaveform. Source notifications are ignored until AttachToAudioDevice has
 * run, and the waveform's window length sizes the queues made there, so it is configured first.
 */
#include "effects/providers/audio/audio_capture.h"

#include <algorithm>
#include <cmath>

#include "effects/providers/audio/audio_gpu.h"
#include "effects/runtime/distinct_keys.h"

int32_t AudioLimits::WindowFrames(float Rate, float Length) {
  // The product is taken in double and capped before the cast, because converting a value beyond
  // int32 is undefined. 44100 Hz with a length of 10 gives 441 frames; 384000 Hz with 10000 gives
  // about 3.84 million, cut to 65536.
  const double Frames = std::floor(double(WindowLength(Length)) * double(WindowLengthScale) * double(Rate));
  // The negated test also sends a NaN product to 0.
  if (!(Frames > 0.0)) return 0;
  return int32_t(std::min(Frames, double(MaxWindowFrames)));
}

// ---------------------------------------------------------------------------
// Source buffers

SourceSampleBuffer::SourceSampleBuffer(AudioSampleMixer& Mixer, int32_t Capacity, int32_t SourceId, const void* Device)
    : Mixer(Mixer), Queue(Mixer.CreateQueue(Capacity, 1.0f)), SourceId(SourceId), Device(Device) {}

SourceSampleBuffer::~SourceSampleBuffer() {
  // The listener goes before the queue: a callback arriving in between would otherwise push into a
  // destroyed queue.
  Unregister();
  Mixer.DestroyQueue(Queue);
}

void SourceSampleBuffer::OnCapturedSamples(const float* Samples, int32_t SampleCount, int32_t Channels,
                                           int32_t Rate) {
  // Each call overwrites the count and rate, so readers see those of the latest buffer. A count of
  // 20 is stored as 16.
  ChannelCount.exchange(AudioLimits::Channels(Channels));
  SampleRate.exchange(AudioLimits::Rate(Rate));
  Queue->PushSamples(Samples, SampleCount, 0, Channels, Rate);
}

void SourceSampleBuffer::Register() {
  AudioDeviceManager* Manager = GetAudioDeviceManager();
  AudioSource* Source = Manager ? Manager->FindSource(SourceId) : nullptr;
  if (!Source) return;
  Source->RegisterCaptureListener(this, Device);
  // Set only once a source was found, so Unregister skips a buffer that never reached one. Such a
  // buffer keeps a channel count of 0 and the readers pass over it.
  Registered = 1;
}

void SourceSampleBuffer::Unregister() {
  if (!Registered) return;
  AudioDeviceManager* Manager = GetAudioDeviceManager();
  if (AudioSource* Source = Manager ? Manager->FindSource(SourceId) : nullptr) {
    Source->UnregisterCaptureListener(this, Device);
  }
  // Cleared even when the source can no longer be found, so a second call, such as the
  // destructor's, does nothing.
  Registered = 0;
}

// ---------------------------------------------------------------------------
// The capture proxy

AudioCaptureProxy::AudioCaptureProxy(int32_t QueueCapacity) : QueueCapacity(QueueCapacity) {
  SourceAddedHandle = GetAudioSourceAddedDelegate().AddLambda([this](int32_t Id) { OnSourceAdded(Id); });
  SourceRemovedHandle = GetAudioSourceRemovedDelegate().AddLambda([this](int32_t Id) { OnSourceRemoved(Id); });
}

AudioCaptureProxy::~AudioCaptureProxy() {
  // Both lambdas hold a bare this, so they are removed before the buffers and the proxy itself go
  // away.
  GetAudioSourceAddedDelegate().RemoveByHandle(SourceAddedHandle);
  GetAudioSourceRemovedDelegate().RemoveByHandle(SourceRemovedHandle);
  EmptySources();
}

int32_t AudioCaptureProxy::CapacityFor(int32_t) const { return QueueCapacity; }

void AudioCaptureProxy::AttachToAudioDevice(const void* NewDevice) {
  AudioDeviceManager* Manager = GetAudioDeviceManager();
  if (Attached && Manager) Manager->VisitSources([this](int32_t Id, AudioSource&) { RemoveSourceBuffer(Id); });
  Device = NewDevice;
  if (Manager) Manager->VisitSources([this](int32_t Id, AudioSource&) { AddSourceBuffer(Id); });
  Attached = 1;
}

void AudioCaptureProxy::AddSourceBuffer(int32_t SourceId) {
  auto* Buffer = new SourceSampleBuffer(Mixer, CapacityFor(SourceId), SourceId, Device);
  RemoveSourceBuffer(SourceId);  // a newer buffer replaces the older one
  Sources.Add(SourceId, Buffer);
  // Registering comes last: the old buffer of this id has unregistered in its destructor, and the
  // new one is in Sources before its first samples can arrive.
  Buffer->Register();
}

int32_t AudioCaptureProxy::RemoveSourceBuffer(int32_t SourceId) {
  SourceSampleBuffer** Found = Sources.Find(SourceId);
  if (!Found) return 0;
  // The pointer is copied out first because Found points into the map, whose entry the next line
  // removes. Deleting the buffer unregisters it and destroys its queue.
  SourceSampleBuffer* Buffer = *Found;
  Sources.Remove(SourceId);
  delete Buffer;
  return 1;
}

void AudioCaptureProxy::EmptySources() {
  for (auto& Pair : Sources) delete Pair.Value;
  Sources.Reset();
}

void AudioCaptureProxy::OnSourceAdded(int32_t SourceId) {
  if (Attached) AddSourceBuffer(SourceId);
}

void AudioCaptureProxy::OnSourceRemoved(int32_t SourceId) {
  if (Attached) RemoveSourceBuffer(SourceId);
}

int32_t AudioCaptureProxy::GetChannelCount() const {
  DynArray<int32_t> Ids;
  CollectDistinctKeys(Sources, Ids);
  for (const int32_t Id : Ids) {
    SourceSampleBuffer* const* Buffer = Sources.Find(Id);
    // Channel counts of different sources are not merged; the first buffer that has heard anything
    // decides for all.
    if (const int32_t Channels = Buffer ? (*Buffer)->ChannelCount.load() : 0) return AudioLimits::Channels(Channels);
  }
  return 0;
}

int32_t AudioCaptureProxy::TakeWholeFrames(DynArray<float>& Out, int32_t& Channels, int32_t FrameMultiple) {
  Channels = GetChannelCount();
  // A trailing partial frame stays in the mixer. With 13 samples waiting, 2 channels and a
  // multiple of 4, Frames is 6, Padded is 8, Out gets 16 floats and 12 samples are popped.
  const int32_t Frames = Channels > 0 ? Mixer.Available() / Channels : 0;
  if (Frames <= 0) return 0;
  const int32_t Multiple = FrameMultiple > 1 ? FrameMultiple : 1;
  const int64_t Padded = (int64_t(Frames) + Multiple - 1) / Multiple * Multiple;
  Out.SetCountZeroedElem(int32_t(Padded * Channels), true);
  Mixer.Pop(Out.GetData(), Frames * Channels, false);
  return Frames;
}

int32_t AudioCaptureProxy::GetSampleRate() const {
  for (const auto& Pair : Sources) {
    if (const int32_t Rate = Pair.Value->SampleRate.load(); Rate > 0) return AudioLimits::Rate(Rate);
  }
  return 0;
}

// ---------------------------------------------------------------------------
// The waveform proxy

WaveformProxy::WaveformProxy(int32_t Resolution, float WindowLength)
    : AudioCaptureProxy(0), Resolution(std::max(Resolution, 0)), WindowLength(AudioLimits::WindowLength(WindowLength)) {
  ReadValues.SetCountZeroedElem(AudioLimits::ReadValueCount, true);
}

void WaveformProxy::Configure(int32_t NewResolution, float NewWindowLength) {
  std::lock_guard<std::mutex> Guard(Lock);
  Resolution = std::max(NewResolution, 0);
  WindowLength = AudioLimits::WindowLength(NewWindowLength);
  // Before the first successful gather the channel count is 0 and there is no size to give the
  // render side's buffer.
  if (int64_t(ChannelCount.load()) * Resolution == 0) return;
  // The render side's buffer for the new size, never larger than the
  // values a gather can give.
  const int64_t Values = std::min<int64_t>(int64_t(ChannelCount.load()) * Resolution, AudioLimits::ReadValueCount);
  // The command may run right here with Lock held, so RecreateGpuBuffer must not take Lock. The
  // payload carries a bare pointer, so the proxy has to outlive a queued command.
  CaptureBufferResizeCommand::RunOrEnqueue(CaptureBufferResizePayload{int32_t(Values), this});
  ReadValues.SetCountZeroedElem(AudioLimits::ReadValueCount, true);
}

int32_t WaveformProxy::CapacityFor(int32_t SourceId) const {
  AudioDeviceManager* Manager = GetAudioDeviceManager();
  const AudioSource* Source = Manager ? Manager->FindSource(SourceId) : nullptr;
  const int32_t Rate = AudioLimits::Rate(Source ? Source->SampleRate : 0);
  // Eight windows at the source's rate.
  return 8 * std::max(AudioLimits::WindowFrames(float(Rate), WindowLength), 1);
}

void WaveformProxy::OnSourceAdded(int32_t SourceId) {
  AudioDeviceManager* Manager = GetAudioDeviceManager();
  // Unlike the base, this asks that the manager resolves the id, since CapacityFor needs the
  // source's rate.
  if (Attached && Manager && Manager->FindSource(SourceId)) AddSourceBuffer(SourceId);
}

void WaveformProxy::AttachToAudioDevice(const void* NewDevice) {
  AudioDeviceManager* Manager = GetAudioDeviceManager();
  if (Attached) {
    if (Manager) Manager->VisitSources([this](int32_t Id, AudioSource&) { RemoveSourceBuffer(Id); });
    // Catches the buffers whose sources the manager no longer reports, which the visit above
    // cannot reach.
    EmptySources();
  }
  Device = NewDevice;
  if (Manager) Manager->VisitSources([this](int32_t Id, AudioSource&) { AddSourceBuffer(Id); });
  Attached = 1;
}

int32_t WaveformProxy::GatherSamples() {
  std::lock_guard<std::mutex> Guard(Lock);
  return GatherSamplesLocked();
}

int32_t WaveformProxy::GatherSamplesLocked() {
  int32_t Channels = 0;
  int32_t Rate = 0;
  for (const auto& Pair : Sources) {
    if (const int32_t Found = Pair.Value->ChannelCount.load()) {
      Channels = AudioLimits::Channels(Found);
      Rate = AudioLimits::Rate(Pair.Value->SampleRate.load());
      break;
    }
  }
  if (Channels == 0 || !(std::fabs(float(Rate)) > AudioLimits::SmallRate)) return 0;
  ChannelCount.exchange(Channels);
  // The resolution that fits ReadValues for these channels.
  const int32_t Effective = std::min(Resolution, AudioLimits::ReadValueCount / Channels);
  if (Effective <= 0) return 0;
  int32_t Frames = AudioLimits::WindowFrames(float(Rate), WindowLength);
  // Rounds up to a multiple of 4, so 441 becomes 444. The cap is itself a multiple of 4 and keeps
  // that property.
  Frames = std::min((Frames + 3) & ~3, AudioLimits::MaxWindowFrames);
  if (Frames <= 0) return 0;
  const int32_t Total = Channels * Frames;
  if (Gathered.GetCount() != Total) {
    Gathered.Reset();
    Gathered.SetCountZeroedElem(Total, true);
  }
  // With less than a full window waiting, Gathered keeps the previous window, or zeros after a
  // change of size, and that is resampled again.
  if (Mixer.Available() >= Total) Mixer.Pop(Gathered.GetData(), Total, true);
  const float Ratio = float(Effective) / float(Frames);
  Resampled.Reset();
  Resampled.SetCountZeroedElem(AudioResampler::OutputFrames(Frames, Ratio) * Channels, true);
  AudioResampler::Process(Gathered.GetData(), Frames, Channels, Ratio, Resampled.GetData(),
                          Resampled.GetCount() / Channels);
  // The resampler's frame count follows from a float ratio and need not equal Effective, so the
  // size is fixed here before the copy reads exactly that many values.
  Resampled.SetCountZeroedElem(Channels * Effective, true);
  std::copy(Resampled.GetData(), Resampled.GetData() + Channels * Effective, ReadValues.GetData());
  return Effective;
}

float SampleAudioNeighbours(const float* Samples, int32_t M, float P, int32_t Stride) {
  if (M <= 0 || !Samples || Stride <= 0) return 0.0f;
  if (!(P >= 0.0f)) P = 0.0f;
  if (P >= AudioUnitPosition) P = AudioUnitPosition;
  const float X = float(M) * P;
  const float D = X + X;
  // For M = 4 and P = 0.6, X is 2.4 and D is 4.8: 4.3 rounds to 4 and halves to 2, while -5.3
  // rounds to -5, shifts to -3 and gives 3. The shift must round down for negative values, and the
  // rounding relies on the default mode.
  int32_t I0 = int32_t(std::nearbyint(D - AudioLowerIndexHalf)) >> 1;
  int32_t I1 = -(int32_t(std::nearbyint(AudioUpperIndexHalf - D)) >> 1);
  I0 = I0 < 0 ? 0 : (I0 > M - 1 ? M - 1 : I0);
  I1 = I1 < 0 ? 0 : (I1 > M - 1 ? M - 1 : I1);
  const float Lo = Samples[size_t(I0) * size_t(Stride)], Hi = Samples[size_t(I1) * size_t(Stride)];
  // Past the last sample both indices are clamped to M - 1, so Hi - Lo is 0 and the weight no
  // longer matters.
  return Lo + (Hi - Lo) * (X - float(I0));
}

float SampleInterleaved(const float* Values, int32_t Frames, int32_t Channels, int32_t Channel, float Position) {
  if (Frames <= 0 || Channels <= 0 || Channel < 0 || Channel >= Channels || !Values) return 0.0f;
  // Frame i of the channel is element i x Channels + Channel.
  return SampleAudioNeighbours(Values + Channel, Frames, Position, Channels);
}

void SampleWaveform(WaveformProxy& Proxy, VmContext& Context) {
  VmInputOperand Position, Channel;
  VmOutputOperand Out;
  // Operands are decoded in the order of the signature's pins: position, channel, then the output.
  VmContext::DecodeInputOperand(Position, Context);
  VmContext::DecodeInputOperand(Channel, Context);
  VmContext::DecodeOutputOperand(Out, Context);
  // Held through the loop, so that no other gather rewrites ReadValues while instances are reading
  // it. One gather serves all instances of the call.
  std::lock_guard<std::mutex> Guard(Proxy.Lock);
  const int32_t Frames = Proxy.GatherSamplesLocked();
  const int32_t Channels = Proxy.ChannelCount.load();
  for (int32_t i = 0; i < Context.InstanceCount; ++i) {
    const float P = ReadFloatLane(Position);
    const int32_t C = ReadIntLane(Channel);
    WriteLane(Out, SampleInterleaved(Proxy.ReadValues.GetData(), Frames, Channels, C, P));
  }
}

void GetAudioChannelCount(AudioCaptureProxy& Proxy, VmContext& Context) {
  VmOutputOperand Out;
  VmContext::DecodeOutputOperand(Out, Context);
  const int32_t Channels = Proxy.GetChannelCount();
  for (int32_t i = 0; i < Context.InstanceCount; ++i) WriteLane(Out, Channels);
}
