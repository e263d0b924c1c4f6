/*
 * Runs capture jobs from a script call to files on disk. ScriptStart readies the host, lets
 * StartJob build and register a job, then requests the capture; when the host raises its ready
 * event, OnCaptureReady writes the image and the report and ends the job through StopJob. The
 * report text and the target path are both settled in StartJob, so the report describes the run as
 * it was at the start, not at the moment the pixels arrive. The job map is the shared state and
 * holds the lasting strong reference to a job, which is why removing its entry has to come last
 * when a job stops.
 */
#include "support/capture_report.h"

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

// Scripts pass the four values as one struct, and the member function unpacks it. The
// script-visible name is "ScriptStart", while the C++ member behind it is CallScriptStart.
DEFINE_REFLECTED_STRUCT_NAMED(CaptureReportLibrary::ScriptStartParameters, u"CaptureReportScriptStartParameters",
    REFLECTED_PARAMETER(Name, 0, nullptr)
    REFLECTED_PARAMETER(First, 0, nullptr)
    REFLECTED_PARAMETER(Second, 0, nullptr)
    REFLECTED_PARAMETER(Context, 0, nullptr))

DEFINE_REFLECTED_CLASS_WITH_MEMBERS(CaptureReportLibrary, u"/Script/CaptureReport", 0,
    REFLECTED_FUNCTION_NAMED(u"ScriptStart", CallScriptStart, CaptureReportLibrary::ScriptStartParameters))

namespace {

constexpr const char16_t* LogCategory = u"CaptureReport";

void LogLine(int32_t Verbosity, const String& Text) { LogMessage(Text.GetText(), Verbosity, LogCategory); }

// Built on first use and deliberately not deleted, so static destruction at exit does not run over
// the map or the jobs still in it.
CaptureReportJobMap& Jobs() {
  static CaptureReportJobMap* const Map = new CaptureReportJobMap();
  return *Map;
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

// Keys are matched to values by position alone: every call of Text, Number or Flag takes the next
// entry of CaptureReportKeys. The calls must therefore follow the key table exactly, and one added
// or dropped in the middle shifts all later values under wrong keys.
void FillReport(JsonObject& Report, const CaptureReportJob& Job, float First, float Second) {
  const CaptureHost& Host = GetCaptureHost();
  const HostReportInfo& Info = Host.Info;
  float Width = 0.0f;
  float Height = 0.0f;
  // Both sizes stay 0 when there is no target; StartJob has already refused that case before it
  // calls here.
  if (const CaptureTarget* Target = Host.GetCaptureTarget()) Target->GetSize(Width, Height);
  String GuidText;
  GuidToString(CreateGuid(), GuidText, 0);
  const VersionInfo& Version = GetVersionInfo();
  int32_t Key = 0;
  auto Text = [&](const String& Value) { Report.SetStringField(CaptureReportKeys[Key++], Value); };
  auto Number = [&](double Value) { Report.SetNumberField(CaptureReportKeys[Key++], Value); };
  auto Flag = [&](bool Value) { Report.SetBoolField(CaptureReportKeys[Key++], Value); };
  Text(Path::SanitizeName(Job.Name.GetText(), u'_'));
  Text(Job.ContextName);
  Text(GuidText);
  // A missing number still writes an empty text, because skipping the call would leave the
  // "Change" key to the next value.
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
  // The counters fill the keys at index 16 to 23, "DrawCallsInTheFrame" to "ActiveEmitters". The
  // loop has to run eight times for the flag after it to land on index 24, "CaptureWasRequested".
  for (int32_t Counter : Info.Statistics.Counters) Number(Counter);
  Flag(true);
  for (int32_t i = 0; i < 4; ++i) Number(CaptureReportConstantA);
  Number(0.0);
  Number(CaptureReportConstantB);
  // Second goes before First because the table lists "SecondCallerValue" (31) ahead of
  // "PrimaryCallerValue" (32).
  Number(Second);
  Number(First);
  Flag(true);
  Flag(false);
}

// The parameter hides the namespace of the same name in ordinary lookup, but a name in front of ::
// ignores variables, so Path::Combine still finds the namespace.
void JoinSanitized(String& Path, const String& Segment) {
  Path = Path::Combine(Path.GetText(), Path::SanitizeName(Segment.GetText(), u'_').GetText());
}

}  // namespace

// The keys in the order they are written (their lengths are part of the
// report format).
const char16_t* const CaptureReportKeys[CaptureReportFieldCount] = {
    u"Name", u"Context", u"Id", u"Change", u"Width", u"Height", u"Category", u"Sys", u"BuildRunMode", u"IsEnabled",
    u"Device", u"Description", u"SecondaryHostDescriptionText", u"ThirdHostDescriptionText", u"BuildShortText",
    u"AverageFrameMsecs", u"DrawCallsInTheFrame", u"PrimitivesDrawnLast", u"ObjectsInView", u"ComponentsRendered",
    u"LightsInTheMap", u"TexturesLoaded", u"MeshesInMemory", u"ActiveEmitters", u"CaptureWasRequested",
    u"QualityLevel", u"TextureQuality", u"ShadowQuality", u"EffectsQuality", u"PostProcessingOverride",
    u"ResolutionScalePercent", u"SecondCallerValue", u"PrimaryCallerValue", u"ReportIsSelfStarted",
    u"IsInteractive",
};

namespace CaptureReport {

// Builds the path from its arguments plus the host names read from the capture host, so the same
// texts give the same path while those names stay unchanged. It touches no directory;
// OnCaptureReady creates the folders.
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
    // An empty host name is passed over before the lookup, and an option that is not given adds
    // neither a joiner nor a value.
    if (HostName.IsEmpty() || !CommandLineGetValue(OptionText.GetText(), HostName.GetText(), Value)) continue;
    Options += String(&CaptureOptionJoiner, 1);
    Options += Value;
  }
  // Values "a" and "b" have built "_a_b" here, and dropping the first character leaves "a_b". A
  // length of 0 means no option was found and 1 means a lone joiner with an empty value; both
  // leave the folder out.
  if (Options.GetLength() > 1) JoinSanitized(Path, String(Options.GetText() + 1, Options.GetLength() - 1));
  // The suffix is added after sanitising, so SanitizeName works on the build text alone.
  String File = Path::SanitizeName(BuildText.GetText(), u'_');
  File += CaptureFileSuffix;
  return Path::Combine(Path.GetText(), File.GetText());
}

const CaptureReportJobMap& GetJobs() { return Jobs(); }

// Both refusals come before anything is bound or registered, so a false result leaves the host and
// the map as they were.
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
  // A context given by the caller wins; otherwise the active object's name is used, or an empty
  // text when there is none.
  Job->ContextName = !Context.IsEmpty() ? Context : String(Active ? Active->GetName() : u"");
  // The watch follows the active object even when the caller supplied a different context text.
  Job->WatchedObject.Set(Active);

  FlushRenderCommands();
  // These bindings do not keep the job alive. The local reference does so until the map takes over
  // at the end.
  Host.CaptureReadyEvent.AddWeak(Job, &CaptureReportJob::OnCaptureReady);
  Host.ObjectLifetimeEvent.AddWeak(Job, &CaptureReportJob::OnObjectEvent);

  JsonObjectRef Report = MakeSharedJsonObject();
  FillReport(*Report, *Job, First, Second);
  {
    // The block ends this hold on the writer, which writes into ReportText, before the text's
    // length is read below.
    JsonWriterRef Writer = JsonWriter::CreateToString(&Job->ReportText);
    WriteJsonPretty(MakeJsonWriteElementForObject(Report), *Writer, true);
  }
  LogLine(LogVerbosity::Log, FormatString(Line, u"Capture report of %d characters", Job->ReportText.GetLength()));

  Job->CapturePath = ComposeCapturePath(Host.GetReportBaseDirectory(), Job->ContextName, Name, Host.GetOptionText(),
                                        Host.Info.QueryTextB);
  // The host's listener registry counts the job while the job holds this.
  Job->Listener = CaptureListenerRef(new CaptureReportListener());
  Host.Listeners.Add(Job->Listener);
  LogLine(LogVerbosity::Log, FormatString(Line, u"Capture report job \"%s\" started in \"%s\"", Name.GetText(),
                                          Job->ContextName.GetText()));
  // The move empties the local reference, so everything that reads the job has to stand above this
  // line.
  Jobs().Add(Name, std::move(Job));
  return true;
}

// Undoes StartJob: event bindings first, then the listener, then the map entry. Index stays valid
// only as long as nothing in between changes the map.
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
  // Copied because the log line below runs after the job is released. It also keeps the spelling
  // used at the start: stopping "run" reports "Run" if the job was started so.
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
  if (!StartJob(Name, First, Second, Context)) {
    String Line;
    LogLine(LogVerbosity::Error, FormatString(Line, u"Capture report job \"%s\" could not start", Name.GetText()));
  }
  // Comes after StartJob so that the job's ready binding is in place before the capture is asked
  // for.
  Host.Request(Name, false, true);
}

}  // namespace CaptureReport

// The masks can only clear bits, so a flag the host had off stays off. The first clears bits 1, 2,
// 3, 5, 15, 21 and 22, the second bits 21 and 22.
int32_t CaptureReportListener::PrepareView(CaptureViewSettings& View) {
  View.ShowFlags &= CaptureReportShowFlagsMask;
  View.ShowFlagsExtra &= CaptureReportShowFlagsExtraMask;
  View.OverlayHandle = 0;
  View.OverlayCount = 0;
  return 0;
}

// Writes the files and then ends the job, so one job handles one capture. The folder tree is made
// first because both files go into it.
void CaptureReportJob::OnCaptureReady(int32_t Width, int32_t Height, const DynArray<uint8_t>& Rgba) {
  String Line;
  LogLine(LogVerbosity::Log,
          FormatString(Line, u"Capture for \"%s\" is ready (%d x %d)", Name.GetText(), Width, Height));
  FileSystem::CreateDirectoryTree(Path::GetDirectory(CapturePath.GetText()).GetText());
  DynArray<uint8_t> Encoded;
  // When encoding fails no image is written, but the report is still saved and the job still ends.
  if (CaptureData::Encode(Width, Height, Rgba, Encoded)) FileSystem::SaveBytes(CapturePath.GetText(), Encoded);
  LogLine(LogVerbosity::Log, FormatString(Line, u"Capture saved to \"%s\"", CapturePath.GetText()));
  const String ReportPath = Path::ChangeExtension(CapturePath.GetText(), CaptureReportExtension);
  FileSystem::SaveText(ReportPath.GetText(), ReportText);
  LogLine(LogVerbosity::Log, FormatString(Line, u"Capture report of %d characters saved to \"%s\"",
                                          ReportText.GetLength(), ReportPath.GetText()));
  Listener.Reset();
  // StopJob takes the name by reference and removes the job that owns Name, so it gets a copy.
  // After the call no member may be touched, since the job may be gone.
  const String Stopping = Name;
  CaptureReport::StopJob(Stopping);
}

void CaptureReportJob::OnObjectEvent(bool Created, ReflectedObject* Object) {
  // The null test matters when no object was active at the start: a null event object would
  // otherwise compare equal to the empty reference and stop the job.
  if (Created || !Object || Object != WatchedObject.Get(true)) return;
  String Line;
  LogLine(LogVerbosity::Log,
          FormatString(Line, u"The object of capture report job \"%s\" went away", Name.GetText()));
  const String Stopping = Name;
  CaptureReport::StopJob(Stopping);
}
