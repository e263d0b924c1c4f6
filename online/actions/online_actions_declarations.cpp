/*
 * Defines the module's namespace-scope objects: tunable settings, plain variables bound to
 * settings by address, console commands, shared names and texts, and the module's registration.
 * Their initialisers run at program start, from top to bottom within this unit, so an object that
 * uses another one here must come after it. Two kinds of setting are used: a SettingHolder wraps a
 * declared setting, while a SettingRegistration ties a setting to a variable that other code can
 * read directly. The module registration stands last, when everything above it is ready.
 */
#include "online/actions/online_actions_declarations.h"

#include "host/startup/modules.h"
#include "host/text/text_commands.h"
#include "online/actions/online_actions_module.h"
#include "online/actions/transport/platform_transport.h"

// The command registrations further down use these names. As pointers to literals they are
// constant-initialised, so they are valid before any dynamic initialiser runs.
const char16_t* const VoiceCommandNameA = u"online.VoiceCommand";
const char16_t* const VoiceCommandNameB = u"online.VoiceCommandFlagged";

namespace {

constexpr const char16_t* ActionsTextNamespace = u"OnlineActions";

// Key identifies the text within the module's namespace and Source is the wording itself, so a
// change of wording can leave the key as it is.
DisplayText MakeActionsText(const char16_t* Key, const char16_t* Source) {
  return DisplayText::FromLiterals(ActionsTextNamespace, Key, Source);
}

// Its address is what RegisterModule receives to tell this registrant from others; the value is
// not used here.
uint8_t OnlineActionsModuleRegistrant = 0;

}  // namespace

// In declaration order: each initialiser depends only on services that
// create themselves on first use.
SettingHolder<int32_t> ConnectionModeSetting(DeclareInt32Setting(
    u"online.ConnectionMode", 0, u"Non-zero: platform connections start in their alternative mode", 1));
SettingHolder<int32_t> AsyncSendsSetting(DeclareInt32Setting(
    u"online.AsyncSends", 0, u"Non-zero: connections send on worker tasks, in call order, and queue their errors"));
// The default of 250 is a quarter of a second before scaling.
SettingHolder<int32_t> ReceiveLoopTimeSetting(DeclareInt32Setting(
    u"online.ReceiveLoopTime", 250, u"Milliseconds (scaled) one wait of the transport's receive thread lasts"));
// The default of 0 is not the off value: by the setting's own text, it takes a negative number to
// skip the sleep.
SettingHolder<float> ReceiveBackOffSetting(DeclareFloatSetting(
    u"online.ReceiveBackOff", 0.0f, u"Seconds the receive thread sleeps between reads (negative: no sleep)"));
// The default, 1024, is 2 to the power of 10; a replacement has to be a power of two as well.
SettingHolder<int32_t> ReceiveRingSizeSetting(
    DeclareInt32Setting(u"online.ReceiveRingSize", 1024, u"Entries of the receive thread's ring (a power of two)"));
SettingHolder<int32_t> BatchedReceiveSetting(
    DeclareInt32Setting(u"online.BatchedReceive", 0, u"Non-zero: the receive step reads datagrams in batches"));
SettingHolder<int32_t> ReceiveTimeStampsSetting(DeclareInt32Setting(
    u"online.ReceiveTimeStamps", 0, u"Non-zero: the receive step stamps each connection with its datagrams' receive times"));
// The default is read from a default-constructed TransportSettings, as in the settings below that
// do the same, so a changed default there shows up here without a second edit. The cast narrows
// the value to the float this setting holds.
SettingHolder<float> ReceiveStepSecondsSetting(DeclareFloatSetting(
    u"online.ReceiveStepSeconds", float(TransportSettings().MaxReceiveTime),
    u"Seconds one receive step of a transport may read (0: no limit); the rest waits for the next tick"));
SettingHolder<int32_t> ReceiveTimeCheckIntervalSetting(
    DeclareInt32Setting(u"online.ReceiveTimeCheckInterval", TransportSettings().TimeCheckInterval,
                        u"Items a receive step reads between two looks at its clock"));
// The struct holds a flag and the setting an integer, so the default is mapped to 1 or 0.
SettingHolder<int32_t> FloodDetectionSetting(DeclareInt32Setting(
    u"online.FloodDetection", TransportSettings().FloodDetection ? 1 : 0,
    u"Non-zero: a transport drops unknown senders while each receive step meets 128 of them"));
SettingHolder<int32_t> FloodStepMillisecondsSetting(
    DeclareInt32Setting(u"online.FloodStepMilliseconds", TransportSettings().AllowedStepMilliseconds,
                        u"Milliseconds of a receive step the flood detection calls too long (0: never)"));
SettingHolder<int32_t> ConnectionsPerAddressSetting(
    DeclareInt32Setting(u"online.ConnectionsPerAddress", TransportSettings().ConnectionsPerAddress,
                        u"Connections a host transport accepts from one IP address"));
SettingHolder<int32_t> MaxConnectionsSetting(DeclareInt32Setting(
    u"online.MaxConnections", TransportSettings().MaxConnections, u"Connections a host transport accepts in all"));
SettingHolder<float> LinkHandshakeSecondsSetting(DeclareFloatSetting(
    u"online.LinkHandshakeSeconds", DefaultLinkHandshakeSeconds,
    u"Seconds a link host waits for an accepted connection's link handshake before it closes it (0: no limit)"));
// On by default, unlike the other switches here with a literal default: 0 turns the token off.
SettingHolder<int32_t> LinkSendTokenSetting(DeclareInt32Setting(
    u"online.LinkSendToken", 1, u"0: a client link's Greeting carries no token (its host then checks none)"));
SettingHolder<int32_t> VoicePacketsPerTalkerSetting(DeclareInt32Setting(
    u"online.VoicePacketsPerTalkerPerTick", DefaultVoicePacketsPerTalker,
    u"Voice packets queued per remote talker between two deliveries; the rest are dropped and counted"));
SettingHolder<int32_t> SpareInt32Setting(DeclareInt32Setting(u"online.SpareInt", 0, u"Unused"));
SettingHolder<int32_t> SpareInt32Setting2048(DeclareInt32Setting(u"online.SpareInt2048", 2048, u"Unused"));
// The name comes from a shared constant instead of a literal, so code that looks this setting up
// by name uses the same spelling.
SettingHolder<int32_t> VoiceTapsSetting(
    DeclareInt32Setting(VoiceTapsSettingName, 0, u"Non-zero while voice audio taps of their own channel count are open"));

// The registrations below bind these variables by address, so they need static lifetime. Their
// constant initialisers are in place before any registration runs, and a reader sees these
// defaults even earlier than that.
int32_t VoiceFlagVariable = 0;
int32_t VoiceCountVariable = 0;
float VoiceFloatVariable = 0.0f;
int32_t VoiceMuteVariable = 0;
int32_t LatencyTrimSwitch = 0;
// A factor of 1 has no effect by default, because LatencyTrimSwitch starts at 0 and the trim does
// not run.
float LatencyTrimFactor = 1.0f;
float PacketHandlerTickInterval = 1.0f;
float SpareFloatVariable = 0.0f;

// The registry gets the variable's address, not a copy, so the variable must not be moved into a
// shorter-lived object. The returned registration is kept at namespace scope and so lasts until
// program exit.
SettingRegistration VoiceFlagRegistration(GetSettingsRegistry().BindInt32Variable(
    u"online.VoiceFlag", &VoiceFlagVariable, u"The voice packets' flag bit", 0));
SettingRegistration VoiceCountRegistration(GetSettingsRegistry().BindInt32Variable(
    u"online.VoiceCount", &VoiceCountVariable, u"The voice packets' count", 0));
SettingRegistration VoiceFloatRegistration(GetSettingsRegistry().BindFloatVariable(
    u"online.VoiceFloat", &VoiceFloatVariable, u"The voice packets' value passed with the count", 0));
SettingRegistration VoiceMuteRegistration(GetSettingsRegistry().BindInt32Variable(
    u"online.VoiceMute", &VoiceMuteVariable, u"Non-zero: produced voice samples are silence", 0));
SettingRegistration LatencyTrimRegistration(GetSettingsRegistry().BindInt32Variable(
    u"online.LatencyTrim", &LatencyTrimSwitch, u"Non-zero: the voice latency trim runs", 0));
SettingRegistration LatencyTrimFactorRegistration(GetSettingsRegistry().BindFloatVariable(
    u"online.LatencyTrimFactor", &LatencyTrimFactor, u"The voice latency trim's factor", 0));
// With the initial value of 1.0 the packet handlers' periodic ticks are one second apart.
SettingRegistration PacketHandlerTickRegistration(GetSettingsRegistry().BindFloatVariable(
    u"online.PacketHandlerTickInterval", &PacketHandlerTickInterval,
    u"Seconds between two periodic ticks of the packet handlers", 0));
SettingRegistration SpareFloatRegistration(
    GetSettingsRegistry().BindFloatVariable(u"online.SpareFloat", &SpareFloatVariable, u"Unused", 0));

// Both voice commands take the words that follow them. They differ in the function bound, and the
// second one passes the words on flagged.
SettingRegistration VoiceCommandARegistration(GetSettingsRegistry().RegisterCommandWithArguments(
    VoiceCommandNameA, u"Passes the words after it to the online service's voice interface",
    CommandWithArguments::CreateFunction(&OnlineVoiceCommandA), 0));
SettingRegistration VoiceCommandBRegistration(GetSettingsRegistry().RegisterCommandWithArguments(
    VoiceCommandNameB, u"Passes the words after it, flagged, to the online service's voice interface",
    CommandWithArguments::CreateFunction(&OnlineVoiceCommandB), 0));

// Defined before the call that fills it, so that its own constructor has finished when Construct
// receives its address.
TextCommandHandler OnlineActionsCommandHandler;
// The variable exists to make the Construct call run during start-up; its value just records
// whether a handler came back.
[[maybe_unused]] const bool OnlineActionsCommandHandlerAdded =
    TextCommandHandler::Construct(&OnlineActionsCommandHandler, &OnlineServiceCommand) != nullptr;

// The position is the method's number: 0 is ByArrival, 1 Balanced, 2 ByParty and 3 Random.
// Reordering the list would change which name an index gives.
InternedName TeamChoiceMethodNames[4] = {InternedName(u"ByArrival"), InternedName(u"Balanced"),
                                         InternedName(u"ByParty"), InternedName(u"Random")};
// Three slots with an equal name: comparing the names cannot tell which slot one came from.
InternedName OnlineActionsSharedNames[3] = {InternedName(u"GameSession"), InternedName(u"GameSession"),
                                            InternedName(u"GameSession")};

// Texts are picked by index, so new ones belong at the end, together with a larger array size. The
// first four use their key as the wording; the last two carry full sentences.
DisplayText OnlineActionsTexts[6] = {
    MakeActionsText(u"OnlineActionsJoin", u"OnlineActionsJoin"),
    MakeActionsText(u"OnlineActionsFind", u"OnlineActionsFind"),
    MakeActionsText(u"OnlineActionsVoice", u"OnlineActionsVoice"),
    MakeActionsText(u"OnlineActionsLink", u"OnlineActionsLink"),
    MakeActionsText(u"OnlineActionsLinkLost", u"The link to the host was lost"),
    MakeActionsText(u"OnlineActionsNoService", u"No online service is running"),
};

// Initialising this constant is what registers the module, with CreateOnlineActionsModule passed
// as its factory. Moving it up would let registration run before the settings, names and texts
// exist.
[[maybe_unused]] const int32_t OnlineActionsModuleRegistration =
    RegisterModule(&OnlineActionsModuleRegistrant, OnlineActionsModuleName, &CreateOnlineActionsModule);
