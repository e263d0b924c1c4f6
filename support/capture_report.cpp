#include "support/capture_report.h"

#include <string_view>

#include "core/diagnostics.h"
#include "host/startup/config.h"
#include "host/io/create_guid.h"
#include "host/world/engine_object.h"
#include "host/io/file_system.h"
#include "host/io/guid_text.h"
#include "host/io/paths.h"
#include "host/render/render_frame.h"
#include "host/world/streaming_managers.h"
#include "host/text/text.h"
#include "host/startup/version_info.h"
#include "online/base/json_value.h"
#include "online/base/json_writer.h"

DEFINE_REFLECTED_STRUCT_NAMED(CaptureReportLibrary::ScriptStartParameters, u"CaptureReportScriptStartParameters",
    REFLECTED_PARAMETER(Name, 0, nullptr)
    REFLECTED_PARAMETER(First, 0, nullptr)
    REFLECTED_PARAMETER(Second, 0, nullptr)
    REFLECTED_PARAMETER(Context, 0, nullptr))

DEFINE_REFLECTED_CLASS_WITH_MEMBERS(CaptureReportLibrary, u"/Script/CaptureReport", 0,
    REFLECTED_FUNCTION_NAMED(u"ScriptStart", CallScriptStart, CaptureReportLibrary::ScriptStartParameters))

namespace {

struct ReportKey {
  const char16_t* Text;
  int32_t Length;
};

// The keys with the lengths the report format fixes.
constexpr ReportKey ReportKeyTable[CaptureReportFieldCount] = {
    {u"Name", 4},
    {u"Context", 7},
    {u"Id", 2},
    {u"Change", 6},
    {u"Width", 5},
    {u"Height", 6},
    {u"Category", 8},
    {u"Sys", 3},
    {u"BuildRunMode", 12},
    {u"IsEnabled", 9},
    {u"Device", 6},
    {u"Description", 11},
    {u"SecondaryHostDescriptionText", 28},
    {u"ThirdHostDescriptionText", 24},
    {u"BuildShortText", 14},
    {u"AverageFrameMsecs", 17},
    {u"DrawCallsInTheFrame", 19},
    {u"PrimitivesDrawnLast", 19},
    {u"ObjectsInView", 13},
    {u"ComponentsRendered", 18},
    {u"LightsInTheMap", 14},
    {u"TexturesLoaded", 14},
    {u"MeshesInMemory", 14},
    {u"ActiveEmitters", 14},
    {u"CaptureWasRequested", 19},
    {u"QualityLevel", 12},
    {u"TextureQuality", 14},
    {u"ShadowQuality", 13},
    {u"EffectsQuality", 14},
    {u"PostProcessingOverride", 22},
    {u"ResolutionScalePercent", 22},
    {u"SecondCallerValue", 17},
    {u"PrimaryCallerValue", 18},
    {u"ReportIsSelfStarted", 19},
    {u"IsInteractive", 13},
};

constexpr bool KeyLengthsHold() {
  for (const ReportKey& Key : ReportKeyTable) {
    if (int32_t(std::u16string_view(Key.Text).size()) != Key.Length) return false;
  }
  return true;
}
static_assert(KeyLengthsHold(), "a report key does not have its fixed length");

constexpr const char16_t* LogCategory = u"CaptureReport";

void LogLine(int32_t Verbosity, const String& Text) { LogMessage(Text.GetText(), Verbosity, LogCategory); }

CaptureReportJobMap& Jobs() {
  static CaptureReportJobMap* const Map = new CaptureReportJobMap();
  return *Map;
}

// The listener the host keeps per job; it knows itself weakly.
class CaptureReportListener final : public CaptureListener {
 public:
  WeakRef<CaptureListener, RefMode::ThreadSafe> Self;
};

CaptureListenerRef MakeListener() {
  auto* Made = new CaptureReportListener();
  CaptureListenerRef Listener(static_cast<CaptureListener*>(Made));
  Made->Self = WeakRef<CaptureListener, RefMode::ThreadSafe>(Listener);
  return Listener;
}

String WidenReportCategory() {
  const WideConversionBuffer Wide(CaptureReportCategoryText);
  return String(Wide.GetData(), Wide.GetLength());
}

String Decimal(uint32_t Value) {
  String Text;
  FormatString(Text, u"%u", Value);
  return Text;
}

void FillReport(JsonObject& Report, const CaptureReportJob& Job, float First, float Second) {
  const CaptureHost& Host = GetCaptureHost();
  const HostReportInfo& Info = Host.Info;
  float Width = 0.0f;
  float Height = 0.0f;
  if (const CaptureTarget* Target = Host.GetCaptureTarget()) Target->GetSize(Width, Height);
  String GuidText;
  GuidToString(CreateGuid(), GuidText, 0);
  const VersionInfo& Version = GetVersionInfo();
  int32_t Key = 0;
  auto Text = [&](const String& Value) { Report.SetStringField(ReportKeyTable[Key++].Text, Value); };
  auto Number = [&](double Value) { Report.SetNumberField(ReportKeyTable[Key++].Text, Value); };
  auto Flag = [&](bool Value) { Report.SetBoolField(ReportKeyTable[Key++].Text, Value); };
  Text(Path::SanitizeName(Job.Name.GetText(), u'_'));
  Text(Job.ContextName);
  Text(GuidText);
  Text(Version.HasNumber() ? Decimal(Version.GetNumber()) : String());
  Number(Width);
  Number(Height);
  Text(WidenReportCategory());
  Text(Info.HostNames[0]);
  Text(Info.RunModeText);
  Flag(Info.HasOptionalMember && Info.OptionalMemberAnswer);
  Text(Info.QueryTextA);
  Text(Info.Descriptions[0]);
  Text(Info.Descriptions[1]);
  Text(Info.Descriptions[2]);
  Text(Info.QueryTextB);
  Number(Info.Statistics.AverageFrameMilliseconds);
  for (int32_t Counter : Info.Statistics.Counters) Number(Counter);
  Flag(true);
  for (int32_t i = 0; i < 4; ++i) Number(CaptureReportConstantA);
  Number(0.0);
  Number(CaptureReportConstantB);
  Number(Second);
  Number(First);
  Flag(true);
  Flag(false);
}

void JoinSanitized(String& Path, const String& Segment) {
  Path = Path::Combine(Path.GetText(), Path::SanitizeName(Segment.GetText(), u'_').GetText());
}

}  // namespace

const char16_t* const CaptureReportKeys[CaptureReportFieldCount] = {
#define CAPTURE_REPORT_KEY(Index) ReportKeyTable[Index].Text
    CAPTURE_REPORT_KEY(0),  CAPTURE_REPORT_KEY(1),  CAPTURE_REPORT_KEY(2),  CAPTURE_REPORT_KEY(3),
    CAPTURE_REPORT_KEY(4),  CAPTURE_REPORT_KEY(5),  CAPTURE_REPORT_KEY(6),  CAPTURE_REPORT_KEY(7),
    CAPTURE_REPORT_KEY(8),  CAPTURE_REPORT_KEY(9),  CAPTURE_REPORT_KEY(10), CAPTURE_REPORT_KEY(11),
    CAPTURE_REPORT_KEY(12), CAPTURE_REPORT_KEY(13), CAPTURE_REPORT_KEY(14), CAPTURE_REPORT_KEY(15),
    CAPTURE_REPORT_KEY(16), CAPTURE_REPORT_KEY(17), CAPTURE_REPORT_KEY(18), CAPTURE_REPORT_KEY(19),
    CAPTURE_REPORT_KEY(20), CAPTURE_REPORT_KEY(21), CAPTURE_REPORT_KEY(22), CAPTURE_REPORT_KEY(23),
    CAPTURE_REPORT_KEY(24), CAPTURE_REPORT_KEY(25), CAPTURE_REPORT_KEY(26), CAPTURE_REPORT_KEY(27),
    CAPTURE_REPORT_KEY(28), CAPTURE_REPORT_KEY(29), CAPTURE_REPORT_KEY(30), CAPTURE_REPORT_KEY(31),
    CAPTURE_REPORT_KEY(32), CAPTURE_REPORT_KEY(33), CAPTURE_REPORT_KEY(34),
#undef CAPTURE_REPORT_KEY
};

namespace CaptureReport {

String ComposeCapturePath(const String& BaseDirectory, const String& ContextName, const String& Name,
                          const String& OptionText, const String& BuildText) {
  String Path = BaseDirectory;
  Path = Path::Combine(Path.GetText(), CaptureReportFolder);
  JoinSanitized(Path, ContextName);
  JoinSanitized(Path, Name);
  Path = Path::Combine(Path.GetText(), WidenReportCategory().GetText());
  // The values of the options named by the three host names, each after
  // one joiner; the first joiner is dropped.
  String Options;
  for (const String& HostName : GetCaptureHost().Info.HostNames) {
    String Value;
    if (HostName.IsEmpty() || !CommandLineGetValue(OptionText.GetText(), HostName.GetText(), Value)) continue;
    Options += String(&CaptureOptionJoiner, 1);
    Options += Value;
  }
  if (Options.GetLength() > 1) JoinSanitized(Path, String(Options.GetText() + 1, Options.GetLength() - 1));
  String File = Path::SanitizeName(BuildText.GetText(), u'_');
  File += CaptureFileSuffix;
  return Path::Combine(Path.GetText(), File.GetText());
}

const CaptureReportJobMap& GetJobs() { return Jobs(); }

bool StartJob(const String& Name, float First, float Second, const String& Context) {
  String Line;
  if (Jobs().Contains(Name)) {
    LogLine(LogVerbosity::Log, FormatString(Line, u"Capture report job \"%s\" is already running", Name.GetText()));
    return false;
  }
  CaptureHost& Host = GetCaptureHost();
  if (!GetEngineObject() || !Host.GetCaptureTarget()) {
    LogLine(LogVerbosity::Log, String(u"Capture report jobs need an engine viewport"));
    return false;
  }
  CaptureReportJobRef Job(new CaptureReportJob());
  Job->Name = Name;
  Job->ReportText = CaptureReportInitialText;
  ReflectedObject* Active = Host.GetActiveContextObject();
  Job->ContextName = !Context.IsEmpty() ? Context : String(Active ? Active->GetName() : u"");
  Job->WatchedObject.Set(Active);

  FlushRenderCommands();
  Host.CaptureReadyEvent.AddWeak(Job, &CaptureReportJob::OnCaptureReady);
  Host.ObjectLifetimeEvent.AddWeak(Job, &CaptureReportJob::OnObjectEvent);

  JsonObjectRef Report = MakeSharedJsonObject();
  FillReport(*Report, *Job, First, Second);
  {
    JsonWriterRef Writer = JsonWriter::CreateToString(&Job->ReportText);
    WriteJsonPretty(MakeJsonWriteElementForObject(Report), *Writer, true);
  }
  LogLine(LogVerbosity::Log, FormatString(Line, u"Capture report of %d characters", Job->ReportText.GetLength()));

  Job->CapturePath = ComposeCapturePath(Host.GetReportBaseDirectory(), Job->ContextName, Name, Host.GetOptionText(),
                                        Host.Info.QueryTextB);
  Job->Listener = MakeListener();
  Host.Listeners.Add(Job->Listener);
  LogLine(LogVerbosity::Log, FormatString(Line, u"Capture report job \"%s\" started in \"%s\"", Name.GetText(),
                                          Job->ContextName.GetText()));
  Jobs().Add(Name, std::move(Job));
  return true;
}

bool StopJob(const String& Name) {
  String Line;
  const int32_t Index = Jobs().FindIndex(Name);
  if (Index < 0) {
    LogLine(LogVerbosity::Error, FormatString(Line, u"No capture report job \"%s\" to stop", Name.GetText()));
    return false;
  }
  // Keep the job alive while its bindings go: this may run inside one of them.
  CaptureReportJobRef Job = Jobs().GetPair(Index).Value;
  CaptureHost& Host = GetCaptureHost();
  if (GetEngineObject() && Host.GetCaptureTarget()) Host.CaptureReadyEvent.RemoveObject(Job.Get());
  Host.ObjectLifetimeEvent.RemoveObject(Job.Get());
  Job->Listener.Reset();
  const String Stopped = Job->Name;
  Jobs().RemoveAt(Index);
  Job.Reset();  // the bindings that remain (a broadcast under way) see a stale job
  LogLine(LogVerbosity::Log, FormatString(Line, u"Capture report job \"%s\" stopped", Stopped.GetText()));
  return true;
}

void ScriptStart(const String& Name, float First, float Second, const String& Context) {
  GetStreamingManagerCollection().RunBeforeCapture(0);
  CaptureHost& Host = GetCaptureHost();
  Host.PrepareRequest();
  if (!StartJob(String(Name), First, Second, String(Context))) {
    String Line;
    LogLine(LogVerbosity::Error, FormatString(Line, u"Capture report job \"%s\" could not start", Name.GetText()));
  }
  Host.Request(Name, false, true);
}

}  // namespace CaptureReport

void CaptureReportJob::OnCaptureReady(int32_t Width, int32_t Height, const DynArray<uint8_t>& Rgba) {
  String Line;
  LogLine(LogVerbosity::Log,
          FormatString(Line, u"Capture for \"%s\" is ready (%d x %d)", Name.GetText(), Width, Height));
  FileSystem::CreateDirectoryTree(Path::GetDirectory(CapturePath.GetText()).GetText());
  DynArray<uint8_t> Encoded;
  if (CaptureData::Encode(Width, Height, Rgba, Encoded)) FileSystem::SaveBytes(CapturePath.GetText(), Encoded);
  LogLine(LogVerbosity::Log, FormatString(Line, u"Capture saved to \"%s\"", CapturePath.GetText()));
  const String ReportPath = Path::ChangeExtension(CapturePath.GetText(), CaptureReportExtension);
  FileSystem::SaveText(ReportPath.GetText(), ReportText);
  LogLine(LogVerbosity::Log, FormatString(Line, u"Capture report of %d characters saved to \"%s\"",
                                          ReportText.GetLength(), ReportPath.GetText()));
  Listener.Reset();
  const String Stopping = Name;
  CaptureReport::StopJob(Stopping);
}

void CaptureReportJob::OnObjectEvent(bool Created, ReflectedObject* Object) {
  if (Created || !Object || Object != WatchedObject.Get(true)) return;
  String Line;
  LogLine(LogVerbosity::Log,
          FormatString(Line, u"The object of capture report job \"%s\" went away", Name.GetText()));
  const String Stopping = Name;
  CaptureReport::StopJob(Stopping);
}
