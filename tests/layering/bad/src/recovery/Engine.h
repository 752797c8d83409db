#pragma once
#include "disk/MyPartition.h"
