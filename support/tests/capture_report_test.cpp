#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "host/world/engine_object.h"
#include "host/io/file_system.h"
#include "host/objects/functions.h"
#include "host/io/paths.h"
#include "host/world/streaming_managers.h"
#include "host/testing/log_capture.h"
#include "host/text/text.h"
#include "online/base/json_reader.h"
#include "online/base/json_value.h"
#include "platform/utf_text.h"
#include "support/capture_report.h"

namespace {

namespace fs = std::filesystem;

// Counts the calls made before a capture. LastMode starts at -1, so the expected mode 0 cannot be
// mistaken for a manager that was not called.
class CountingStreamingManager : public StreamingManager {
 public:
  void RunBeforeCapture(int32_t Mode) override {
    ++Calls;
    LastMode = Mode;
  }
  int32_t Calls = 0;
  int32_t LastMode = -1;
};

// Serves as the active object whose name stands in for an empty context and whose disappearance
// ends a job.
class ContextObject : public ReflectedObject {
  DECLARE_REFLECTED_CLASS(ContextObject, ReflectedObject)

 public:
  ContextObject() = default;
};

}  // namespace

DEFINE_REFLECTED_CLASS(ContextObject, u"/Script/SupportTests", 0)

namespace {

// Host strings are UTF-16 and the paths here are handled as UTF-8, so text is converted in each
// direction.
String ToHost(const fs::path& Path) { return String(WidenUtf8(Path.string())); }
fs::path ToSystem(const String& Text) {
  return fs::path(NarrowToUtf8(std::u16string_view(Text.GetText(), size_t(Text.GetLength()))));
}

class CaptureReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array is needed, because mkdtemp replaces the X characters in place with the name
    // it has made.
    char Template[] = "/tmp/capture_report_test_XXXXXX";
    ASSERT_NE(mkdtemp(Template), nullptr);
    Base = Template;
    CaptureHost& Host = GetCaptureHost();
    // Clears what an earlier test left behind; it has to come before the settings below, which it
    // would otherwise undo.
    Host.Reset();
    Host.SetReportBaseDirectory(ToHost(Base));
    Host.SetOptionText(u"");
    Host.SetCaptureTarget(&Target);
    Target.Width = 4;
    Target.Height = 2;
    Engine = ConstructObject<EngineObject>(GetDefaultObjectOwner());
    SetEngineObject(Engine);
    // Objects marked for disposal keep their names until collected: each
    // test names its context anew.
    static int32_t Serial = 0;
    FormatString(ContextName, u"ActiveLevel%d", ++Serial);
    Context = ConstructObject<ContextObject>(GetDefaultObjectOwner(), ContextName.GetText());
    ASSERT_NE(Context, nullptr);
    Host.SetActiveContextObject(Context);
  }
  void TearDown() override {
    // Context is the last object SetUp creates, so null means that SetUp stopped early and the
    // later steps have nothing to work on.
    if (!Context) return;
    // StopJob takes entries out of the job table, so the loop runs over a copy of the names and
    // not over the table itself.
    for (const String& Name : RunningJobNames()) CaptureReport::StopJob(Name);
    SetEngineObject(nullptr);
    // The host was given the address of Target, a member of this fixture, and must let go of it
    // before the fixture is destroyed.
    GetCaptureHost().Reset();
    Engine->MarkForDisposal();
    Context->MarkForDisposal();
    std::error_code Error;
    // This overload reports failure through Error and does not throw, so a failed removal does not
    // fail the test.
    fs::remove_all(Base, Error);
  }
  static DynArray<String> RunningJobNames() {
    DynArray<String> Names;
    for (const auto& Pair : CaptureReport::GetJobs()) Names.Add(Pair.Key);
    return Names;
  }

  fs::path Base;
  CaptureTarget Target;
  EngineObject* Engine = nullptr;
  ContextObject* Context = nullptr;
  String ContextName;
  LogCapture Log;
};

TEST_F(CaptureReportTest, AScriptCallSavesTheCaptureAndItsReportWhenThePixelsArrive) {
  CountingStreamingManager Streaming;
  // The collection is given the address of a local object, which is why it is removed again right
  // after the call.
  GetStreamingManagerCollection().Add(&Streaming);
  // A value of its own for counter 3, which is reported as field 17 + 3 = 20 and checked there
  // separately.
  GetCaptureHost().Info.Statistics.Counters[3] = 77;

  auto* Library = CastObject<CaptureReportLibrary>(CaptureReportLibrary::StaticClass()->GetDefaultObject());
  ASSERT_NE(Library, nullptr);
  CaptureReportLibrary::ScriptStartParameters Parameters;
  Parameters.Name = u"Bridge View";
  // First and Second differ, so the report shows which is which: Second becomes field 32 and First
  // field 33. Both values are exact in binary, so they can be compared for equality.
  Parameters.First = 1.5f;
  Parameters.Second = 2.25f;
  ASSERT_TRUE(CallScriptFunction(Library, Library->FindFunctionChecked(InternedName(u"ScriptStart")), &Parameters));
  GetStreamingManagerCollection().Remove(&Streaming);

  EXPECT_EQ(Streaming.Calls, 1);
  EXPECT_EQ(Streaming.LastMode, 0);
  CaptureHost& Host = GetCaptureHost();
  EXPECT_EQ(Host.GetPrepareCount(), 1);
  ASSERT_EQ(Host.GetRequests().GetCount(), 1);
  EXPECT_EQ(Host.GetRequests()[0].Name, String(u"Bridge View"));
  EXPECT_FALSE(Host.GetRequests()[0].ShowInterface);
  EXPECT_TRUE(Host.GetRequests()[0].AddNameSuffix);
  ASSERT_EQ(CaptureReport::GetJobs().GetCount(), 1);
  EXPECT_EQ(Host.Listeners.GetLiveCount(), 1);

  // The rendering side delivers 4 x 2 pixels.
  DynArray<uint8_t> Pixels;
  // Gives 32 bytes from 3 to 31 x 7 + 3 = 220, each different, so swapped rows, columns or
  // channels would be noticed.
  for (int32_t i = 0; i < 4 * 2 * 4; ++i) Pixels.Add(uint8_t(i * 7 + 3));
  Host.DeliverCapture(4, 2, Pixels);
  EXPECT_EQ(CaptureReport::GetJobs().GetCount(), 0);  // the job ended itself
  EXPECT_EQ(Host.Listeners.GetLiveCount(), 0);

  const fs::path Folder = Base / "Captures" / ToSystem(ContextName) / "Bridge View" / "Snapshot";
  const fs::path Capture = Folder / "capture.png";
  ASSERT_TRUE(fs::exists(Capture)) << Capture;
  png_image Image{};
  // The library requires the version to be set before reading begins.
  Image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&Image, Capture.c_str()));
  // The format has to be chosen before the size is asked for: with four bytes per pixel, 4 x 2
  // pixels need 32 bytes.
  Image.format = PNG_FORMAT_RGBA;
  ASSERT_EQ(Image.width, 4u);
  ASSERT_EQ(Image.height, 2u);
  DynArray<uint8_t> Decoded;
  Decoded.AddZeroed(int32_t(PNG_IMAGE_SIZE(Image)));
  ASSERT_TRUE(png_image_finish_read(&Image, nullptr, Decoded.GetData(), 0, nullptr));
  ASSERT_EQ(Decoded.GetCount(), Pixels.GetCount());
  for (int32_t i = 0; i < Pixels.GetCount(); ++i) EXPECT_EQ(Decoded[i], Pixels[i]) << i;

  std::ifstream ReportFile(Folder / "capture.json");
  ASSERT_TRUE(ReportFile.good());
  std::stringstream Bytes;
  Bytes << ReportFile.rdbuf();
  const std::string Utf8 = Bytes.str();
  EXPECT_NE(Utf8.find("\n"), std::string::npos);  // the pretty layout
  // The reader only views the text, so Utf8 has to outlive it.
  JsonReader Reader{std::string_view(Utf8)};
  JsonObjectRef Report;
  ASSERT_TRUE(ReadJsonObject(Reader, Report));

  // Written out by hand and not derived from CaptureReportKeys. The names are compared with that
  // table too, so without these lengths a mistyped key of another length would match itself.
  const int32_t KeyLengths[CaptureReportFieldCount] = {4,  7,  2,  6,  5,  6,  8,  3,  12, 9,  6,  11,
                                                       28, 24, 14, 17, 19, 19, 13, 18, 14, 14, 14, 14,
                                                       19, 12, 14, 13, 14, 22, 22, 17, 18, 19, 13};
  // Stops the test on a wrong count, as the loop below indexes both tables once per member.
  ASSERT_EQ(Report->GetCount(), CaptureReportFieldCount);
  int32_t Field = 0;
  for (const JsonMember& Member : Report->GetMembers()) {
    EXPECT_EQ(Member.NameLength, KeyLengths[Field]) << "field " << Field + 1;
    EXPECT_EQ(String(Member.GetName().ToString()), String(CaptureReportKeys[Field])) << "field " << Field + 1;
    ++Field;
  }
  // Fields are numbered from 1 here, while the key table starts at 0; Text(1) reads
  // CaptureReportKeys[0].
  auto Text = [&](int32_t Index) { return Report->GetStringField(CaptureReportKeys[Index - 1]); };
  auto Number = [&](int32_t Index) { return Report->GetNumberField(CaptureReportKeys[Index - 1]); };
  auto Flag = [&](int32_t Index) { return Report->GetBoolField(CaptureReportKeys[Index - 1]); };
  const HostReportInfo& Info = Host.Info;
  EXPECT_EQ(Text(1), String(u"Bridge View"));
  EXPECT_EQ(Text(2), ContextName);  // the active object stands for an empty context
  const String Id = Text(3);
  ASSERT_EQ(Id.GetLength(), 32);  // format 0: 32 hexadecimal digits
  for (int32_t i = 0; i < 32; ++i) EXPECT_TRUE(std::isxdigit(int(Id.GetText()[i]))) << i;
  EXPECT_EQ(Text(4), String(u"1"));
  EXPECT_EQ(Number(5), 4.0);
  EXPECT_EQ(Number(6), 2.0);
  EXPECT_EQ(Text(7), String(u"Snapshot"));
  EXPECT_EQ(Text(8), Info.HostNames[0]);
  EXPECT_EQ(Text(9), Info.RunModeText);
  EXPECT_FALSE(Flag(10));
  EXPECT_EQ(Text(11), Info.QueryTextA);
  EXPECT_EQ(Text(12), Info.Descriptions[0]);
  EXPECT_EQ(Text(13), Info.Descriptions[1]);
  EXPECT_EQ(Text(14), Info.Descriptions[2]);
  EXPECT_EQ(Text(15), Info.QueryTextB);
  EXPECT_EQ(Number(16), double(Info.Statistics.AverageFrameMilliseconds));
  // Fields 17 to 24 hold counters 0 to 7 in order.
  for (int32_t i = 0; i < 8; ++i) EXPECT_EQ(Number(17 + i), double(Info.Statistics.Counters[i])) << i;
  EXPECT_EQ(Number(20), 77.0);
  EXPECT_TRUE(Flag(25));
  for (int32_t i = 26; i <= 29; ++i) EXPECT_EQ(Number(i), CaptureReportConstantA) << i;
  EXPECT_EQ(Number(30), 0.0);
  EXPECT_EQ(Number(31), CaptureReportConstantB);
  EXPECT_EQ(Number(32), 2.25);
  EXPECT_EQ(Number(33), 1.5);
  EXPECT_TRUE(Flag(34));
  EXPECT_FALSE(Flag(35));
}

TEST_F(CaptureReportTest, NamesDifferingOnlyInCaseAreOneJob) {
  // The second start differs only in case and is refused, and the stop with a third spelling still
  // finds the job. Names are thus compared without case in starting and in stopping.
  EXPECT_TRUE(CaptureReport::StartJob(u"Overview", 0, 0, u"Dock"));
  EXPECT_FALSE(CaptureReport::StartJob(u"OVERVIEW", 0, 0, u"Dock"));
  EXPECT_EQ(CaptureReport::GetJobs().GetCount(), 1);
  EXPECT_TRUE(CaptureReport::StopJob(u"overview"));
  EXPECT_FALSE(CaptureReport::StopJob(u"Overview"));  // gone: an error line
  bool ErrorLogged = false;
  for (const LogCapture::Line& Line : Log.Lines()) ErrorLogged |= Line.Verbosity == LogVerbosity::Error;
  EXPECT_TRUE(ErrorLogged);
  EXPECT_TRUE(CaptureReport::StartJob(u"overview", 0, 0, u""));  // a stopped name starts again
}

TEST_F(CaptureReportTest, StartingNeedsAnEngineWithAViewport) {
  // Each condition is tested alone: the viewport is given back before the engine is taken away.
  GetCaptureHost().SetCaptureTarget(nullptr);
  EXPECT_FALSE(CaptureReport::StartJob(u"A", 0, 0, u""));
  GetCaptureHost().SetCaptureTarget(&Target);
  SetEngineObject(nullptr);
  EXPECT_FALSE(CaptureReport::StartJob(u"A", 0, 0, u""));
  // A script start that cannot start a job still requests the capture and
  // logs an error.
  CaptureReport::ScriptStart(u"A", 0, 0, u"");
  // Exactly one request also shows that the two refused StartJob calls above asked for no capture.
  EXPECT_EQ(GetCaptureHost().GetRequests().GetCount(), 1);
  EXPECT_EQ(CaptureReport::GetJobs().GetCount(), 0);
}

// While a job runs, every capture request carries the report flag and a
// view without the host's overlay and debug show flags or custom overlay;
// a request after the job has ended takes the host's view as it is.
TEST_F(CaptureReportTest, ReportCapturesAreTakenWithTheViewTheJobAsksFor) {
  CaptureHost& Host = GetCaptureHost();
  // Gives the host's own view an overlay, so the zeros during the job are a change and not just
  // the defaults.
  Host.DefaultView.OverlayHandle = 0x1234;
  Host.DefaultView.OverlayCount = 3;
  CaptureReport::ScriptStart(u"Clean", 0, 0, u"Dock");
  ASSERT_EQ(Host.GetRequests().GetCount(), 1);
  const CaptureRequest& During = Host.GetRequests()[0];
  EXPECT_EQ(During.Flags, 0x80000000u);
  // Compared with the 0xFFFFFFFF that the plain request below gets, the bits in 0x0060802E are
  // cleared.
  EXPECT_EQ(During.View.ShowFlags, 0xFF9F7FD1u);
  EXPECT_EQ(During.View.ShowFlagsExtra, 0xFF9FFFFFu);
  EXPECT_EQ(During.View.OverlayHandle, 0u);
  EXPECT_EQ(During.View.OverlayCount, 0u);

  // Once the job is stopped, the flag and the altered view must be gone from the next request;
  // nothing of the job may stick to the host.
  ASSERT_TRUE(CaptureReport::StopJob(u"Clean"));
  Host.Request(u"Plain", false, false);
  const CaptureRequest& After = Host.GetRequests()[1];
  EXPECT_EQ(After.Flags, 0u);
  EXPECT_EQ(After.View.ShowFlags, 0xFFFFFFFFu);
  EXPECT_EQ(After.View.OverlayHandle, 0x1234u);
  EXPECT_EQ(After.View.OverlayCount, 3u);
}

TEST_F(CaptureReportTest, TheJobEndsWhenItsWatchedObjectGoes) {
  // The context text is only a label here: the job still watches the host's active object, which
  // is Context, as the broadcasts show.
  ASSERT_TRUE(CaptureReport::StartJob(u"Watch", 0, 0, u"Given"));
  GetCaptureHost().ObjectLifetimeEvent.Broadcast(true, Context);  // a new object: nothing
  ReflectedObject* Other = ConstructObject<ContextObject>(GetDefaultObjectOwner());
  GetCaptureHost().ObjectLifetimeEvent.Broadcast(false, Other);  // another object: nothing
  EXPECT_EQ(CaptureReport::GetJobs().GetCount(), 1);
  GetCaptureHost().ObjectLifetimeEvent.Broadcast(false, Context);
  EXPECT_EQ(CaptureReport::GetJobs().GetCount(), 0);
  Other->MarkForDisposal();
}

TEST_F(CaptureReportTest, AJobStoppedInsideTheBroadcastIsNotReachedAgain) {
  // Two jobs: the first one delivered stops both; the other's binding must
  // not reach the freed job.
  ASSERT_TRUE(CaptureReport::StartJob(u"First", 0, 0, u"C"));
  ASSERT_TRUE(CaptureReport::StartJob(u"Second", 0, 0, u"C"));
  // Bound after both jobs have started. Neither job may leave a folder, so this handler has to
  // take effect before either job handles the pixels, and the broadcast has to skip bindings that
  // are removed while it runs.
  GetCaptureHost().CaptureReadyEvent.AddLambda([](int32_t, int32_t, const DynArray<uint8_t>&) {
    CaptureReport::StopJob(u"First");
    CaptureReport::StopJob(u"Second");
  });
  DynArray<uint8_t> Pixels;
  Pixels.AddZeroed(4);
  GetCaptureHost().DeliverCapture(1, 1, Pixels);
  EXPECT_EQ(CaptureReport::GetJobs().GetCount(), 0);
  EXPECT_FALSE(fs::exists(Base / "Captures" / "C" / "First"));
  EXPECT_FALSE(fs::exists(Base / "Captures" / "C" / "Second"));
  // Later broadcasts find no binding of a job.
  GetCaptureHost().DeliverCapture(1, 1, Pixels);
}

TEST_F(CaptureReportTest, PathSegmentsFromOutsideTextsStayUnderTheBase) {
  // These two names are the option keys looked up in the table: -Linux=GL and -x64=Fast supply the
  // folder GL_Fast, and one of them alone supplies just its own value.
  GetCaptureHost().Info.HostNames[0] = u"Linux";
  GetCaptureHost().Info.HostNames[1] = u"x64";
  struct Case {
    const char16_t* Context;
    const char16_t* Name;
    const char16_t* Options;
    const char16_t* Build;
    const char16_t* Expected;  // below the base
  };
  // Slashes, backslashes and control characters become underscores, so ../../etc turns into the
  // single segment .._.._etc. A segment that is just .. or empty becomes one underscore. When no
  // option matches, the level below Snapshot is left out altogether.
  const Case Cases[] = {
      {u"Dock", u"Main", u"", u"capture", u"Captures/Dock/Main/Snapshot/capture.png"},
      {u"Dock", u"Main", u"-Linux=GL -x64=Fast", u"b", u"Captures/Dock/Main/Snapshot/GL_Fast/b.png"},
      {u"Dock", u"Main", u"-x64=Fast", u"b", u"Captures/Dock/Main/Snapshot/Fast/b.png"},
      {u"..", u"../../etc", u"-Linux=../..", u"..", u"Captures/_/.._.._etc/Snapshot/.._../_.png"},
      {u"a/b", u"c\\d", u"-Linux=/abs", u"x\ty", u"Captures/a_b/c_d/Snapshot/_abs/x_y.png"},
      {u"", u"", u"", u"", u"Captures/_/_/Snapshot/_.png"},
  };
  for (const Case& C : Cases) {
    // The base is passed in and only text is composed, so no job has to run for this check.
    const String Path = CaptureReport::ComposeCapturePath(u"/base", C.Context, C.Name, C.Options, C.Build);
    String Expected = u"/base/";
    Expected += C.Expected;
    EXPECT_EQ(Path, Expected) << ToSystem(Path);
  }
}

}  // namespace
