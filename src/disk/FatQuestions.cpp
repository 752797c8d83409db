// The FAT engine question handler of the partition operations.
#include "disk/FatQuestions.h"

#include <string>

#include "base/ProcessServices.h"
#include "fs/fat/FatLib.h"

namespace {

int AskThroughMessageBox(const FatException* exception) {
    UINT icon = exception->type == FAT_EXCEPTION_INFORMATION ? MB_ICONINFORMATION
                : exception->type == FAT_EXCEPTION_WARNING   ? MB_ICONWARNING
                                                             : MB_ICONERROR;
    const int options = exception->options;
    const std::string text = exception->text ? exception->text : "";
    if ((options & FAT_OPTION_YES) && (options & FAT_OPTION_NO)) {
        const int answer = ShowMessage(text, MB_YESNOCANCEL | icon);
        // Any answer but Yes or No becomes Cancel, even when the engine did not offer Cancel.
        return answer == IDYES ? FAT_OPTION_YES : answer == IDNO ? FAT_OPTION_NO : FAT_OPTION_CANCEL;
    }
    // Ignore goes on and drops what does not fit: it is the box's OK button.
    const int goOn = (options & FAT_OPTION_OK) ? FAT_OPTION_OK : (options & FAT_OPTION_IGNORE) ? FAT_OPTION_IGNORE : 0;
    if (goOn && (options & FAT_OPTION_CANCEL))
        return ShowMessage(text, MB_OKCANCEL | icon) == IDOK ? goOn : FAT_OPTION_CANCEL;
    ShowMessage(text, MB_OK | icon);
    // With one button there is nothing to choose: the result is go on if offered, else cancel,
    // else unhandled.
    return goOn ? goOn : (options & FAT_OPTION_CANCEL) ? FAT_OPTION_CANCEL : FAT_OPTION_UNHANDLED;
}

// There is a single slot for the saved handler, so scopes must not be nested: an inner one would
// store AskThroughMessageBox over the handler the outer one has to restore.
FatExceptionHandler g_previousHandler = nullptr;

}  // namespace

FatQuestionScope::FatQuestionScope() { g_previousHandler = fat_set_exception_handler(AskThroughMessageBox); }
FatQuestionScope::~FatQuestionScope() { fat_set_exception_handler(g_previousHandler); }
