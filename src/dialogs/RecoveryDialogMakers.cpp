/*
 * Connects the dialog classes to the tables of function pointers through which the rest of the
 * program opens them, so callers need not include the dialogs' headers. The New functions return a
 * dialog on the heap for the caller to run and delete. The Run functions build theirs on the
 * stack, run it modally and destroy it before returning, so results have to be copied out first.
 * InstallRecoveryDialogs fills both tables and must run before a dialog is asked for through them.
 */
#include "dialogs/RecoveryDialogMakers.h"

#include <new>

#include "app/RecoveryDialogs.h"
#include "controls/StaticEx.h"
#include "dialogs/BigPic.h"
#include "dialogs/DLGAbout.h"
#include "dialogs/DLGAdMain.h"
#include "dialogs/DLGCopyWizard.h"
#include "dialogs/DLGEULA.h"
#include "dialogs/DLGPartitionRecover.h"
#include "dialogs/DLGProperty.h"
#include "dialogs/DLGRecoveryDiskRange.h"
#include "dialogs/DLGUpdates.h"
#include "dialogs/DeepFileType.h"
#include "dialogs/DlgFilter.h"
#include "dialogs/DriveDataRecovery.h"
#include "dialogs/MultyProcess2.h"
#include "dialogs/PartitionExplorerOpen.h"
#include "dialogs/RecoverProgress.h"
#include "dialogs/SerchFilter.h"

namespace {
// Like the two makers below, this gives null instead of throwing when memory runs out, so the
// caller has to test the pointer. No parent is passed, so no Qt parent deletes the dialog.
CVolumeChooserDialog* NewVolumeChooser() { return new (std::nothrow) CDLGDriveDataRecovery(); }

CJobProgressDialog* NewJobProgress() { return new (std::nothrow) CDLGMultyProcess2(); }

CDiskRangeDialog* NewDiskRange() { return new (std::nothrow) CDLGRecoveryDiskRange(); }

void RunReleaseProgress(QWidget* parent, CRecoveryEngine* engine) {
    CDLGRecoverProgress dialog(parent, engine);
    dialog.DoModal();
}
// settings is written only after IDOK; on any other result the caller's values stay untouched.
int RunFilter(QWidget* parent, FilterSettings* settings) {
    CDlgFilter dialog(parent);
    const int result = dialog.DoModal();
    if (result == IDOK) dialog.GetFilter(settings);
    return result;
}

int RunDeepFileType(QWidget* parent) {
    CDLGDeepFileType dialog(parent);
    return dialog.DoModal();
}

// The filter is copied in before the dialog runs and copied back whatever the result. After a
// cancel the dialog still holds the filter it was given, so copying it back changes nothing.
// filter must not be null.
int RunSearchFilter(QWidget* parent, SearchFilter* filter) {
    CDLGSerchFilter dialog(parent);
    dialog.SetFilter(*filter);
    const int result = dialog.DoModal();
    *filter = dialog.GetFilter();
    return result;
}


int RunPropertiesDialog(QWidget* parent) {
    CDLGProperty dialog(parent);
    return dialog.DoModal();
}
// The form without a result, for the disk maps' hook; the recovery table gets the int form.
void RunProperties(QWidget* parent) { RunPropertiesDialog(parent); }

void RunBigPicture(QWidget* parent, const QString& path) {
    CDLGBigPic dialog(parent);
    dialog.SetImagePath(path);
    dialog.DoModal();
}

int RunAbout(QWidget* parent) {
    CDLGAbout dialog(parent);
    return dialog.DoModal();
}

int RunEula(QWidget* parent) {
    CDLGEULA dialog(parent);
    return dialog.DoModal();
}

int RunUpdates(QWidget* parent) {
    CDLGUpdates dialog(parent);
    return dialog.DoModal();
}

int RunProductPages(QWidget* parent, int product) {
    CDLGAdMain dialog(parent);
    // The product has to be set before DoModal, which returns only once the dialog is closed.
    dialog.SetProduct(product);
    return dialog.DoModal();
}

int RunPartitionRecover(QWidget* parent) {
    CDLGPartitionRecover wizard(parent);
    return wizard.DoModal();
}
int RunCopyWizard(QWidget* parent) {
    CDLGCopyWizard dialog(parent);
    return dialog.DoModal();
}
}  // namespace

void InstallRecoveryDialogs() {
    // Filled completely before it is handed over below; a maker added to the struct needs its own
    // line here.
    RecoveryDialogMakers makers;
    makers.newVolumeChooser = &NewVolumeChooser;
    makers.newJobProgress = &NewJobProgress;
    makers.newDiskRange = &NewDiskRange;
    makers.runReleaseProgress = &RunReleaseProgress;
    makers.runBigPicture = &RunBigPicture;
    makers.runFilter = &RunFilter;
    makers.runDeepFileType = &RunDeepFileType;
    makers.runSearchFilter = &RunSearchFilter;
    makers.runAbout = &RunAbout;
    makers.runEula = &RunEula;
    makers.runUpdates = &RunUpdates;
    makers.runProductPages = &RunProductPages;
    makers.runPartitionRecover = &RunPartitionRecover;
    makers.runCopyWizard = &RunCopyWizard;
    makers.runProperties = &RunPropertiesDialog;
    // The partition menu's explorer knows no length beyond its partition's start.
    makers.runExplorer = [](QWidget* parent, int disk, unsigned long long byteOffset, const QString& fileSystem,
                            const QString& name) {
        // The 0 tells the explorer that the volume's length is not known.
        return OpenPartitionExplorer(parent, disk, byteOffset, fileSystem, name, 0);
    };
    SetRecoveryDialogMakers(makers);
    // The disk maps' row double click; the explorer hook is left as installed.
    DiskMapDialogs mapDialogs = GetDiskMapDialogs();
    // The table was fetched, not built new, so that setting this one hook keeps the others.
    mapDialogs.runProperties = &RunProperties;
    SetDiskMapDialogs(mapDialogs);
}
