#pragma once
// What the back end's tests share: an event sink that keeps every event.
#include <algorithm>
#include <vector>

#include "host/media/media.h"

class RecordingSink : public MediaEventSink {
 public:
  void ReceiveEvent(MediaEvent Event) override { Events.push_back(Event); }
  bool Has(MediaEvent Event) const { return std::find(Events.begin(), Events.end(), Event) != Events.end(); }
  std::vector<MediaEvent> Events;
};
