// Arbitrary URLs and options opened by an image-sequence player, and
// arbitrary media-source paths resolved. Input: the numerator and
// denominator overrides (8 bytes each), the proxy override and the URL or
// path as UTF-16 units separated by a zero unit. An open must be refused or
// end in a stopped player or in state Error after OpenFailed; a resolved
// path is always absolute and a source's URL always carries the scheme.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "host/io/paths.h"
#include "media/image_sequence/sequence_media_source.h"
#include "media/image_sequence/sequence_module.h"
#include "media/image_sequence/sequence_player.h"

namespace {

class LastEventSink final : public MediaEventSink {
 public:
  void ReceiveEvent(MediaEvent Event) override { Last = Event; }
  MediaEvent Last = MediaEvent::Closed;
};

int64_t TakeInt(const uint8_t*& Data, size_t& Size) {
  int64_t Value = 0;
  const size_t Taken = Size < sizeof(Value) ? Size : sizeof(Value);
  std::memcpy(&Value, Data, Taken);
  Data += Taken;
  Size -= Taken;
  return Value;
}

String TakeText(const uint8_t*& Data, size_t& Size) {
  std::vector<char16_t> Units;
  while (Size >= 2) {
    char16_t Unit;
    std::memcpy(&Unit, Data, 2);
    Data += 2;
    Size -= 2;
    if (Unit == 0) break;
    Units.push_back(Unit);
  }
  return String(std::u16string_view(Units.data(), Units.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  ImageSequenceMediaSource Source;
  Source.FrameRateOverrideNumerator = int32_t(TakeInt(Data, Size));
  Source.FrameRateOverrideDenominator = int32_t(TakeInt(Data, Size));
  Source.ProxyOverride = TakeText(Data, Size);
  const String Text = TakeText(Data, Size);

  Source.SetSequencePath(Text);
  if (Path::IsRelative(Source.ResolvePath().GetText())) std::abort();
  if (!Source.GetUrl().StartsWith(ImageSequenceUrlScheme)) std::abort();

  static ImageSequencePlayerFactory Factory;
  DynArray<DisplayText> Errors;
  const bool Playable = Factory.CanPlayUrl(Text, &Errors);
  if (Playable == !Errors.IsEmpty()) std::abort();

  // No frame workers: only the open runs (on the pool), never frame reads.
  static const SharedRef<ImageSequenceGlobalCache> Cache = MakeShared<ImageSequenceGlobalCache>(uint64_t(1) << 26);
  LastEventSink Sink;
  ImageSequencePlayer Player(Sink, SharedRef<ImageSequenceScheduler>(), Cache, ImageSequenceSettings());
  if (!Player.Open(Text, &Source)) return 0;
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (Player.GetState() == MediaState::Preparing && std::chrono::steady_clock::now() < Deadline) {
    Player.TickInput(0);
    std::this_thread::yield();
  }
  if (Player.GetState() == MediaState::Error && Sink.Last != MediaEvent::OpenFailed) std::abort();
  if (Player.GetState() != MediaState::Error && Player.GetState() != MediaState::Stopped) std::abort();
  return 0;
}
