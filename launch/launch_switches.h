#pragma once
// The command-line switches the launch module reads, without their leading
// '-' (CommandLineHasSwitch accepts either form). Switches with a value are
// written -Name=Value.
namespace LaunchSwitches {
// Process entry.
inline constexpr const char16_t* NoErrorBoxes = u"NoErrorBoxes";          // error mode 0x8003
inline constexpr const char16_t* NotFirstInstance = u"NotFirstInstance";  // give up the instance mutex
inline constexpr const char16_t* Unattended = u"Unattended";              // host flag: nobody answers messages
inline constexpr const char16_t* Unguarded = u"Unguarded";                // no exception guard at all
inline constexpr const char16_t* NoInnerGuard = u"NoInnerGuard";          // no second guard

// Pre-initialisation.
inline constexpr const char16_t* EarlyTrace = u"EarlyTrace";  // the host's optional early step
inline constexpr const char16_t* Console = u"Console";        // make the launch console sink at once
inline constexpr const char16_t* CommandKey = u"Run=";        // -Run=Name names a command
inline constexpr const char16_t* CommandSuffix = u"Commandlet";
inline constexpr const char16_t* FixedSeed = u"FixedSeed";          // fixed seeds and the seed flag
inline constexpr const char16_t* Deterministic = u"Deterministic";  // the seed flag only
inline constexpr const char16_t* ZeroSeed = u"ZeroSeed";            // fixed seeds only
inline constexpr const char16_t* ModuleSwitchA = u"ModuleSwitchA";
inline constexpr const char16_t* ModuleSwitchB = u"ModuleSwitchB";
inline constexpr const char16_t* ModuleSwitchC = u"ModuleSwitchC";
inline constexpr const char16_t* StartupFlagA = u"StartupFlagA";
inline constexpr const char16_t* StartupFlagB = u"StartupFlagB";
inline constexpr const char16_t* SkipFirstInstanceStep = u"SkipFirstInstanceStep";
inline constexpr const char16_t* NoCallbacks = u"NoCallbacks";
inline constexpr const char16_t* Render = u"Render";
inline constexpr const char16_t* NoRender = u"NoRender";
inline constexpr const char16_t* RenderThread = u"RenderThread";  // render work on its own thread
inline constexpr const char16_t* ConfigDir = u"ConfigDir";        // -ConfigDir=<directory of the .ini files>

// Initialisation: -Modules=<name>,<name> starts those modules at phase 4.
inline constexpr const char16_t* Modules = u"Modules";

// Initialisation.
inline constexpr const char16_t* Verbose = u"Verbose";
inline constexpr const char16_t* LogLevel = u"LogLevel";  // -LogLevel=<n>

// The launch start-up sequence and the console sink.
inline constexpr const char16_t* StartupSwitchA = u"StartupSwitchA";
inline constexpr const char16_t* StartupSwitchB = u"StartupSwitchB";
inline constexpr const char16_t* StartupSwitchC = u"StartupSwitchC";
inline constexpr const char16_t* StartupSwitchD = u"StartupSwitchD";
inline constexpr const char16_t* LogTimes = u"LogTimes";                      // line mode 1
inline constexpr const char16_t* UtcLogTimes = u"UtcLogTimes";                // line mode 1
inline constexpr const char16_t* NoLogTimes = u"NoLogTimes";                  // line mode 0
inline constexpr const char16_t* LogTimesSinceStart = u"LogTimesSinceStart";  // line mode 2
inline constexpr const char16_t* LocalLogTimes = u"LocalLogTimes";            // line mode 3
inline constexpr const char16_t* LogTimecode = u"LogTimecode";                // line mode 4
inline constexpr const char16_t* NoConsoleDevice = u"NoConsoleDevice";  // write through the stdout stream
inline constexpr const char16_t* VerboseLog = u"VerboseLog";            // console limit 5
inline constexpr const char16_t* VeryVerboseLog = u"VeryVerboseLog";    // console limit 7
inline constexpr const char16_t* ShutdownNote = u"ShutdownNote";        // the text shutdown looks for

// Feature pruning.
inline constexpr const char16_t* KeepAllFeatures = u"KeepAllFeatures";
inline constexpr const char16_t* NoFeaturePruning = u"NoFeaturePruning";
inline constexpr const char16_t* FeatureSelection = u"Feature";  // -Feature=<implementation name>

// The built-in engine.
inline constexpr const char16_t* FrameLimit = u"FrameLimit";  // -FrameLimit=<frames>
inline constexpr const char16_t* TimeLimit = u"TimeLimit";    // -TimeLimit=<seconds>
}  // namespace LaunchSwitches
