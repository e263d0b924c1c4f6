/*
 * Posting, reading and clearing share one unlocked list, made on first use; it grows until
 * cleared, and a reader gets a reference to the live list, not a copy.
 */
#include "host/startup/notifications.h"

#include "core/diagnostics.h"

namespace {
DynArray<HostNotification>& Posted() {
  static DynArray<HostNotification> List;
  return List;
}
}  // namespace

void PostHostNotification(const HostNotification& Notification) {
  Posted().Add(Notification);
  String Line = Notification.Title.GetText();
  Line += u": ";
  Line += Notification.Body.GetText();
  LogMessage(Line.GetText(), LogVerbosity::Display, u"Notification");
}

const DynArray<HostNotification>& GetPostedNotifications() { return Posted(); }

void ClearPostedNotifications() { Posted().Empty(); }
