/*
 * Holds the one skin index, 8 until something assigns another.
 */
#include "controls/Skin.h"

int g_skinIndex = 8;
