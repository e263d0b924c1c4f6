#pragma once
// The media file player factory: tells the host's media module which URL
// schemes and file extensions the platform back end plays, with the error
// texts a user sees when it does not, and makes players by asking the back
// end's runtime module (loaded by name) for one.
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "core/containers/shared_ref.h"
#include "core/containers/string.h"
#include "host/text/display_text.h"
#include "host/media/media.h"
#include "host/startup/modules.h"
#include "host/objects/objects.h"

inline constexpr char16_t MediaFilePlayerModuleName[] = u"MediaFilePlayer";
inline constexpr char16_t MediaFilePlayerName[] = u"PlatformMedia";
inline constexpr char16_t MediaFileTextNamespace[] = u"MediaFilePlayer";
inline constexpr char16_t MediaUrlSchemeSeparator[] = u"://";
// The first scheme is the file scheme, whose extension is tested.
inline constexpr const char16_t* MediaFileUrlSchemes[] = {u"file", u"http", u"https"};
inline constexpr const char16_t* MediaFileAuxiliaryNames[] = {u"mms", u"rtp"};
// Compared ignoring case, without the dot.
inline constexpr const char16_t* MediaFileExtensions[] = {
    u"3gp", u"3g2", u"3gp2", u"3gpp", u"aac", u"asf", u"adts", u"flac", u"m4a", u"ts", u"m4v", u"mov",
    u"mpeg", u"mp3", u"mp4", u"mpg", u"wav", u"wma", u"qt", u"wmv", u"avi", u"mkv", u"m2ts"};

// The back end's settings: the class default object is what it reads.
class MediaFilePlayerSettings final : public ReflectedObject {
  DECLARE_REFLECTED_CLASS(MediaFilePlayerSettings, ReflectedObject)

 public:
  uint64_t Flags = 0;  // no bit is defined yet
};
MediaFilePlayerSettings& GetPlatformMediaSettings();

// True when one element equals Text (code unit for code unit).
bool StringArrayContains(const DynArray<String>& Array, const String& Text);

class MediaFilePlayerFactory final : public ModuleInterface, public MediaPlayerFactory {
 public:
  ~MediaFilePlayerFactory() override;
  // Fills the lists (schemes, auxiliary names, extensions) and registers
  // with the host's media module when it loads.
  void Startup() override;
  void Shutdown() override;

  // False, with one error text when Errors is given, for a URL without a
  // scheme, of a scheme not listed, or of the file scheme with an extension
  // not listed.
  bool CanPlayUrl(const String& Url, DynArray<DisplayText>* Errors) const override;
  SharedRef<MediaPlayer> CreateMediaPlayer(MediaEventSink& Sink) const override;
  String GetPlayerName() const override { return String(MediaFilePlayerName); }
  DisplayText GetDisplayName() const override;
  // Features 0, 1, 2, 4, 8 and 10.
  bool SupportsFeature(int32_t Feature) const override { return Feature >= 0 && Feature <= 10 && ((0x517 >> Feature) & 1); }

  const DynArray<String>& GetSupportedFileExtensions() const { return SupportedFileExtensions; }
  const DynArray<String>& GetSupportedUrlSchemes() const { return SupportedUrlSchemes; }
  const DynArray<String>& GetAuxiliaryNames() const { return AuxiliaryNames; }

 private:
  void Unregister();
  DynArray<String> SupportedFileExtensions;
  DynArray<String> AuxiliaryNames;
  DynArray<String> SupportedUrlSchemes;
  MediaModuleRegistration Registration;
};
