#pragma once
// The stand-in's bounds on what outside input can make it keep. Peers are
// outside input: a flood from one must cost a fixed amount of memory.
//   "online.SdkPeerInboxPerPeer" (64): packets a user's inbox keeps from one
//       peer whose session it has not accepted; later ones are dropped.
//   "online.SdkPeerInboxTotal" (4096): packets a user's inbox (or a scripted
//       peer's) keeps from all peers together.
//   "online.SdkLogLimit" (4096): entries each of the call and error logs
//       (and the list of call handles) keeps; the oldest go first.
//   "online.SdkCallLimit" (4096): asynchronous calls kept until their result
//       is fetched (a fetch frees the record); past it the oldest call goes,
//       pending or answered, and its handle is unknown from then on.
// Dropped packets and entries are counted (online_sdk_controller.h). A
// value below 1 counts as 1. Read at every use, on any thread.
#include <cstdint>

#include "host/startup/setting_holder.h"

extern SettingHolder<int32_t> SdkPeerInboxPerPeerSetting;
extern SettingHolder<int32_t> SdkPeerInboxTotalSetting;
extern SettingHolder<int32_t> SdkLogLimitSetting;
extern SettingHolder<int32_t> SdkCallLimitSetting;

inline constexpr int32_t DefaultSdkPeerInboxPerPeer = 64;
inline constexpr int32_t DefaultSdkPeerInboxTotal = 4096;
inline constexpr int32_t DefaultSdkLogLimit = 4096;
inline constexpr int32_t DefaultSdkCallLimit = 4096;
