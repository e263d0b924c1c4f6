/*
 * Records capture requests and holds the process-wide state around them. A request starts as a
 * copy of the default view, passes through the live listeners and is then stored; pixels come in
 * separately through DeliverCapture, which broadcasts them without matching them to a stored
 * request. The report directory and option text fall back to computed defaults until they are set.
 */
#include "host/media/capture_host.h"

#include "core/diagnostics.h"
#include "host/startup/config.h"
#include "host/text/text.h"
#include "host/media/image_decoding.h"
#include "host/io/paths.h"

void CaptureListenerRegistry::Add(const CaptureListenerRef& Listener) {
  if (Listener) Listeners.Add(WeakRef<CaptureListener, RefMode::ThreadSafe>(Listener));
}

int32_t CaptureListenerRegistry::GetLiveCount() {
  // Walks backwards so that a removal shifts only entries already checked.
  for (int32_t i = Listeners.GetCount() - 1; i >= 0; --i) {
    if (!Listeners[i].IsValid()) Listeners.RemoveAt(i, 1, false);
  }
  return Listeners.GetCount();
}

void CaptureHost::Request(const String& Name, bool ShowInterface, bool AddNameSuffix) {
  CaptureRequest Made{Name, ShowInterface, AddNameSuffix, 0, DefaultView};
  Listeners.ForEachLive([&Made](CaptureListener& Listener) {
    // Flags are ORed, so a listener can add bits but not clear another's. Made.View is shared too:
    // each listener sees the changes of those before it, and changes made before a failure stay.
    Made.Flags |= Listener.GetRequestFlags();
    if (const int32_t Code = Listener.PrepareView(Made.View)) {
      String Line;
      LogMessage(FormatString(Line, u"A capture listener could not prepare the view of \"%s\" (%d)",
                              Made.Name.GetText(), Code).GetText(),
                 LogVerbosity::Warning, u"Capture");
    }
  });
  Requests.Add(std::move(Made));
}

void CaptureHost::DeliverCapture(int32_t Width, int32_t Height, const DynArray<uint8_t>& Rgba) {
  CaptureReadyEvent.Broadcast(Width, Height, Rgba);
}

String CaptureHost::GetReportBaseDirectory() const {
  // An empty directory counts as not set, whereas the option text has its own flag so that an
  // empty text can be set on purpose.
  if (!ReportBaseDirectory.IsEmpty()) return ReportBaseDirectory;
  return Path::Combine(GetHostBaseDirectory().GetText(), u"Saved/Reports");
}

String CaptureHost::GetOptionText() const {
  if (OptionTextSet) return OptionText;
  return String(GetCommandLineText());
}

namespace {

HostReportInfo MakeDefaultInfo() {
  HostReportInfo Info;
  Info.HostNames[0] = u"Linux";
#if defined(__x86_64__)
  Info.HostNames[1] = u"x64";
#elif defined(__aarch64__)
  Info.HostNames[1] = u"arm64";
#else
  Info.HostNames[1] = u"other";
#endif
#if defined(NDEBUG)
  Info.HostNames[2] = u"Release";
#else
  Info.HostNames[2] = u"Debug";
#endif
  Info.RunModeText = u"Game";
  Info.Descriptions[0] = u"Linux";
  Info.Descriptions[1] = u"generic";
  Info.Descriptions[2] = u"generic";
  Info.QueryTextB = u"capture";
  return Info;
}

}  // namespace

void CaptureHost::Reset() {
  Requests.Empty();
  PrepareCount = 0;
  Target = nullptr;
  ActiveContext.Reset();
  ReportBaseDirectory = String();
  OptionText = String();
  OptionTextSet = false;
  Info = MakeDefaultInfo();
  DefaultView = CaptureViewSettings();
  CaptureReadyEvent.Clear();
  ObjectLifetimeEvent.Clear();
}

CaptureHost& GetCaptureHost() {
  // Never deleted, so the reference stays valid during static destruction.
  static CaptureHost* const Host = [] {
    auto* Made = new CaptureHost();
    Made->Info = MakeDefaultInfo();
    return Made;
  }();
  return *Host;
}

namespace CaptureData {

bool Encode(int32_t Width, int32_t Height, const DynArray<uint8_t>& Rgba, DynArray<uint8_t>& Out) {
  return EncodePng(Width, Height, Rgba.GetData(), Rgba.GetCount(), Out);
}

}  // namespace CaptureData
