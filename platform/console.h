#pragma once
// Standard streams and console writes.
//
// GetStdHandle(StdInputHandle -10, StdOutputHandle -11 or StdErrorHandle -12)
// gives the handle of file descriptor 0, 1 or 2; InvalidHandleValue (last
// error ErrorInvalidHandle) when that descriptor is not open, or for any
// other number. The handles live as long as the process.
//
// GetFileType: FileTypeChar (2) for a terminal or other character device,
// FileTypeDisk (1) for a regular file or block device, FileTypePipe (3) for a
// pipe or socket, FileTypeUnknown (0) otherwise (last error ErrorInvalidHandle
// for a handle that names no standard stream or a descriptor that is closed).
//
// WriteConsoleW writes Count UTF-16 units as UTF-8 (a lone surrogate becomes
// U+FFFD; a pair split at the end of Text is written as U+FFFD too) to the
// stream of a standard handle, retrying short and interrupted writes. Written,
// when set, receives the units consumed. False with ErrorInvalidHandle for a
// handle that is not a standard stream, ErrorInvalidParameter for a null Text
// with Count > 0, ErrorWriteFault when the stream refuses the bytes.
// Any thread; lines from different threads are not interleaved below the
// size of one write call (4 KiB of UTF-8 at a time).
#include <cstdint>

#include "platform/handles.h"

inline constexpr int32_t StdInputHandle = -10;
inline constexpr int32_t StdOutputHandle = -11;
inline constexpr int32_t StdErrorHandle = -12;

inline constexpr uint32_t FileTypeUnknown = 0;
inline constexpr uint32_t FileTypeDisk = 1;
inline constexpr uint32_t FileTypeChar = 2;
inline constexpr uint32_t FileTypePipe = 3;

PlatformHandle GetStdHandle(int32_t Which);
uint32_t GetFileType(PlatformHandle Handle);
bool WriteConsoleW(PlatformHandle Handle, const char16_t* Text, uint32_t Count, uint32_t* Written,
                   void* Reserved);
