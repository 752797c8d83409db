// Drive letters and mount points of the volumes the executors create and change: the wait for the
// main window's arrival handling (through the pending-letter table of the disk model) and its
// fall-backs, letter removal and assignment, automatic mounting, mount-point reparse data,
// privileges, and the drive-letter executors of the change-letter and add-letter operations.
#pragma once

#include <cstdint>
#include <string>

#include "disk/DiskModel.h"
#include "platform/win32/win32.h"

// Runs "mountvol /E" (or the mount program's "/E"). 1.
int EnableAutomount();
// Removes every letter whose "\\.\X:" no longer opens (ERROR_FILE_NOT_FOUND). 0.
int RemoveStaleDriveLetters();
// Gives the partition at startSector of disk slot the letter, whether or not it is mounted. 1
// assigned, 0 failure (error report filled), -1 negative slot. A letter held by another volume is
// refused, never taken from it.
int AssignDriveLetter(HANDLE disk, int slot, uint64_t startSector, int style, int bytesPerSector, char letter, bool wait);
// Finds the mounted volume at startSector (or startSector + 63) of diskNumber and moves it to the
// letter; true when it has the letter afterwards. Forgets the pending entry of that partition, so a
// later arrival cannot be given its letter.
bool EnsurePartitionLetter(int diskNumber, uint64_t startSector, char letter);
// Polls g_nArrivalResult every 30 ms, at most 1,000 times; the answer (0 after the time-out).
int WaitForVolumeArrival(int32_t* result);
// The letter of a partition just created, when its creator recorded one: the main window's answer
// is awaited, then EnsurePartitionLetter, then AssignDriveLetter (bytes per sector from
// g_DiskGeometry). True when the partition has its letter or none was awaited.
bool BringPendingLetter(HANDLE disk, int slot, uint64_t startSector, char letter, int style);
// Removes the letters of every partition of a disk in the snapshot. 1; -1 for a bad slot.
int RemoveDiskLetters(LayoutSnapshot* snapshot, int slot);
// Mount-point reparse data on path (name null: deleted). -1 when the path does not open, else 0.
int SetMountPointReparse(const char* path, const char* volumeName);
// Switches a privilege on or off; *enable becomes whether it was enabled before. 1 / 0.
int EnablePrivilege(HANDLE token, const char* privilegeName, BOOL* enable);
int DismountVolumeByLetter(char letter);
int VolumeExists(char letter);
// "0" to "128" for 0 to 128, empty for anything larger.
void PartitionNumberText(std::string& out, uint32_t number);
int KillChkdskProcesses();

// ---- Drive-letter executors ---------------------------------------------------------------------
// Kind 21: moves the volume at "X:" to "Y:". A letter in use is refused; a failed move puts the
// volume back at X.
int ExecuteChangeDriveLetter(const char* from, const char* to);
// Kind 25: the record's partition rewritten so Windows mounts it, then given the record's letter.
int ExecuteAddDriveLetter(HANDLE disk, LayoutSnapshot* snapshot);
int RewritePartitionForLetter(HANDLE disk, int slot, uint64_t startSector, int style, int bytesPerSector);
int FindVolumeOfPartition(HANDLE disk, int slot, uint64_t startSector, int style, int bytesPerSector, char letter);
