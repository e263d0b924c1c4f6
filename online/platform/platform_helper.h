#pragma once
// The platform helper: the process-wide object that follows remote peers
// for the platform's socket service. Initialisation of the platform service
// makes it once (PlatformHelperInstance), starts it and publishes it under
// the platform service's name through the host's named-helper module.
//
// Configuration (section PlatformModuleName): "HelperEnabled" (bool, handed
// to both peer interfaces as their relay permission), "PeerTimeout" (float
// seconds after which a silent peer expires), "ClosedPairHold" (double
// seconds a closed peer or channel is held before its socket is told).
// Main thread only.
#include "core/containers/string.h"

class PlatformHelper {
 public:
  PlatformHelper() = default;
  virtual ~PlatformHelper();
  PlatformHelper(const PlatformHelper&) = delete;
  PlatformHelper& operator=(const PlatformHelper&) = delete;

  // Reads the configuration and hands Enabled to the peer interfaces.
  // Always true.
  bool ReadConfiguration();
  // Reads the configuration and starts following peers. False, with a
  // reason in Error, when the expiry time-out is not a positive number (it
  // would expire every peer at once, or none ever).
  virtual bool Start(String& Error);
  virtual void Stop();
  bool IsStarted() const { return Started; }

  bool Enabled = false;
  float Timeout = 45.0f;
  double Interval = 10.0;
  double Factor = 1.5;

 private:
  bool Started = false;
};

// The helper initialisation made, or null.
extern PlatformHelper* PlatformHelperInstance;
