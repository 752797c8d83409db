#include "dialogs/PartitionExplorerOpen.h"

#include <QString>

#include "platform/win32/win32.h"

// The explorer is not built yet: nothing opens.
int OpenPartitionExplorer(QWidget* parent, int nDisk, unsigned long long u64ByteOffset, const QString& strFileSystem,
                          const QString& strName) {
    (void)parent, (void)nDisk, (void)u64ByteOffset, (void)strFileSystem, (void)strName;
    return IDCANCEL;
}
