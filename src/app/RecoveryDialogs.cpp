/*
 * Keeps one program-wide copy of the dialog makers, null until set.
 */
#include "app/RecoveryDialogs.h"

namespace {
RecoveryDialogMakers g_makers;
}

void SetRecoveryDialogMakers(const RecoveryDialogMakers& makers) { g_makers = makers; }

const RecoveryDialogMakers& RecoveryDialogs() { return g_makers; }
