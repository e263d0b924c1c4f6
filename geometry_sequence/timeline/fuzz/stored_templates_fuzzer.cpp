// Loads a timeline template of any kind from arbitrary bytes (the stored
// form of SerializeTimelineTemplate: the kind's name, its format versions
// and its fields), then checks that whatever loaded saves and reads back
// without error, to the same kind and the same bytes, and emits once.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "geometry_sequence/timeline/asset_playback_timeline.h"
#include "geometry_sequence/timeline/geometry_sequence_timeline.h"
#include "host/io/archive.h"
#include "media/timeline/media_timeline.h"

namespace {

std::vector<uint8_t> Save(TimelineTemplateHolder& Holder) {
  std::vector<uint8_t> Bytes;
  MemoryWriter Writer(Bytes);
  SerializeTimelineTemplate(Writer, Holder);
  if (Writer.HasError()) std::abort();
  return Bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  // Every kind is registered before the first load looks one up by name.
  static const bool Registered = [] {
    GeometrySequenceTemplate::StaticStruct();
    AssetSectionTemplate::StaticStruct();
    MediaTimedSectionTemplate::StaticStruct();
    MediaPlaybackSectionTemplate::StaticStruct();
    return true;
  }();
  (void)Registered;

  TimelineTemplateHolder Loaded;
  MemoryReader Reader(Data, int64_t(Size));
  SerializeTimelineTemplate(Reader, Loaded);
  if (Reader.HasError()) {
    if (Loaded.Template) std::abort();  // a failed load leaves the holder empty
    return 0;
  }
  if (!Loaded.Template) return 0;

  const std::vector<uint8_t> Saved = Save(Loaded);
  TimelineTemplateHolder Again;
  MemoryReader AgainReader(Saved);
  SerializeTimelineTemplate(AgainReader, Again);
  if (AgainReader.HasError() || !AgainReader.AtEnd() || !Again.Template ||
      Again.Template->GetStruct() != Loaded.Template->GetStruct()) {
    std::abort();
  }
  if (Save(Again) != Saved) std::abort();

  TimelineEvaluationContext Context;
  TimelineCompileTarget Target;
  Again.Template->Emit(Context, Target);
  return 0;
}
