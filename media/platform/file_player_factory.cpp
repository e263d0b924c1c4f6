/*
 * Connects the platform's media back end to the host's media module. A static registration makes
 * the factory available as a module; Startup fills its lists and registers it, after which
 * CanPlayUrl judges URLs by scheme and, for files, by extension. Players come from the back-end
 * module, which is loaded when one is requested.
 */
#include "media/platform/file_player_factory.h"

#include "core/text_compare.h"
#include "host/objects/field_declarations.h"
#include "host/io/paths.h"
#include "media/platform/platform_module.h"

DEFINE_REFLECTED_CLASS_WITH_MEMBERS(MediaFilePlayerSettings, u"/Script/MediaFilePlayer", 0x10000004,
    REFLECTED_FIELD(Flags))

namespace {

uint8_t MediaFilePlayerRegistrant = 0;
ModuleInterface* CreateMediaFilePlayerFactory(void*) { return new MediaFilePlayerFactory; }
// Initialised for its side effect: the call registers the creation function during static
// initialisation, and the stored value is not read.
[[maybe_unused]] const int32_t MediaFilePlayerRegistration =
    RegisterModule(&MediaFilePlayerRegistrant, MediaFilePlayerModuleName, CreateMediaFilePlayerFactory);

// Does nothing when the caller passed no error list. Argument replaces {0} in the text; without
// one the text is added unchanged.
void AppendError(DynArray<DisplayText>* Errors, const char16_t* Key, const char16_t* Text, const String* Argument) {
  if (!Errors) return;
  DisplayText Pattern;
  DisplayText::InitFromLiterals(Pattern, MediaFileTextNamespace, Key, Text);
  Errors->Add(Argument ? DisplayText::Format(Pattern, {DisplayText::FromString(*Argument)}) : Pattern);
}

}  // namespace

MediaFilePlayerSettings& GetPlatformMediaSettings() {
  return *static_cast<MediaFilePlayerSettings*>(MediaFilePlayerSettings::StaticClass()->GetDefaultObject());
}

bool StringArrayContains(const DynArray<String>& Array, const String& Text) {
  for (const String& Element : Array) {
    if (CompareWideText(Element.GetText(), Text.GetText()) == 0) return true;
  }
  return false;
}

MediaFilePlayerFactory::~MediaFilePlayerFactory() { Unregister(); }

void MediaFilePlayerFactory::Startup() {
  for (const char16_t* Scheme : MediaFileUrlSchemes) SupportedUrlSchemes.Add(String(Scheme));
  for (const char16_t* Name : MediaFileAuxiliaryNames) AuxiliaryNames.Add(String(Name));
  for (const char16_t* Extension : MediaFileExtensions) SupportedFileExtensions.Add(String(Extension));
  // Registering comes last, so the lists are already filled when the media module learns of the
  // factory.
  if (MediaModule* Media = Registration.Join()) Media->RegisterPlayerFactory(*this);
}

void MediaFilePlayerFactory::Shutdown() { Unregister(); }

void MediaFilePlayerFactory::Unregister() {
  // Reached from both Shutdown and the destructor, so a null result from Leave has to end the call
  // quietly.
  if (MediaModule* Media = Registration.Leave()) Media->UnregisterPlayerFactory(*this);
}

bool MediaFilePlayerFactory::CanPlayUrl(const String& Url, DynArray<DisplayText>* Errors) const {
  String Scheme, Rest;
  if (!Url.Split(String(MediaUrlSchemeSeparator), &Scheme, &Rest)) {
    AppendError(Errors, u"NoSchemeFound", u"No URI scheme found", nullptr);
    return false;
  }
  // The comparison is exact, so "HTTP" is refused although "http" is listed.
  if (!StringArrayContains(SupportedUrlSchemes, Scheme)) {
    AppendError(Errors, u"SchemeNotSupported", u"The URI scheme '{0}' is not supported", &Scheme);
    return false;
  }
  // Only the file scheme, first in the list, goes on to the extension test; a network URL may have
  // no extension at all. The index is valid here because a match above means the list is not
  // empty.
  if (CompareWideText(Scheme.GetText(), SupportedUrlSchemes[0].GetText()) != 0) return true;
  // File names ignore case here: "CLIP.MP4" plays like "clip.mp4".
  const String Extension = Path::GetExtension(Rest.GetText());
  for (const String& Supported : SupportedFileExtensions) {
    if (CompareText(Extension.GetText(), Supported.GetText(), SearchCase::IgnoreCase) == 0) return true;
  }
  AppendError(Errors, u"ExtensionNotSupported", u"The file extension '{0}' is not supported", &Extension);
  return false;
}

SharedRef<MediaPlayer> MediaFilePlayerFactory::CreateMediaPlayer(MediaEventSink& Sink) const {
  PlatformMediaModule* BackEnd = LoadPlatformMediaModule();
  // Without a back end the caller receives an empty reference and must check for it.
  if (!BackEnd) return {};
  return BackEnd->CreatePlayer(Sink);
}

DisplayText MediaFilePlayerFactory::GetDisplayName() const {
  DisplayText Name;
  return DisplayText::InitFromLiterals(Name, MediaFileTextNamespace, u"MediaPlayerDisplayName", u"Media File Player");
}
