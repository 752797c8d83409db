#include "dialogs/RecoveryDialogMakers.h"

#include <new>

#include "app/RecoveryDialogs.h"
#include "dialogs/BigPic.h"
#include "dialogs/DriveDataRecovery.h"
#include "dialogs/MultyProcess2.h"
#include "dialogs/RecoverProgress.h"

namespace {
CVolumeChooserDialog* NewVolumeChooser() { return new (std::nothrow) CDLGDriveDataRecovery(); }

CJobProgressDialog* NewJobProgress() { return new (std::nothrow) CDLGMultyProcess2(); }

void RunReleaseProgress(QWidget* parent, CRecoveryEngine* engine) {
    CDLGRecoverProgress dialog(parent, engine);
    dialog.DoModal();
}
void RunBigPicture(QWidget* parent, const QString& path) {
    CDLGBigPic dialog(parent);
    dialog.SetImagePath(path);
    dialog.DoModal();
}
}  // namespace

void InstallRecoveryDialogs() {
    RecoveryDialogMakers makers;
    makers.newVolumeChooser = &NewVolumeChooser;
    makers.newJobProgress = &NewJobProgress;
    makers.runReleaseProgress = &RunReleaseProgress;
    makers.runBigPicture = &RunBigPicture;
    SetRecoveryDialogMakers(makers);
}
