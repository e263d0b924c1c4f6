#pragma once
// Path texts and file queries. Paths are UTF-16 texts with '/' separating
// components; a '\\' in a path given to these operations counts as '/'.
//
// Validated: every text (any text is a path; a path that names nothing makes
// the queries answer false). Nothing here creates, changes or removes a file.
#include "core/containers/string.h"

namespace Path {

// True unless Text starts with '/' (an empty text is relative).
bool IsRelative(const char16_t* Text);

// A joined with B by one '/' (no separator added when either is empty).
String Combine(const char16_t* A, const char16_t* B);

// Text made absolute against Base (taken as absolute; used when Text is
// relative) with "." and ".."
// components resolved textually, repeated separators folded and '\\' turned
// into '/'. ".." above the root stays at the root. A trailing separator is
// kept.
String MakeAbsolute(const char16_t* Base, const char16_t* Text);

// The last component; with RemoveExtension, without its last ".xxx".
String GetBaseFilename(const char16_t* Text, bool RemoveExtension = true);

// Everything before the last separator (empty when there is none).
String GetDirectory(const char16_t* Text);

// The extension after the last '.' of the last component, without the dot.
String GetExtension(const char16_t* Text);

// Text with the extension of its last component replaced by Extension
// (given with or without its dot; empty removes it), or added when it has
// none.
String ChangeExtension(const char16_t* Text, const char16_t* Extension);

// Text made fit to be one path component: every separator ('/', '\\'),
// control character (below 0x20, and 0x7F) and character that file systems
// refuse (':', '*', '?', '"', '<', '>', '|') becomes Replacement, and a
// result of only dots ("", ".", "..") becomes one Replacement. The result
// therefore never leaves or climbs out of the directory it is joined to.
String SanitizeName(const char16_t* Text, char16_t Replacement);

// Text (absolute) as a path relative to the directory Base (absolute):
// ".." for each of Base's components that Text does not share. Both are
// made absolute first, so "." and ".." components count as resolved.
String MakeRelativeTo(const char16_t* Text, const char16_t* Base);

bool FileExists(const char16_t* Text);
bool DirectoryExists(const char16_t* Text);
// True when nothing is at Text: no entry of that name (a link that points
// nowhere counts as none), or a directory on its way is missing. False for
// an entry of any kind (a directory, a named pipe, a device) and for a path
// that cannot be looked at (a symbolic-link loop, no permission), which a
// reader should report rather than take for an absent file.
bool IsMissing(const char16_t* Text);

// The path the file system maps Text to: absolute, every link followed and
// every "." and ".." resolved on disk. Empty when Text names nothing.
String ResolveOnDisk(const char16_t* Text);

}  // namespace Path

// The directory of the running program, ending with '/'.
const String& GetHostBaseDirectory();
// The process's working directory, ending with '/' (the program's directory
// when it cannot be read).
String GetWorkingDirectory();
// Where the host keeps its content: "Content/" under the program's
// directory, ending with '/'.
const String& GetStandardDirectory();
