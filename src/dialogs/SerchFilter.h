// The modal "Set search filter" dialog: which files a Full Scan keeps, by extension list, size
// range in KB and date range. Its OK writes the search-filter globals (recovery/SearchFilter.h);
// the close box and Escape-free Cancel leave every one of them as it was.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>

#include "controls/ButtonST/BtnSTast.h"
#include "controls/EditEx.h"

class CDLGSerchFilter : public QDialog {
public:
    explicit CDLGSerchFilter(QWidget* parent = nullptr);
    // IDOK after a valid OK; IDCANCEL from the close box.
    int DoModal();

    QRadioButton* AllFilesRadio() { return &m_allFiles; }
    QRadioButton* ListedFilesRadio() { return &m_listedFiles; }
    CEditEx* TypeList() { return &m_typeList; }
    QCheckBox* FileSizeCheck() { return &m_fileSize; }
    QLineEdit* MinKbEdit() { return &m_minKb; }
    QLineEdit* MaxKbEdit() { return &m_maxKb; }
    QCheckBox* TimeCheck() { return &m_time; }
    QComboBox* TimeKindCombo() { return &m_timeKind; }
    QDateEdit* FromPicker() { return &m_from; }
    QDateEdit* ToPicker() { return &m_to; }
    CBtnSTAst* OkButton() { return &m_ok; }

    void OnOK();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void OnInitDialog();
    void OnSearchAllFiles();
    void OnSearchListedFiles();
    void FollowChecks();

    QLabel m_intro;
    QRadioButton m_allFiles, m_listedFiles;
    CEditEx m_typeList;
    QCheckBox m_fileSize;
    QLabel m_fromLabel, m_toLabel, m_kbLabel;
    QLineEdit m_minKb, m_maxKb;
    QCheckBox m_time;
    QComboBox m_timeKind;
    QDateEdit m_from, m_to;
    QLabel m_dateToLabel;
    CBtnSTAst m_ok;
};
