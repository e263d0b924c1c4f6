#pragma once
// The operations of the start-up phases that tests and other phases call.
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "core/containers/string.h"

// Splits CommandLine into plain tokens and switches (a token starting with
// '-', kept without it), in order.
void SplitCommandLineTokens(const char16_t* CommandLine, DynArray<String>& PlainTokens, DynArray<String>& Switches);

// Resolves ProjectName (and the project path) from the command line; its
// failures are fatal errors (lines 603, 623, 638).
bool ResolveProjectFromCommandLine(const char16_t* CommandLine, String& OutProjectPath);
// The first token as a project path: true, with the normalised absolute path
// and the base name without extension, when it is a plain token that does
// not name the base directory itself.
bool ParseProjectToken(const char16_t* CommandLine, String& OutPath, String& OutName);
// Compares the project file's name with ProjectName (fatal line 722 in
// unattended mode; otherwise a message and the end of the process).
void CheckProjectNameMatch(const String& ProjectFile);
// Gives each component of Directory the letter case it has on disk.
void FixProjectPathCase(String& Directory);
// True when <base>/<ProjectName> is missing but <base>/<ProjectName>.old
// exists (the project only in its alternate location).
bool ProjectLocationCheck();
// Registers the four start-up names; Changed tells whether the name table grew.
bool RegisterStartupNames(const char16_t* Text, bool& Changed);
void RegisterForwardingHandlers();
void SubmitFormatTable();
void RecordLateTickTime();
void PublishFrameStatistics();
// The first instance's step over the rendering layer's program-source
// directories (in map order): each one that the file system does not map
// to its own absolute path is made when missing, with every directory above
// it (one under a link is left as it is); one that cannot be made is a
// warning naming it.
void PrepareShaderDirectories();

// The start-up statistics PublishFrameStatistics keeps.
struct FrameStatistics {
  uint64_t Frames = 0;
  int32_t RenderFrames = 0;
  uint64_t UsedPhysicalKilobytes = 0;
};
const FrameStatistics& GetFrameStatistics();

// The format table SubmitFormatTable builds (71 entries).
inline constexpr int32_t FormatTableEntries = 71;
const int32_t* GetSubmittedFormatTable();

// The delegate list the host's application handler sits in.
#include "core/containers/delegates.h"
extern MulticastDelegate<> HostApplicationDelegates;
