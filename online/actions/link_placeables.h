#pragma once
// The link objects: placeables that carry a lightweight link over a
// PlatformTransport. OnlineLinkPlaceable is the base of every link object
// (its transport, state and the name the engine makes the transport
// under); OnlineLinkPlaceableDerived is the client link, and on a host the
// per-connection object made for each accepted client, bound to that
// client's connection.
//
// Main thread only.
#include <cstdint>

#include "core/containers/delegates.h"
#include "core/containers/string.h"
#include "host/text/names.h"
#include "host/world/world.h"

class PlatformConnection;
class PlatformTransport;

class OnlineLinkPlaceable : public PlaceableObject {
  DECLARE_REFLECTED_CLASS(OnlineLinkPlaceable, PlaceableObject)

 public:
  // The name a link's placeable carries as its transport name until its
  // transport is made.
  static const char16_t* const PlaceableTransportText;

  OnlineLinkPlaceable();

  // Seconds: the two time-outs a link copies into its transport.
  float HostLimitA = 0.0f;
  float HostLimitB = 0.0f;
  PlatformTransport* LinkDriver = nullptr;
  int32_t LinkState = 1;
  // The handle of the link's entry in the engine's transport-failure list.
  uint64_t DriverSubscriptionHandle = 0;
  // The name the engine makes the link's transport under.
  InternedName TransportName;
};

// Connection states of a client link.
inline constexpr uint8_t LinkConnectionNone = 0;
inline constexpr uint8_t LinkConnectionFailed = 1;
inline constexpr uint8_t LinkConnectionConnecting = 2;
inline constexpr uint8_t LinkConnectionConfirmed = 3;

class OnlineLinkPlaceableDerived : public OnlineLinkPlaceable {
  DECLARE_REFLECTED_CLASS(OnlineLinkPlaceableDerived, OnlineLinkPlaceable)

 public:
  static const char16_t* const PlaceableTransportText;

  OnlineLinkPlaceableDerived();

  // The connection this link runs over (the host binds each per-connection
  // object to its client's).
  virtual void SetConnection(PlatformConnection* NewConnection) { Connection = NewConnection; }
  PlatformConnection* GetConnection() const { return Connection; }

  // The object told of a failure.
  ReflectedObject* Owner = nullptr;
  uint8_t ConnectionState = LinkConnectionNone;
  // Run at teardown.
  BoundFunction<void()> OnLinkEvent;
  // The confirmation wait's timer (0: none).
  uint64_t LinkTimeoutTimer = 0;
  // Texts handed to the connection when the third is not empty.
  String ConnectTexts[3];

 private:
  PlatformConnection* Connection = nullptr;
};
