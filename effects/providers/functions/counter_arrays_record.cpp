/*
 * Sizes a new record's count arrays from a registered setting and holds back the record's final
 * destruction until a render fence completes. The setting is read once per construction, so a
 * changed value reaches only records built afterwards.
 */
#include "effects/providers/functions/counter_arrays_record.h"

#include "host/startup/setting_holder.h"
#include "host/startup/settings.h"

DEFINE_REFLECTED_CLASS(CounterArraysRecord, u"/Script/Effects", 0)

int32_t CounterArrayLength = 4;

namespace {
SettingHolder<int32_t> CounterArrayLengthBinding(GetSettingsRegistry().BindInt32Variable(
    u"fx.CounterArrayLength", &CounterArrayLength, u"The element count of a new counter record's three arrays", 0));
}  // namespace

CounterArraysRecord::CounterArraysRecord() {
  const int32_t Length = CounterArrayLength > 0 ? CounterArrayLength : 0;
  for (CounterArray& Array : Arrays) Array.Counts.AddZeroed(Length);
}

void CounterArraysRecord::StartDestruction() {
  ReflectedObject::StartDestruction();
  Fence.Begin();
}

bool CounterArraysRecord::IsReadyForFinalDestroy() const {
  return ReflectedObject::IsReadyForFinalDestroy() && Fence.IsComplete();
}
