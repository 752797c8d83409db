// Qt in core, and core reaching a GUI folder.
#include <QString>
#include "MyPartition.h"
#include "controls/QuickList.h"
