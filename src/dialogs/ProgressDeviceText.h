// How the progress dialogs name the device they work on.
#pragma once

#include <QString>

inline QString HardDiskDeviceText(int disk) { return QString("Hard disk %1").arg(disk); }

// The drive's root ("C:\") from a path's first character; an empty path names no drive.
inline QString DriveRootDeviceText(const char* path) {
    return path && path[0] ? QString(QChar::fromLatin1(path[0])) + ":\\" : QString();
}
