/*
 * Stores where a sequence lives and answers the questions a player asks when it opens one.
 * SetSequencePath reduces a file path to its directory and, where possible, to a form relative to
 * the standard directory; ResolvePath reverses that, and the URL, validation and file search all
 * go through it. The option getters supply the proxy and frame rate overrides and leave other
 * names to the base class.
 */
#include "media/image_sequence/sequence_media_source.h"

#include "host/objects/field_declarations.h"
#include "host/io/file_system.h"
#include "host/io/paths.h"
#include "media/image_sequence/sequence_player.h"

namespace {

String WithoutPrefix(const String& Text, int32_t Length) {
  return Text.GetLength() <= Length ? String() : String(Text.GetText() + Length, Text.GetLength() - Length);
}

}  // namespace

DEFINE_REFLECTED_CLASS_WITH_MEMBERS(ImageSequenceMediaSource, u"/Script/ImgMedia", 0,
    REFLECTED_FIELD(FrameRateOverrideNumerator)
    REFLECTED_FIELD(FrameRateOverrideDenominator)
    REFLECTED_FIELD(ProxyOverride)
    REFLECTED_FIELD(SequencePath)
    REFLECTED_FUNCTION(GetSequencePath, ImageSequenceMediaSource::GetSequencePathParameters)
    REFLECTED_FUNCTION(SetSequencePath, ImageSequenceMediaSource::SetSequencePathParameters)
    REFLECTED_FUNCTION(FindFiles, ImageSequenceMediaSource::FindFilesParameters))
DEFINE_REFLECTED_STRUCT(ImageSequenceMediaSource::GetSequencePathParameters,
    REFLECTED_PARAMETER(ReturnValue, FieldFlagReturnParameter | FieldFlagOutParameter, nullptr))
DEFINE_REFLECTED_STRUCT(ImageSequenceMediaSource::SetSequencePathParameters,
    REFLECTED_PARAMETER(Path, 0, nullptr))
DEFINE_REFLECTED_STRUCT(ImageSequenceMediaSource::FindFilesParameters,
    REFLECTED_PARAMETER(OutFiles, FieldFlagOutParameter, nullptr))

String ImageSequenceMediaSource::GetMediaOptionString(const InternedName& Name, const String& Default) const {
  if (Name == ProxyOverrideOption) return ProxyOverride;
  return MediaSource::GetMediaOptionString(Name, Default);
}

int64_t ImageSequenceMediaSource::GetMediaOptionInt(const InternedName& Name, int64_t Default) const {
  // The stored value is returned even when it is 0, and Default is ignored. The loader treats a
  // rate with a term that is not positive as no request and uses the first frame's rate.
  if (Name == FrameRateOverrideDenominatorOption) return FrameRateOverrideDenominator;
  if (Name == FrameRateOverrideNumeratorOption) return FrameRateOverrideNumerator;
  return MediaSource::GetMediaOptionInt(Name, Default);
}

String ImageSequenceMediaSource::GetUrl() const {
  String Url(ImageSequenceUrlScheme);
  Url += ResolvePath();
  return Url;
}

bool ImageSequenceMediaSource::Validate() const { return Path::DirectoryExists(ResolvePath().GetText()); }

// An absolute path is returned unchanged, one starting with "./" is joined to the standard
// directory, and other relative paths are taken from the working directory.
String ImageSequenceMediaSource::ResolvePath() const {
  if (!Path::IsRelative(SequencePath.GetText())) return SequencePath;
  if (SequencePath.StartsWith(SequenceRelativePathPrefix, SearchCase::IgnoreCase)) {
    // The 2 is the length of SequenceRelativePathPrefix and must change with it.
    return Path::Combine(GetStandardDirectory().GetText(), WithoutPrefix(SequencePath, 2).GetText());
  }
  return Path::MakeAbsolute(GetWorkingDirectory().GetText(), SequencePath.GetText());
}

void ImageSequenceMediaSource::SetSequencePath(const String& NewPath) {
  const String Directory = Path::GetDirectory(NewPath.GetText());
  // An empty or one-character directory and paths the host expands are kept as they are, without
  // being made absolute.
  if (Directory.GetLength() <= 1 || Directory.StartsWith(HostSpecialPathPrefix, SearchCase::IgnoreCase)) {
    SequencePath = Directory;
    return;
  }
  const String Working = GetWorkingDirectory();
  const String Full = Path::MakeAbsolute(Working.GetText(), Directory.GetText());
  String Base = Path::MakeAbsolute(Working.GetText(), GetStandardDirectory().GetText());
  // Without its trailing separator, Base ends right before the character tested below: for
  // "/x/Content" that is index 10, the slash in "/x/Content/Shots". When both lengths are equal
  // the index is not read.
  if (Base.GetLength() > 1 && Base[Base.GetLength() - 1] == u'/') Base = String(Base.GetText(), Base.GetLength() - 1);
  // Under the standard directory means the directory itself or below a
  // separator after it: "/x/Content2" is not under "/x/Content".
  const bool Under = Full.StartsWith(Base.GetText(), SearchCase::IgnoreCase) &&
                     (Full.GetLength() == Base.GetLength() || Full[Base.GetLength()] == u'/');
  if (!Under) {
    SequencePath = Full;
    return;
  }
  SequencePath = String(SequenceRelativePathPrefix);
  SequencePath += Path::MakeRelativeTo(Full.GetText(), Base.GetText());
}

void ImageSequenceMediaSource::FindFiles(DynArray<String>& Out) const {
  // The search descends into subfolders, while the loader lists only files directly in its
  // directory, so this can return more files than the sequence has frames.
  FileSystem::FindFilesRecursive(Out, Path::Combine(ResolvePath().GetText(), SequenceFileFilter).GetText(), true, false);
}
