#pragma once
#include "ondisk/Mbr.h"
