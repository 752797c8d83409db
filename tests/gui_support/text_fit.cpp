/*
 * Checks whether the texts of labels and buttons fit the rectangles they may show in. CutTexts
 * picks the widgets and passes each to CheckWidget, which renders it into an image with a watcher
 * installed and compares the texts the watcher records with their boxes. If the watcher records
 * nothing, the text is laid out again the way Qt does it, in LabelLayout or ButtonLayout. Misfits
 * collect in one vector, which Describe turns into readable lines.
 */
#include "text_fit.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QPainter>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTextDocument>

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "platform/qt/CDC.h"

namespace guitest {
namespace {

QString ClassName(const QWidget* widget) {
    int status = 0;
    // __cxa_demangle allocates with malloc, so its buffer must go back through free. On failure it
    // returns null and the raw type name is used.
    std::unique_ptr<char, decltype(&std::free)> name(abi::__cxa_demangle(typeid(*widget).name(), nullptr, nullptr, &status),
                                                     &std::free);
    return status == 0 && name ? QString(name.get()) : QString(typeid(*widget).name());
}

QString WidgetName(const QWidget* widget) {
    const QWidget* window = widget->window();
    const QPoint at = widget->mapTo(window, QPoint(0, 0));
    return QString("%1 at (%2, %3) of %4").arg(ClassName(widget)).arg(at.x()).arg(at.y()).arg(ClassName(window));
}

// What the widget writes through the GDI layer as it paints itself (its children left out).
std::vector<DrawnText> DrawnTexts(QWidget* widget) {
    std::vector<DrawnText> drawn;
    // The watcher writes into the local vector by reference, so the previous one must be back in
    // place before this returns, or later drawing would reach a dead vector.
    const DrawnTextWatcher previous = SetDrawnTextWatcher([&](const DrawnText& text) { drawn.push_back(text); });
    QImage image(widget->size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    // Passing only DrawWindowBackground leaves out DrawChildren, which is among the default flags.
    // Children are checked on their own, and their texts would otherwise count against this widget
    // too.
    widget->render(&image, QPoint(), QRegion(), QWidget::RenderFlags(QWidget::DrawWindowBackground));
    SetDrawnTextWatcher(previous);
    return drawn;
}

// Where Qt draws a label's text, and where the text lies laid out there.
std::pair<QRect, QRect> LabelLayout(const QLabel* label) {
    QRect room = label->contentsRect().marginsRemoved(QMargins(label->margin(), label->margin(), label->margin(), label->margin()));
    const QString text = label->text();
    if (label->textFormat() == Qt::RichText || (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(text))) {
        QTextDocument document;
        document.setDocumentMargin(0);
        document.setDefaultFont(label->font());
        document.setHtml(text);
        // Without a text width the document does not wrap, so the label is measured at its natural
        // width.
        if (label->wordWrap()) document.setTextWidth(room.width());
        return {room, QRect(room.topLeft(), document.size().toSize())};
    }
    // boundingRect places the text by its alignment, so an overflow may lie on either side:
    // centred text 120 wide in a room 100 wide starts 10 to the left of it.
    int flags = int(QStyle::visualAlignment(label->layoutDirection(), label->alignment()));
    if (label->wordWrap()) flags |= Qt::TextWordWrap;
    return {room, QFontMetrics(label->font()).boundingRect(room, flags, text)};
}

// Where Qt's style draws a button's text (beside the box of a check box or radio button).
std::pair<QRect, QRect> ButtonLayout(const QAbstractButton* button) {
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    QStyle::SubElement element = QStyle::SE_PushButtonContents;
    int flags = Qt::AlignCenter | Qt::TextShowMnemonic;
    if (qobject_cast<const QCheckBox*>(button)) element = QStyle::SE_CheckBoxContents;
    if (qobject_cast<const QRadioButton*>(button)) element = QStyle::SE_RadioButtonContents;
    if (element != QStyle::SE_PushButtonContents) flags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic;
    const QRect room = button->style()->subElementRect(element, &option, button);
    return {room, QFontMetrics(button->font()).boundingRect(room, flags, button->text())};
}

void CheckWidget(QWidget* widget, std::vector<CutText>* cuts) {
    auto* label = qobject_cast<QLabel*>(widget);
    auto* button = qobject_cast<QAbstractButton*>(widget);
    const QString text = label ? label->text() : button ? button->text() : QString();
    if (text.isEmpty()) return;
    const QRect whole = widget->rect();
    const std::vector<DrawnText> drawn = DrawnTexts(widget);
    for (const DrawnText& d : drawn) {
        // DT_NOCLIP text may run past its own box, so only the widget's edge limits it; other text
        // must stay inside both.
        const QRect room = (d.format & DT_NOCLIP) ? whole : (d.box & whole);
        if (!d.text.isEmpty() && !room.contains(d.needed)) cuts->push_back({WidgetName(widget), d.text, room, d.needed});
    }
    // Texts the watcher saw are already judged, even when they all fit; going on would measure the
    // same widget again by a layout it did not use.
    if (!drawn.empty()) return;
    const auto [room, needed] = label ? LabelLayout(label) : ButtonLayout(button);
    if (!room.contains(needed)) cuts->push_back({WidgetName(widget), text, room, needed});
}

}  // namespace

std::vector<CutText> CutTexts(QWidget* window) {
    std::vector<CutText> cuts;
    QList<QWidget*> widgets = window->findChildren<QWidget*>();
    // findChildren returns descendants only, so the window itself is added.
    widgets.prepend(window);
    for (QWidget* widget : widgets)
        if (widget->isVisibleTo(window) && !widget->rect().isEmpty()) CheckWidget(widget, &cuts);
    return cuts;
}

std::string Describe(const std::vector<CutText>& cuts) {
    QString out;
    for (const CutText& cut : cuts)
        out += QString("%1: \"%2\" needs (%3, %4) %5x%6 in (%7, %8) %9x%10\n")
                   .arg(cut.widget, cut.text)
                   .arg(cut.needed.x()).arg(cut.needed.y()).arg(cut.needed.width()).arg(cut.needed.height())
                   .arg(cut.room.x()).arg(cut.room.y()).arg(cut.room.width()).arg(cut.room.height());
    return out.toStdString();
}

}  // namespace guitest
