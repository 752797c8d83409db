// Sibling engines do not include each other.
#include "fs/ntfs/Mft.h"
