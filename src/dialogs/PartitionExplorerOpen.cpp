/*
 * Two independent calls that keep no state between them: one runs the explorer modally on a volume
 * and returns its dialog result, the other opens the raw disk just long enough to name the file
 * system that the boot sector chosen there stands for.
 */
#include "dialogs/PartitionExplorerOpen.h"

#include <QString>

#include <vector>

#include "base/DiskPath.h"
#include "dialogs/DLGDirView.h"
#include "ondisk/VolumeBoot.h"
#include "platform/win32/win32.h"
#include "recovery/RawDeviceReader.h"
#include "recovery/RecoveryEngine.h"

int OpenPartitionExplorer(QWidget* parent, int nDisk, unsigned long long u64ByteOffset, const QString& strFileSystem,
                          const QString& strName, unsigned long long u64ByteLength) {
    CDLGDirView explorer(parent);
    explorer.SetPartition(nDisk, static_cast<int64_t>(u64ByteOffset), strFileSystem, strName, u64ByteLength);
    return explorer.DoModal();
}

QString ExplorerFileSystemAt(int nDisk, unsigned long long u64ByteOffset, unsigned long long u64ByteLength,
                             uint32_t u32SectorBytes) {
    RawDeviceReader device;
    // A disk that cannot be opened gives the same empty text as a volume of no known kind, so a
    // caller cannot tell the two apart.
    if (!device.Open(PhysicalDrivePath(nDisk).c_str())) return {};
    device.SetSectorSize(u32SectorBytes);
    // Only the choice is wanted: the explorer reads the copy again where it is the one chosen.
    volumeboot::Choice choice;
    std::vector<uint8_t> copy;
    ReadBootCopy(device, u64ByteOffset, u64ByteLength, u32SectorBytes, volumeboot::Kind::kNone, 0, &copy, &choice);
    const char* name = volumeboot::NameOf(choice.kind);
    return name ? QString(name) : QString();
}
