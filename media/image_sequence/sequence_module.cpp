/*
 * Registers four modules during static initialization and implements the two that have code. The
 * factory module puts itself on the media module's list, checks URLs by their scheme, and forwards
 * player creation to the runtime module. The runtime module creates one scheduler and one global
 * cache on first use and gives both to each player it makes.
 */
#include "media/image_sequence/sequence_module.h"

#include "host/media/image_decoding.h"

DEFINE_REFLECTED_CLASS(ImageSequenceModuleObject, u"/Script/ImgMedia", 0)

namespace {

uint8_t ImageSequenceModuleRegistrant = 0;
uint8_t ImageSequenceFactoryRegistrant = 0;
uint8_t ImageSequenceEditorRegistrant = 0;
uint8_t ExrSupportRegistrant = 0;

ModuleInterface* CreateImageSequenceModule(void*) { return new ImageSequenceModule; }
ModuleInterface* CreateImageSequenceFactory(void*) { return new ImageSequencePlayerFactory; }

// The array exists for its initializers: they run the registrations when the program or library
// loads, and the stored results are not read here.
[[maybe_unused]] const int32_t ImageSequenceModuleRegistrations[] = {
    RegisterModule(&ImageSequenceModuleRegistrant, ImageSequenceModuleName, CreateImageSequenceModule),
    RegisterModule(&ImageSequenceFactoryRegistrant, ImageSequenceFactoryModuleName, CreateImageSequenceFactory),
    RegisterModule(&ImageSequenceEditorRegistrant, ImageSequenceEditorModuleName, CreateDefaultModule),
    RegisterModule(&ExrSupportRegistrant, ExrSupportModuleName, CreateDefaultModule),
};

}  // namespace

SharedRef<ImageSequencePlayer> ImageSequenceModule::CreatePlayer(ImageSequenceEventSink& Sink) {
  const ImageSequenceSettings& Settings = GetImageSequenceSettings();
  if (!Scheduler) {
    Scheduler = ImageSequenceScheduler::Create();
    // The workers are started before the scheduler is added to the media clock, so the first clock
    // tick already finds it initialized.
    Scheduler->Initialize(Settings.WorkerCount, Settings.WorkerStackSize);
    // Without the media module only the players' fetch ticks hand out work.
    if (MediaModule* Media = LoadMediaModule()) Media->GetClock().AddSink(Scheduler);
  }
  // Frames other than EXR decode through the host's image decoders, which
  // the loaders look up from their pool threads.
  LoadImageDecodingModule();
  // The size setting is read only when the cache is made; a later change has no effect until
  // Shutdown has dropped this cache.
  if (!GlobalCache) GlobalCache = MakeShared<ImageSequenceGlobalCache>(CacheSizeToBytes(Settings.GlobalCacheSize));
  return MakeShared<ImageSequencePlayer>(Sink, Scheduler, GlobalCache, Settings);
}

void ImageSequenceModule::Shutdown() {
  // Only the module's own references go. Players hold theirs, so the scheduler and cache live on
  // until the last holder releases them.
  Scheduler.Reset();
  GlobalCache.Reset();
}

// The media module was given a reference to this object, so the registration must end before the
// object does, even when Shutdown was not called.
ImageSequencePlayerFactory::~ImageSequencePlayerFactory() { Unregister(); }

void ImageSequencePlayerFactory::Startup() {
  for (const char16_t* Extension : ImageSequenceFileExtensions) FileExtensions.Add(String(Extension));
  UriSchemes.Add(String(ImageSequenceSchemeName));
  // Registration comes after both lists are filled, so the media module does not see a
  // half-prepared factory. If Join returns null, the factory stays unregistered.
  if (MediaModule* Media = Registration.Join()) Media->RegisterPlayerFactory(*this);
}

void ImageSequencePlayerFactory::Shutdown() { Unregister(); }

void ImageSequencePlayerFactory::Unregister() {
  if (MediaModule* Media = Registration.Leave()) Media->UnregisterPlayerFactory(*this);
}

DisplayText ImageSequencePlayerFactory::GetDisplayName() const {
  DisplayText Name;
  return DisplayText::InitFromLiterals(Name, ImageSequenceTextNamespace, u"MediaPlayerDisplayName", u"Image Sequence");
}

bool ImageSequencePlayerFactory::CanPlayUrl(const String& Url, DynArray<DisplayText>* Errors) const {
  String Scheme, Rest;
  if (!Url.Split(String(UrlSchemeSeparator), &Scheme, &Rest)) {
    if (Errors) {
      DisplayText Text;
      Errors->Add(DisplayText::InitFromLiterals(Text, ImageSequenceTextNamespace, u"NoSchemeFound", u"No URI scheme found"));
    }
    return false;
  }
  for (const String& Supported : UriSchemes) {
    if (CompareText(Scheme.GetText(), Supported.GetText(), SearchCase::CaseSensitive) == 0) return true;
  }
  // Before Startup (a factory made directly) the one scheme still counts.
  if (UriSchemes.IsEmpty() && CompareText(Scheme.GetText(), ImageSequenceSchemeName, SearchCase::CaseSensitive) == 0) {
    return true;
  }
  if (Errors) {
    DisplayText Pattern;
    DisplayText::InitFromLiterals(Pattern, ImageSequenceTextNamespace, u"SchemeNotSupported",
                                  u"The URI scheme '{0}' is not supported");
    Errors->Add(DisplayText::Format(Pattern, {DisplayText::FromString(Scheme)}));
  }
  return false;
}

SharedRef<ImageSequencePlayer> ImageSequencePlayerFactory::CreatePlayer(ImageSequenceEventSink& Sink) const {
  // The cast relies on the registration above, which pairs this name with
  // CreateImageSequenceModule.
  auto* Module = static_cast<ImageSequenceModule*>(GetModuleRegistry().Load(ImageSequenceModuleName));
  if (!Module) return {};
  return Module->CreatePlayer(Sink);
}
