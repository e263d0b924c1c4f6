// Feeds arbitrary bytes as the main configuration file to the modules' own
// configuration readers: the sprite plane's axes, the raw-input settings
// and device list, the platform's achievement list, ticket-check switch and
// helper settings, the LAN beacon's port and protocol, and the socket
// connection's buffer sizes (applied to the socket it makes). Properties: the
// beacon's port stays a port, the achievement list stays within its
// bound, the plane's normal is the cross product of the axes it read.
// Nothing may crash, leak or hit undefined behaviour.
#include <cstdint>
#include <string_view>

#include "host/fuzz/fuzz_input.h"
#include "host/testing/config_testing.h"
#include "input/raw/raw_input_module.h"
#include "online/base/lan_beacon.h"
#include "online/platform/achievements_service.h"
#include "online/platform/platform_declarations.h"
#include "online/platform/platform_helper.h"
#include "online/platform/ticket_service.h"
#include "socket/socket_connection.h"
#include "sprites/sprite_plane.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  // Malformed lines and refused values are warnings.
  QuietFuzzLog();
  ScopedConfigurationObject Store;
  Store->LoadFromText(DefaultConfigFileName, std::string_view(reinterpret_cast<const char*>(Data), Size));

  SpritePlane::Load(&Store.Get());
  const SpritePlane& Plane = GetSpritePlane();
  const Vector3 Cross{Plane.AxisX.y * Plane.AxisY.z - Plane.AxisX.z * Plane.AxisY.y,
                      Plane.AxisX.z * Plane.AxisY.x - Plane.AxisX.x * Plane.AxisY.z,
                      Plane.AxisX.x * Plane.AxisY.y - Plane.AxisX.y * Plane.AxisY.x};
  FuzzCheck(!(Cross.x == Cross.x) || Cross.x == Plane.Normal.x);
  SpritePlane::Reset();

  RawInputSettings Input;
  RawInputSettings::LoadFrom(&Store.Get(), Input);

  DynArray<ConfiguredAchievement> Achievements;
  LoadConfiguredAchievements(PlatformModuleName, Achievements);
  FuzzCheck(Achievements.GetCount() <= MaxConfiguredAchievements);
  PlatformTicketService::ReadTicketChecksEnabled();
  PlatformHelper Helper;
  Helper.ReadConfiguration();

  OnlineLinkObject Beacon;
  FuzzCheck(Beacon.GetPort() > 0 && Beacon.GetPort() <= 65535);

  // A connection takes the buffer sizes when it is made and applies them to
  // its socket (the address does not parse: nothing is sent).
  SharedRef<SocketConnection> Connection = SocketConnection::Create();
  Connection->Connect(u"");
  return 0;
}
