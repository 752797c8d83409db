// The modal "Advanced filter" dialog: the criteria with which the file list narrows the found
// files of a folder (name groups, size in KB, date range). It only collects and checks them.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDialog>
#include <QLineEdit>
#include <QRadioButton>

#include "app/FilterSettings.h"
#include "controls/ButtonST/BtnSTast.h"

class CDlgFilter : public QDialog {
public:
    explicit CDlgFilter(QWidget* parent = nullptr);
    int DoModal();
    // The fourteen criteria as OK stored them. 1.
    int GetFilter(FilterSettings* out) const;

    QRadioButton* UseFilter() { return &m_useFilter; }
    QRadioButton* NoFilter() { return &m_noFilter; }
    QCheckBox* ByName() { return &m_byName; }
    QCheckBox* BySize() { return &m_bySize; }
    QCheckBox* ByDate() { return &m_byDate; }
    QComboBox* Patterns() { return &m_patterns; }
    QComboBox* DateKind() { return &m_dateKind; }
    QLineEdit* MinKb() { return &m_minKb; }
    QLineEdit* MaxKb() { return &m_maxKb; }
    QDateEdit* FromDay() { return &m_from; }
    QDateEdit* ToDay() { return &m_to; }
    CBtnSTAst* OkButton() { return &m_ok; }
    CBtnSTAst* CancelButton() { return &m_cancel; }
    void OnOK();

private:
    void OnInitDialog();
    void EnableCriteria(bool enable);
    void FollowChecks();

    FilterSettings m_settings;
    bool m_bReady = false;
    QRadioButton m_useFilter, m_noFilter;
    QCheckBox m_byName, m_bySize, m_byDate;
    QComboBox m_patterns, m_dateKind;
    QLineEdit m_minKb, m_maxKb;
    QDateEdit m_from, m_to;
    CBtnSTAst m_ok, m_cancel;
};
