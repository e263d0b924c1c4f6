#pragma once
// Shared set-up of the geometry sequence tests: streamed tracks whose chunks
// the chunk writer makes from distinct frames, held inline or in a file.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "geometry_sequence/geometry_sequence_asset.h"
#include "geometry_sequence/geometry_streaming.h"
#include "geometry_sequence/testing/chunk_writer.h"
#include "host/io/archive.h"
#include "host/io/bulk_data.h"
#include "host/objects/objects.h"

// Frame Index of a test sequence: a grid whose surface depends on Index.
inline FrameGeometryStreams MakeTestFrame(int32_t Index, int32_t Columns = 4, int32_t Rows = 3,
                                          int32_t Sections = 2, bool WithMotion = false) {
  FrameGeometryStreams Frame = MakeGridFrame(Columns, Rows, Sections, 0.25f * float(Index), WithMotion);
  Frame.Bounds.Min.x = float(Index);
  return Frame;
}

inline FrameInfoRecord InfoAt(float Time, float BoundsOffset = 0.0f) {
  FrameInfoRecord Info;
  Info.Time = Time;
  Info.Bounds = BoundsRecord{{BoundsOffset, 0, 0}, {BoundsOffset + 1, 1, 1}, 1, {}};
  return Info;
}

// A streamed track of Huffman chunks, one per frame at Times, inline.
inline StreamedGeometryTrack* MakeStreamedTrack(ReflectedObject* Outer, const std::vector<float>& Times,
                                                 const std::vector<FrameGeometryStreams>& Frames,
                                                 const FrameChunkWriteOptions& Options = {}) {
  auto* Codec = ConstructObject<HuffmanFrameCodec>(Outer);
  auto* Track = ConstructObject<StreamedGeometryTrack>(Outer);
  Track->Codec = Codec;
  for (size_t i = 0; i < Times.size(); ++i) {
    const std::vector<uint8_t> Bytes = WriteFrameChunk(Frames[i], Options);
    Track->AddChunk(Bytes.data(), int32_t(Bytes.size()), InfoAt(Times[i], float(i)));
  }
  Track->Duration = Times.empty() ? 0.0f : Times.back();
  Track->RebuildDecoder();
  return Track;
}

inline StreamedGeometryTrack* MakeStreamedTrack(ReflectedObject* Outer, const std::vector<float>& Times) {
  std::vector<FrameGeometryStreams> Frames;
  for (size_t i = 0; i < Times.size(); ++i) Frames.push_back(MakeTestFrame(int32_t(i)));
  return MakeStreamedTrack(Outer, Times, Frames);
}

// A file in the temporary directory, removed with the object.
struct ScratchFile {
  explicit ScratchFile(const char* Stem) {
    char Name[] = "/tmp/geoseq_XXXXXX";
    const int Handle = mkstemp(Name);
    if (Handle >= 0) close(Handle);
    Path = std::string(Name) + "_" + Stem;
    std::rename(Name, Path.c_str());
  }
  ~ScratchFile() { std::remove(Path.c_str()); }
  std::string Path;
};

// Saves Source to File, then loads it into a new streamed track of Outer
// whose chunks stay on disk.
inline StreamedGeometryTrack* ReloadFromFile(StreamedGeometryTrack& Source, ReflectedObject* Outer,
                                              const ScratchFile& File) {
  {
    FileWriter Writer(File.Path.c_str());
    Source.Serialize(Writer);
    Writer.Close();
  }
  auto* Loaded = ConstructObject<StreamedGeometryTrack>(Outer);
  FileReader Reader(File.Path.c_str());
  Loaded->Serialize(Reader);
  Loaded->AfterLoad();
  return Loaded;
}
