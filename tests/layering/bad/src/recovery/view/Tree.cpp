// A view may use Qt, the GUI platform, its core folder and everything core.
#include <QTreeWidget>
#include "Tree.h"
#include "platform/qt/Adapter.h"
#include "recovery/Engine.h"
#include "recovery/ntfs/MftScan.h"
#include "disk/MyPartition.h"
