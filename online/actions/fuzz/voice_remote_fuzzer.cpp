// libFuzzer target of remote voice: what peers send, decoded. Each input
// is a run of records: a control byte (bits 0-1 the talker, bit 2 an
// unregister of that talker first, bit 3 a decode of the bytes straight
// through a stereo decoder too), a position step, a length byte and that
// many bytes, which go through the voice codec's decoder and the voice
// engine's remote path (the talker's record, its playback in a world with
// an audio device, the jitter buffer), then the device renders a block.
// Properties: a decode never writes past its room and gives whole samples;
// the engine's size is either the bytes given or 0. Nothing may crash,
// leak or hit undefined behaviour.
#include <cstdint>
#include <vector>

#include "host/fuzz/fuzz_input.h"
#include "host/media/voice_codec.h"
#include "host/objects/objects.h"
#include "online/actions/testing/scripted_online_service.h"
#include "online/actions/tests/voice_world_testing.h"
#include "online/actions/voice_engine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  QuietFuzzLog();
  static VoiceWorldScope* Voice = new VoiceWorldScope();
  static VoiceEngine* Engine = new VoiceEngine();
  const VoiceServiceValues& Values = GetVoiceServiceValues();
  static std::unique_ptr<VoiceDecoder> Stereo = GetVoiceCodecModule().CreateDecoder(Values.SampleRate, 2);
  const int32_t Room = GetVoiceCodecModule().GetMaxRawSize();
  std::vector<uint8_t> Out(size_t(Room) * 2 + 16);
  uint64_t Position = 0;
  for (size_t At = 0; At + 3 <= Size;) {
    const uint8_t Control = Data[At];
    Position += uint64_t(Data[At + 1]) * 120;
    const size_t Length = std::min<size_t>(Data[At + 2], Size - At - 3);
    const uint8_t* Bytes = Data + At + 3;
    At += 3 + Length;
    const OnlineUniqueIdRef Talker = MakeScriptedId(1 + (Control & 3));
    if (Control & 4) Engine->UnregisterRemoteTalker(Talker);
    if ((Control & 8) && Stereo) {
      const int32_t Written = Stereo->Decode(Bytes, int32_t(Length), Out.data(), Room);
      FuzzCheck(Written >= 0 && Written <= Room && Written % 4 == 0);
    }
    int32_t Given = int32_t(Length);
    FuzzCheck(Engine->SubmitRemoteVoice(Talker, Bytes, Given, Position) == 0);
    FuzzCheck(Given == 0 || Given == int32_t(Length));
  }
  Engine->Tick(0.016f);
  static std::vector<float> Block(size_t(Values.Channels) * 480);
  Voice->GetDevice().Update();
  Voice->GetDevice().Render(Block.data(), 480);
  // The playbacks of unregistered talkers go as a frame's collection takes
  // them; without it every input would leave its destroyed ones behind.
  CollectGarbage();
  return 0;
}
