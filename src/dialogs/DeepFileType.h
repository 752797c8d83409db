// The modal "Deep Scan Setting" dialog: a check-box tree of the 40 file types a deep scan can
// carve, in six groups under "All Supported Types". Its OK hands the ticked types to the engine's
// type selection and ends only when at least one type is ticked.
#pragma once

#include <QDialog>

#include <cstdint>
#include <initializer_list>
#include <span>

#include "controls/ButtonST/BtnSTast.h"
#include "controls/HyperLink.h"
#include "controls/MutiTreeCtrl2.h"
#include "platform/qt/ImageList.h"
#include "platform/qt/Static.h"

class CRecoveryEngine;

// The tree's groups and type items in insertion order, with the code each ticked type sets; the
// deep-scan type panel lays out its boxes from the same table.
struct DeepTypeRow {
    const char* text;
    int32_t code;
};
struct DeepTypeGroup {
    const char* text;
    std::initializer_list<DeepTypeRow> types;
};
std::span<const DeepTypeGroup> DeepTypeTable();

class CDLGDeepFileType : public QDialog {
public:
    // engine: the engine whose type selection OK sets (null: the window's main engine).
    explicit CDLGDeepFileType(QWidget* parent = nullptr, CRecoveryEngine* engine = nullptr);
    // IDOK with the selection in the engine; IDCANCEL after Cancel or the close box.
    int DoModal();

    // Builds the 45 type flags from the tree and hands them to the engine, ticked or not; TRUE
    // when at least one type item is ticked.
    BOOL ApplyTypes();
    void OnOK();

    CMutiTreeCtrl2* Tree() { return &m_tree; }
    CHyperLink* Link() { return &m_link; }
    CBtnSTAst* OkButton() { return &m_ok; }
    CBtnSTAst* CancelButton() { return &m_cancel; }
    // The item of a type or group text (the tree's own texts), null when none.
    HTREEITEM FindItem(const QString& text) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void OnInitDialog();
    void FillTypeTree();

    CRecoveryEngine* m_engine;
    CStatic m_explanation;
    CImageList m_stateImages;
    CMutiTreeCtrl2 m_tree;
    CHyperLink m_link;
    CBtnSTAst m_cancel, m_ok;
};
