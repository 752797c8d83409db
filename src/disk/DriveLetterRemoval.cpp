// Removal of a drive letter through the mountvol program (or the program's own mount program when
// the system has none), then of its mount point and DOS device, announced to the windows. The
// rescan removes the letters of vanished volumes with it, the partition executors every letter
// they take away.
#include <cctype>
#include <cstring>

#include "disk/DiskScan.h"
#include "disk/DriveChangeNotice.h"
#include "disk/LetterVolumes.h"
#include "base/ProcessServices.h"

std::string GetMountHelperPath() {
    char module[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, module, sizeof module);
    // Drive and folder of the program file, then the mount program's name.
    std::string path = module;
    size_t slash = path.find_last_of("\\/");
    path = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    return path + (g_bIsWow64 ? "mount64" : "mount32") + ".exe";
}

int RunMountProgram(const std::string& arguments) {
    std::string line = MountvolExists() ? "cmd.exe /c mountvol " + arguments : GetMountHelperPath() + " " + arguments;
    return RunHiddenAndWait(line);
}

int RemoveDriveLetter(char letter) {
    Kernel32 kernel32;
    auto deleteMountPoint = kernel32.Find<DeleteMountPointFn>("DeleteVolumeMountPointA");
    if (!deleteMountPoint) return 0;
    const char upper = UpperChar(letter);
    const char device[3] = {letter, ':', 0};
    const char root[4] = {letter, ':', '\\', 0};
    RunMountProgram(std::string(device) + " /d");
    deleteMountPoint(root);
    DefineDosDeviceA(DDD_RAW_TARGET_PATH | DDD_REMOVE_DEFINITION, device, "");
    BroadcastDriveChange(DBT_DEVICEREMOVECOMPLETE, upper - 'A', 0);
    return 1;
}
