// libFuzzer target of the online records' JSON form: the bytes, as UTF-8
// text, are read into each record kind (an object document through the
// record's own reading, which treats the record as nested, and the same
// object read as a flat record); whatever was read is written back in both
// forms and read again into a fresh record, which must write the same text.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "host/fuzz/fuzz_input.h"
#include "online/actions/online_records.h"
#include "online/base/json_writer.h"
#include "platform/utf_text.h"

namespace {

String WriteRecord(JsonSerializable& Record, bool Flat) {
  String Out;
  JsonWriterRef Writer = JsonWriter::CreateToString(&Out, 0);
  if (Flat) Writer->WriteObjectStart(JsonLayout::Compact);
  Record.WriteToCompact(Writer, Flat);
  if (Flat) Writer->WriteObjectEnd(JsonLayout::Compact);
  Writer->Close();
  return Out;
}

template <typename Record>
void RoundTrip(const String& Text) {
  Record Read;
  if (!Read.FromJson(Text)) return;
  for (const bool Flat : {false, true}) {
    const String Written = WriteRecord(Read, Flat);
    Record Again;
    FuzzCheck(Again.FromJson(Written));
    FuzzCheck(WriteRecord(Again, Flat) == Written);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::u16string Wide = WidenUtf8(std::string_view(reinterpret_cast<const char*>(Data), Size));
  const String Text(Wide);
  RoundTrip<OnlineJsonEntry>(Text);
  RoundTrip<OnlineJsonListA>(Text);
  RoundTrip<OnlineJsonListB>(Text);
  return 0;
}
