#pragma once
// Notifications: short messages for the user (a toast in an editor), posted
// by any module on the main thread. This host keeps them in a list that the
// shell or a test reads, and writes each to the log.
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "host/text/display_text.h"

struct HostNotification {
  DisplayText Title;
  DisplayText Body;
  float FadeInSeconds = 0.0f;
  float ExpireSeconds = 0.0f;
  float FadeOutSeconds = 0.0f;
};

void PostHostNotification(const HostNotification& Notification);
// Every notification posted since the last clear, oldest first.
const DynArray<HostNotification>& GetPostedNotifications();
void ClearPostedNotifications();
