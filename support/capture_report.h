#pragma once
// Capture report jobs. A script starts a named job (CaptureReport::
// ScriptStart); the job records a JSON report of 35 fields about the run
// (identity, host and build texts, host statistics and the caller's two
// numbers), fixes the path the capture will be saved under and waits for
// the capture host's capture-ready event: the delivered pixels are saved as
// a PNG under that path, the report beside it (extension "json"), and the
// job ends. The job also ends when the object it watches (the active
// context object at its start) goes away.
//
// Path: <report base>/Captures/<context>/<name>/Snapshot/<options>/<build
// text>.png, where <options> joins with '_' the values of the options
// "-<host name>=value" found for the three host names (left out when none
// is given). Every segment made from the job name, the context text, the
// option values or the build text is sanitised (Path::SanitizeName, '_'), so
// a capture always lands under the report base directory.
//
// Jobs are named case-insensitively. The event bindings hold their job
// weakly, so a job stopped from inside a broadcast is never reached again.
//
// Threads: the main thread.
#include <cstdint>

#include "core/containers/hash_map.h"
#include "core/containers/shared_ref.h"
#include "core/containers/string.h"
#include "host/media/capture_host.h"
#include "host/objects/field_declarations.h"
#include "host/objects/objects.h"

inline constexpr const char16_t* CaptureReportModuleName = u"CaptureReportMd";  // 15 characters
inline constexpr const char16_t* CaptureReportInitialText = u"{}";
inline constexpr const char16_t* CaptureReportFolder = u"Captures";
inline constexpr const char* CaptureReportCategoryText = "Snapshot";  // the report's 8-bit text T
inline constexpr const char16_t* CaptureFileSuffix = u".png";
inline constexpr const char16_t* CaptureReportExtension = u"json";
inline constexpr char16_t CaptureOptionJoiner = u'_';
inline constexpr double CaptureReportConstantA = 3.0;    // the quality level reports are taken at
inline constexpr double CaptureReportConstantB = 100.0;  // the resolution scale in percent

// What a report capture asks of the host (CaptureReportListener): the
// request flag that marks a capture taken for a report, and the view show
// flags it keeps (the host's overlay and debug flags cleared); it also
// drops any custom overlay.
inline constexpr uint32_t CaptureReportRequestFlag = 0x80000000u;
inline constexpr uint32_t CaptureReportShowFlagsMask = 0xFF9F7FD1u;
inline constexpr uint32_t CaptureReportShowFlagsExtraMask = 0xFF9FFFFFu;

// The 35 report keys in the order they are written.
inline constexpr int32_t CaptureReportFieldCount = 35;
extern const char16_t* const CaptureReportKeys[CaptureReportFieldCount];

class CaptureReportJob;
using CaptureReportJobRef = SharedRef<CaptureReportJob, RefMode::ThreadSafe>;

// The listener a job registers with the capture host while it runs.
class CaptureReportListener : public CaptureListener {
 public:
  uint32_t GetRequestFlags() const override { return CaptureReportRequestFlag; }
  int32_t PrepareView(CaptureViewSettings& View) override;
};

class CaptureReportJob {
 public:
  void OnCaptureReady(int32_t Width, int32_t Height, const DynArray<uint8_t>& Rgba);
  void OnObjectEvent(bool Created, ReflectedObject* Object);

  String Name;
  String ReportText;
  String CapturePath;
  String ContextName;
  WeakObjectReference WatchedObject;
  CaptureListenerRef Listener;
};

// A case-insensitive job name.
struct CaptureJobKeyFuncs {
  using KeyType = String;
  static const String& GetSetKey(const HashMapPair<String, CaptureReportJobRef>& Pair) { return Pair.Key; }
  static bool Matches(const String& A, const String& B) { return A.Equals(B, SearchCase::IgnoreCase); }
  static uint32_t HashKey(const String& Key) { return GetKeyHash(Key); }
};
using CaptureReportJobMap = HashMap<String, CaptureReportJobRef, CaptureJobKeyFuncs>;

namespace CaptureReport {
// Readies the host (streaming, capture preparation), starts the job and
// requests the capture; a job that cannot start is logged as an error.
void ScriptStart(const String& Name, float First, float Second, const String& Context);
// False (logged) when the name is taken or the engine has no viewport.
bool StartJob(const String& Name, float First, float Second, const String& Context);
// False (logged as an error) when no job has the name.
bool StopJob(const String& Name);
// The running jobs.
const CaptureReportJobMap& GetJobs();
// The capture path a job of these texts gets (see the header comment).
String ComposeCapturePath(const String& BaseDirectory, const String& ContextName, const String& Name,
                          const String& OptionText, const String& BuildText);
}  // namespace CaptureReport

// The module's script interface (no data, nothing to call but its
// destruction).
class CaptureReportInterface {
 public:
  virtual ~CaptureReportInterface() = default;
};

// The script face of the module: a class whose default object scripts call
// "ScriptStart" on.
class CaptureReportLibrary : public ReflectedObject, public CaptureReportInterface {
  DECLARE_REFLECTED_CLASS(CaptureReportLibrary, ReflectedObject)

 public:
  CaptureReportLibrary() = default;

  struct ScriptStartParameters {
    REFLECTED_STRUCT_BODY(ScriptStartParameters)
    String Name;
    float First = 0.0f;
    float Second = 0.0f;
    String Context;
  };
  void CallScriptStart(ScriptStartParameters& P) { CaptureReport::ScriptStart(P.Name, P.First, P.Second, P.Context); }
};
