// The wizards of the recovery window only plan changes to a disk, and the window drops the plan as
// soon as the wizard closes: after Finish a note tells the user that the disk was not written, so
// no one believes a partition came back or a copy was made.
#pragma once

#include "base/UiText.h"
#include "platform/win32/win32.h"

// After the partition-recovery wizard, with the way to the found partition's files.
constexpr const char* kPartitionTableUnchangedNote =
    "Nothing was written to the disk, so the partition table is as it was. To get back the files of a "
    "partition found here, run Full Scan on that partition's range of sectors.";
// After every Finish of a copy wizard, a disk's or a partition's, its copy queued or not.
constexpr const char* kCopyNotMadeNote =
    "Nothing was copied and nothing was written to the disk, so the target is as it was.";

inline void ShowNothingWrittenNote(const char* note) {
    MessageBoxA(nullptr, note, UiTextOrEmpty(kUiTextInfoCaption), MB_OK | MB_ICONINFORMATION);
}
