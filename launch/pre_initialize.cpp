// Application::PreInitialize and the operations it calls.
#include <algorithm>
#include <cstdlib>

#include "host/startup/config.h"
#include "core/diagnostics.h"
#include "core/memory.h"
#include "host/startup/host_steps.h"
#include "host/startup/modules.h"
#include "host/text/names.h"
#include "host/io/file_system.h"
#include "host/io/paths.h"
#include "host/render/render_device.h"
#include "host/render/render_programs.h"
#include "host/tasks/render_handoff.h"
#include "host/tasks/task_scheduler.h"
#include "host/text/text.h"
#include "launch/application.h"
#include "launch/builtin_engine.h"
#include "launch/console_output.h"
#include "launch/launch_services.h"
#include "launch/launch_switches.h"
#include "launch/startup_operations.h"
#include "launch/startup_step.h"
#include "platform/directory_search.h"
#include "platform/memory_stats.h"
#include "platform/performance_counter.h"
#include "platform/thread.h"

// Holds the built-in name until CopyProjectName replaces it with one from the command line or the
// project file.
char16_t ProjectName[ProjectNameCapacity] = u"Realtime3D";
uint8_t FixedRandomSeeds = 0;
uint8_t SeedSwitchFlag = 0;
uint8_t SkipMessagePump = 0;
// The three pools are created in PreInitialize, and only when the program supports multithreading,
// so code that uses them has to allow for null.
ThreadPool* WorkerThreadPool = nullptr;
ThreadPool* SecondaryThreadPool = nullptr;
ThreadPool* BackgroundThreadPool = nullptr;
RandomGenerator15 ProgramRandom;
// Stays empty without -ConfigDir, and is handed to the host in either case.
String ConfigurationDirectory;
// A raw performance counter value, not seconds.
int64_t LateTickTimestamp = 0;
// The owning pointer: PreInitialize deletes the previous object when it stores a new one.
// StartupHostObjectCopy only refers to the same object and must not be deleted.
HostStartupObject* StartupHostObject = nullptr;
HostStartupObject* StartupHostObjectCopy = nullptr;
MulticastDelegate<> HostApplicationDelegates;

namespace {

constexpr const char* PreInitializeSourceText = "launch/pre_initialize.cpp";
constexpr const char16_t* DirectoryCheckText = u"../../";  // the program tree's root, from its directory
constexpr const char16_t* AlternateProjectSuffix = u".old";
constexpr const char16_t* ProjectFileExtension = u".project";
constexpr const char16_t* ExclusiveCommandName = u"ListCommandsCommandlet";
constexpr const char16_t* ProjectPlaceholder = u"{Project}";
constexpr int32_t MemoryStatisticsInterval = 60;  // frames between memory figures
constexpr float StartupProgressTotal = 100.0f;

// The five configuration files the host loads after the engine's.
constexpr const char16_t* ConfigurationFiles[] = {u"Game", u"Input", u"Scalability", u"Hardware", u"Launch"};

FrameStatistics Statistics;
// Static storage, so the pointer from GetSubmittedFormatTable stays valid for the whole run.
int32_t FormatTable[FormatTableEntries];

void HostApplicationHandler() {}

bool StartsWithIgnoreCase(const String& Text, const char16_t* Prefix) {
  return Text.StartsWith(Prefix, SearchCase::IgnoreCase);
}

bool EndsWithIgnoreCase(const String& Text, const char16_t* Suffix) {
  const int32_t Length = int32_t(std::char_traits<char16_t>::length(Suffix));
  // Without this test the pointer below would start before the text whenever the suffix is the
  // longer one.
  if (Text.GetLength() < Length) return false;
  return String(Text.GetText() + Text.GetLength() - Length).Equals(String(Suffix), SearchCase::IgnoreCase);
}

// Cuts a name that does not fit: one of exactly ProjectNameCapacity characters loses its last,
// which leaves room for the terminator.
void CopyProjectName(const char16_t* Text) {
  const size_t Length = std::min<size_t>(ProjectNameCapacity - 1, std::char_traits<char16_t>::length(Text));
  std::char_traits<char16_t>::copy(ProjectName, Text, Length);
  ProjectName[Length] = 0;
  ProjectName[ProjectNameCapacity - 1] = 0;
}

// An empty name and the NoProjectName marker both count as having no project.
bool IsNoProject(const char16_t* Name) { return !Name[0] || CompareWideText(Name, NoProjectName) == 0; }

// Strips spaces and tabs only. For "  a " First ends at 2 and Last at 3, which leaves "a"; a text
// of blanks alone gives an empty string.
String Trimmed(const String& Text) {
  int32_t First = 0, Last = Text.GetLength();
  while (First < Last && (Text[First] == u' ' || Text[First] == u'\t')) ++First;
  while (Last > First && (Text[Last - 1] == u' ' || Text[Last - 1] == u'\t')) --Last;
  return String(Text.GetText() + First, Last - First);
}

// Expects a name that starts with the four characters "Run=", which it drops unchecked.
// "Run=Build" becomes "BuildCommandlet", and "Run=BuildCommandlet" gives the same, because the
// suffix is added only when it is absent.
String WithoutCommandKey(const String& Name) {
  String Result(Name.GetText() + std::min(4, Name.GetLength()));
  if (!EndsWithIgnoreCase(Result, LaunchSwitches::CommandSuffix)) Result += LaunchSwitches::CommandSuffix;
  return Result;
}

// Copies the stretch before each match, then the replacement, then goes on behind the match, so
// text that came in with To is not searched again. From must not be empty, or Start would never
// advance.
String ReplacedAll(const String& Text, const char16_t* From, const String& To) {
  String Out;
  const std::u16string_view View(Text.GetText(), size_t(Text.GetLength()));
  const std::u16string_view Pattern(From);
  for (size_t Start = 0;;) {
    const size_t At = View.find(Pattern, Start);
    const size_t End = At == std::u16string_view::npos ? View.size() : At;
    Out.AppendText(View.data() + Start, int32_t(End - Start));
    if (At == std::u16string_view::npos) break;
    Out += To;
    Start = At + Pattern.size();
  }
  return Out;
}

}  // namespace

// Sorts tokens by their first character and appends to both arrays without clearing them. One dash
// is removed, so "-Run=Build" is stored as "Run=Build" and "--x" as "-x". Empty tokens land among
// the plain ones.
void SplitCommandLineTokens(const char16_t* CommandLine, DynArray<String>& PlainTokens, DynArray<String>& Switches) {
  const char16_t* Cursor = CommandLine;
  String Token;
  while (ParseCommandLineTokens(Token, Cursor, 0)) {
    if (Token.GetLength() > 0 && Token[0] == u'-') {
      Switches.Add(String(Token.GetText() + 1));
    } else {
      PlainTokens.Add(Token);
    }
  }
}

// Looks at the first token only, so a project file named after a switch or another token is not
// found. The outputs count only when the result is true, as OutPath is already written when an
// empty name makes the call fail.
bool ParseProjectToken(const char16_t* CommandLine, String& OutPath, String& OutName) {
  const char16_t* Cursor = CommandLine;
  String Token;
  if (!ParseCommandLineTokens(Token, Cursor, 0) || Token.IsEmpty() || Token[0] == u'-') return false;
  // Only a project file names a project; other plain tokens (a command
  // name) are left to the later steps.
  if (!EndsWithIgnoreCase(Token, ProjectFileExtension)) return false;
  const String& Base = GetHostBaseDirectory();
  const String Absolute = Path::MakeAbsolute(Base.GetText(), Token.GetText());
  // A token that resolves to the program directory itself names no project.
  if (CompareWideText(Absolute.GetText(), Path::MakeAbsolute(Base.GetText(), u".").GetText()) == 0 ||
      CompareWideText(Absolute.GetText(), Base.GetText()) == 0) {
    return false;
  }
  OutPath = Absolute;
  OutName = Path::GetBaseFilename(Absolute.GetText(), true);
  return !OutName.IsEmpty();
}

// Works in two ways. When ProjectFromCommandLine is set, the first token picks the project and the
// built-in default fills in when it names none. Otherwise the program has a fixed project, and a
// token may only confirm it. Problems are raised through ReportFatalError rather than through the
// result.
bool ResolveProjectFromCommandLine(const char16_t* CommandLine, String& OutProjectPath) {
  static bool FirstCall = true;
  // Only the first call in the process treats a missing project as fatal; later calls accept it.
  const bool IsFirstCall = std::exchange(FirstCall, false);
  String FoundPath, FoundName;
  if (ProjectFromCommandLine) {
    ProjectName[0] = 0;
    if (ParseProjectToken(CommandLine, FoundPath, FoundName)) {
      CopyProjectName(FoundName.GetText());
      ProjectFilePath = FoundPath;
      OutProjectPath = FoundPath;
    } else {
      String Default(DefaultProjectName);
      // Drops everything from the first dash on: a default of "Demo-Test" gives "Demo".
      const int32_t Dash = Default.Find(u"-");
      if (Dash >= 0) Default = String(Default.GetText(), Dash);
      CopyProjectName(Default.GetText());
      if (!IsNoProject(ProjectName)) {
        // Builds <program directory>/Demo/Demo.project for a project named Demo. Only the output
        // gets it; ProjectFilePath is left alone, which is what lets ProjectLocationCheck run
        // later.
        OutProjectPath = Path::Combine(Path::Combine(GetHostBaseDirectory().GetText(), ProjectName).GetText(),
                                       (String(ProjectName) += ProjectFileExtension).GetText());
      }
    }
    if (IsFirstCall && IsNoProject(ProjectName)) {
      ReportFatalError(PreInitializeSourceText, 603, u"No project is named on the command line or built in");
      BreakAfterFatalError();
    }
    return true;
  }
  if (ParseProjectToken(CommandLine, FoundPath, FoundName)) {
    if (CompareWideText(FoundName.GetText(), ProjectName) != 0) {
      ReportFatalError(PreInitializeSourceText, 623, u"The command line names the project %s, but this program runs %s",
                       FoundName, ProjectName);
      BreakAfterFatalError();
    }
    CopyProjectName(FoundName.GetText());
    ProjectFilePath = FoundPath;
    OutProjectPath = FoundPath;
  }
  if (IsNoProject(ProjectName)) {
    ReportFatalError(PreInitializeSourceText, 638, u"This program has no project name");
    BreakAfterFatalError();
  }
  return true;
}

// True means trouble: the project's directory is missing but one with the suffix exists, such as
// Demo.old without Demo. A project whose file is already known is not checked.
bool ProjectLocationCheck() {
  if (IsNoProject(ProjectName) || !ProjectFilePath.IsEmpty()) return false;
  const String Directory = Path::Combine(GetHostBaseDirectory().GetText(), ProjectName);
  String Alternate = Directory;
  Alternate += AlternateProjectSuffix;
  return !Path::DirectoryExists(Directory.GetText()) && Path::DirectoryExists(Alternate.GetText());
}

// Corrects the path one component at a time, from the left, by looking up the path so far and
// taking the name the search returns. Later lookups therefore use the components already
// corrected. A component that is not found keeps its spelling.
void FixProjectPathCase(String& Directory) {
  std::u16string Text(Directory.GetText(), size_t(Directory.GetLength()));
  for (size_t Start = 0; Start < Text.size();) {
    size_t End = Text.find_first_of(u"/\\", Start);
    if (End == std::u16string::npos) End = Text.size();
    const std::u16string Component = Text.substr(Start, End - Start);
    // Empty parts (a leading or doubled separator), dot entries and drive names such as "C:" have
    // no directory entry of their own to look up.
    if (!Component.empty() && Component != u"." && Component != u".." && Component.back() != u':') {
      FindFileData Found;
      const std::u16string Prefix = Text.substr(0, End);
      const PlatformHandle Search = FindFirstFileW(Prefix.c_str(), &Found);
      if (Search != InvalidHandleValue) {
        const std::u16string OnDisk(Found.FileName);
        // Only a name of equal length is taken. That keeps End valid for the next component and
        // turns down a long name returned for a shortened one.
        if (OnDisk.size() == Component.size()) Text.replace(Start, Component.size(), OnDisk);
        FindClose(Search);
      }
    }
    Start = End + 1;
  }
  Directory = String(Text);
}

// Does nothing when the names agree or the file has no name. On a mismatch an attended run logs
// the error and exits the process with code 1, while an unattended one raises a fatal error
// instead. Either way ProjectName has taken the file's name by then.
void CheckProjectNameMatch(const String& ProjectFile) {
  const String FileName = Path::GetBaseFilename(ProjectFile.GetText(), true);
  if (FileName.IsEmpty() || CompareWideText(FileName.GetText(), ProjectName) == 0) return;
  String Message;
  FormatString(Message, u"The project file %s does not match the project name %s", ProjectFile, ProjectName);
  if (!UnattendedMode) LogMessage(Message.GetText(), LogVerbosity::Error);
  CopyProjectName(FileName.GetText());
  if (UnattendedMode) {
    ReportFatalError(PreInitializeSourceText, 722, u"%s", Message);
    BreakAfterFatalError();
    return;
  }
  std::exit(1);
}

bool RegisterStartupNames(const char16_t* Text, bool& Changed) {
  (void)Text;
  // Constructing an InternedName is what enters a name, so a changed count shows that at least one
  // of the four was new. A later call normally finds them all and reports no change.
  const uint32_t Before = GetNameTableCount();
  for (const char16_t* Name : {u"Launch", u"Engine", u"Startup", u"FrameLoop"}) InternedName Registered(Name);
  Changed = GetNameTableCount() != Before;
  return true;
}

// Fills the application and shutdown lists with lambdas that capture nothing; the unary plus turns
// each into the plain function pointer that AddFunction takes.
void RegisterForwardingHandlers() {
  // Each forwards its own fixed text to the host's text output.
  HostApplicationDelegates.AddFunction(+[] { GetHostSteps().Step(u"ForwardApplicationActivated"); });
  HostApplicationDelegates.AddFunction(+[] { GetHostSteps().Step(u"ForwardApplicationDeactivated"); });
  PreShutdownDelegates.AddFunction(+[] { GetHostSteps().Step(u"ForwardPreShutdown"); });
  ShutdownDelegates.AddFunction(+[] { GetHostSteps().Step(u"ForwardShutdown"); });
}

void SubmitFormatTable() {
  // The first entry is the host's, then runs of consecutive values.
  FormatTable[0] = 0;
  // Each entry holds its own index, so entry 5 is 5. The table has to be complete before the step
  // below, which receives only a name and no pointer.
  for (int32_t i = 1; i < FormatTableEntries; ++i) FormatTable[i] = i;
  GetHostSteps().Step(u"SubmitFormatTable");
}

const int32_t* GetSubmittedFormatTable() { return FormatTable; }

void RecordLateTickTime() { LateTickTimestamp = ReadPerformanceCounter(); }

// Runs at the end of a frame, through FrameEndDelegates. The memory figure is refreshed at frames
// 0, 60, 120 and so on, and keeps its last value in between.
void PublishFrameStatistics() {
  Statistics.Frames = FrameCounter;
  // Relaxed order is enough, because the number is only reported and no other data is read on the
  // strength of it.
  Statistics.RenderFrames = RenderFrameCounter.load(std::memory_order_relaxed);
  // Reading the process's memory figure costs a file read: once a second at
  // 60 frames a second is often enough for a statistic.
  if (FrameCounter % MemoryStatisticsInterval == 0) {
    Statistics.UsedPhysicalKilobytes = GetPlatformMemoryStats().UsedPhysical / 1024;
  }
}

const FrameStatistics& GetFrameStatistics() { return Statistics; }

// Walks the shader directory map and creates each directory whose resolved path differs from the
// expected one. A directory that cannot be made costs a warning, and the loop goes on with the
// rest.
void PrepareShaderDirectories() {
  // Only the first instance does this: the directories are shared by every
  // instance of the program.
  const SparseArray<ShaderDirectoryMapping>& Map = GetShaderDirectoryMap();
  for (auto It = Map.begin(); It; ++It) {
    const String Expected = Path::MakeAbsolute(GetHostBaseDirectory().GetText(), It->Directory.GetText());
    const String OnDisk = Path::ResolveOnDisk(Expected.GetText());
    if (CompareWideText(OnDisk.GetText(), Expected.GetText()) == 0) continue;
    if (!FileSystem::CreateDirectoryTree(Expected.GetText())) {
      String Line;
      LogMessage(FormatString(Line, u"The program-source directory %s of %s cannot be made", Expected,
                              It->VirtualPath)
                     .GetText(),
                 LogVerbosity::Warning);
    }
  }
}

// Takes the process from its raw command line to a state in which the later phases can run, in an
// order the steps depend on. Returns 0 on success, -1 when the command line cannot be stored and 1
// when a later step stops the start. An early return undoes nothing: what was created so far stays
// in the globals and in Record.
int32_t Application::PreInitialize(const char16_t* CommandLine) {
  StartupStep Phase(u"PreInitialize");
  HostSteps& Host = GetHostSteps();
  // Reads the stored command line, so it answers for this run only after CommandLineStore::Set in
  // step 2. The EarlyTrace test comes before that and therefore reads the argument itself.
  const auto HasSwitch = [](const char16_t* Name) { return CommandLineHasSwitch(GetCommandLineText(), Name); };

  // 1. The earliest steps.
  if (Host.Query(u"PlatformApplicationExists")) Host.Step(u"PlatformEarlyStartup");
  Host.Step(u"EarliestStartupA");
  Host.Step(u"EarliestStartupB");
  { StartupStep Step(u"PreInitBegin"); }
  { StartupStep Step(u"PreInitEarly"); }
  if (CommandLineHasSwitch(CommandLine, LaunchSwitches::EarlyTrace)) Host.Step(u"OptionalEarlyStep");
  Host.Step(u"NextEarlyStep");

  // 2. The host takes the command line. One it cannot hold ends the run at
  // once with -1, after a message naming the limit.
  if (!CommandLine || !CommandLineStore::Set(CommandLine)) {
    String Message;
    if (CommandLine) {
      // The length is worked out only here, where CommandLine is known not to be null.
      const int64_t Length = int64_t(std::char_traits<char16_t>::length(CommandLine));
      FormatString(Message, u"The command line is %lld characters long; the longest the program takes is %d",
                   static_cast<long long>(Length), CommandLineStore::MaxLength);
    } else {
      Message = u"The program was started without a command line";
    }
    LogMessage(Message.GetText(), LogVerbosity::Error);
    return -1;
  }

  // 3. Two handlers.
  HostApplicationDelegates.AddFunction(&HostApplicationHandler);
  LateTickDelegates.AddFunction(&RecordLateTickTime);

  // 4. The project.
  {
    StartupStep Step(u"ResolveProject");
    if (!ResolveProjectFromCommandLine(CommandLine, Record.ProjectPath)) return 1;
  }
  {
    StartupStep Step(u"CreateStartupObject");
    // The new object is created and stored before the old one is deleted, so the global does not
    // point at a freed object in between.
    delete std::exchange(StartupHostObject, Host.CreateStartupObject());
  }

  // 6. The console sink and the configuration the host starts from.
  Host.Step(u"PlatformSecondStartup");
  // Made this early so that the messages of the following steps reach the console; without the
  // switch, only a command run gets a sink, in step 34.
  if (HasSwitch(LaunchSwitches::Console)) CreateConsoleLogSink();
  Host.Step(u"NextEarlyStep");
  CommandLineGetValue(GetCommandLineText(), LaunchSwitches::ConfigDir, ConfigurationDirectory);
  // Only a warning: start-up goes on and passes the same directory to the loads below.
  if (!ConfigurationDirectory.IsEmpty() && !Path::DirectoryExists(ConfigurationDirectory.GetText())) {
    String Line;
    LogMessage(FormatString(Line, u"The configuration directory %s does not exist; the built-in configuration holds",
                            ConfigurationDirectory)
                   .GetText(),
               LogVerbosity::Warning);
  }
  // The built-in text goes in before the engine's file is loaded, so there is a configuration even
  // when no file is found.
  Host.CreateConfiguration(BuiltInEngineConfiguration);
  Host.LoadConfiguration(EngineConfigFileName, ConfigurationDirectory.GetText(), 0x3000000);

  // 7. A project named by placeholder in the command line.
  if (!ProjectFilePath.IsEmpty() && Host.Query(u"ProjectFileCheckFails")) {
    StartupStep Step(u"ReplaceProjectPlaceholder");
    const String Name(ProjectName);
    if (!Name.IsEmpty()) {
      Host.Step(u"HandProjectName");
      // Changes the stored command line, not the CommandLine argument. With the project Demo,
      // "{Project}/Maps" is stored as "Demo/Maps". HasSwitch sees the new text, while the steps
      // that parse CommandLine go on reading the argument.
      CommandLineStore::Set(ReplacedAll(String(GetCommandLineText()), ProjectPlaceholder, Name).GetText());
    }
  }

  // 8 to 13.
  {
    StartupStep Step(u"CreateErrorReporter");
    delete StartupErrorReporter;
    StartupErrorReporter = new ErrorReporter();
    delete StartupProgressFeedback;
    StartupProgressFeedback = new ProgressFeedback();
  }
  {
    StartupStep Step(u"HostStart");
    Host.Step(u"HostStart");
  }
  {
    StartupStep Step(u"DirectoryCheck");
    // Two levels up: from /tree/bin/linux the root is /tree.
    const String Root = Path::MakeAbsolute(GetHostBaseDirectory().GetText(), DirectoryCheckText);
    if (!Path::DirectoryExists(Root.GetText())) {
      ReportFatalError(PreInitializeSourceText, 1682, u"The program's directory tree %s cannot be found", Root);
      BreakAfterFatalError();
    }
  }
  {
    StartupStep Step(u"RegisterStartupNames");
    bool Changed = false;
    RegisterStartupNames(CommandLine, Changed);
  }
  {
    StartupStep Step(u"FileSystemFirst");
    Host.Step(u"FileSystemFirst");
  }
  {
    StartupStep Step(u"MemoryStart");
    Host.Step(u"MemoryStart");
  }
  StartupStageMarker(1);

  // 14.
  if (ProjectFromCommandLine && ProjectLocationCheck()) {
    String Message;
    LogMessage(FormatString(Message, u"The project %s was found only as %s%s; rename it to run it", ProjectName,
                            ProjectName, AlternateProjectSuffix)
                   .GetText(),
               LogVerbosity::Error);
    return 1;
  }

  // 15. The main thread.
  MainThreadId.store(GetCurrentThreadId());
  MainThreadIdIsSet.store(true);
  Host.Step(u"ThreadStep");
  {
    // One unit more than the length, for the terminator: "-Render" has 7 characters and takes 8
    // units, or 16 bytes. A copy from an earlier run is freed first, and a failed allocation
    // leaves the copy null.
    const size_t Units = std::char_traits<char16_t>::length(CommandLine) + 1;
    FreeMemory(Record.CommandLineCopy);
    Record.CommandLineCopy = static_cast<char16_t*>(AllocateMemory(Units * sizeof(char16_t), 0));
    if (Record.CommandLineCopy) std::char_traits<char16_t>::copy(Record.CommandLineCopy, CommandLine, Units);
  }

  // 16. The command name.
  DynArray<String> PlainTokens, Switches;
  SplitCommandLineTokens(CommandLine, PlainTokens, Switches);
  bool NameFromPlainToken = false;
  Record.CommandName.Reset();
  // The first plain token with the suffix wins, even over a -Run= switch that stands before it.
  // Only when there is none are the switches searched, and that name keeps its "Run=" until step
  // 33.
  for (const String& Token : PlainTokens) {
    if (EndsWithIgnoreCase(Token, LaunchSwitches::CommandSuffix)) {
      Record.CommandName = Token;
      NameFromPlainToken = true;
      break;
    }
  }
  if (!NameFromPlainToken) {
    for (const String& Switch : Switches) {
      if (StartsWithIgnoreCase(Switch, LaunchSwitches::CommandKey)) {
        Record.CommandName = Switch;
        break;
      }
    }
  }
  Record.CommandName = Trimmed(Record.CommandName);
  // A provisional answer for the steps up to 33, such as the configuration step for runs without a
  // command; step 33 decides it again.
  if (!Record.CommandName.IsEmpty()) IsCommandRun = 1;

  // 17, 18.
  Host.Step(u"ProjectPathFlags");
  // Covers a plain token that carries the key without a dash: "Run=BuildCommandlet" becomes
  // "BuildCommandlet".
  if (NameFromPlainToken && StartsWithIgnoreCase(Record.CommandName, LaunchSwitches::CommandKey)) {
    Record.CommandName = WithoutCommandKey(Record.CommandName);
  }

  // 19. Seeds.
  FrameLimitEnabled = 0;
  SeedSwitchFlag = HasSwitch(LaunchSwitches::FixedSeed) || HasSwitch(LaunchSwitches::Deterministic);
  FixedRandomSeeds = HasSwitch(LaunchSwitches::FixedSeed) || HasSwitch(LaunchSwitches::ZeroSeed);
  // Fixed seeds make both generators repeat the same numbers in every run. Otherwise each takes
  // the low 32 bits of its own reading of the performance counter.
  if (FixedRandomSeeds) {
    SeedRunTimeRandom(0);
    ProgramRandom.Seed(0);
  } else {
    SeedRunTimeRandom(uint32_t(ReadPerformanceCounter()));
    ProgramRandom.Seed(uint32_t(ReadPerformanceCounter()));
  }

  // 20, 21. The project file.
  if (!ProjectFromCommandLine && !IsNoProject(ProjectName) && ProjectFilePath.IsEmpty()) {
    // Reached when a program with a fixed project was given no project file, so that the block
    // below has a path to work on.
    ProjectFilePath = Path::Combine(Path::Combine(GetHostBaseDirectory().GetText(), ProjectName).GetText(),
                                    (String(ProjectName) += ProjectFileExtension).GetText());
  }
  if (!ProjectFilePath.IsEmpty()) {
    StartupStep Step(u"ProjectFile");
    if (Host.Query(u"ProjectFileNeedsRestart")) return 1;
    if (Host.Query(u"ProjectDirectoryKnown") && Path::FileExists(ProjectFilePath.GetText())) {
      Host.Step(u"AddModuleSearchPath");
    }
    // Only the directory has its case corrected; the file name is put back as it was spelled.
    String Directory = Path::GetDirectory(ProjectFilePath.GetText());
    FixProjectPathCase(Directory);
    ProjectFilePath = Path::Combine(Directory.GetText(), Path::GetBaseFilename(ProjectFilePath.GetText(), false).GetText());
    if (!IsNoProject(ProjectName)) CheckProjectNameMatch(ProjectFilePath);
  }

  // 22. The scheduler knows the main thread; the first module.
  {
    StartupStep Step(u"TaskSchedulerSetUp");
    Host.Step(u"HostSetUpValue");
    // Comes before the thread pools are created and the task module is loaded, so the scheduler
    // already knows this thread by then.
    GetTaskScheduler().AttachToThread(TaskThreadMain);
  }
  StartupStageMarker(2);
  StartupStageMarker(2);
  {
    StartupStep Step(u"LoadFirstModule");
    // Core is the one module whose failure to load ends the start here; the results of the loads
    // in step 24 are not tested.
    if (!GetModuleRegistry().Load(HostModuleNames::Core)) return 1;
  }
  Record.ModuleSwitches[0] = HasSwitch(LaunchSwitches::ModuleSwitchA);
  Record.ModuleSwitches[1] = HasSwitch(LaunchSwitches::ModuleSwitchB);
  Record.ModuleSwitches[2] = HasSwitch(LaunchSwitches::ModuleSwitchC);
  {
    const char16_t* Cursor = CommandLine;
    String FirstToken;
    // True when the line opens with a plain token, as in "Demo.project -Render"; false for
    // "-Render" and for an empty line.
    Record.FirstToken = ParseCommandLineTokens(FirstToken, Cursor, 0) && !FirstToken.IsEmpty() && FirstToken[0] != u'-';
  }

  // 23. The first two thread pools.
  if (SupportsMultithreading()) {
    StartupStep Step(u"CreateThreadPools");
    TaskScheduler& Scheduler = GetTaskScheduler();
    WorkerThreadPool = Scheduler.CreateThreadPool(TaskThreadAny, GetDefaultWorkerThreadCount(), 0x20000, 5);
    SecondaryThreadPool = Scheduler.CreateThreadPool(TaskPoolHighPriority, 2, 0x20000, 4);
  }

  // 24. The start-up modules.
  StartupHostObjectCopy = StartupHostObject;
  {
    StartupStep Step(u"LoadStartupModules");
    ModuleRegistry& Modules = GetModuleRegistry();
    Modules.Load(HostModuleNames::Objects);
    Modules.Load(HostModuleNames::Settings);
    Modules.Load(HostModuleNames::Tasks);
    Host.Step(u"ModuleHostStep");
    // Skipped when a GPU device is already up.
    if (!IsGpuDeviceReady()) Modules.LoadChecked(HostModuleNames::Rendering);
    Modules.Load(HostModuleNames::RenderCore);
    Modules.Load(HostModuleNames::Input);
  }

  // 25, 26.
  EarlyTickDelegates.AddFunction(&DoNothing);
  FrameEndDelegates.AddFunction(&PublishFrameStatistics);
  Host.ModulesNextPhase();
  // Registered before the launch sequence, so a teardown after a failed sequence already reaches
  // these handlers.
  RegisterForwardingHandlers();
  {
    StartupStep Step(u"LaunchStartupSequence");
    if (!LaunchStartupSequence()) return 1;
  }

  // 27, 28.
  if (SupportsMultithreading()) {
    StartupStep Step(u"CreateBackgroundPool");
    BackgroundThreadPool = GetTaskScheduler().CreateThreadPool(TaskPoolBackground, 4, 0x18000, 1);
  }
  {
    StartupStep Step(u"LoadConfiguration");
    Host.Step(u"ConfigurationPrep");
    for (const char16_t* Name : ConfigurationFiles) {
      Host.LoadConfiguration(Name, ConfigurationDirectory.GetText(), 0x3000000);
    }
    if (!IsCommandRun) Host.Step(u"ConfigurationNonCommand");
  }

  // 29 to 32.
  for (const char16_t* Name : {u"HostStartC", u"HostStartD", u"HostStartE"}) {
    StartupStep Step(Name);
    Host.Step(Name);
  }
  if (Host.Query(u"SkipMessagePump")) SkipMessagePump = 1;
  {
    StartupStep Step(u"HostStartF");
    Host.Step(u"HostStartF");
  }
  {
    StartupStep Step(u"HostStartG");
    Host.Step(u"HostCallA");
    Host.Step(u"HostCallB");
    Host.Step(u"HostCallC");
  }
  if (!Record.ProjectPath.IsEmpty()) Host.Step(u"AppendProjectPath");
  // A failed check asks for an exit but does not leave the function. ExitRequested is tested
  // further down, after the host callbacks, and only when those run.
  if (!Host.Step(u"PathCheck")) RequestExit(0);

  // 33. The run flags and the command name once more. Only the two forms
  // read above name a command: a plain token that ends with the command
  // suffix, or -Run=<Name>. A bare plain token (a project, a map, a mistyped
  // command) names none, even when a command class of that name exists:
  // initialisation tells the user the -Run= form instead of running it. The
  // -Run= form loses its key whatever the first token is, so a command asked
  // for after a project or a map is not dropped for a plain run.
  CommandRunFlagA = 1;
  // The flags are first set as for a command run and taken back below when no command is named.
  CommandRunFlagB = 1;
  IsCommandRun = 1;
  StartupSwitchFlagA = HasSwitch(LaunchSwitches::StartupFlagA);
  StartupSwitchFlagB = HasSwitch(LaunchSwitches::StartupFlagB);
  bool Named = false;
  // Here a name that came from a switch loses its key: "Run=Build" becomes "BuildCommandlet".
  // Plain tokens lost theirs in step 18, so they take the other branch.
  if (StartsWithIgnoreCase(Record.CommandName, LaunchSwitches::CommandKey)) {
    Record.CommandName = WithoutCommandKey(Record.CommandName);
    Named = true;
  } else {
    // An empty name is shorter than the suffix, so it counts as not named.
    Named = EndsWithIgnoreCase(Record.CommandName, LaunchSwitches::CommandSuffix);
  }
  if (!Named) {
    CommandRunFlagA = 1;
    CommandRunFlagB = 0;
    IsCommandRun = 0;
    Record.NoCommand = 1;
  }

  // 34 to 36.
  bool SkipCallbackStep = false;
  // A command run gets a console even without -Console; a sink made in step 6 is kept.
  if (!LaunchConsoleSink && IsCommandRun) {
    StartupStep Step(u"CommandConsole");
    CreateConsoleLogSink();
  }
  // Holds only for the plain-token form. With -Run=ListCommands the name ends up the same, but
  // NameFromPlainToken is false and the callbacks still run.
  if (NameFromPlainToken && CompareWideText(Record.CommandName.GetText(), ExclusiveCommandName) == 0) {
    SkipCallbackStep = true;
  }
  {
    StartupStep Step(u"HostServiceObject");
    if (Host.Query(u"HostOffersServiceModule")) {
      GetModuleRegistry().LoadChecked(HostModuleNames::Engine);
    } else {
      Host.Step(u"CreateDefaultServiceObject");
    }
  }
  {
    StartupStep Step(u"HostStartH");
    if (!Host.Step(u"HostStartH")) return 1;
  }

  // 37. Only the first instance.
  LogMessage(IsFirstInstance ? u"This is the first instance" : u"This is not the first instance", LogVerbosity::Log);
  // Other instances skip this, since the directories are shared and the first instance prepares
  // them.
  if (IsFirstInstance && !HasSwitch(LaunchSwitches::SkipFirstInstanceStep)) {
    StartupStep Step(u"FirstInstance");
    PrepareShaderDirectories();
    Host.Step(u"FirstInstanceStep");
  }

  // 38, 39.
  Host.Step(u"PlatformSecondStartup");
  Host.Step(u"HostStepI");
  Host.Step(u"HostStepJ");
  Host.Step(u"HostStepK");
  if (SupportsMultithreading()) {
    bool Value = false;
    GetEngineConfigBool(LaunchConfigSection, u"ThreadedStartup", Value);
    Host.Step(Value ? u"ThreadedStartupOn" : u"ThreadedStartupOff");
  }
  // Decided by step 33: a run without a command gets the threaded start, where supported, and the
  // run start, while a command gets its own two steps.
  if (Record.NoCommand) {
    if (SupportsMultithreading()) {
      StartupStep Step(u"HostThreadedStart");
      Host.Step(u"HostThreadedStart");
    }
    StartupStep Step(u"HostRunStart");
    Host.Step(u"HostRunStart");
  } else {
    Host.Step(u"HostCommandStartA");
    Host.Step(u"HostCommandStartB");
  }
  // A scope left by an earlier run is replaced. The two stages entered in this function ask for 20
  // each of the total of 100, which leaves 60 for whatever follows.
  delete Record.Progress;
  Record.Progress = new ProgressScope(StartupProgressFeedback, StartupProgressTotal, u"Starting up");
  Record.Progress->Begin();
  Record.Progress->EnterStage(20.0f, u"Starting the renderer");

  // 40. The rendering layer and its thread.
  Host.Step(u"HostStepL");
  Host.Step(u"HostStepM");
  {
    StartupStep Step(u"RenderingStartA");
    // The device is set up before the rendering thread starts.
    InitializeGpuDevice();
  }
  {
    StartupStep Step(u"RenderingStartB");
    // Set before the call below, so the request is in place when the host starts rendering.
    // Without the switch the value stays as it was.
    if (HasSwitch(LaunchSwitches::RenderThread)) RenderThreadRequested = true;
    Host.StartRenderingThread();
  }
  {
    StartupStep Step(u"RenderingStartC");
    Host.Step(u"RenderingStartC");
  }
  for (const char16_t* Name : {u"RenderingFeatureLevelA", u"RenderingFeatureLevelB"}) {
    StartupStep Step(Name);
    Host.Step(Name);
  }

  // 41 to 43.
  const bool NoCallbacks = HasSwitch(LaunchSwitches::NoCallbacks);
  {
    StartupStep Step(u"CallbackRegistry");
    Host.Step(u"CreateCallbackRegistry");
  }
  if (!NoCallbacks) {
    StartupStep Step(u"CallbackRegistryReady");
    Host.Step(u"CallbackRegistryReady");
  }
  StartupStageMarker(5);
  Record.Progress->EnterStage(20.0f, u"Starting the host services");
  // Two things can drop this step: the switch, which also drops the ready step above, and the
  // exclusive command, which drops only this one.
  if (!NoCallbacks && !SkipCallbackStep) {
    StartupStep Step(u"HostCallbacks");
    Host.Step(u"HostCallbacks");
    if (ExitRequested.load()) return 1;
  }

  // 44 to 46.
  {
    StartupStep Step(u"HostStartN");
    Host.Step(u"HostStartN");
  }
  {
    StartupStep Step(u"LaunchServiceObject");
    CreateLaunchServiceObject();
  }
  {
    StartupStep Step(u"SubmitFormatTable");
    SubmitFormatTable();
  }
  // Set in step 31, when the host asked for the message pump to be skipped.
  if (SkipMessagePump) {
    StartupStep Step(u"RenderingFlag");
    Host.Step(u"RenderingFlag");
  }
  if (!IsCommandRun) {
    ModuleRegistry& Modules = GetModuleRegistry();
    // With a device the engine module is loaded if need be; without one, only a module that is
    // already loaded is used, for example the one from step 35.
    ModuleInterface* Module =
        IsGpuDeviceReady() ? Modules.LoadChecked(HostModuleNames::Engine) : Modules.FindLoaded(HostModuleNames::Engine);
    // Held in a local reference while the host steps run and moved into Record only at the end. If
    // the platform objects are not ready, the return drops this reference and Record.ModuleObject
    // keeps its earlier value.
    SharedRef<HostServiceObject, RefMode::Plain> ModuleObject = Host.TakeModuleServiceObject(Module);
    {
      StartupStep Step(u"HandModuleToWorldService");
      Host.WorldServiceTakeModuleObject(ModuleObject);
    }
    {
      StartupStep Step(u"HostStartO");
      Host.Step(u"HostStartO");
    }
    {
      StartupStep Step(u"PlatformObjectsReady");
      if (!Host.Step(u"PlatformObjectsReady")) return 1;
    }
    if (Host.Query(u"ModuleManagerExists")) {
      StartupStep Step(u"ModuleManagerSetUp");
      Host.Step(u"ModuleManagerSetUp");
    }
    Record.ModuleObject = std::move(ModuleObject);
  }

  // 47. What the later phases take from here (the flag bytes, the project
  // path and the command-line copy are in place already).
  Record.KeptPointer = StartupHostObject;
  return 0;
}
