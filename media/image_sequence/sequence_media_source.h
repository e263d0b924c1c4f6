#pragma once
// The media source of an image sequence: the directory of its frames and the
// overrides a player's open reads as options. A directory under the host's
// standard directory is stored relative to it, so projects move.
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "core/containers/string.h"
#include "host/objects/field_declarations.h"
#include "host/media/media.h"

// Marks a stored path as relative to the standard directory.
inline constexpr char16_t SequenceRelativePathPrefix[] = u"./";
// Paths the host expands itself are stored as given.
inline constexpr char16_t HostSpecialPathPrefix[] = u"{";
inline constexpr char16_t SequenceFileFilter[] = u"*";

class ImageSequenceMediaSource final : public MediaSource {
  DECLARE_REFLECTED_CLASS(ImageSequenceMediaSource, MediaSource)

 public:
  int32_t FrameRateOverrideNumerator = 0;
  int32_t FrameRateOverrideDenominator = 0;
  String ProxyOverride;

  String GetMediaOptionString(const InternedName& Name, const String& Default) const override;
  int64_t GetMediaOptionInt(const InternedName& Name, int64_t Default) const override;
  // The player's scheme followed by the resolved path.
  String GetUrl() const override;
  // True when the resolved path is a directory.
  bool Validate() const override;

  // The stored path made absolute.
  String ResolvePath() const;
  const String& GetSequencePath() const { return SequencePath; }
  // Stores the directory of Path (a frame file or anything inside the
  // sequence's directory).
  void SetSequencePath(const String& Path);
  // Every file at or below the resolved path, as full paths.
  void FindFiles(DynArray<String>& Out) const;

  // The three above as script-callable functions.
  struct GetSequencePathParameters {
    REFLECTED_STRUCT_BODY(GetSequencePathParameters)
    String ReturnValue;
  };
  struct SetSequencePathParameters {
    REFLECTED_STRUCT_BODY(SetSequencePathParameters)
    String Path;
  };
  struct FindFilesParameters {
    REFLECTED_STRUCT_BODY(FindFilesParameters)
    DynArray<String> OutFiles;
  };
  void GetSequencePath(GetSequencePathParameters& P) const { P.ReturnValue = SequencePath; }
  void SetSequencePath(SetSequencePathParameters& P) { SetSequencePath(P.Path); }
  void FindFiles(FindFilesParameters& P) const { FindFiles(P.OutFiles); }

 private:
  String SequencePath;
};
