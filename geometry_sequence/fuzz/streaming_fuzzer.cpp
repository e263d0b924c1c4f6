// libFuzzer target of geometry-sequence streaming: arbitrary bytes loaded,
// from a file with the size limit on, as a streamed track (its chunks stay
// on disk as bulk-data locations), which a component then plays while the
// streaming manager reads its chunks in (blocking for the immediate
// window, asynchronously for the rest) at times the input picks; every
// resident chunk is fetched and decoded as a frame. Byte 0: bit 0 loops,
// bits 1-3 the number of steps; bytes 1 to 8 the steps' times (tenths of a
// second); the rest the stored track. Properties: a fetched chunk has the
// size the read gave; a decoded frame's indices are below its vertex count.
// Nothing may crash, leak, read out of bounds or hang.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "geometry_sequence/frame_chunk.h"
#include "geometry_sequence/geometry_sequence_asset.h"
#include "geometry_sequence/geometry_sequence_component.h"
#include "geometry_sequence/geometry_streaming.h"
#include "host/io/archive.h"
#include "host/io/bulk_data.h"
#include "host/objects/objects.h"
#include "host/render/render_frame.h"

namespace {

void Check(bool Condition) {
  if (!Condition) __builtin_trap();
}

// Collects the input's objects: a sequence and a streamed track wait for
// the end of the render frame they were collected in, which ends here, so
// that the second collection frees them and each input gives back what it
// took.
void Dispose(ReflectedObject* Package) {
  Package->MarkForDisposal();
  CollectGarbage();
  RenderFrameEnd();
  CollectGarbage();
}

const std::string& TrackPath() {
  static const std::string Path = [] {
    char Name[] = "/tmp/geometry_streaming_fuzzer_XXXXXX";
    const int Handle = mkstemp(Name);
    if (Handle >= 0) close(Handle);
    std::atexit([] { std::remove(TrackPath().c_str()); });
    return std::string(Name);
  }();
  return Path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 9) return 0;
  std::FILE* File = std::fopen(TrackPath().c_str(), "wb");
  if (!File) return 0;
  std::fwrite(Data + 9, 1, Size - 9, File);
  std::fclose(File);

  ReflectedObject* Package = ConstructObject(GetModuleRootClass(), nullptr, nullptr);
  auto* Track = ConstructObject<StreamedGeometryTrack>(Package);
  {
    FileReader Reader(TrackPath().c_str());
    Reader.SetSizeLimit(true);
    Track->Serialize(Reader);
    if (Reader.HasError()) {
      Dispose(Package);
      return 0;
    }
  }
  Track->AfterLoad();
  auto* Sequence = ConstructObject<GeometrySequence>(Package);
  Sequence->Tracks.Add(Track);
  auto* Component = ConstructObject<GeometrySequenceComponent>(Package);
  Component->Sequence = Sequence;
  Component->IsLooping = Data[0] & 1;
  GeometryStreamingManager& Manager = GeometryStreamingManager::Get();
  Manager.AddComponent(Component);
  for (int32_t Step = 0; Step < 1 + ((Data[0] >> 1) & 7); ++Step) {
    Component->CurrentTime = float(Data[1 + Step]) * 0.1f - 2.0f;
    Manager.UpdateComponent(Component);
    Manager.Tick();
    for (int32_t Chunk = 0; Chunk < Track->Chunks.GetCount(); ++Chunk) {
      int32_t Bytes = -1;
      const uint8_t* Resident = Manager.GetChunk(Track, Chunk, &Bytes);
      if (!Resident) continue;
      Check(Bytes >= 0);
      FrameDecodeContext Context;
      FrameGeometryStreams Frame;
      MemoryReader Reader(Resident, Bytes);
      Reader.SetSizeLimit(true);
      if (Context.DecodeChunk(Reader, Frame))
        for (int32_t Index : Frame.Indices) Check(Index >= 0 && Index < Frame.GetVertexCount());
      Manager.ReleaseChunk(Track, Chunk);
    }
  }
  Manager.BlockUntilLoaded(2.0f);
  Manager.RemoveComponent(Component);
  Manager.RemoveTrack(Track);
  BulkDataTesting::WaitUntilIdle();
  Dispose(Package);
  return 0;
}
