#include "host/world/players.h"

DEFINE_REFLECTED_CLASS(LocalUser, u"/Script/Engine", 0)
DEFINE_REFLECTED_CLASS(PlayerStateObject, u"/Script/Engine", 0)
DEFINE_REFLECTED_CLASS(PlayerObject, u"/Script/Engine", 0)

void PlayerObject::TravelTo(const String& Address, int32_t TravelType, bool Seamless) {
  PendingTravelAddress = Address;
  PendingTravelType = TravelType;
  PendingSeamless = Seamless;
  TravelPending = true;
}

void PlayerObject::ReportReferences(ReferenceCollector& Collector) {
  ViewerObject::ReportReferences(Collector);
  Collector.AddReference(PlayerState, this);
  Collector.AddReference(User, this);
}
