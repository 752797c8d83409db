// Steps the MBR and GPT table writers share.
#include <string>

#include "disk/DiskScan.h"
#include "partition/exec/ApplyParams.h"
#include "partition/exec/DriveLetters.h"
#include "partition/exec/ExecutorTexts.h"
#include "partition/exec/LayoutRanges.h"
#include "base/ProcessServices.h"
#include "base/UiText.h"

// Shared opening and closing steps for code that changes a disk's partition table. BeginDeletion
// releases the volume's letter, then loads the layout and checks its style, so its caller goes on
// with a filled layout only after true. FinishCreation writes a prepared layout and has Windows
// take it up, ending through FinishWithPause, which waits after success and failure alike.
int FinishWithPause(int result) {
    ExecutorPause(1000);
    return result;
}

int FinishCreation(DriveLayout& layout, HANDLE disk) {
    const bool written = layout.Write(disk);
    UpdateDiskProperties(disk);
    DismountDisk(disk);
    // The second update follows the dismount and is left out when the write failed, as there is no
    // new table to show.
    if (written) UpdateDiskProperties(disk);
    return FinishWithPause(written ? 1 : 0);
}

bool BeginDeletion(HANDLE disk, const char* letterText, bool gpt, DriveLayout* layout) {
    if (letterText && letterText[0]) {
        DismountVolumeByLetter(letterText[0]);
        RemoveDriveLetter(letterText[0]);
    }
    // The letter is already removed here, so a false return from this point on does not bring it
    // back.
    if (!layout->Allocate()) return false;
    if (!disk || disk == INVALID_HANDLE_VALUE) {
        g_strErrorTitle = std::string("Delete partition error!\r\n Description: \r\n");
        g_dwLastError = GetLastError();
        AppendErrorLine(UiTextOrEmpty(kUiTextDeletePartitionError));
        return false;
    }
    if (gpt ? !layout->ReadEx(disk) : !layout->Read(disk)) {
        if (gpt) ReplaceErrorDescription(kNoGptSupport);
        else AppendErrorLine(UiTextOrEmpty(kUiTextLayoutFailed));
        return false;
    }
    if (layout->Style() != (gpt ? PARTITION_STYLE_GPT : PARTITION_STYLE_MBR)) {
        ReplaceErrorDescription(gpt ? "The disk is not a GPT disk." : "The disk is not an MBR disk.");
        return false;
    }
    return true;
}
