// Composes capture paths from arbitrary contexts, names, option texts and
// build texts: the path must stay under the base directory, with no segment
// that climbs out of it or hides a separator.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "host/media/capture_host.h"
#include "host/io/paths.h"
#include "support/capture_report.h"

namespace {

// The next text of the input: UTF-16 units up to a zero unit.
String TakeText(const uint8_t*& Data, size_t& Size) {
  std::u16string Units;
  while (Size >= 2) {
    const char16_t Unit = char16_t(Data[0] | (Data[1] << 8));
    Data += 2;
    Size -= 2;
    if (Unit == 0) break;
    Units += Unit;
  }
  return String(std::u16string_view(Units));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  GetCaptureHost().Info.HostNames[0] = u"Linux";
  GetCaptureHost().Info.HostNames[1] = u"x64";
  GetCaptureHost().Info.HostNames[2] = u"Release";
  const String Context = TakeText(Data, Size);
  const String Name = TakeText(Data, Size);
  const String Options = TakeText(Data, Size);
  const String Build = TakeText(Data, Size);
  const String Path = CaptureReport::ComposeCapturePath(u"/base", Context, Name, Options, Build);
  const std::u16string_view View(Path.GetText(), size_t(Path.GetLength()));
  const std::u16string_view Root = u"/base/Captures/";
  if (View.substr(0, Root.size()) != Root) std::abort();
  // Every segment below the base is a plain name.
  size_t Start = Root.size();
  int32_t Segments = 0;
  while (Start <= View.size()) {
    size_t End = View.find(u'/', Start);
    if (End == std::u16string_view::npos) End = View.size();
    const std::u16string_view Segment = View.substr(Start, End - Start);
    if (Segment.empty() || Segment == u"." || Segment == u"..") std::abort();
    for (char16_t Unit : Segment) {
      if (Unit < 0x20 || Unit == u'\\') std::abort();
    }
    ++Segments;
    Start = End + 1;
  }
  if (Segments < 4 || Segments > 5) std::abort();
  const String Resolved = Path::MakeAbsolute(u"/", Path.GetText());
  if (std::u16string_view(Resolved.GetText(), size_t(Resolved.GetLength())).substr(0, Root.size()) != Root) std::abort();
  return 0;
}
