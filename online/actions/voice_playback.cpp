/*
 * Queues decoded voice by sample position and feeds it to the host's synthesised audio.
 * EnqueueSamples fills a slot taken from the free queue and links it into a sorted chain;
 * GenerateSamples lets the playback delay run out, then trims surplus and reads from the chain's
 * head, and used-up slots go back to the free queue. ResetJitterBuffer has to make a buffer before
 * packets are accepted. It works with the stored sample rate, so InitSynth must run first for the
 * voice service's rate to count.
 */
#include "online/actions/voice_playback.h"

#include "host/objects/object_paths.h"
#include "host/world/sound_component.h"

#include <cmath>
#include <cstring>

#include "host/media/audio_engine.h"
#include "online/actions/online_actions_declarations.h"

DEFINE_REFLECTED_CLASS(VoicePlaybackComponent, u"/Script/OnlineActions", VoicePlaybackComponent::ClassFlags)

// ---------------------------------------------------------------------------
// Free-slot queue

VoiceFreeSlotQueue::VoiceFreeSlotQueue() : Head(new Node()), Tail(Head) {}

VoiceFreeSlotQueue::~VoiceFreeSlotQueue() {
  for (Node* At = Head; At;) {
    Node* Next = At->Next.load(std::memory_order_relaxed);
    delete At;
    At = Next;
  }
}

void VoiceFreeSlotQueue::Push(int32_t Index) {
  Node* Added = new Node();
  Added->Index = Index;
  // The node's index is visible before the node is linked.
  Tail->Next.store(Added, std::memory_order_release);
  Tail = Added;
}

// The node just read becomes the new dummy and the old dummy is deleted. A node goes only when it
// has a successor, so the producer's Tail never points at a deleted one.
bool VoiceFreeSlotQueue::Pop(int32_t& Index) {
  Node* Next = Head->Next.load(std::memory_order_acquire);
  if (!Next) return false;
  Index = Next->Index;
  delete Head;
  Head = Next;
  return true;
}

// ---------------------------------------------------------------------------
// Jitter buffer

VoiceJitterBuffer::VoiceJitterBuffer(int32_t SlotCount, int32_t Threshold) : Threshold(Threshold) {
  // The array is not resized after this, which keeps the Head and Next pointers into it valid. A
  // negative count gives no slots, and then every Enqueue fails.
  Slots.SetCountDefaulted(SlotCount > 0 ? SlotCount : 0, false);
  for (int32_t Index = 0; Index < Slots.GetCount(); ++Index) {
    Slots[Index].Index = Index;
    FreeSlots.Push(Index);
  }
}

bool VoiceJitterBuffer::Enqueue(const void* Bytes, int32_t ByteCount, int64_t Position, int32_t Format) {
  if (!Bytes || ByteCount <= 0) return false;
  // Kept as it has always been: the position is compared with the
  // position plus the byte count, not the sample count.
  if (Position + ByteCount < ReadPosition) ReadPosition = Position;
  int32_t Index = 0;
  if (!FreeSlots.Pop(Index)) return false;
  VoiceJitterSlot& Slot = Slots[Index];
  // For example, 960 bytes are 480 16-bit samples or 240 floats. The division drops an incomplete
  // last sample.
  const int32_t Count = Format == FormatFloat ? ByteCount / 4 : ByteCount / 2;
  Slot.Samples.SetCountDefaulted(Count, false);
  if (Format == FormatFloat) {
    std::memcpy(Slot.Samples.GetData(), Bytes, size_t(Count) * 4);
  } else {
    const uint8_t* From = static_cast<const uint8_t*>(Bytes);
    for (int32_t I = 0; I < Count; ++I) {
      int16_t Value;
      // Copied bytewise because the packet's bytes need not be aligned for int16_t.
      std::memcpy(&Value, From + size_t(I) * 2, 2);
      // Maps -32768 to -1.0 and 16384 to 0.5.
      Slot.Samples[I] = float(Value) * Int16Scale;
    }
  }
  Slot.SampleCount = Count;
  Slot.SamplesLeft = Count;
  Slot.Position = Position;
  Slot.Next = nullptr;
  if (!Head) {
    Head = &Slot;
    // With nothing queued, reading starts at this packet, whatever position was set before.
    ReadPosition = Position;
  } else if (Position < Head->Position) {
    Slot.Next = Head;
    Head = &Slot;
  } else {
    // After the last slot at or before Position: equal positions keep
    // their arrival order.
    VoiceJitterSlot* After = Head;
    while (After->Next && After->Next->Position <= Position) After = After->Next;
    // With 0, 480 and 960 queued, a second 480 goes behind the first 480 and before 960.
    Slot.Next = After->Next;
    After->Next = &Slot;
  }
  QueuedSamples.fetch_add(Count, std::memory_order_acq_rel);
  return true;
}

// Head must not be null; each caller checks it. The slot is unlinked before its index is offered
// for reuse.
void VoiceJitterBuffer::FreeHead() {
  VoiceJitterSlot* Done = Head;
  Head = Done->Next;
  Done->Next = nullptr;
  FreeSlots.Push(Done->Index);
}

// Copies from the head slot until the request is met, freeing slots as they run out. A request for
// 480 with slots of 300 and 400 takes all of the first and 180 of the second, which keeps 220.
// Count - Owed is the write offset in Out throughout.
void VoiceJitterBuffer::Read(float* Out, int32_t Count) {
  int32_t Owed = Count;
  int32_t Copied = 0;
  while (Owed > 0) {
    if (!Head) {
      std::memset(Out + (Count - Owed), 0, size_t(Owed) * sizeof(float));
      SilenceCount += Count;
      // With a threshold of 960 and empty reads of 480, the count goes 480, 960, 1440, so the
      // third read raises the flag.
      if (SilenceCount > Threshold) Starved.store(1, std::memory_order_release);
      QueuedSamples.fetch_sub(Copied, std::memory_order_acq_rel);
      return;
    }
    if (ReadPosition < Head->Position) {
      // A gap left by a missing packet is jumped, not filled with silence: the next queued sample
      // follows directly in Out.
      ReadPosition = Head->Position;
      continue;
    }
    const float* From = Head->Samples.GetData() + (Head->SampleCount - Head->SamplesLeft);
    // An exact fit takes the path below instead, so that the emptied slot is freed and does not
    // stay at the head.
    if (Head->SamplesLeft > Owed) {
      std::memcpy(Out + (Count - Owed), From, size_t(Owed) * sizeof(float));
      Head->SamplesLeft -= Owed;
      ReadPosition += Owed;
      Copied += Owed;
      Owed = 0;
      SilenceCount = 0;
      Starved.store(0, std::memory_order_release);
      break;
    }
    Starved.store(0, std::memory_order_release);
    const int32_t Take = Head->SamplesLeft;
    std::memcpy(Out + (Count - Owed), From, size_t(Take) * sizeof(float));
    ReadPosition += Take;
    Copied += Take;
    Owed -= Take;
    Head->SamplesLeft = 0;
    FreeHead();
  }
  QueuedSamples.fetch_sub(Copied, std::memory_order_acq_rel);
}

// Advances like Read but copies nothing out. Dropping 700 from two slots of 480 frees the first
// and takes 220 from the second, leaving 260.
void VoiceJitterBuffer::DropFront(int32_t Excess) {
  int32_t Dropped = 0;
  while (Dropped < Excess) {
    // Kept: running out of slots ends the trim with the count untouched.
    if (!Head) return;
    if (Head->Position > ReadPosition) {
      // A jumped gap does not count towards Excess, since no queued samples lie in it.
      ReadPosition = Head->Position;
      continue;
    }
    const int32_t Rest = Excess - Dropped;
    if (Head->SamplesLeft <= Rest) {
      Starved.store(0, std::memory_order_release);
      ReadPosition += Head->SamplesLeft;
      Dropped += Head->SamplesLeft;
      Head->SamplesLeft = 0;
      FreeHead();
    } else {
      Head->SamplesLeft -= Rest;
      ReadPosition += Rest;
      Dropped = Excess;
      SilenceCount = 0;
      Starved.store(0, std::memory_order_release);
    }
  }
  QueuedSamples.fetch_sub(Dropped, std::memory_order_acq_rel);
}

void VoiceJitterBuffer::Empty() {
  while (Head) FreeHead();
  for (VoiceJitterSlot& Slot : Slots) {
    Slot.SamplesLeft = 0;
    Slot.Position = 0;
  }
  ReadPosition = 0;
  SilenceCount = 0;
  Starved.store(0, std::memory_order_release);
  QueuedSamples.store(0, std::memory_order_release);
}

// ---------------------------------------------------------------------------
// Playback component

namespace {

// floor(X) as the trim computes it: (2X - 0.5 rounded to nearest) >> 1.
int32_t TrimFloor(float X) { return int32_t(std::lrint(2.0 * double(X) - 0.5)) >> 1; }

}  // namespace

VoicePlaybackComponent::~VoicePlaybackComponent() {
  // Off the device before the buffer goes: no render reads it after this.
  Stop();
  ReleaseJitterBuffer();
}

VoicePlaybackComponent* CreatePlaybackComponent(ReflectedObject* Owner) {
  if (!ValidateNewObjectOwner(Owner, u"CreatePlaybackComponent")) return nullptr;
  return static_cast<VoicePlaybackComponent*>(
      ConstructObject(VoicePlaybackComponent::StaticClass(), Owner, nullptr, 0, nullptr));
}

bool VoicePlaybackComponent::HasJitterBuffer() const {
  std::lock_guard<std::mutex> Guard(Lock);
  return Buffer != nullptr;
}

bool VoicePlaybackComponent::InitSynth(int32_t& OutRate) {
  Channels = GetVoiceServiceValues().Channels;
  SampleRate = float(GetVoiceServiceValues().SampleRate);
  OutRate = GetVoiceServiceValues().SampleRate;
  return true;
}

void VoicePlaybackComponent::ResetJitterBuffer(int64_t ReadPosition, int32_t SlotCount, float Delay) {
  {
    std::lock_guard<std::mutex> Guard(Lock);
    Buffer.reset();
    // At 48000 samples a second the starved threshold is 0.02 * 48000 = 960 samples.
    Buffer = std::make_unique<VoiceJitterBuffer>(SlotCount, int32_t(StarvedSeconds * SampleRate));
    Buffer->SetReadPosition(ReadPosition);
  }
  DelaySeconds = Delay;
  DelaySamples.store(int32_t(Delay * SampleRate), std::memory_order_release);
}

void VoicePlaybackComponent::RestartJitterBuffer(int64_t ReadPosition) {
  {
    std::lock_guard<std::mutex> Guard(Lock);
    if (Buffer) {
      // Empty sets the read position to 0, so the new position has to be set after it.
      Buffer->Empty();
      Buffer->SetReadPosition(ReadPosition);
    }
  }
  // The delay is armed again even when there is no buffer.
  DelaySamples.store(int32_t(DelaySeconds * SampleRate), std::memory_order_release);
}

bool VoicePlaybackComponent::EnqueueSamples(const int16_t* Samples, int32_t ByteCount, int64_t Position) {
  std::lock_guard<std::mutex> Guard(Lock);
  return Buffer && Buffer->Enqueue(Samples, ByteCount, Position, VoiceJitterBuffer::FormatInt16);
}

int32_t VoicePlaybackComponent::GenerateSamples(float* Out, int32_t Count) {
  // The delay ends on a whole block: with 1000 samples left and blocks of 480 it goes to 520, 40
  // and -440, and the fourth call is the first to read.
  if (DelaySamples.load(std::memory_order_acquire) > 0) {
    // The area stays as the audio system gave it.
    DelaySamples.fetch_sub(Count, std::memory_order_acq_rel);
  } else {
    std::lock_guard<std::mutex> Guard(Lock);
    if (Buffer) {
      // Trimming comes before the read so that this block already starts at the trimmed position.
      if (LatencyTrimSwitch) TrimLatency();
      Buffer->Read(Out, Count);
    }
  }
  // The sink is fed before the mute clears Out, so muting does not silence what the sink receives.
  if (PatchInput) PatchInput->PushSamples(Out, Count, 0, Channels, int32_t(SampleRate));
  if (VoiceMuteVariable) std::memset(Out, 0, size_t(Count) * sizeof(float));
  return Count;
}

// Slack decides when to trim, but a trim goes all the way down to Target, so small swings do not
// cause constant drops. With one channel, 48000 samples a second, a delay of 0.5 and a factor of
// 0.25, Target is 24000 and Slack 12000: 36000 queued samples stay, while 36001 are cut to 24000.
void VoicePlaybackComponent::TrimLatency() {
  if (!Buffer) return;
  const int32_t Target = TrimFloor(float(Channels) * DelaySeconds * SampleRate);
  const int32_t Slack = TrimFloor(float(Channels) * LatencyTrimFactor * SampleRate);
  const int32_t Excess = Buffer->GetQueuedSamples() - Target;
  if (Excess <= Slack) return;
  Buffer->DropFront(Excess);
}

bool VoicePlaybackComponent::IsBufferStarved() const {
  std::lock_guard<std::mutex> Guard(Lock);
  // Having no buffer counts as starved.
  return !Buffer || Buffer->IsStarved();
}

void VoicePlaybackComponent::ReleaseJitterBuffer() {
  std::unique_ptr<VoiceJitterBuffer> Taken;
  {
    std::lock_guard<std::mutex> Guard(Lock);
    // Only the pointer moves under the lock. The buffer is destroyed when Taken goes out of scope,
    // after the lock is released, so the audio thread does not wait for the slots to be freed.
    Taken = std::move(Buffer);
  }
}

SoundClass* LoadSoundClassByPath(ReflectedObject* Outer, const char16_t* Path, const char16_t* FileName,
                                 uint32_t LoadFlags, const void* Sandbox) {
  if (!Path) return nullptr;
  return static_cast<SoundClass*>(
      LoadObjectByPath(SoundClass::StaticClass(), Outer, Path, FileName, LoadFlags, Sandbox, true, nullptr));
}
