// The partition-operation progress dialog: the rows of every operation kind as the apply worker
// publishes them, its preparing and operating forms, its end by the busy and finished flags, and
// whole applies of a short list on copies of a fixture disk, followed row by row and cancelled.
#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/ProcessServices.h"
#include "base/UiText.h"
#include "controls/ListRowTables.h"
#include "dialogs/MultyProcess.h"
#include "disk/MapSelection.h"
#include "disk/MyPartition.h"
#include "disk/scan_support.h"
#include "gui_support.h"
#include "partition/exec/ApplyParams.h"
#include "partition/exec/ApplyWorker.h"
#include "partition/exec/PartitionExecutors.h"
#include "platform/qt/CDC.h"
#include "support/support.h"

namespace {

using namespace testsupport;

using Rows = std::vector<std::pair<std::string, std::string>>;

// Every flag and text the dialog reads, as before an apply.
void ResetPublished() {
    if (!g_pszScanText) InitSharedBuffers();
    g_bJobRunning = 1;
    g_bStopRequested = g_bScanAborted = 0;
    g_bProgressPreparing = g_bStepPreparing = g_bShuttingDown = 0;
    g_bApplyFinished = g_bImageToDiskMode = g_bShutdownAfterApply = 0;
    g_pszStepStatus[0] = '\0';
    g_nProgressPhase = g_nPhasePercent = 0;
    g_u64StepDone = g_u64StepTotal = g_u64OverallDone = g_u64OverallTotal = 0;
    g_bEngineNotePending = g_bCheckingFileSystem = g_bProgressNoteShown = 0;
    g_pszEngineNote.Empty();
    g_nCurOpKind = g_nCurOpSourceDisk = g_nCurOpDestDisk = g_nCurOpWipeMethod = g_nCurOpPartitionNumber = 0;
    for (SharedText* text : {&g_pszCurOpNewLetter, &g_pszCurOpDriveLetter, &g_pszCurOpFileSystem, &g_pszCurOpNewLabel,
                             &g_pszCurOpLabel, &g_pszCurOpSize, &g_pszCurOpNewSize, &g_pszCurOpImagePath})
        text->Empty();
    g_nCurrentOperation = 0;
    g_nOperationTitleRow[0] = -1;
}

// The published fields of one operation.
struct Op {
    int kind;
    int source = 1, target = 2, wipe = 0, number = 3;
    const char *letter = "E:\\", *newLetter = "G:\\", *label = "DATA", *newLabel = "NEWDATA", *fs = "NTFS",
               *size = "10 GB", *newSize = "20 GB", *path = "/img/out.vhd";
};

void Publish(const Op& op) {
    g_nCurOpKind = op.kind;
    g_nCurOpSourceDisk = op.source;
    g_nCurOpDestDisk = op.target;
    g_nCurOpWipeMethod = op.wipe;
    g_nCurOpPartitionNumber = op.number;
    g_pszCurOpDriveLetter = std::string(op.letter);
    g_pszCurOpNewLetter = std::string(op.newLetter);
    g_pszCurOpLabel = std::string(op.label);
    g_pszCurOpNewLabel = std::string(op.newLabel);
    g_pszCurOpFileSystem = std::string(op.fs);
    g_pszCurOpSize = std::string(op.size);
    g_pszCurOpNewSize = std::string(op.newSize);
    g_pszCurOpImagePath = std::string(op.path);
}

Rows RowsOf(const CDLGMultyProcess& dialog, int count = 12) {
    Rows rows;
    for (int row = 0; row < count; ++row)
        rows.emplace_back(dialog.CellText(row, 0).toStdString(), dialog.CellText(row, 1).toStdString());
    while (!rows.empty() && rows.back() == std::pair<std::string, std::string>()) rows.pop_back();
    return rows;
}

const std::pair<std::string, std::string> kSeparator{" \t   ", ""};

// `count` entries on the pending chain: the count the dialog shows an operation against.
void PendingEntries(int count) {
    g_MyPartition.FreeModel();
    g_MyPartition.Init();
    for (int n = 0; n < count; ++n) g_MyPartition.AppendLayoutSnapshot();
}

int RunDialog(CDLGMultyProcess& dialog, int afterMs, const std::function<void()>& during) {
    if (during) QTimer::singleShot(afterMs, &dialog, during);
    return dialog.DoModal();
}

class OperationProgressTest : public ::testing::Test {
protected:
    void SetUp() override {
        InitUiTextTable(0);
        ResetPublished();
    }
    void TearDown() override { ResetPublished(); }
};

}  // namespace

// The Wiping method line names every method by its number; numbers outside 1 to 12 read as the
// first, simple one.
TEST(WipeMethodNames, EveryMethodAndTheFallback) {
    const std::vector<std::pair<int, std::string>> names = {
        {0, "Simple(Erase data with 0)"},  {1, "British HMG IS5 (Base Line)"},
        {2, "British HMG IS5 (Enhanced)"}, {3, "Bruce Schneier"},
        {4, "Canadian RCMP TSSIT OPS-II"}, {5, "German VSITR"},
        {6, "Peter Gutmann"},              {7, "Peter Gutmann Lite"},
        {8, "Russian GOST P50739-95"},     {9, "US Air Force 5020"},
        {10, "US Army AR380-19"},          {11, "US-DOD 5220.22-M"},
        {12, "US-DOD 5220.22-M (E,C y E)"}, {13, "Simple(Erase data with 0)"},
        {-1, "Simple(Erase data with 0)"}};
    for (const auto& [method, name] : names) EXPECT_EQ(CDLGMultyProcess::WipeMethodName(method), name) << method;
}

TEST_F(OperationProgressTest, RowsOfEveryOperationKind) {
    struct Case {
        Op op;
        Rows rows;  // from row 1 on
    } cases[] = {
        {{2}, {{"Resize Partition", ""}, {" \t  Hard disk:", "1"}, {" \t  Drive Letter:", "G:\\"},
               {" \t  Partition Label:", "DATA"}, {" \t  File System:", "NTFS"}, {" \t  Size:", "10 GB==>20 GB"},
               kSeparator}},
        {{32}, {{"Resize Partition", ""}, {" \t  Hard disk:", "1"}, {" \t  Drive Letter:", "G:\\"},
                {" \t  Partition Label:", "DATA"}, {" \t  File System:", "NTFS"}, {" \t  Size:", "10 GB==>20 GB"},
                kSeparator}},
        {{1}, {{"Create Partition", ""}, {" \t  Hard disk:", "1"}, {" \t  Drive Letter:", "G:\\"},
               {" \t  Partition Label:", "DATA"}, {" \t  File System:", "NTFS"}, {" \t  Size:", "20 GB"}, kSeparator}},
        {{3}, {{"Merge Partition", ""}, {" \t  Hard disk:", "1"}, kSeparator}},
        {{7}, {{"Move Partition", ""}, {" \t  Hard disk:", "1"}, {" \t  Drive Letter:", "G:\\"},
               {" \t  Partition Label:", "DATA"}, {" \t  File System:", "NTFS"}, {" \t  Size:", "10 GB"}, kSeparator}},
        {{5}, {{"Copy Partition", ""}, {" \t  Source disk :", "1"}, {" \t  Source partition :", "E:\\"},
               {" \t  Size:", "10 GB"}, {" \t  Destination disk :", "2"}, {" \t  Destination partition letter :", "G:"},
               kSeparator}},
        {{6}, {{"Copy Disk", ""}, {" \t  Source disk :", "1"}, {" \t  Destination disk :", "2"},
               {" \t  Source disk Size:", "10 GB"}, kSeparator}},
        {{8}, {{"Copy disk to a vhd file", ""}, {" \t  Hard disk:", "1"}, {" \t  Size:", "10 GB"},
               {" \t  Output file path:", "/img/out.vhd"}, kSeparator}},
        {{9}, {{"Copy partition to a prt file", ""}, {" \t  Hard disk:", "1"}, {" \t  Drive Letter:", "G:\\"},
               {" \t  Partition Label:", "DATA"}, {" \t  File System:", "NTFS"}, {" \t  Size:", "10 GB"},
               {" \t  Output file path:", "/img/out.vhd"}, kSeparator}},
        {{13}, {{"Rebuild MBR", ""}, {" \t  Hard disk:", "1"}, {" \t  Size:", "10 GB"}, kSeparator}},
        {{30}, {{"Convert Dynamic Disk to Basic", ""}, {" \t  Hard disk:", "1"}, {" \t  Size:", "10 GB"}, kSeparator}},
        {{.kind = 16, .wipe = 6}, {{"Wipe Partition", ""}, {" \t  Hard disk:", "1"},
                                   {" \t  Wiping method:", "Peter Gutmann"}, {" \t  Size:", "10 GB"}, kSeparator}},
        {{.kind = 17, .wipe = 13}, {{"Wipe Uallocated Space", ""}, {" \t  Hard disk:", "1"},
                                    {" \t  Wiping method:", "Simple(Erase data with 0)"}, {" \t  Size:", "10 GB"},
                                    kSeparator}},
        {{21}, {{"Change drive letter", ""}, {" \t  Hard disk:", "1"}, {" \t  Old drive letter:", "E:\\"},
                {" \t  New drive letter:", "G:\\"}, {" \t  Size:", "10 GB"}, kSeparator}},
        {{22}, {{"Convert primary to logical", ""}, {" \t  Hard disk:", "1"}, {" \t  Drive letter:", "E:\\"},
                {" \t  Size:", "10 GB"}, kSeparator}},
        {{24}, {{"Change Label", ""}, {" \t  Hard disk:", "1"}, {" \t  Drive letter:", "E:\\"},
                {" \t  File System:", "NTFS"}, {" \t  Partition Label:", "DATA"},
                {" \t  New Partition Label:", "NEWDATA"}}},
        {{25}, {{"Add drive letter", ""}, {" \t  Hard disk:", "1"}, {" \t  Partition number:", "3"},
                {" \t  Drive letter:", "G:\\"}, {" \t  Size:", "10 GB"}, kSeparator}},
        {{27}, {{"Format partition", ""}, {" \t  Hard disk:", "1"}, {" \t  Drive letter:", "E:\\"},
                {" \t  File System:", "NTFS"}, {" \t  Size:", "10 GB"}, kSeparator}},
        {{29}, {{"Inactive Partition", ""}, {" \t  Hard disk:", "1"}, {" \t  Drive Letter:", "E:\\"},
                {" \t  Partition Label:", "DATA"}, {" \t  File System:", "NTFS"}, {" \t  Size:", "10 GB"}, kSeparator}},
        {{59}, {{"Copy file to partition", ""}, {" \t  Hard disk:", "2"}, {" \t  New volume letter:", "G:\\"},
                {" \t  Size:", "20 GB"}, {" \t  Source file path:", "/img/out.vhd"}, kSeparator}},
    };
    g_nCurrentOperation = 2;
    CDLGMultyProcess dialog;
    g_nOperationCount = 3;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.op.kind);
        g_nOperationTitleRow[0] = -1;
        Publish(c.op);
        dialog.BuildOperationText();
        Rows want = {{"Operation 2 of 3\n", ""}};
        want.insert(want.end(), c.rows.begin(), c.rows.end());
        EXPECT_EQ(RowsOf(dialog), want);
        EXPECT_EQ(g_nOperationTitleRow[0], 1);  // the name is drawn bold
    }

    for (int kind : {0, 31, 58, 99, 101}) {
        SCOPED_TRACE(kind);
        Publish({kind});
        dialog.BuildOperationText();
        EXPECT_EQ(RowsOf(dialog), Rows({{"Unknown Operation", ""}}));
    }
}

TEST_F(OperationProgressTest, PreRunShowsTheSelectedPartitionAndLongTextsAreCut) {
    CDLGMultyProcess dialog;
    const int oldDisk = g_nCurrentDisk;
    g_nCurrentDisk = 4;
    std::snprintf(g_pszSelName, kSharedBufferSize, "%s", "F: Photos");
    std::snprintf(g_pszSelFileSystem, kSharedBufferSize, "%s", "FAT32");
    g_nCurrentOperation = 5;
    Publish({100});
    dialog.BuildOperationText();
    EXPECT_EQ(RowsOf(dialog), Rows({{"Operation 1 of 1\n", ""},
                                    {"PreRun", ""},
                                    {" \t  Hard disk:", "4"},
                                    {" \t  Drive Letter:", "F: "},
                                    {" \t  Partition Label:", "Photos"},
                                    {" \t  File System:", "FAT32"},
                                    kSeparator}));
    std::snprintf(g_pszSelName, kSharedBufferSize, "%s", "(*)Lost");
    dialog.BuildOperationText();
    EXPECT_EQ(dialog.CellText(4, 1), QString());

    // Two 400-character size texts joined by the resize line still fit one cell.
    const std::string big(400, '9');
    Op resize{2};
    resize.size = big.c_str();
    resize.newSize = big.c_str();
    Publish(resize);
    dialog.BuildOperationText();
    EXPECT_EQ(dialog.CellText(6, 1), QString::fromStdString((big + "==>" + big).substr(0, 511)));
    g_nCurrentDisk = oldDisk;
    g_pszSelName[0] = g_pszSelFileSystem[0] = '\0';
}

TEST_F(OperationProgressTest, CheckNoticesAppearOncePerRebuildForCreateAndFormat) {
    CDLGMultyProcess dialog;
    // A format whose disk check runs: the notice below the separator, marked as shown.
    Publish({27});
    g_bCheckingFileSystem = 1;
    dialog.BuildOperationText();
    EXPECT_EQ(dialog.CellText(6, 0), " \t   ");
    EXPECT_EQ(dialog.CellText(7, 0), "  Checking partiton file system,please wait...");
    EXPECT_EQ(dialog.CellText(7, 1), "  ");
    EXPECT_EQ(g_bProgressNoteShown.load(), 1);
    // The next rebuild shows it once again, not twice.
    dialog.BuildOperationText();
    EXPECT_EQ(dialog.CellText(7, 0), "  Checking partiton file system,please wait...");
    EXPECT_EQ(dialog.CellText(8, 0), QString());

    // An engine note comes first and is taken once.
    Publish({1});
    g_pszEngineNote = std::string("Volume is dirty.");
    g_bEngineNotePending = 1;
    dialog.BuildOperationText();
    EXPECT_EQ(dialog.CellText(8, 0), "Volume is dirty.");
    EXPECT_EQ(g_bEngineNotePending.load(), 0);
    g_bCheckingFileSystem = 0;
    dialog.BuildOperationText();
    EXPECT_EQ(dialog.CellText(8, 0), QString());

    // Other kinds carry no notice.
    Publish({2});
    g_bCheckingFileSystem = 1;
    g_bEngineNotePending = 1;
    dialog.BuildOperationText();
    EXPECT_EQ(dialog.CellText(8, 0), QString());
    EXPECT_EQ(g_bEngineNotePending.load(), 1);
}

TEST_F(OperationProgressTest, FormsFollowThePreparingFlagAndTheSubPhases) {
    Op resize{2};
    resize.source = 0;
    Publish(resize);
    g_nCurrentOperation = 2;
    g_bProgressPreparing = 1;
    PendingEntries(3);
    CDLGMultyProcess dialog;
    struct Seen {
        bool preparing;
        QString phase;
    };
    std::vector<Seen> seen;
    QString stepPercent, totalPercent;
    int phaseBar = -1;
    bool openAfterKeys = false;
    const std::vector<std::pair<bool, QString>> want = {{true, "Progress prepareing."},
                                                        {true, "Checking cluster allocation."},
                                                        {true, "OS shutting down,please wait..."},
                                                        {true, "Progress prepareing."},
                                                        {false, "Locking volume..."},
                                                        {false, "Assigning drive letter..."},
                                                        {false, "Operating..."}};
    // Each look gives the dialog's timer the time a loaded machine may need to show the new state.
    auto look = [&] {
        const size_t next = seen.size();
        guitest::PumpUntil([&] {
            return next < want.size() && dialog.IsPreparingForm() == want[next].first &&
                   dialog.PhaseText() == want[next].second;
        }, 2000);
        seen.push_back({dialog.IsPreparingForm(), dialog.PhaseText()});
    };
    // In both forms the rows fit the list: no horizontal scroll bar, the columns inside the list and
    // every text whole in its cell (the list draws it 20 pixels into the cell; row 1 is bold).
    struct Fit {
        bool horizontalBar;
        int columns, inside;
        std::vector<std::string> cut;
    };
    std::vector<Fit> fits;
    auto fit = [&] {
        CListMakeSure* list = dialog.List();
        // A loaded machine can catch the list between a refresh and its relayout: let it settle.
        guitest::PumpUntil([&] { return !list->horizontalScrollBar()->isVisible(); }, 1000);
        Fit f{list->horizontalScrollBar()->isVisible(), list->GetColumnWidth(0) + list->GetColumnWidth(1),
              list->viewport()->width(), {}};
        QFont bold = list->font();
        bold.setBold(true);
        for (int row = 0; row < 15; ++row)
            for (int column = 0; column < 2; ++column) {
                const QString text = dialog.CellText(row, column);
                const QFontMetrics metrics(row == 1 ? bold : list->font());
                const int needed = DrawnTextWidth(metrics, Qt::TextSingleLine, text) + 20;
                if (!text.trimmed().isEmpty() && needed > list->GetColumnWidth(column))
                    f.cut.push_back(text.toStdString());
            }
        fits.push_back(f);
    };
    RunDialog(dialog, 50, [&] {
        look();
        guitest::PumpUntil([&] { return RowsOf(dialog).size() > 6; }, 5000);
        EXPECT_EQ(RowsOf(dialog).at(0).first, "Operation 2 of 3\n");
        EXPECT_EQ(RowsOf(dialog).at(6).second, "10 GB==>20 GB");
        fit();
        guitest::SaveScreenshot(guitest::Grab(&dialog), "operation_progress_preparing");
        std::snprintf(g_pszStepStatus, kSharedBufferSize, "%s", "Checking cluster allocation.");
        look();
        g_bShuttingDown = 1;
        look();
        g_bShuttingDown = 0;
        g_pszStepStatus[0] = '\0';
        g_bProgressPreparing = 0;
        g_bStepPreparing = 1;  // an NTFS resize preparing counts as well
        look();
        g_bStepPreparing = 0;
        g_nProgressPhase = 1;
        look();
        g_nProgressPhase = 2;
        g_nPhasePercent = 40;
        look();
        phaseBar = dialog.PhaseBar()->value();
        g_nProgressPhase = 0;
        g_u64StepTotal = 3;
        g_u64StepDone = 1;
        g_u64OverallTotal = 4;
        g_u64OverallDone = 5;
        look();
        guitest::PumpUntil([&] { return dialog.StepBar()->value() == 33; }, 2000);
        stepPercent = dialog.StepPercentText();
        totalPercent = dialog.TotalPercentText();
        EXPECT_EQ(dialog.StepBar()->value(), 33);
        EXPECT_EQ(dialog.TotalBar()->value(), 100);
        fit();
        guitest::SaveScreenshot(guitest::Grab(&dialog), "operation_progress_resize");
        // Sent where the keyboard sends them: to the control with the focus, then to Cancel and to
        // the shutdown box reached by Tab.
        bool reached = true;
        for (QWidget* stop : {static_cast<QWidget*>(nullptr), static_cast<QWidget*>(dialog.CancelButton()),
                              static_cast<QWidget*>(dialog.ShutdownBox())}) {
            if (stop) reached = guitest::TabTo(stop) && reached;
            for (int key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter, Qt::Key_Down})
                reached = guitest::PressKey(Qt::Key(key)) && reached;
        }
        guitest::PumpEvents();
        openAfterKeys = reached && dialog.isVisible() && g_bStopRequested == 0;
        g_bJobRunning = 0;
    });
    ASSERT_EQ(seen.size(), 7u);
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(seen[i].preparing, want[i].first);
        EXPECT_EQ(seen[i].phase, want[i].second);
    }
    ASSERT_EQ(fits.size(), 2u);
    for (const Fit& f : fits) {
        EXPECT_FALSE(f.horizontalBar);
        EXPECT_LE(f.columns, f.inside) << "the columns run past the list";
        EXPECT_EQ(f.cut, std::vector<std::string>{});
    }
    EXPECT_EQ(phaseBar, 40);
    EXPECT_EQ(stepPercent, "33.33%");
    EXPECT_EQ(totalPercent, "100 %");
    EXPECT_TRUE(openAfterKeys);
    // The busy flag fell: both bars full, the stop request never raised.
    EXPECT_EQ(dialog.StepBar()->value(), 100);
    EXPECT_EQ(dialog.TotalBar()->value(), 100);
    EXPECT_EQ(g_bStopRequested.load(), 0);
    g_MyPartition.FreeModel();
}

TEST_F(OperationProgressTest, TheFinishedFlagKeepsTheShutdownBox) {
    for (bool ticked : {true, false}) {
        SCOPED_TRACE(ticked);
        ResetPublished();
        g_bShutdownAfterApply = ticked ? 0 : 1;
        Op wipe{16};
        wipe.wipe = 6;
        Publish(wipe);
        PendingEntries(1);
        g_nCurrentOperation = 1;
        CDLGMultyProcess dialog;
        QString method;
        RunDialog(dialog, 60, [&] {
            if (ticked) QTest::mouseClick(dialog.ShutdownBox(), Qt::LeftButton, {}, QPoint(6, 10));
            // The rows come with the dialog's first refresh, which a loaded machine can delay.
            guitest::PumpUntil([&] { return !dialog.CellText(3, 1).isEmpty(); }, 5000);
            method = dialog.CellText(3, 1);
            g_bProgressPreparing = 0;
            g_u64StepTotal = 100;
            g_u64StepDone = 50;
            guitest::PumpUntil([&] { return dialog.StepPercentText() == "50.00%"; }, 500);
            if (ticked) guitest::SaveScreenshot(guitest::Grab(&dialog), "operation_progress_wipe");
            g_bApplyFinished = 1;
        });
        EXPECT_EQ(method, "Peter Gutmann");
        EXPECT_EQ(g_bShutdownAfterApply.load(), ticked ? 1 : 0);
        EXPECT_EQ(g_bJobRunning.load(), 1);  // the finished flag alone ended it
        EXPECT_EQ(dialog.TotalBar()->value(), 100);
        g_MyPartition.FreeModel();
    }
}

TEST_F(OperationProgressTest, ImageToDiskRowsAndCancelWithoutAWorker) {
    g_bImageToDiskMode = 1;
    const int32_t oldSelected = g_nSelectedDisk;
    g_nSelectedDisk = 3;
    CDLGMultyProcess dialog;
    Rows rows;
    int items = 0;
    RunDialog(dialog, 60, [&] {
        // The rows come with the dialog's first refresh, which a loaded machine can delay.
        guitest::PumpUntil([&] { return !RowsOf(dialog).empty(); }, 5000);
        rows = RowsOf(dialog);
        items = dialog.List()->GetItemCount();
        QTest::mouseClick(dialog.CancelButton(), Qt::LeftButton);
    });
    EXPECT_EQ(rows, Rows({{"Operation 1 of 1\n", ""},
                          {"Copy *.vhd file to disk", ""},
                          {" \t  Hard disk:", "3"},
                          {" \t  Source file path:", ""},
                          {" \t  Size:", ""},
                          kSeparator}));
    EXPECT_EQ(items, 7);
    EXPECT_EQ(g_bScanAborted.load(), 1);
    EXPECT_EQ(g_bStopRequested.load(), 1);
    EXPECT_EQ(g_bJobRunning.load(), 0);
    g_nSelectedDisk = oldSelected;
}

// ---- Whole applies on a copy of a fixture disk ------------------------------------------------------

namespace {

class OperationProgressApplyTest : public OperationProgressTest {
protected:
    void SetUp() override {
        OperationProgressTest::SetUp();
        // The executors' waits kept short, so a list takes seconds; the pauses of half a second and
        // more (before each operation and at the end) stay long enough for the dialog's 10 ms tick
        // to see every operation.
        SetExecutorPauseHandler([](DWORD ms) { Sleep(ms >= 500 ? 40 : std::min<DWORD>(ms, 2)); });
        image_ = dir_.CopyFixture("disk_mbr.img", "disk.img");
        disks_ = std::make_unique<ScopedDisks>(image_);
        ASSERT_EQ(scantest::RunScan(), 1u);
    }
    void TearDown() override {
        if (HANDLE worker = g_MyPartition.WorkerHandle()) WaitForSingleObject(worker, INFINITE);
        g_MyPartition.UnlockAllVolumes();
        g_MyPartition.DiscardAllOperations();
        g_MyPartition.FreeModel();
        SetExecutorPauseHandler(nullptr);
        disks_.reset();
        OperationProgressTest::TearDown();
    }
    static PartitionNode* NodeAt(uint64_t start) {
        for (PartitionNode* node = g_MyPartition.NewestSnapshot()->disks[0].listHead->next; node; node = node->next)
            if (node->start == start) return node;
        return nullptr;
    }
    bool QueueLabel() {
        uint8_t queued = 0;
        PartitionNode* ntfs = NodeAt(2048);
        if (!ntfs) return false;
        const std::string name = ntfs->name;
        return g_MyPartition.AddChangeLabelOperation(0, name.c_str(), 2048, 49152, "RELABEL", "NTFS", 1, 0, &queued) ==
               1;
    }
    // A shrink of the logical FAT32 volume.
    bool QueueResize() {
        uint8_t queued = 0;
        PartitionNode* fat = NodeAt(169984);
        if (!fat) return false;
        const std::string name = fat->name;
        g_MyPartition.AddResizePartitionOperation(0, 2, "", name.c_str(), name.c_str(), "FAT32", 169984, 169984, 81920,
                                                  73728, 1, 0, kKindLogical, "40.00 MB", "36.00 MB", 0, &queued, 0,
                                                  8192, 0);
        return queued == 1;
    }
    // The free end of the disk wiped by the 35 passes of method 6.
    bool QueueWipe() {
        uint8_t queued = 0;
        g_MyPartition.AddWipeUnusedSpaceOperation(0, "", 6, 286720, 288768, "1.00 MB", &queued);
        return queued == 1;
    }
    // Each queued operation's kind and own list sentence, in chain order.
    static std::vector<std::pair<int, std::string>> QueuedOperations() {
        std::vector<std::pair<int, std::string>> operations;
        for (LayoutSnapshot* s = g_MyPartition.HeadSnapshot()->next; s; s = s->next)
            if (s->record) operations.emplace_back(s->record->nKind, s->record->szListText);
        return operations;
    }
    // Starts the worker on the locked disks; the opener's part: the busy flag falls with the worker.
    void Start() {
        ASSERT_EQ(g_MyPartition.LockDisk(), 1);
        running_ = 0;
        result_ = -5;
        g_bJobRunning = 1;
        g_MyPartition.StartApplyThread(&counters_[0], &counters_[1], &counters_[2], &counters_[3], &running_,
                                       &result_);
        ASSERT_NE(g_MyPartition.WorkerHandle(), nullptr);
    }
    uint8_t Running() const { return std::atomic_ref<uint8_t>(const_cast<uint8_t&>(running_)).load(); }
    int32_t Result() const { return std::atomic_ref<int32_t>(const_cast<int32_t&>(result_)).load(); }

    testsupport::TempDir dir_;
    testsupport::ScopedMessageBoxes boxes_;
    std::unique_ptr<ScopedDisks> disks_;
    std::string image_;
    uint64_t counters_[4] = {};
    uint8_t running_ = 0;
    int32_t result_ = 0;
};

// What the list showed while one operation was published.
struct Shown {
    Rows rows;
};

}  // namespace

TEST_F(OperationProgressApplyTest, RowsFollowEveryPublishedOperationUntilTheListIsDone) {
    ASSERT_TRUE(QueueLabel() && QueueResize() && QueueWipe());
    const auto queued = QueuedOperations();
    ASSERT_EQ(queued.size(), 3u);
    std::vector<const OperationRecord*> records;
    for (LayoutSnapshot* s = g_MyPartition.HeadSnapshot()->next; s; s = s->next) records.push_back(s->record);

    CDLGMultyProcess dialog;
    std::vector<Shown> shown;
    // The kinds in the order the worker published them. Sampled apart from the rows: a sample
    // taken with new rows can already see the next operation's kind, as the worker does not wait
    // for the list.
    std::vector<int> kinds;
    bool sawPreparing = false;
    // Each operation's first long pause waits until the list has shown that operation, so a busy
    // machine that starves the dialog's tick cannot make an operation pass unseen.
    static std::atomic<int> shownCount;
    shownCount = 0;
    SetExecutorPauseHandler([](DWORD ms) {
        const int op = g_nCurrentOperation.load();
        if (ms >= 500 && op >= 1 && op <= 3)
            for (int waited = 0; shownCount.load() < op && waited < 10000; waited += 2) Sleep(2);
        Sleep(ms >= 500 ? 40 : std::min<DWORD>(ms, 2));
    });
    QTimer recorder;
    QObject::connect(&recorder, &QTimer::timeout, [&] {
        sawPreparing = sawPreparing || dialog.IsPreparingForm();
        const int kind = g_nCurOpKind.load();
        if (kind != 0 && (kinds.empty() || kinds.back() != kind)) kinds.push_back(kind);
        Rows rows = RowsOf(dialog, 15);
        if (rows.size() < 2 || rows[1].first.empty()) return;
        if (shown.empty() || shown.back().rows != rows) {
            if (!shown.empty() && shown.back().rows[1] == rows[1]) shown.back().rows = rows;
            else shown.push_back({rows});
            shownCount = static_cast<int>(shown.size());
        }
        if (Running() == 0 && WaitForSingleObject(g_MyPartition.WorkerHandle(), 0) == WAIT_OBJECT_0)
            g_bJobRunning = 0;  // the opener ends the busy state when its worker is done
    });
    recorder.start(3);
    g_nCurrentOperation = 0;  // no wait on a count left by an earlier test
    Start();
    EXPECT_EQ(dialog.DoModal(), IDOK);
    recorder.stop();

    EXPECT_EQ(Result(), 1) << g_strErrorCaption.Get() << g_strErrorDescription.Get() << g_strEngineLog.Get();
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(kinds, (std::vector<int>{queued[0].first, queued[1].first, queued[2].first}));
    const char* const names[] = {"Change Label", "Resize Partition", "Wipe Uallocated Space"};
    for (size_t i = 0; i < shown.size(); ++i) {
        SCOPED_TRACE(queued[i].second);
        const Rows& rows = shown[i].rows;
        EXPECT_EQ(rows[0].first, "Operation " + std::to_string(i + 1) + " of 3\n");
        EXPECT_EQ(rows[1].first, names[i]);
        EXPECT_EQ(rows[2], std::make_pair(std::string(" \t  Hard disk:"), std::string("0")));
    }
    // Each operation's own texts, as its record holds them.
    const OperationRecord& label = *records[0];
    EXPECT_EQ(shown[0].rows.at(6), std::make_pair(std::string(" \t  New Partition Label:"), std::string(label.szNewLabel)));
    EXPECT_EQ(shown[0].rows.at(3).second, std::string(label.szSourceName).substr(0, 3));
    EXPECT_EQ(shown[0].rows.size(), 7u);  // no separator after a label change
    const OperationRecord& resize = *records[1];
    EXPECT_EQ(shown[1].rows.at(6).second, std::string(resize.szSizeText) + "==>" + std::string(resize.szNewSizeText));
    EXPECT_EQ(shown[1].rows.at(5).second, "FAT32");
    EXPECT_EQ(shown[2].rows.at(3), std::make_pair(std::string(" \t  Wiping method:"), std::string("Peter Gutmann")));
    EXPECT_EQ(shown[2].rows.at(4).second, std::string(records[2]->szSizeText));
    EXPECT_TRUE(sawPreparing || g_u64OverallTotal > 0);
    EXPECT_EQ(dialog.TotalPercentText(), "100.00%");
    EXPECT_EQ(g_nOperationCount.load(), 3);
    EXPECT_EQ(g_bScanAborted.load(), 0);
}

// The worker is held inside its first operation while Cancel is pressed: the dialog stays until the
// worker has returned, which it does at its stop test before the resize.
TEST_F(OperationProgressApplyTest, CancelWaitsForTheWorkerToStopAtItsNextSafePoint) {
    PartitionNode* fat = NodeAt(51200);
    ASSERT_NE(fat, nullptr);
    const std::string name = fat->name;
    ASSERT_NE(std::toupper(static_cast<unsigned char>(name[0])), 'C');  // not handed to boot time
    uint8_t queued = 0;
    ASSERT_EQ(g_MyPartition.AddSetActiveOperation(0, 29, "", name.c_str(), "FAT32", 51200, 81920, 1, "40.00 MB",
                                                  &queued),
              0);
    ASSERT_TRUE(queued == 1 && QueueResize());
    std::atomic<int> gate{0};  // 1: the worker waits in its first pause; 2: let it go on
    SetExecutorPauseHandler([&gate](DWORD) {
        if (g_nCurOpKind != 29 || gate != 0) return;
        gate = 1;
        for (int waited = 0; gate == 1 && waited < 10000; waited += 5) Sleep(5);
    });
    const std::string before = RunCommand("sfdisk -d " + ShellQuote(image_) + " 2>/dev/null");
    CDLGMultyProcess dialog;
    bool cancelled = false, openWhileWorkerRuns = false, cancelDisabled = false;
    QString name1;
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        if (cancelled || gate != 1) return;
        cancelled = true;
        guitest::PumpUntil([&] { return !dialog.CellText(1, 0).isEmpty(); }, 1000);
        name1 = dialog.CellText(1, 0);
        QTest::mouseClick(dialog.CancelButton(), Qt::LeftButton);
        cancelDisabled = !dialog.CancelButton()->isEnabled();
        guitest::PumpUntil([&] { return false; }, 100);
        openWhileWorkerRuns = dialog.isVisible();
        gate = 2;
    });
    watcher.start(2);
    Start();
    EXPECT_EQ(dialog.DoModal(), IDOK);
    watcher.stop();
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(name1, "Inactive Partition");
    EXPECT_TRUE(openWhileWorkerRuns);
    EXPECT_TRUE(cancelDisabled);
    // Closed only after the worker had returned, from its stop test before the resize.
    EXPECT_EQ(WaitForSingleObject(g_MyPartition.WorkerHandle(), 0), WAIT_OBJECT_0);
    EXPECT_EQ(Running(), 0);
    EXPECT_EQ(Result(), 0) << g_strErrorCaption.Get() << g_strErrorDescription.Get() << g_strEngineLog.Get();
    EXPECT_EQ(g_nCurrentOperation.load(), 2);
    EXPECT_EQ(g_bScanAborted.load(), 1);
    EXPECT_EQ(g_bJobRunning.load(), 0);
    g_MyPartition.UnlockAllVolumes();
    EXPECT_EQ(RunCommand("sfdisk -d " + ShellQuote(image_) + " 2>/dev/null"), before);  // no resize happened
}
