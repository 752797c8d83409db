// The program's entry sits above every layer and may include any of them: nothing to report.
#include "controls/QuickList.h"
#include "disk/MyPartition.h"
