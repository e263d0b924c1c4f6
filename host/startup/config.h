#pragma once
// Configuration store and command line.
//
// ConfigStore holds INI-style configuration files, each known by a short file
// name (for example u"Engine"):
//
//   ; comment            # comment
//   [Section]
//   Key=Value
//   Key=Second value      <- a repeated key makes an array, kept in file order
//   Position=(X=1,Y=2,Z=3)
//
// Keys and section names match ignoring case. Values are the text after the
// first '=', trimmed; a value written in double quotes keeps its blanks.
// Inside the quotes \" stands for a quote, \\ for a backslash and \n, \r for
// the line breaks (any other backslash stays as it is). A key may be quoted
// the same way ("a=b"=value) and so may a section name (["  name  "]).
// Files are UTF-8 on disk (an optional byte-order mark is skipped).
//
// Writing: what the store writes it reads back unchanged. Values, keys and
// section names that the plain form would change (line breaks, outer blanks
// or quotes, a key holding '=' or starting like a comment or a header) are
// written quoted; everything else is written as it is.
//
// Loading is linear in the file's size, and what a file holds is a small
// multiple of its size: sections and keys are found through hash tables,
// and names and values share one pool of text per file. A file larger than the setting "config.MaxFileBytes" (16 MiB
// by default) is refused with a warning naming it, as an unreadable file is.
//
// Validated: every line. A malformed line (no '=', an empty key, a key before
// the first section, an unclosed section header or quoted key, a zero
// character) is a warning naming the file
// (its path when read from disk) and line, and the rest of the file still
// loads. Only the first "config.MaxLineWarnings" (100) malformed lines of a
// file get a warning each; past them one more warning gives the count of
// the lines skipped without one.
//
// Only a regular file is read: a directory, a named pipe, a device or a path
// that cannot be looked at (a symbolic-link loop) is refused with a warning
// naming it, and nothing is opened that could block.
// Getters: a missing key, or a value that does not parse as the asked type,
// returns false and leaves the out value untouched, so the caller's default
// survives. GetStringArray empties its out array when the key is missing.
//
// Threads: loading and setting happen on the main thread during start-up;
// the getters are const and may run on any thread once loading is done.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/containers/dyn_array.h"
#include "core/containers/string.h"

class ConfigStore {
 public:
  ConfigStore();
  ~ConfigStore();
  ConfigStore(const ConfigStore&) = delete;
  ConfigStore& operator=(const ConfigStore&) = delete;

  // Reads <Directory>/<FileName>.ini (Directory empty or null: the working
  // directory) into the file FileName, replacing what it held. Flags are the
  // caller's load flags, kept for the file and not interpreted here. A missing
  // or unreadable file is a warning and leaves an empty file of that name
  // (later Set calls and Flush still work); returns whether it was read.
  bool LoadFile(const char16_t* FileName, const char16_t* Directory, uint32_t Flags = 0,
                int32_t Reserved = 0);

  // Parses UTF-8 Text as the contents of FileName (replacing what it held).
  // Used for built-in defaults and by tests. Returns the number of malformed
  // lines (each logged).
  int32_t LoadFromText(const char16_t* FileName, std::string_view Utf8Text);

  // Writes a file that came from LoadFile back to where it was read, when
  // something was set since. False when the write fails or the file is
  // unknown.
  bool Flush(const char16_t* FileName);
  // The UTF-8 text Flush would write for FileName; false when it is unknown.
  bool SaveToText(const char16_t* FileName, std::string& Utf8Text) const;

  // Replaces every value of Key with one value (creating file and section).
  void SetString(const char16_t* Section, const char16_t* Key, const char16_t* Value,
                 const char16_t* FileName);
  // Appends one more value to Key (an array element).
  void AddString(const char16_t* Section, const char16_t* Key, const char16_t* Value,
                 const char16_t* FileName);
  // Removes the key; true when it was there.
  bool RemoveKey(const char16_t* Section, const char16_t* Key, const char16_t* FileName);

  // Getters. FileName null means DefaultConfigFileName. For an array key the
  // single-value getters read its first value.
  bool GetString(const char16_t* Section, const char16_t* Key, String& Out,
                 const char16_t* FileName) const;
  // "True", "Yes", "On" and non-zero numbers are true; "False", "No", "Off"
  // and 0 are false (ignoring case).
  bool GetBool(const char16_t* Section, const char16_t* Key, bool& Out,
               const char16_t* FileName) const;
  // Decimal with an optional sign, or 0x hexadecimal; must fit in int32.
  bool GetInt(const char16_t* Section, const char16_t* Key, int32_t& Out,
              const char16_t* FileName) const;
  bool GetFloat(const char16_t* Section, const char16_t* Key, float& Out,
                const char16_t* FileName) const;
  bool GetDouble(const char16_t* Section, const char16_t* Key, double& Out,
                 const char16_t* FileName) const;
  // Every value of Key in file order. Missing key: Out is emptied, false.
  bool GetStringArray(const char16_t* Section, const char16_t* Key, DynArray<String>& Out,
                      const char16_t* FileName) const;
  // "(X=1,Y=2,Z=3)" (components in any order, letter case ignored, each
  // required once). Out is three floats X, Y, Z.
  bool GetVector(const char16_t* Section, const char16_t* Key, float (&Out)[3],
                 const char16_t* FileName) const;

  bool HasFile(const char16_t* FileName) const;
  // The file's section names, or a section's key names, in file order (the
  // first spelling of each). False, Out emptied, when the file or section
  // is unknown.
  bool GetSectionNames(DynArray<String>& Out, const char16_t* FileName) const;
  bool GetKeyNames(const char16_t* Section, DynArray<String>& Out, const char16_t* FileName) const;

 private:
  struct File;
  // Replaces Target's contents with the parsed text; malformed lines are
  // logged under ShownName. Returns their number.
  int32_t Parse(File& Target, std::string_view Utf8Text, std::u16string_view ShownName);
  static std::u16string Write(const File& Source);
  File* FindFile(const char16_t* FileName) const;
  File& FindOrAddFile(const char16_t* FileName);
  // The first value of Key, valid until the file changes; false when the
  // key is missing.
  bool FindFirstValue(const char16_t* Section, const char16_t* Key, const char16_t* FileName,
                      std::u16string_view& Out) const;
  // The first value of Key read by Parse (the typed getters).
  template <typename T>
  bool GetParsed(const char16_t* Section, const char16_t* Key, T& Out, const char16_t* FileName,
                 bool (*Parse)(std::u16string_view, T&)) const;

  std::vector<std::unique_ptr<File>> Files;
};

// The file name that a null FileName stands for.
extern const char16_t* const DefaultConfigFileName;

// The setting that bounds the size of a configuration file LoadFile reads.
inline constexpr const char16_t* ConfigMaxFileBytesSettingName = u"config.MaxFileBytes";
inline constexpr int32_t ConfigDefaultMaxFileBytes = 16 * 1024 * 1024;
// The setting that bounds the warnings of one file's malformed lines.
inline constexpr const char16_t* ConfigMaxLineWarningsSettingName = u"config.MaxLineWarnings";
inline constexpr int32_t ConfigDefaultMaxLineWarnings = 100;

// The process's configuration store. Null until the application creates it at
// start-up; the application destroys it at the end of the process entry.
extern ConfigStore* ConfigurationObject;

// ---------------------------------------------------------------------------
// Command line.
//
// A command line is one UTF-16 text of tokens, split by the rules of
// ReadCommandLineArgument (platform/command_line.h): blanks separate, double
// quotes group and are dropped, \" is a literal quote and the backslashes in
// front of a quote are halved. So a line joined with AppendCommandLineArgument
// reads back exactly. A switch is a token "-Name"; a valued switch is
// "-Key=Value" (the value may be quoted: -Key="a b"). Names and keys match
// ignoring case; the Name given to the tests may carry its leading '-' or not.

// Holds the process's command line (the host's copy, set in start-up).
namespace CommandLineStore {
// Stores Text as the command line. False, keeping the previous text, when
// Text is null or longer than MaxLength code units.
bool Set(const char16_t* Text);
constexpr int32_t MaxLength = 32767;
}  // namespace CommandLineStore

// The stored command line (the empty text before Set).
const char16_t* GetCommandLineText();

// True when CommandLine holds the token -Name (exactly, ignoring case).
bool CommandLineHasSwitch(const char16_t* CommandLine, const char16_t* Name);

// Finds the first -Key=Value token; Out = Value. Missing: false, Out untouched.
bool CommandLineGetValue(const char16_t* CommandLine, const char16_t* Key, String& Out);

// As CommandLineGetValue, with Value parsed as an int32 (decimal or 0x
// hexadecimal). A value that does not parse: false, Out untouched.
bool CommandLineGetInt(const char16_t* CommandLine, const char16_t* Key, int32_t& Out);

// The host tokenizer: reads the token at Cursor (blanks skipped, quotes
// resolved as above) into Out and moves Cursor past it. False at the end of
// the text.
bool ParseCommandLineTokens(String& Out, const char16_t*& Cursor, int32_t Reserved = 0);
