// The recovery dialogs as the shell sees them: the volume chooser, the job-progress dialog and the
// release-progress window. They are built in the dialogs library above the shell, which installs
// their makers at start-up; the scan commands and the frame open them only through these makers.
#pragma once

#include "recovery/SearchFilter.h"

class QString;
class QWidget;
class CRecoveryEngine;

// The modal volume chooser over the engine's volume table.
class CVolumeChooserDialog {
public:
    virtual ~CVolumeChooserDialog() = default;
    virtual int DoModal() = 0;
    // "X:" and a terminating zero in out (at least 3 characters), or an empty text.
    virtual int GetSelectedDrive(char* out) const = 0;
};

// The modal job-progress dialog: it polls the job state and ends when g_bJobRunning falls.
class CJobProgressDialog {
public:
    virtual ~CJobProgressDialog() = default;
    virtual void SetDriveLetter(const char* path) = 0;
    virtual void SetDiskNumber(int disk) = 0;
    virtual int DoModal() = 0;
};

// The modal "Disk Range" dialog of the Full Scan and the Disk Deep Scan. Its Scan writes the scan-range
// globals (RecoveryWindowState.h) and ends with IDOK.
class CDiskRangeDialog {
public:
    virtual ~CDiskRangeDialog() = default;
    virtual void ShowSearchFilter(unsigned char show) = 0;
    // The search filter the dialog opens on instead of the defaults (the user has just chosen it
    // for this scan); call before DoModal.
    virtual void SetSearchFilter(const SearchFilter& filter) = 0;
    virtual int DoModal() = 0;
    // After Scan: the search filter the scan is to use, the one the dialog opened on or what its
    // "Search Filter" button set.
    virtual SearchFilter GetSearchFilter() const = 0;
};

struct RecoveryDialogMakers {
    // Each gives a new heap dialog without a parent, or null when it cannot be made.
    CVolumeChooserDialog* (*newVolumeChooser)() = nullptr;
    CJobProgressDialog* (*newJobProgress)() = nullptr;
    CDiskRangeDialog* (*newDiskRange)() = nullptr;
    // Runs the deep-scan file-type dialog over `parent`; its IDOK has handed the ticked types to the
    // main engine.
    int (*runDeepFileType)(QWidget* parent) = nullptr;
    // Runs the "Set search filter" dialog over `parent` (null: no parent), opened on *filter; after
    // IDOK *filter is the one the user set, after the close box it is unchanged.
    int (*runSearchFilter)(QWidget* parent, SearchFilter* filter) = nullptr;
    // Runs the release-progress window of `engine` modally over `parent` until no release is pending.
    void (*runReleaseProgress)(QWidget* parent, CRecoveryEngine* engine) = nullptr;
    // Runs the "Advanced filter" dialog over `parent`; IDOK with the criteria in *settings.
    int (*runFilter)(QWidget* parent, struct FilterSettings* settings) = nullptr;
    // Runs the "View As Image" window of a picture file modally over `parent`.
    void (*runBigPicture)(QWidget* parent, const QString& path) = nullptr;
    // Run the about box and the licence-text viewer modally over `parent` (null: no parent).
    int (*runAbout)(QWidget* parent) = nullptr;
    int (*runEula)(QWidget* parent) = nullptr;
    // Run the partition-recovery wizard, the "Data Backup" chooser and the update check modally over
    // `parent`; null while their dialogs are not installed.
    int (*runPartitionRecover)(QWidget* parent) = nullptr;
    int (*runCopyWizard)(QWidget* parent) = nullptr;
    int (*runUpdates)(QWidget* parent) = nullptr;
    // Runs the product pages opened on product 1 to 8 (menu order) over `parent`.
    int (*runProductPages)(QWidget* parent, int product) = nullptr;
    // Runs the properties dialog of the current choice modally over `parent` (null: no parent).
    int (*runProperties)(QWidget* parent) = nullptr;
    // Runs the partition explorer of a FAT or NTFS partition at a byte offset of a disk over `parent`.
    int (*runExplorer)(QWidget* parent, int disk, unsigned long long byteOffset, const QString& fileSystem,
                       const QString& name) = nullptr;
};

void SetRecoveryDialogMakers(const RecoveryDialogMakers& makers);
const RecoveryDialogMakers& RecoveryDialogs();
