// The modal "Set search filter" dialog: which files a Full Scan keeps, by extension list, size
// range in KB and date range. It opens showing a whole filter; OK gives the filter as the dialog
// then shows it, the close box leaves the one it opened on, so what was on the screen is what the
// scan searches.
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
#include "recovery/SearchFilter.h"

class CDLGSerchFilter : public QDialog {
public:
    explicit CDLGSerchFilter(QWidget* parent = nullptr);
    // The filter the dialog opens on (the defaults unless set); call before DoModal.
    void SetFilter(const SearchFilter& filter) { m_filter = filter; }
    // After DoModal: the filter OK took from the controls, or after the close box the one the
    // dialog opened on.
    const SearchFilter& GetFilter() const { return m_filter; }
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
    void ShowTypes();
    void ShowSizes();
    void ShowDates();

    SearchFilter m_filter;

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
