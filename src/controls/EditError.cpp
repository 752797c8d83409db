#include "controls/EditError.h"

CEditError::CEditError(QWidget* parent) : CEdit(parent) {
    // A click that never reaches the edit gives it no focus either.
    setFocusPolicy(Qt::TabFocus);
}
