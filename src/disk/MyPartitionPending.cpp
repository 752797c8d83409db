// The length of the pending-operation list and the undo and redo state it publishes.
#include "disk/MapSelection.h"
#include "disk/MyPartition.h"

int CMyPartition::GetPendingOperationCount() {
    int count = 0;
    for (const LayoutSnapshot* snapshot = m_pPendingChain ? m_pPendingChain->next : nullptr; snapshot;
         snapshot = snapshot->next)
        ++count;
    return count;
}

bool CMyPartition::UpdateUndoRedoState() {
    g_bCanUndo = m_pPendingChain && m_pPendingChain->next ? 1 : 0;
    g_bCanRedo = m_pUndoneChain && m_pUndoneChain->next ? 1 : 0;
    return true;
}
