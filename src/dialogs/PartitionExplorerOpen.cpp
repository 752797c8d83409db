#include "dialogs/PartitionExplorerOpen.h"

#include <QString>

#include "dialogs/DLGDirView.h"
#include "platform/win32/win32.h"

int OpenPartitionExplorer(QWidget* parent, int nDisk, unsigned long long u64ByteOffset, const QString& strFileSystem,
                          const QString& strName, unsigned long long u64ByteLength) {
    CDLGDirView explorer(parent);
    explorer.SetPartition(nDisk, static_cast<int64_t>(u64ByteOffset), strFileSystem, strName, u64ByteLength);
    return explorer.DoModal();
}
