#pragma once
// The capture host: what a capture of the viewport needs from the host.
// Code prepares and requests a capture by name; the rendering side delivers
// the pixels through CaptureReadyEvent (width, height, 8-bit RGBA rows);
// ObjectLifetimeEvent tells holders that an object goes (flag false) or
// comes (true). The host also answers the texts and numbers that capture
// reports carry (HostReportInfo), where reports go (the report base
// directory) and the option text of the run.
//
// This layer records requests and lets the caller (the frame loop, or a
// test) deliver a capture with DeliverCapture; it takes no pixels itself.
//
// Threads: the main thread.
#include <cstdint>

#include "core/containers/delegates.h"
#include "core/containers/dyn_array.h"
#include "core/containers/shared_ref.h"
#include "core/containers/string.h"
#include "host/objects/objects.h"

// The viewport a capture is taken of.
struct CaptureTarget {
  float Width = 0.0f;
  float Height = 0.0f;
  void GetSize(float& OutWidth, float& OutHeight) const {
    OutWidth = Width;
    OutHeight = Height;
  }
};

// What the view of a capture shows: the two words of the host's view show
// flags and a custom overlay drawn over it (its handle and count; 0 when
// there is none).
struct CaptureViewSettings {
  uint32_t ShowFlags = 0xFFFFFFFFu;
  uint32_t ShowFlagsExtra = 0xFFFFFFFFu;
  uint64_t OverlayHandle = 0;
  uint32_t OverlayCount = 0;
};

// A per-capture object the host keeps for as long as its owner holds it.
// Every capture request made while it lives asks it for the request flags
// it adds and lets it adjust the view the capture is taken with.
class CaptureListener {
 public:
  virtual ~CaptureListener() = default;
  // Bits added to CaptureRequest::Flags.
  virtual uint32_t GetRequestFlags() const { return 0; }
  // Adjusts View; 0 when the listener could, any other value is logged as
  // a warning (the capture is still taken).
  virtual int32_t PrepareView(CaptureViewSettings& View) {
    (void)View;
    return 0;
  }
};
using CaptureListenerRef = SharedRef<CaptureListener, RefMode::ThreadSafe>;

// Holds the listeners weakly: a listener its owner released stops counting.
class CaptureListenerRegistry {
 public:
  void Add(const CaptureListenerRef& Listener);
  // The listeners still alive (dropping the others).
  int32_t GetLiveCount();
  // Visit(listener) for every listener alive now, in the order added (each
  // held for the visit, so a visit may add or release listeners).
  template <typename Visitor>
  void ForEachLive(Visitor&& Visit) {
    DynArray<CaptureListenerRef> Live;
    for (const WeakRef<CaptureListener, RefMode::ThreadSafe>& Weak : Listeners) {
      if (CaptureListenerRef Pinned = Weak.Pin()) Live.Add(std::move(Pinned));
    }
    for (const CaptureListenerRef& Listener : Live) Visit(*Listener);
  }

 private:
  DynArray<WeakRef<CaptureListener, RefMode::ThreadSafe>> Listeners;
};

// Counters of the running host that reports carry.
struct HostStatistics {
  float AverageFrameMilliseconds = 0.0f;
  int32_t Counters[8] = {};
};

// The host's texts and answers for reports. The defaults describe this
// build on this machine; a caller may replace any of them.
struct HostReportInfo {
  // Three host name constants (platform, architecture, configuration).
  String HostNames[3];
  // The text of the host's run-mode value.
  String RunModeText;
  // The optional engine member's answer; HasOptionalMember false means the
  // engine has no such member (the answer is then false).
  bool HasOptionalMember = false;
  bool OptionalMemberAnswer = false;
  String QueryTextA;  // the device text (may be empty)
  String Descriptions[3];
  String QueryTextB;  // the short build text, also the capture file's stem
  HostStatistics Statistics;
};

struct CaptureRequest {
  String Name;
  bool ShowInterface = false;
  bool AddNameSuffix = false;
  // What the live listeners added (GetRequestFlags) and the view they left
  // (the host's DefaultView adjusted by each PrepareView, in order).
  uint32_t Flags = 0;
  CaptureViewSettings View;
};

class CaptureHost {
 public:
  // Readies the renderer for a capture request (counted).
  void PrepareRequest() { ++PrepareCount; }
  // Records a capture request with the flags and view of the live
  // listeners; the pixels arrive later through CaptureReadyEvent.
  void Request(const String& Name, bool ShowInterface, bool AddNameSuffix);
  // The view captures start from.
  CaptureViewSettings DefaultView;
  const DynArray<CaptureRequest>& GetRequests() const { return Requests; }
  int32_t GetPrepareCount() const { return PrepareCount; }

  // Broadcasts CaptureReadyEvent with the pixels of a finished capture.
  void DeliverCapture(int32_t Width, int32_t Height, const DynArray<uint8_t>& Rgba);

  MulticastDelegate<int32_t, int32_t, const DynArray<uint8_t>&> CaptureReadyEvent;
  MulticastDelegate<bool, ReflectedObject*> ObjectLifetimeEvent;
  CaptureListenerRegistry Listeners;

  // The engine's viewport; null when the engine has none.
  CaptureTarget* GetCaptureTarget() const { return Target; }
  void SetCaptureTarget(CaptureTarget* NewTarget) { Target = NewTarget; }

  // The object the user is working in (a world, a document), or null.
  ReflectedObject* GetActiveContextObject() const { return ActiveContext.Get(); }
  void SetActiveContextObject(ReflectedObject* Object) { ActiveContext.Set(Object); }

  HostReportInfo Info;

  // Where reports and their captures go: set here, or by default
  // "Saved/Reports" under the program's directory.
  String GetReportBaseDirectory() const;
  void SetReportBaseDirectory(const String& Directory) { ReportBaseDirectory = Directory; }

  // The option text of the run: set here, or by default the command line.
  String GetOptionText() const;
  void SetOptionText(const String& Text) {
    OptionText = Text;
    OptionTextSet = true;
  }

  // Back to a fresh host (tests).
  void Reset();

 private:
  DynArray<CaptureRequest> Requests;
  int32_t PrepareCount = 0;
  CaptureTarget* Target = nullptr;
  WeakObjectReference ActiveContext;
  String ReportBaseDirectory;
  String OptionText;
  bool OptionTextSet = false;
};

// The process's capture host, made on first use.
CaptureHost& GetCaptureHost();

namespace CaptureData {
// The capture's file bytes: a PNG of Width x Height RGBA pixels. False, with
// Out empty, when the pixels do not match the size.
bool Encode(int32_t Width, int32_t Height, const DynArray<uint8_t>& Rgba, DynArray<uint8_t>& Out);
}  // namespace CaptureData
