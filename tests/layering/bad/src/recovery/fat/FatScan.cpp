// Sibling scans do not include each other.
#include "FatScan.h"
#include "recovery/ntfs/MftScan.h"
