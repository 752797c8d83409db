// The disk-copy wizard ("Disk Copy"): the source disk, then the target disk, picked in a list with
// the clicked disk's map row above it, then the confirmation that the target's partitions may be
// deleted. Finish queues one disk copy (kind 6) in the disk model's pending-operation list.
#pragma once

#include <QDialog>
#include <QFont>
#include <QRadioButton>

#include <cstdint>

#include "controls/ButtonST/BtnSTast.h"
#include "controls/StaticEx_Disk.h"
#include "platform/qt/ImageList.h"
#include "platform/qt/ListCtrl.h"
#include "platform/qt/Static.h"

class CDLGCopyDisk : public QDialog {
public:
    enum ControlId : UINT {
        kIdList = 1157,
        kIdBack = 1053,
        kIdNext = 1134,
        kIdCancel = 1139,
        kIdHelp = 1185,
        kIdStatus = 1246,
        kIdExplanation = 1211,
        kIdDeleteOption = 1161,
        kIdKeepOption = 1162,
        kIdDiskMap = 32894,
        kIdRebuiltDiskMap = 32912,
    };

    explicit CDLGCopyDisk(QWidget* parent = nullptr);
    ~CDLGCopyDisk() override;

    // The result carries no meaning: Finish and Cancel both end through the OK path.
    int DoModal();

    CListCtrl* List() { return &m_list; }
    CStaticEx_Disk* DiskMap() { return &m_diskMap; }
    CBtnSTAst* NextButton() { return &m_btnNext; }
    CBtnSTAst* BackButton() { return &m_btnBack; }
    CBtnSTAst* CancelButton() { return &m_btnCancel; }
    CStatic* StatusLine() { return &m_stcStatus; }
    CStatic* Explanation() { return &m_stcExplanation; }
    QRadioButton* DeleteOption() { return &m_radDelete; }
    QRadioButton* KeepOption() { return &m_radKeep; }
    int Page() const { return m_nPage; }
    int SourceDisk() const { return m_nSourceDisk; }

    // A click (left or right) on the list with the pointer at `item` (-1 beside the rows).
    void OnListClick(int item, bool rightButton);
    void OnNext();
    void OnBack();

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    static constexpr int kWidth = 622, kHeight = 406;

    void OnInitDialog();
    void BuildDiskMap(int disk, UINT id);
    void SelectRow(int row);
    void SetStatus(const QString& text);
    void Refuse(const QString& text);
    void Allow(const QString& text);
    void CheckSource(int disk);
    void CheckTarget(int disk);
    void ShowListPage(bool show);
    void Finish();

    int m_nSourceDisk = 0;
    QFont m_listFont;
    QFont m_textFont;
    uint64_t m_u64SourceSize = 0;
    uint64_t m_u64TargetSize = 0;
    CImageList m_images;
    uint64_t m_u64CopySize = 0;
    int m_nLastShownRow = -3;
    int m_nClickedRow = -4;
    CRect m_mapRect;
    CRect m_explanationListRect;
    CRect m_explanationOptionsRect;
    int m_nPage = -1;

    CListCtrl m_list;
    CStaticEx_Disk m_diskMap;
    CStatic m_stcExplanation;
    CStatic m_stcStatus;
    QRadioButton m_radDelete;
    QRadioButton m_radKeep;
    CBtnSTAst m_btnNext;
    CBtnSTAst m_btnCancel;
    CBtnSTAst m_btnBack;
    CBtnSTAst m_btnHelp;
};
