// Titles and description lines that several executors report with, kept once so the reports stay
// alike (their spelling is the system's own).
#pragma once

// The titles end with "Description:" and a line break, so that a description line can follow
// directly; a text without that tail would run into it.
inline constexpr const char* kApplyTitle = "Apply changes error.!\r\n Description: \r\n";
inline constexpr const char* kResizeTitle = "Resize partition error!\r\n Description: \r\n";
inline constexpr const char* kCopyPartitionTitle = "Copy partition error!\r\n Description: \r\n";
// The same words as the title above without the description tail, for use where no description
// follows.
inline constexpr const char* kCopyPartitionCaption = "Copy partition error!";

// From here on the texts are description lines: single sentences without a line break, such as
// RunFatResize puts in with kNoMemory.
inline constexpr const char* kLockInfo = "There are some error occurred while getting disk lock infomation.";
inline constexpr const char* kLockError = "Disk lock information error.";
inline constexpr const char* kDeleteFailed = "There are some error occurred while deleteing partition on disk.";
inline constexpr const char* kCreateFailed = "There are some error occurred while creating partition on disk.";
inline constexpr const char* kUnknownStyle = "Unknown partiton style.";
inline constexpr const char* kNotResizable = "The file system of the partition can not be resized or moved.";
inline constexpr const char* kNoMemory = "Can not get more memory.";
inline constexpr const char* kNoGptSupport = "This windows operating system DOES NOT support GPT partition style.";
