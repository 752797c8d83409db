#include "dialogs/DLGDeepFileChild.h"

#include <QKeyEvent>
#include <QPainter>

#include <algorithm>

#include "app/DialogKeys.h"
#include "app/RecoveryWindowState.h"
#include "dialogs/DeepFileType.h"
#include "platform/qt/DialogTemplate.h"
#include "recovery/RecoveryEngine.h"
#include "recovery/carve/DeepScanTypes.h"

namespace {
constexpr UINT IDD_DEEP_FILE_CHILD = 205;
// Headers in the panel's order (the tree's group order), with their ids and right edges.
constexpr UINT kHeaderIds[CDLGDeepFileChild::kGroupCount] = {1145, 1144, 1146, 1147, 1148, 1149};
constexpr int kHeaderRights[CDLGDeepFileChild::kGroupCount] = {220, 120, 120, 150, 170, 150};
constexpr int kLeft = 20, kFirstHeaderTop = 20, kHeaderHeight = 20;
constexpr int kBoxWidth = 56, kBoxHeight = 18, kBoxPitch = 76, kBoxesPerRow = 9, kRowPitch = 28;
constexpr int kBoxGap = 5, kGroupGap = 30;

// The panel's caption of a tree text: the pattern before the first blank ("*.doc").
QString Pattern(const char* text) { return QString::fromLatin1(text).section(' ', 0, 0); }
}  // namespace

CDLGDeepFileChild::CDLGDeepFileChild(QWidget* parent, CRecoveryEngine* engine)
    : QDialog(parent), m_engine(engine ? engine : &g_RecoveryEngine), m_scrollBar(Qt::Vertical, this) {
    (void)IDD_DEEP_FILE_CHILD;
    setWindowFlags(Qt::Widget);
    m_timer.setInterval(kTimerMs);
    connect(&m_timer, &QTimer::timeout, this, [this] { OnTimer(); });
    connect(&m_scrollBar, &QAbstractSlider::actionTriggered, this, [this](int action) {
        switch (action) {
        case QAbstractSlider::SliderSingleStepSub: OnVScroll(kLineUp, 0); break;
        case QAbstractSlider::SliderSingleStepAdd: OnVScroll(kLineDown, 0); break;
        case QAbstractSlider::SliderPageStepSub: OnVScroll(kPageUp, 0); break;
        case QAbstractSlider::SliderPageStepAdd: OnVScroll(kPageDown, 0); break;
        case QAbstractSlider::SliderToMinimum: OnVScroll(kTop, 0); break;
        case QAbstractSlider::SliderToMaximum: OnVScroll(kBottom, 0); break;
        case QAbstractSlider::SliderMove: OnVScroll(kThumbTrack, m_scrollBar.sliderPosition()); break;
        default: OnVScroll(kEndScroll, 0); break;
        }
        // The panel, not the bar, decides where the thumb stands.
        m_scrollBar.setSliderPosition(m_nScrollPos);
    });
    connect(&m_scrollBar, &QAbstractSlider::sliderReleased, this, [this] { OnVScroll(kEndScroll, 0); });
}

BOOL CDLGDeepFileChild::Create() {
    constexpr int kTemplateWidth = 359, kTemplateHeight = 285;  // dialog units
    const QSize units = DialogBaseUnits(GdiFont("Arial", -12, FW_NORMAL));
    const CRect size = MapDialogRect(CRect(0, 0, kTemplateWidth, kTemplateHeight), units);
    resize(size.Width(), size.Height());
    show();
    OnInitDialog();
    return TRUE;
}

QRect CDLGDeepFileChild::ClientRect() const {
    return QRect(0, 0, std::max(0, width() - GetSystemMetrics(SM_CXVSCROLL)), height());
}

void CDLGDeepFileChild::resizeEvent(QResizeEvent*) {
    const int bar = GetSystemMetrics(SM_CXVSCROLL);
    m_scrollBar.setGeometry(width() - bar, 0, bar, height());
}

void CDLGDeepFileChild::OnInitDialog() {
    m_bNothingSelected = 1;
    m_nCreationState = 1;
    m_timer.start();
}

void CDLGDeepFileChild::OnTimer() {
    if (m_nCreationState != 1) return;
    CreateTypeChecks();
    m_nCreationState = 2;
}

void CDLGDeepFileChild::CreateTypeChecks() {
    m_nScrollPos = 0;
    m_virtualRect = ClientRect();
    m_virtualRect.setBottom(m_virtualRect.bottom() + m_virtualRect.height() / 2);
    ResetScroll();
    UpdateScrollRange();
    m_font = GdiFont("Arial", 15, 300);
    auto make = [this](const QString& caption, const CRect& rect, UINT id) {
        auto control = std::make_unique<CCheckInStatic>();
        control->SetCaption(caption, rect, kBackground);
        control->Create(caption, WS_CHILD | WS_VISIBLE | SS_NOTIFY, rect, this, id);
        control->installEventFilter(this);
        return control;
    };
    int top = kFirstHeaderTop, box = 0, group = 0;
    for (const DeepTypeGroup& tree : DeepTypeTable()) {
        m_headers[size_t(group)] = make(QString::fromLatin1(tree.text) + "  ",
                                        CRect(kLeft, top, kHeaderRights[group], top + kHeaderHeight), kHeaderIds[group]);
        m_firstBox[size_t(group)] = box;
        std::vector<DeepTypeRow> rows(tree.types);
        // The html pages, which the tree leaves out, follow the installer packages here.
        auto msi = std::find_if(rows.begin(), rows.end(), [](const DeepTypeRow& row) { return row.code == kCarveMsi; });
        if (msi != rows.end()) rows.insert(msi + 1, DeepTypeRow{"*.htm", kCarveHtm});
        const int rowsTop = top + kHeaderHeight + kBoxGap;
        for (size_t k = 0; k < rows.size(); ++k, ++box) {
            const int x = kLeft + kBoxPitch * int(k % kBoxesPerRow), y = rowsTop + kRowPitch * int(k / kBoxesPerRow);
            m_boxes[size_t(box)] = make(Pattern(rows[k].text), CRect(x, y, x + kBoxWidth, y + kBoxHeight), 0);
            m_codes[size_t(box)] = rows[k].code;
        }
        const int lastRowBottom = rowsTop + kRowPitch * int((rows.size() - 1) / kBoxesPerRow) + kBoxHeight;
        top = lastRowBottom + kGroupGap;
        ++group;
    }
    m_firstBox[kGroupCount] = box;
    for (auto& header : m_headers) header->setFont(m_font);
    for (auto& typeBox : m_boxes) typeBox->setFont(m_font);
}

void CDLGDeepFileChild::ResetScroll() {
    ScrollContent(m_nScrollPos * kScrollUnit);
    m_nScrollPos = 0;
    m_scrollBar.setValue(0);
}

void CDLGDeepFileChild::UpdateScrollRange() {
    m_nScrollPage = (m_virtualRect.height() - ClientRect().height()) / kScrollUnit;
    m_nScrollMax = std::max(0, m_nScrollPage);
    m_nScrollPos = std::min(m_nScrollPos, m_nScrollMax);
    m_scrollBar.setRange(0, m_nScrollMax);
    m_scrollBar.setPageStep(std::max(m_nScrollPage, 1));
    m_scrollBar.setValue(m_nScrollPos);
}

void CDLGDeepFileChild::OnVScroll(UINT code, int thumbPosition) {
    if (m_nCreationState == 0) return;
    const int page = std::max(m_nScrollPage, 1);
    int d = 0;
    switch (code) {
    case kLineUp: d = -1; break;
    case kLineDown: d = 1; break;
    case kPageUp: d = -page; break;
    case kPageDown: d = page; break;
    case kThumbTrack: d = thumbPosition - m_nScrollPos; break;
    case kTop: d = -m_nScrollPos; break;
    case kBottom: d = m_nScrollMax - m_nScrollPos; break;
    default: break;
    }
    d = std::clamp(d, -m_nScrollPos, m_nScrollMax - m_nScrollPos);
    if (d == 0) return;
    m_nScrollPos += d;
    ScrollContent(-kScrollUnit * d);
    m_scrollBar.setValue(m_nScrollPos);
}

// Moves the panel's content, as scrolling the window does; the scroll bar is no content.
void CDLGDeepFileChild::ScrollContent(int dy) {
    if (dy == 0) return;
    for (auto& header : m_headers)
        if (header) header->move(header->pos() + QPoint(0, dy));
    for (auto& typeBox : m_boxes)
        if (typeBox) typeBox->move(typeBox->pos() + QPoint(0, dy));
    update();
}

void CDLGDeepFileChild::OnGroupCommand(UINT id) {
    const UINT* found = std::find(std::begin(kHeaderIds), std::end(kHeaderIds), id);
    if (found == std::end(kHeaderIds)) return;
    const int group = int(found - std::begin(kHeaderIds));
    if (!m_headers[size_t(group)]) return;
    const BYTE check = m_headers[size_t(group)]->GetCheck() ? 1 : 0;
    for (int box = m_firstBox[size_t(group)]; box < m_firstBox[size_t(group) + 1]; ++box)
        m_boxes[size_t(box)]->SetCheck(check);
}

void CDLGDeepFileChild::ApplyTypes() {
    m_bNothingSelected = 1;
    int32_t flags[kCarveFlagCount] = {};
    for (int box = 0; box < kTypeCount; ++box)
        if (m_boxes[size_t(box)] && m_boxes[size_t(box)]->GetCheck()) {
            flags[m_codes[size_t(box)]] = 1;
            m_bNothingSelected = 0;
        }
    m_engine->SetTypeSelection(flags);
}

LRESULT CDLGDeepFileChild::OnWindowMessage(UINT message, WPARAM wParam, LPARAM) {
    if (message == WM_COMMAND && (wParam >> 16) == STN_CLICKED) OnGroupCommand(UINT(wParam & 0xFFFFu));
    return 0;
}

bool CDLGDeepFileChild::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress && IsSwallowedDialogKey(static_cast<QKeyEvent*>(event)->key())) return true;
    return QDialog::eventFilter(watched, event);
}

void CDLGDeepFileChild::keyPressEvent(QKeyEvent* event) {
    // Esc would end the panel and Enter press a default button; neither does anything here.
    if (IsSwallowedDialogKey(event->key())) return event->accept();
    QDialog::keyPressEvent(event);
}

void CDLGDeepFileChild::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(ClientRect(), ToQColor(kBackground));
}
