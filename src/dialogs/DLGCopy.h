// The partition-copy wizard ("Copy Wizard"): page -1 picks the source partition and page 0 the free
// region in one list of every disk and its partitions, page 1 confirms; Finish queues one
// partition copy (kind 5) in the disk model's pending-operation list. Each refusal shows as a hint
// under the list while Next stays disabled. The list's rows match the disk summary table's rows,
// which the opener rebuilds before the wizard opens.
#pragma once

#include <QDialog>
#include <QFont>
#include <QTimer>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "controls/ButtonST/BtnSTast.h"
#include "controls/QuickList.h"
#include "platform/qt/ImageList.h"
#include "platform/qt/Messages.h"
#include "platform/qt/Static.h"

// The target of the last page-0 click: its kind, then the kind the copy gets (1, 3 or 11), and
// whether its disk is writable and the region usable. The disk and start are g_nSelectedDisk and
// g_u64SelectedStart.
extern int32_t g_nCopyTargetKind;
extern uint8_t g_bCopyTargetDiskWritable;
extern uint8_t g_bCopyTargetNodeWritable;
// The done byte the copy wizards hand to the operation builders; nothing reads it.
extern uint8_t g_bOperationQueued;

class CDLGCopy : public QDialog, public CMessageTarget {
public:
    enum ControlId : UINT {
        kIdBack = 1059,
        kIdNext = 1138,
        kIdCancel = 1062,
        kIdHelp = 1134,
        kIdList = 1086,
        kIdCaption = 1087,
        kIdHint = 1233,
    };
    // One list row: seven column texts and per-column bold and italic flags.
    struct CopyListRow {
        std::array<std::string, 7> texts;
        std::array<uint8_t, 18> bold{};
        std::array<uint8_t, 18> italic{};
    };

    explicit CDLGCopy(QWidget* parent = nullptr);
    ~CDLGCopy() override;

    // IDOK after Finish (also when it refused the sector sizes), IDCANCEL after Cancel or the close box.
    int DoModal();

    LRESULT OnWindowMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

    CQuickList* List() { return &m_list; }
    CBtnSTAst* NextButton() { return &m_btnNext; }
    CBtnSTAst* BackButton() { return &m_btnBack; }
    CBtnSTAst* CancelButton() { return &m_btnCancel; }
    CBtnSTAst* CaptionLabel() { return &m_btnCaption; }
    CStatic* HintLine() { return &m_stcHint; }
    int Page() const { return m_nPage; }
    const std::vector<CopyListRow>& Rows() const { return m_rows; }
    int SourceDisk() const { return m_nSourceDisk; }
    uint64_t SourceStart() const { return m_u64SourceStart; }

    void OnListClick();
    void OnNext();
    void OnBack();

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    static constexpr int kWidth = 600, kHeight = 560;

    void OnInitDialog();
    void FillRows();
    void ChooseSource(int row);
    void ChooseTarget(int row);
    void Refuse(const QString& hint);
    void Allow(const QString& hint);
    void SetHint(const QString& text);
    void SetCaption(const QString& text);
    void SetNextText(const QString& text);
    void MarkRow(int row);
    void Finish();
    // The source's size text: its length times its disk's bytes per sector.
    std::string SourceSizeText() const;

    int m_nSourceStyle = 0;
    int m_nTargetStyle = 0;
    QFont m_listFont;
    QFont m_hintFont;
    char m_szSourceName[512] = {};
    char m_szSourceFileSystem[512] = {};
    int m_nSourceDisk = 0;
    uint64_t m_u64SourceStart = 0;
    int m_nSourceKind = 0;
    uint64_t m_u64SourceLength = 0;
    // Grows with the disks' layouts: a model of any size has a row for every list item.
    std::vector<CopyListRow> m_rows;
    CImageList m_images;
    uint8_t m_bFocusPending = 0;
    int m_nPage = -1;
    std::string m_strTargetStyle;
    int m_nTargetKind = 0;
    uint64_t m_u64TargetLength = 0;
    QTimer m_timer;

    CQuickList m_list;
    CStatic m_stcHint;
    CBtnSTAst m_btnHelp;
    CBtnSTAst m_btnCancel;
    CBtnSTAst m_btnBack;
    CBtnSTAst m_btnNext;
    CBtnSTAst m_btnCaption;
};
