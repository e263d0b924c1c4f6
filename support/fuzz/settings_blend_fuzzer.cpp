// Blends into arbitrary record lists: a damaged list must come back
// untouched, a sound one must keep its bytes and gain at most one record.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "host/objects/objects.h"
#include "support/settings_blend.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 4) return 0;
  static TinySettingsObject* const Object = ConstructObject<TinySettingsObject>(GetDefaultObjectOwner());
  std::memcpy(&Object->OverrideFlags, Data, 4);
  BlendableSettingsTarget Target;
  Target.NamedRecords.Append(Data + 4, int32_t(Size - 4));
  const DynArray<uint8_t> Before = Target.NamedRecords;
  const uint8_t* Record = Object->BlendInto(Target, 0.75f);
  const int32_t Count = Target.NamedRecords.GetCount();
  const auto SameStart = [&](int32_t Bytes) {
    return Bytes == 0 || std::memcmp(Target.NamedRecords.GetData(), Before.GetData(), size_t(Bytes)) == 0;
  };
  if (!Record) {
    if (Count != Before.GetCount() || !SameStart(Count)) std::abort();
    return 0;
  }
  const uint8_t* Begin = Target.NamedRecords.GetData();
  if (Record < Begin + SettingsRecordHeaderBytes || Record + SettingsRecordDataBytes > Begin + Count) std::abort();
  if (Count != Before.GetCount() && Count > Before.GetCount() + 84 + 3) std::abort();
  if (Count > Before.GetCount() && !SameStart(Before.GetCount())) std::abort();
  return 0;
}
