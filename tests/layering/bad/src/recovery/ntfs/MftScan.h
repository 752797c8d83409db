#pragma once
#include "recovery/Engine.h"
