#include "dialogs/PartitionExplorerOpen.h"

#include <QString>

#include "dialogs/DLGDirView.h"
#include "platform/win32/win32.h"

int OpenPartitionExplorer(QWidget* parent, int nDisk, unsigned long long u64ByteOffset, const QString& strFileSystem,
                          const QString& strName) {
    CDLGDirView explorer(parent);
    explorer.SetPartition(nDisk, static_cast<int64_t>(u64ByteOffset), strFileSystem, strName);
    return explorer.DoModal();
}
