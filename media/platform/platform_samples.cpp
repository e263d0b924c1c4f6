/*
 * Copies a framework sample's bytes, times and format into a pooled audio or video sample, and
 * clears such a sample for the pool. Both kinds go through one byte copy, so the framework's
 * memory need not outlive the call; video also checks the frame's size before it takes anything.
 */
#include "media/platform/platform_samples.h"

#include <cstring>
#include <string>

#include "platform/utf_text.h"

namespace {

void CopyBytes(DynArray<uint8_t>& Buffer, const MediaFrameworkSample& Sample) {
  // Reset keeps the storage: a reused sample allocates only to grow.
  Buffer.Reset();
  if (Sample.Size <= 0 || !Sample.Bytes) return;
  Buffer.AddUninitialized(Sample.Size);
  std::memcpy(Buffer.GetData(), Sample.Bytes, size_t(Sample.Size));
}

}  // namespace

void PooledBufferSample::ResetForPool() {
  Buffer.Reset();
  Channels = SampleRate = 0;
  Time = Duration = 0;
}

void PooledBufferSample::Initialize(const MediaFrameworkSample& Sample) {
  CopyBytes(Buffer, Sample);
  Channels = Sample.Description ? Sample.Description->Channels : 0;
  SampleRate = Sample.Description ? Sample.Description->SampleRate : 0;
  Time = Sample.Time;
  Duration = Sample.Duration;
}

void PlatformVideoSample::ResetForPool() {
  Buffer.Reset();
  Width = Height = Stride = 0;
  Format = MediaSampleFormat::None;
  Time = Duration = 0;
}

bool PlatformVideoSample::Initialize(const MediaFrameworkSample& Sample) {
  // Cleared first, so that a refusal below leaves no values of the frame held before.
  ResetForPool();
  const MediaStreamDescription* Description = Sample.Description;
  if (!Description || Description->Width <= 0 || Description->Height <= 0) return false;
  // Four bytes per pixel, rows without padding: 640 by 360 must come as exactly 921600 bytes. The
  // product is 64-bit because large dimensions would overflow 32 bits.
  const int64_t Bytes = int64_t(Description->Width) * Description->Height * 4;
  if (Bytes != Sample.Size) return false;
  CopyBytes(Buffer, Sample);
  Width = Description->Width;
  Height = Description->Height;
  Stride = Width * 4;
  Format = MediaSampleFormat::CharBgra;
  Time = Sample.Time;
  Duration = Sample.Duration;
  return true;
}

SharedRef<PlatformTextSample> PlatformTextSample::CreateShared() {
  return MakeSharedInOneBlock<PlatformTextSample, RefMode::ThreadSafe>();
}
