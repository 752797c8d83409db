#pragma once
#include <QObject>
#include "base/Texts.h"
