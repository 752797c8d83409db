/*
 * Shows the progress of a running apply job. A timer polls the counters, flags and texts that the
 * worker publishes in shared globals; the dialog does not start the worker itself. DoModal resets
 * the display and starts the timer, and OnTick then checks for the end of the job, picks the
 * preparing or the operating form, updates the percentages and rebuilds the detail rows when a new
 * operation is announced. Cancel asks the work to stop and leaves the closing to the timer.
 */
#include "dialogs/MultyProcess.h"

#include <QTimerEvent>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <utility>
#include <vector>

#include "base/ProcessServices.h"
#include "controls/ListFillers.h"
#include "controls/ListRowTables.h"
#include "dialogs/MultyProcess2.h"
#include "disk/MapSelection.h"
#include "disk/MyPartition.h"
#include "partition/exec/ApplyWorker.h"
#include "partition/exec/PartitionExecutors.h"
#include "platform/qt/Beep.h"
#include "platform/qt/CDC.h"
#include "platform/qt/Resources.h"

namespace {
constexpr int kPercentKind = 6;  // the job-progress dialog's two-decimal percent texts
constexpr int kPhaseLockingVolume = 1;
constexpr int kPhaseAssigningLetter = 2;

// One row under an operation's name: its label and its value.
using DetailRow = std::pair<std::string, std::string>;

// Holds only blanks and a tab, so it shows as an empty row between the details and a notice below
// them.
const char* const kSeparator = " \t   ";

// A shared work buffer read as a text of at most its size (null before the buffers exist).
std::string BufferText(const char* buffer) {
    return buffer ? std::string(buffer, strnlen(buffer, kSharedBufferSize)) : std::string();
}

// `letter` with its first character replaced by the first character of `by`.
std::string WithFirstOf(std::string letter, const std::string& by) {
    // D: with F gives F:. Without a new letter the old text stays as it is, and without an old
    // text the new letter stands alone, with no colon.
    if (by.empty()) return letter;
    if (letter.empty()) return by.substr(0, 1);
    letter[0] = by[0];
    return letter;
}

// What the apply worker published of the operation being applied, each text read once under its lock.
struct Published {
    // The fields are read one after another as the object is built, not under one common lock. An
    // operation published in between can therefore mix old and new values for a moment; the
    // rebuild it triggers on the next tick sets that right.
    int kind = g_nCurOpKind.load();
    int sourceDisk = g_nCurOpSourceDisk.load();
    int targetDisk = g_nCurOpDestDisk.load();
    int wipeMethod = g_nCurOpWipeMethod.load();
    int partitionNumber = g_nCurOpPartitionNumber.load();
    std::string letter = g_pszCurOpDriveLetter.Get();
    std::string newLetter = g_pszCurOpNewLetter.Get();
    std::string label = g_pszCurOpLabel.Get();
    std::string newLabel = g_pszCurOpNewLabel.Get();
    std::string fileSystem = g_pszCurOpFileSystem.Get();
    std::string size = g_pszCurOpSize.Get();
    std::string newSize = g_pszCurOpNewSize.Get();
    std::string imagePath = g_pszCurOpImagePath.Get();
};

DetailRow HardDisk(int disk) { return {" \t  Hard disk:", std::to_string(disk)}; }
DetailRow DriveLetter(const std::string& letter) { return {" \t  Drive Letter:", letter}; }
// Differs from DriveLetter in the small l of its label alone.
DetailRow LowerDriveLetter(const std::string& letter) { return {" \t  Drive letter:", letter}; }
DetailRow Label(const std::string& label) { return {" \t  Partition Label:", label}; }
DetailRow FileSystem(const std::string& name) { return {" \t  File System:", name}; }
DetailRow Size(const std::string& size) { return {" \t  Size:", size}; }
DetailRow OutputPath(const std::string& path) { return {" \t  Output file path:", path}; }

// The name of an operation kind and its lines after the name; false for a kind without rows.
bool OperationLines(const Published& op, std::string* name, std::vector<DetailRow>* lines, bool* separator) {
    *separator = true;
    // The row sets that several kinds share are built on each call, whatever the kind; a case then
    // copies one of them or lists its own rows.
    const DetailRow disk = HardDisk(op.sourceDisk);
    // Takes its drive letter from newLetter, while bootFlag and letterAndSize below take theirs
    // from letter. A case that borrows a set also borrows that choice.
    const std::vector<DetailRow> partition = {disk, DriveLetter(op.newLetter), Label(op.label),
                                              FileSystem(op.fileSystem), Size(op.size)};
    const std::vector<DetailRow> diskAndSize = {disk, Size(op.size)};
    const std::vector<DetailRow> wipe = {disk, {" \t  Wiping method:", CDLGMultyProcess::WipeMethodName(op.wipeMethod)},
                                         Size(op.size)};
    const std::vector<DetailRow> letterAndSize = {disk, LowerDriveLetter(op.letter), Size(op.size)};
    const std::vector<DetailRow> bootFlag = {disk, DriveLetter(op.letter), Label(op.label), FileSystem(op.fileSystem),
                                             Size(op.size)};
    switch (op.kind) {
    case 1:
        *name = "Create Partition";
        *lines = {disk, DriveLetter(op.newLetter), Label(op.label), FileSystem(op.fileSystem), Size(op.newSize)};
        return true;
    case 2:
    // Both kinds show the same rows, with the old and the new size joined in one value: 50 GB and
    // 80 GB read as 50 GB==>80 GB.
    case 32:
        *name = "Resize Partition";
        *lines = {disk, DriveLetter(op.newLetter), Label(op.label), FileSystem(op.fileSystem),
                  Size(op.size + "==>" + op.newSize)};
        return true;
    // The one-line cases join their assignments with the comma operator, so name and rows are both
    // set before the return.
    case 3: *name = "Merge Partition", *lines = {disk}; return true;
    case 4: *name = "Delete Partition", *lines = partition; return true;
    // The destination letter is cut to one character and given a colon: F and F: both show as F:,
    // and an empty letter as a lone colon.
    case 5:
        *name = "Copy Partition";
        *lines = {{" \t  Source disk :", std::to_string(op.sourceDisk)},
                  {" \t  Source partition :", op.letter},
                  Size(op.size),
                  {" \t  Destination disk :", std::to_string(op.targetDisk)},
                  {" \t  Destination partition letter :", op.newLetter.substr(0, 1) + ":"}};
        return true;
    case 6:
        *name = "Copy Disk";
        *lines = {{" \t  Source disk :", std::to_string(op.sourceDisk)},
                  {" \t  Destination disk :", std::to_string(op.targetDisk)},
                  {" \t  Source disk Size:", op.size}};
        return true;
    case 7: *name = "Move Partition", *lines = partition; return true;
    case 8: *name = "Copy disk to a vhd file", *lines = {disk, Size(op.size), OutputPath(op.imagePath)}; return true;
    // Uses the shared partition rows and adds the output path as a sixth row, which makes this the
    // longest detail list of all the kinds.
    case 9:
        *name = "Copy partition to a prt file";
        *lines = partition;
        lines->push_back(OutputPath(op.imagePath));
        return true;
    case 10: *name = "Partition recovery", *lines = {disk}; return true;
    case 11: *name = "Initialize Disk to MBR", *lines = diskAndSize; return true;
    case 12: *name = "Initialize Disk to GPT", *lines = diskAndSize; return true;
    case 13: *name = "Rebuild MBR", *lines = diskAndSize; return true;
    case 14: *name = "Delete All Partition", *lines = diskAndSize; return true;
    case 15: *name = "Wipe Disk", *lines = wipe; return true;
    case 16: *name = "Wipe Partition", *lines = wipe; return true;
    case 17: *name = "Wipe Uallocated Space", *lines = wipe; return true;
    case 18: *name = "Hide Partition", *lines = partition; return true;
    case 19: *name = "Convert MBR to GPT", *lines = diskAndSize; return true;
    case 20: *name = "Convert GPT to MBR", *lines = diskAndSize; return true;
    // The new letter is put into the old letter's text, so both rows have the same form.
    case 21:
        *name = "Change drive letter";
        *lines = {disk,
                  {" \t  Old drive letter:", op.letter},
                  {" \t  New drive letter:", WithFirstOf(op.letter, op.newLetter)},
                  Size(op.size)};
        return true;
    case 22: *name = "Convert primary to logical", *lines = letterAndSize; return true;
    case 23: *name = "Convert logical to primary", *lines = letterAndSize; return true;
    case 24:
        *name = "Change Label";
        *lines = {disk, LowerDriveLetter(op.letter), FileSystem(op.fileSystem), Label(op.label),
                  {" \t  New Partition Label:", op.newLabel}};
        *separator = false;
        return true;
    // Here too the new letter replaces the first character of the published letter text, and it
    // stands alone when that text is empty.
    case 25:
        *name = "Add drive letter";
        *lines = {disk,
                  {" \t  Partition number:", std::to_string(op.partitionNumber)},
                  LowerDriveLetter(WithFirstOf(op.letter, op.newLetter)),
                  Size(op.size)};
        return true;
    case 26: *name = "Make a raw disk", *lines = diskAndSize; return true;
    case 27:
        *name = "Format partition";
        *lines = {disk, LowerDriveLetter(op.letter), FileSystem(op.fileSystem), Size(op.size)};
        return true;
    case 28: *name = "Active Partition", *lines = bootFlag; return true;
    case 29: *name = "Inactive Partition", *lines = bootFlag; return true;
    case 30: *name = "Convert Dynamic Disk to Basic", *lines = diskAndSize; return true;
    // The copy goes onto the target, so the rows name the target disk, the new letter and the new
    // size, and the image path field carries the source file.
    case 59:
        *name = "Copy file to partition";
        *lines = {HardDisk(op.targetDisk),
                  {" \t  New volume letter:", op.newLetter},
                  Size(op.newSize),
                  {" \t  Source file path:", op.imagePath}};
        return true;
    case 100: {
        *name = "PreRun";
        // This kind describes the current selection, not the published operation. The name is
        // split by position: C: Data puts its first three characters in the letter row and Data in
        // the label row. Without a colon in second place, or with three characters or fewer, the
        // label stays empty.
        const std::string selected = BufferText(g_pszSelName);
        *lines = {HardDisk(g_nCurrentDisk), DriveLetter(selected.substr(0, 3)),
                  Label(selected.size() > 1 && selected[1] == ':' && selected.size() > 3 ? selected.substr(3) : ""),
                  FileSystem(BufferText(g_pszSelFileSystem))};
        return true;
    }
    // Name and rows stay unset here, and the caller shows Unknown Operation instead. A new
    // operation kind needs its own case above to be described.
    default: return false;
    }
}
}  // namespace

CDLGMultyProcess::CDLGMultyProcess(QWidget* parent)
    : CProgressDialogFrame(parent), m_picture(this), m_list(this), m_stepLabel(this), m_stepPercent(this),
      m_stepBar(this), m_totalLabel(this), m_totalPercent(this), m_totalBar(this), m_phaseText(this), m_phaseBar(this),
      m_shutdown("Shut down the computer after completing all operations.", this), m_cancel(this) {
    m_picture.Create(QString(), WS_CHILD | WS_VISIBLE | SS_LEFT, CRect(2, 2, 180, 308), this, 1085);
    m_picture.setPixmap(QPixmap::fromImage(LoadResourceBitmap(176)));
    m_list.Create(WS_CHILD | WS_VISIBLE | LVS_REPORT | LVS_NOCOLUMNHEADER, CRect(185, 2, 576, 245), this, 1181);
    m_stepLabel.Create("Current operation progress", WS_CHILD | WS_VISIBLE | SS_LEFT, CRect(185, 245, 360, 265), this,
                       1234);
    m_stepPercent.Create("0%", WS_CHILD | WS_VISIBLE | SS_RIGHT, CRect(360, 245, 576, 265), this, 1182);
    m_totalLabel.Create("Total progress", WS_CHILD | WS_VISIBLE | SS_LEFT, CRect(185, 275, 360, 295), this, 1235);
    m_totalPercent.Create("0%", WS_CHILD | WS_VISIBLE | SS_RIGHT, CRect(360, 275, 576, 295), this, 1184);
    // Occupies the same strip as the total line. Only one of the two may be visible at a time,
    // which ShowForm takes care of.
    m_phaseText.Create("Progress prepareing...", WS_CHILD | WS_VISIBLE | SS_LEFT, CRect(185, 275, 576, 295), this,
                       1282);
    for (QProgressBar* bar : {&m_stepBar, &m_totalBar, &m_phaseBar}) bar->setTextVisible(false);
    m_shutdown.setGeometry(10, 378, 440, 20);
    m_cancel.Create("Cancel", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, CRect(470, 372, 560, 398), this, 2);
    m_cancel.setAutoDefault(false);  // the frame swallows Enter: a focused Cancel is not pressed by it
    connect(&m_cancel, &QPushButton::clicked, this, [this] { OnCancel(); });
}

const char* CDLGMultyProcess::WipeMethodName(int method) {
    static const char* const kNames[] = {"Simple(Erase data with 0)",
                                         "British HMG IS5 (Base Line)",
                                         "British HMG IS5 (Enhanced)",
                                         "Bruce Schneier",
                                         "Canadian RCMP TSSIT OPS-II",
                                         "German VSITR",
                                         "Peter Gutmann",
                                         "Peter Gutmann Lite",
                                         "Russian GOST P50739-95",
                                         "US Air Force 5020",
                                         "US Army AR380-19",
                                         "US-DOD 5220.22-M",
                                         "US-DOD 5220.22-M (E,C y E)"};
    // Values 1 to 12 index the thirteen names directly; 0 and anything out of range fall back to
    // the first, so 9 gives US Air Force 5020 and both 13 and -1 give the simple erase.
    return method >= 1 && method <= 12 ? kNames[method] : kNames[0];
}

// Returns IDOK however the run ended, so the result does not tell a finished job from a cancelled
// one.
int CDLGMultyProcess::DoModal() {
    OnInitDialog();
    exec();
    // EndDialog normally stops the timer already and leaves 0 here; this covers an event loop that
    // ended in another way.
    if (m_nTimer) killTimer(m_nTimer);
    m_nTimer = 0;
    return IDOK;
}

void CDLGMultyProcess::OnInitDialog() {
    m_bCancelling = false;
    m_nPhaseCounter = 0;
    // A text left by an earlier job would otherwise appear in the first preparing tick. The buffer
    // may not exist yet, hence the test.
    if (g_pszStepStatus) g_pszStepStatus[0] = '\0';
    m_font = GdiFont("Arial", 15, FW_LIGHT);
    for (CStatic* text : {&m_stepPercent, &m_totalPercent, &m_stepLabel, &m_totalLabel}) text->setFont(m_font);
    // Cleared so that the first tick to reach the rows builds them.
    g_bOperationTextShown = 0;
    for (QProgressBar* bar : {&m_stepBar, &m_totalBar, &m_phaseBar}) {
        bar->setRange(0, 100);
        bar->setValue(0);
    }
    // Counted before the timer starts, this is the total in the title Operation n of N.
    g_nOperationCount = g_MyPartition.GetPendingOperationCount();
    // The percent texts are rewritten only when a counter differs from these values, so a counter
    // still at 0 leaves its text alone.
    m_u64LastStepDone = m_u64LastOverallDone = 0;
    m_rows.Reset();
    m_rows.Clear();
    // Columns and empty rows are added only when there are none, so running the same dialog object
    // again does not double them.
    if (m_list.model()->columnCount() == 0) {
        m_list.InsertColumn(0, "Oper1", LVCFMT_LEFT, width() / 2);
        m_list.InsertColumn(1, "Oper1", LVCFMT_LEFT, width() / 2);
    }
    m_list.EnableColumnNavigation(FALSE);
    if (m_list.GetItemCount() == 0) {
        // The rows set later need their places in the list: an image copy fills rows 0 to 5, any
        // other operation at most rows 0 to 8.
        if (g_bImageToDiskMode) AddEmptyRows7(&m_list);
        else AddEmptyRows15(&m_list);
    }
    ShowForm(true);
    m_cancel.EnableWindow(TRUE);
    m_cancel.SetColors(RGB(216, 85, 43), RGB(216, 85, 43));
    m_cancel.SetFlat(TRUE, TRUE);
    m_cancel.SetDrawBorder(FALSE, TRUE);
    // OnTick returns at once until this is set, so it comes after the controls and counters are
    // ready, with the timer started last.
    m_bInitialised = true;
    m_nTimer = startTimer(kTimerMs);
}

void CDLGMultyProcess::ShowForm(bool preparing) {
    // All widths run to 2 pixels from the right edge. A dialog 578 pixels wide gets a list of 391
    // pixels, 273 high while preparing and 243 high while operating.
    const int w = width();
    // The list takes the room of the hidden step and total lines while the worker prepares.
    m_list.setGeometry(185, 2, w - 2 - 185, (preparing ? 275 : 245) - 2);
    m_picture.setGeometry(2, 2, 178, 306);
    m_stepLabel.setGeometry(185, 245, 175, 20);
    m_stepPercent.setGeometry(360, 245, w - 2 - 360, 20);
    m_stepBar.setGeometry(185, 265, w - 2 - 185, 10);
    m_totalLabel.setGeometry(185, 275, 175, 20);
    m_totalPercent.setGeometry(360, 275, w - 2 - 360, 20);
    m_totalBar.setGeometry(185, 295, w - 2 - 185, 10);
    m_phaseText.setGeometry(185, 275, w - 2 - 185, 20);
    m_phaseBar.setGeometry(185, 295, w - 2 - 185, 10);
    // The two sets of controls overlap, so showing one goes together with hiding the other.
    for (QWidget* control : std::initializer_list<QWidget*>{&m_stepBar, &m_totalBar, &m_totalPercent, &m_stepPercent,
                                                            &m_stepLabel, &m_totalLabel})
        control->setVisible(!preparing);
    m_phaseText.setVisible(preparing);
    m_phaseBar.setVisible(preparing);
}

void CDLGMultyProcess::timerEvent(QTimerEvent* event) {
    // Timers with another id are not this dialog's own and go on to the base class.
    if (event->timerId() == m_nTimer) OnTick();
    else QDialog::timerEvent(event);
}

bool CDLGMultyProcess::WorkerStillRunning() const {
    HANDLE worker = g_MyPartition.WorkerHandle();
    // A wait of 0 milliseconds only polls: WAIT_TIMEOUT means the worker has not ended yet.
    // Without a handle there is no worker to wait for, which counts as not running.
    return worker && WaitForSingleObject(worker, 0) == WAIT_TIMEOUT;
}

void CDLGMultyProcess::OnTick() {
    if (!m_bInitialised) return;
    // After Cancel the dialog stays until the worker has returned at a safe point, whatever it cleared.
    const bool waitingForWorker = m_bCancelling && WorkerStillRunning();
    // Once a cancelled worker has returned, the running flag is cleared here, so the test below
    // closes the dialog even if the flag was left set.
    if (m_bCancelling && !waitingForWorker) g_bJobRunning = 0;
    // A cleared flag alone is not enough after Cancel, as the worker may still be on its way to
    // its stopping point. The bars are filled to 100 on this way out whatever the counters say.
    if (g_bJobRunning == 0 && !waitingForWorker) {
        m_stepBar.setValue(100);
        m_totalBar.setValue(100);
        return EndDialog();
    }
    if (g_bProgressPreparing || g_bStepPreparing) ShowPreparing();
    else ShowOperating();

    // Each counter is copied once, so the bar, the text and the remembered value of this tick rest
    // on the same reading although the worker keeps counting.
    const uint64_t stepDone = g_u64StepDone, stepTotal = g_u64StepTotal;
    const uint64_t overallDone = g_u64OverallDone, overallTotal = g_u64OverallTotal;
    m_stepBar.setValue(int(CDLGMultyProcess2::PercentOf(stepDone, stepTotal)));
    m_totalBar.setValue(int(CDLGMultyProcess2::PercentOf(overallDone, overallTotal)));
    // The text is formatted again only after the counter has moved; the bars above are set on
    // every tick that gets this far.
    if (overallDone != m_u64LastOverallDone) {
        UpdatePercent(&m_totalPercent, overallDone, overallTotal, false);
        m_u64LastOverallDone = overallDone;
    }
    if (stepDone != m_u64LastStepDone) {
        UpdatePercent(&m_stepPercent, stepDone, stepTotal, true);
        m_u64LastStepDone = stepDone;
    }
    if (g_bApplyFinished) {
        m_stepBar.setValue(100);
        m_totalBar.setValue(100);
        // The check box is read at this moment, so the user can change it until the job finishes.
        // The other way out above leaves the shutdown flag untouched.
        g_bShutdownAfterApply = m_shutdown.isChecked() ? 1 : 0;
        return EndDialog();
    }
    // Marked shown before the texts are read: an operation the worker publishes meanwhile clears
    // the mark again and is shown on the next tick, never lost.
    if (g_bOperationTextShown.exchange(1) == 0) {
        // The image copy has fixed rows of its own, as it is described by the selection and not by
        // a published operation.
        if (g_bImageToDiskMode) FillImageCopyRows();
        else BuildOperationText();
        m_rows.FitColumns(&m_list);
        m_list.Invalidate();
    } else if (m_list.GetColumnWidth(0) + m_list.GetColumnWidth(1) != m_list.viewport()->width()) {
        // The list's scroll bar came or went with a change of form: the columns take the new room.
        m_rows.FitColumns(&m_list);
    }
}

void CDLGMultyProcess::ShowPreparing() {
    // Copied once, so the test for an empty text and the text shown agree even if the worker
    // writes a new step meanwhile.
    const std::string step = BufferText(g_pszStepStatus);
    if (g_bShuttingDown) {
        SetPhaseText("OS shutting down,please wait...");
    } else {
        SetPhaseText(step.empty() ? QString("Progress prepareing.") : QString::fromStdString(step));
        // Preparation has no total to measure against, so the bar just moves one step per tick,
        // from 0 to 100, and starts over. During a shutdown the restart is skipped and the limit
        // in setValue holds the bar at 100.
        if (m_nPhaseCounter > 100) m_nPhaseCounter = 0;
    }
    m_phaseBar.setValue(std::min(m_nPhaseCounter, 100));
    ++m_nPhaseCounter;
    // The bar's visibility tells which form is in place, so the controls are laid out on a change
    // of form and not on each tick. isVisibleTo answers for the bar itself, even while the dialog
    // is hidden.
    if (!m_phaseBar.isVisibleTo(this)) ShowForm(true);
}

void CDLGMultyProcess::ShowOperating() {
    // Read once, because the phase decides both the text and the source of the bar's value and
    // could change between two reads.
    const int phase = g_nProgressPhase;
    if (phase == kPhaseLockingVolume || phase == kPhaseAssigningLetter) {
        SetPhaseText(phase == kPhaseLockingVolume ? "Locking volume..." : "Assigning drive letter...");
        // The two named phases have a percentage of their own, clamped to the bar's range since a
        // value outside it would be ignored by QProgressBar. Otherwise the step counters drive the
        // bar.
        m_phaseBar.setValue(std::clamp(int(g_nPhasePercent), 0, 100));
    } else {
        SetPhaseText("Operating...");
        m_phaseBar.setValue(int(CDLGMultyProcess2::PercentOf(g_u64StepDone, g_u64StepTotal)));
    }
    if (m_phaseBar.isVisibleTo(this)) ShowForm(false);
}

void CDLGMultyProcess::SetPhaseText(const QString& text) {
    // Ticks mostly bring the same text again; setting it only on a change spares needless
    // repaints.
    if (m_phaseText.text() != text) m_phaseText.SetWindowText(text);
}

void CDLGMultyProcess::UpdatePercent(CStatic* text, uint64_t done, uint64_t total, bool beepOnMinus) {
    const QString percent = CDLGMultyProcess2::PercentText(done, total, kPercentKind);
    // A counter can move without changing the two decimals shown, and then there is nothing to
    // write.
    if (text->text() == percent) return;
    // Looks at the text still on screen, before it is replaced: the beep comes when a step value
    // with a minus sign gives way to a different one.
    if (beepOnMinus && text->text().contains('-')) GuiBeep(MB_ICONQUESTION);
    text->SetWindowText(percent);
}

void CDLGMultyProcess::BuildOperationText() {
    m_rows.Clear();
    // Clearing the rows removed the notice as well, so its mark is dropped too and this rebuild
    // may show one again.
    g_bProgressNoteShown = 0;
    // Takes the published values once, so the name, the rows and the tests of the kind below work
    // from the same copy.
    const Published op;
    std::string name;
    std::vector<DetailRow> lines;
    bool separator = true;
    if (!OperationLines(op, &name, &lines, &separator)) {
        // A kind without rows leaves this single line, as the list has already been cleared.
        m_rows.Set(0, "Unknown Operation", std::string());
        return;
    }
    // The pre-run step is titled 1 of 1 regardless of the shared operation counters.
    const bool preRun = op.kind == 100;
    m_rows.Set(0, preRun ? std::string("Operation 1 of 1\n")
                         : "Operation " + std::to_string(g_nCurrentOperation.load()) + " of " +
                               std::to_string(g_nOperationCount.load()) + "\n",
               std::string());
    m_rows.Set(1, name, std::string());
    // Records the row in which the operation's name has just been put.
    g_nOperationTitleRow[0] = 1;
    // Details start below the title and the name. Creating a partition fills rows 2 to 6, puts the
    // separator in row 7 and leaves row 8 for a notice.
    int row = 2;
    for (const DetailRow& line : lines) m_rows.Set(row++, line.first, line.second);
    if (!separator) return;
    m_rows.Set(row++, kSeparator, std::string());
    // Only creating (1) and formatting (27) a partition show notices.
    if (op.kind != 1 && op.kind != 27) return;
    // One notice of the engine or of the running check, shown once per rebuild.
    if (g_bEngineNotePending == 1 && g_bProgressNoteShown == 0) {
        m_rows.Set(row, g_pszEngineNote.Get(), "  ");
        g_bProgressNoteShown = 1;
        // A pending note goes ahead of the file system check and is used up by being shown, so it
        // needs a new request to appear again. The check's text comes back with each rebuild while
        // the check flag stays set and no note is pending.
        g_bEngineNotePending = 0;
    } else if (g_bCheckingFileSystem == 1 && g_bProgressNoteShown == 0) {
        m_rows.Set(row, "  Checking partiton file system,please wait...", "  ");
        g_bProgressNoteShown = 1;
    }
}

void CDLGMultyProcess::FillImageCopyRows() {
    m_rows.Clear();
    m_rows.Set(0, "Operation 1 of 1\n", std::string());
    m_rows.Set(1, "Copy *.vhd file to disk", std::string());
    g_nOperationTitleRow[0] = 1;
    // Disk and file name come from the selection, whereas BuildOperationText reads the published
    // operation. The size row below keeps an empty value.
    m_rows.Set(2, " \t  Hard disk:", std::to_string(g_nSelectedDisk));
    m_rows.Set(3, " \t  Source file path:", g_MyPartition.GetSelectedName(nullptr));
    m_rows.Set(4, " \t  Size:", std::string());
    m_rows.Set(5, kSeparator, std::string());
}

void CDLGMultyProcess::OnCancel() {
    // A second request while the first is still pending does nothing.
    if (m_bCancelling) return;
    // From here on OnTick watches the worker's handle and no longer goes by the running flag
    // alone.
    m_bCancelling = true;
    m_cancel.EnableWindow(FALSE);
    // A worker is never ended by force: a partition table or file system could stay half-written.
    // It stops at its next safe point; the timer closes the dialog once it has returned.
    g_MyPartition.StopSearchThreads();
    // These flags are only requests: the call returns at once, and the dialog stays open with its
    // Cancel button disabled until a later tick closes it.
    g_bStopRequested = 1;
    g_bScanAborted = 1;
}

void CDLGMultyProcess::EndDialog() {
    // The timer stops before the dialog is accepted, so no further tick works on a closing dialog,
    // and the zero tells DoModal that nothing is left to stop.
    if (m_nTimer) killTimer(m_nTimer);
    m_nTimer = 0;
    accept();
}

LRESULT CDLGMultyProcess::OnWindowMessage(UINT message, WPARAM, LPARAM lParam) {
    // The row texts are kept in m_rows, so it gets the message together with the list it belongs
    // to; wParam is not used and the result is 0 whatever the message.
    m_rows.Answer(&m_list, message, lParam);
    return 0;
}
