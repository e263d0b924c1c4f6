#include "online/actions/link_placeables.h"

namespace {
// The class flags every link class is registered with.
constexpr uint32_t LinkClassFlags = 0x1000000c;
}  // namespace

DEFINE_REFLECTED_CLASS(OnlineLinkPlaceable, u"/Script/OnlineActions", LinkClassFlags)
DEFINE_REFLECTED_CLASS(OnlineLinkPlaceableDerived, u"/Script/OnlineActions", LinkClassFlags)

const char16_t* const OnlineLinkPlaceable::PlaceableTransportText = u"OnlineLink";
const char16_t* const OnlineLinkPlaceableDerived::PlaceableTransportText = u"OnlineLinkClient";

OnlineLinkPlaceable::OnlineLinkPlaceable() : TransportName(PredefinedName::PeerTransport) {
  SetTransportName(InternedName(PlaceableTransportText));
}

OnlineLinkPlaceableDerived::OnlineLinkPlaceableDerived() {
  SetTransportName(InternedName(PlaceableTransportText));
}
