#pragma once
// What the online actions module declares before main: its settings (with
// defaults, or bound to module variables), the two voice console commands,
// the console handler of its keyword, its name constants, display texts and
// the module's registration.
#include <cstdint>

#include "host/startup/setting_holder.h"
#include "host/text/display_text.h"
#include "host/text/names.h"

// Settings with a default, read by the transport, its connections and its
// receive thread.
extern SettingHolder<int32_t> ConnectionModeSetting;      // "online.ConnectionMode", 0 (flags 1)
extern SettingHolder<int32_t> AsyncSendsSetting;          // "online.AsyncSends", 0
extern SettingHolder<int32_t> ReceiveLoopTimeSetting;     // "online.ReceiveLoopTime", 250
extern SettingHolder<float> ReceiveBackOffSetting;        // "online.ReceiveBackOff", 0.0
extern SettingHolder<int32_t> ReceiveRingSizeSetting;     // "online.ReceiveRingSize", 1024
extern SettingHolder<int32_t> BatchedReceiveSetting;      // "online.BatchedReceive", 0
extern SettingHolder<int32_t> ReceiveTimeStampsSetting;   // "online.ReceiveTimeStamps", 0
// The transport's bounds against floods and held connections (read by
// ReadModuleTransportSettings; the defaults are TransportSettings'):
// "online.ReceiveStepSeconds" (0.002), the longest a receive step reads,
// looked at every "online.ReceiveTimeCheckInterval" (16) items;
// "online.FloodDetection" (1), which drops unknown senders while every step
// meets a check period's worth of them, and "online.FloodStepMilliseconds"
// (4), the step time it calls too long; "online.ConnectionsPerAddress" (16)
// and "online.MaxConnections" (256), the connections a host accepts from
// one IP address and in all.
extern SettingHolder<float> ReceiveStepSecondsSetting;
extern SettingHolder<int32_t> ReceiveTimeCheckIntervalSetting;
extern SettingHolder<int32_t> FloodDetectionSetting;
extern SettingHolder<int32_t> FloodStepMillisecondsSetting;
extern SettingHolder<int32_t> ConnectionsPerAddressSetting;
extern SettingHolder<int32_t> MaxConnectionsSetting;
// The seconds a link host gives an accepted connection to finish its link
// handshake (its object id confirmed) before it closes the connection and
// its link object ("online.LinkHandshakeSeconds", 10; 0 or less: no limit).
extern SettingHolder<float> LinkHandshakeSecondsSetting;
inline constexpr float DefaultLinkHandshakeSeconds = 10.0f;
// Whether a client link's Greeting carries its token ("online.LinkSendToken",
// 1; 0: the token is emptied before the Greeting goes).
extern SettingHolder<int32_t> LinkSendTokenSetting;

// The voice packets queued per remote talker between two deliveries (a
// few codec frames' worth); the rest are dropped and counted.
extern SettingHolder<int32_t> VoicePacketsPerTalkerSetting;  // "online.VoicePacketsPerTalkerPerTick", 8
inline constexpr int32_t DefaultVoicePacketsPerTalker = 8;
extern SettingHolder<int32_t> SpareInt32Setting;          // "online.SpareInt", 0
extern SettingHolder<int32_t> SpareInt32Setting2048;      // "online.SpareInt2048", 2048
// Set to 1 when a voice audio tap of its own channel count is made, to 0
// when the voice engine removes its taps.
inline constexpr const char16_t* VoiceTapsSettingName = u"online.VoiceTaps";
extern SettingHolder<int32_t> VoiceTapsSetting;          // "online.VoiceTaps", 0

// Module variables bound to settings (the voice path, the latency trim and
// the packet handlers' periodic tick read them).
extern int32_t VoiceFlagVariable;
extern int32_t VoiceCountVariable;
extern float VoiceFloatVariable;
extern int32_t VoiceMuteVariable;
extern int32_t LatencyTrimSwitch;
extern float LatencyTrimFactor;
extern float PacketHandlerTickInterval;
extern float SpareFloatVariable;

// The voice console commands.
extern const char16_t* const VoiceCommandNameA;  // "online.VoiceCommand"
extern const char16_t* const VoiceCommandNameB;  // "online.VoiceCommandFlagged"

// The team-choice method names.
extern InternedName TeamChoiceMethodNames[4];
