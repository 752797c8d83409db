#pragma once
#include <QWidget>
#include "recovery/view/Tree.h"
