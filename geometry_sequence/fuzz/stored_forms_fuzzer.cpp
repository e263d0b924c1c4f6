// Loads arbitrary bytes through the stored forms of geometry sequences.
//
// The first byte picks the form (the raw frame, the sequence, the base
// track, the streamed track, the in-memory track, the static track) and the
// recorded versions the archive claims: sequence form 16 or 17, shared
// object form 27, 28 or 43, material list form 16, 17 or 37. The rest is
// the stream, read with the size limit on. A load either sets the archive's
// error flag or gives data whose save loads again without error (for the
// raw frame, to an equal frame). Nothing may crash, leak, read out of
// bounds or hit undefined behaviour.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "geometry_sequence/frame_geometry.h"
#include "geometry_sequence/geometry_sequence_asset.h"
#include "host/io/archive.h"
#include "host/objects/objects.h"

namespace {

void Check(bool Condition) {
  if (!Condition) __builtin_trap();
}

ReflectedObject* FuzzPackage() {
  static ReflectedObject* const Package = [] {
    ReflectedObject* Made = ConstructObject(GetModuleRootClass(), nullptr, u"/Fuzz/GeometrySequence");
    SetObjectHeld(Made, true);
    return Made;
  }();
  return Package;
}

struct Versions {
  int32_t Sequence;
  int32_t Shared;
  int32_t Materials;
};

void Claim(Archive& Ar, const Versions& V) {
  Ar.SetFormatVersion(GeometrySequenceFormatVersionKey, V.Sequence);
  Ar.SetFormatVersion(SharedObjectFormatVersionKey, V.Shared);
  Ar.SetFormatVersion(AuxArrayFormatVersionKey, V.Materials);
}

void RoundTripFrame(const uint8_t* Data, size_t Size, const Versions& V) {
  FrameGeometryStreams Frame;
  MemoryReader Reader(Data, int64_t(Size));
  Reader.SetSizeLimit(true);
  Claim(Reader, V);
  SerializeFrameGeometry(Reader, Frame);
  if (Reader.HasError()) return;
  std::vector<uint8_t> Saved;
  {
    MemoryWriter Writer(Saved);
    SerializeFrameGeometry(Writer, Frame);
    Check(!Writer.HasError());
  }
  FrameGeometryStreams Again;
  MemoryReader Second(Saved);
  Second.SetSizeLimit(true);
  SerializeFrameGeometry(Second, Again);
  Check(!Second.HasError());
  Check(Again.Indices == Frame.Indices && Again.Sections == Frame.Sections);
  Check(Again.Positions.GetCount() == Frame.Positions.GetCount());
  Check(Again.Colors.GetCount() == Frame.Colors.GetCount());
}

void RoundTripObject(ReflectedClass* Class, const uint8_t* Data, size_t Size, const Versions& V) {
  ReflectedObject* Package = FuzzPackage();
  ReflectedObject* Loaded = ConstructObject(Class, Package, nullptr);
  MemoryReader Reader(Data, int64_t(Size));
  Reader.SetSizeLimit(true);
  Claim(Reader, V);
  Loaded->Serialize(Reader);
  if (!Reader.HasError()) {
    Loaded->AfterLoad();
    std::vector<uint8_t> Saved;
    {
      MemoryWriter Writer(Saved);
      Loaded->Serialize(Writer);
      Check(!Writer.HasError());
    }
    ReflectedObject* Again = ConstructObject(Class, Package, nullptr);
    MemoryReader Second(Saved);
    Second.SetSizeLimit(true);
    Again->Serialize(Second);
    Check(!Second.HasError());
  }
  CollectGarbage();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size == 0) return 0;
  const uint8_t Choice = Data[0];
  static const int32_t SequenceVersions[] = {16, 17};
  static const int32_t SharedVersions[] = {27, 28, 43};
  static const int32_t MaterialVersions[] = {16, 17, 37};
  const Versions V{SequenceVersions[(Choice >> 3) & 1], SharedVersions[((Choice >> 4) & 3) % 3],
                   MaterialVersions[((Choice >> 6) & 3) % 3]};
  ++Data;
  --Size;
  switch (Choice & 7) {
    case 0:
      RoundTripFrame(Data, Size, V);
      break;
    case 1:
      RoundTripObject(GeometrySequence::StaticClass(), Data, Size, V);
      break;
    case 2:
      RoundTripObject(GeometryTrack::StaticClass(), Data, Size, V);
      break;
    case 3:
      RoundTripObject(StreamedGeometryTrack::StaticClass(), Data, Size, V);
      break;
    case 4:
      RoundTripObject(InMemoryGeometryTrack::StaticClass(), Data, Size, V);
      break;
    default:
      RoundTripObject(StaticGeometryTrack::StaticClass(), Data, Size, V);
      break;
  }
  return 0;
}
