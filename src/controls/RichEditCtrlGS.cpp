#include "controls/RichEditCtrlGS.h"

#include <QFile>
#include <QFileInfo>
#include <QTextBlock>
#include <QTextCursor>

#include "controls/RtfReader.h"
#include "platform/qt/Resources.h"

namespace {
constexpr int kProtectedProperty = QTextFormat::UserProperty + 1;
}

CRichEditCtrlGS::CRichEditCtrlGS(QWidget* parent) : QTextEdit(parent) {}

void CRichEditCtrlGS::Load(const QByteArray& data, bool rich) {
    if (rich && ReadRtf(data, document())) return;
    setPlainText(QString::fromLatin1(data));
}

void CRichEditCtrlGS::SetRTF(const QString& text) { SetRTF(text.toLatin1()); }

void CRichEditCtrlGS::SetRTF(const QByteArray& data) { Load(data, data.size() > 5 && HasRtfSignature(data)); }

bool CRichEditCtrlGS::LoadRTFResource(UINT id) {
    const QByteArray data = LoadResourceData(id, "RTF");
    if (data.isNull()) return false;
    if (!data.isEmpty()) SetRTF(data);
    return true;
}

bool CRichEditCtrlGS::LoadFile(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists() || info.isDir()) {
        MessageBoxA(nullptr, "Invalid filename.", nullptr, MB_OK);
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        MessageBoxA(nullptr, "Failed to open document.", nullptr, MB_OK);
        return false;
    }
    const QByteArray data = file.readAll();
    Load(data, HasRtfSignature(data));
    return true;
}

void CRichEditCtrlGS::SetWordWrap(bool wrap, int lineWidth) {
    if (!wrap) {
        setLineWrapMode(QTextEdit::NoWrap);
    } else if (lineWidth == 0) {
        setLineWrapMode(QTextEdit::WidgetWidth);
    } else {
        setLineWrapMode(QTextEdit::FixedPixelWidth);
        setLineWrapColumnOrWidth(lineWidth);
    }
}

int CRichEditCtrlGS::IsProtected() const {
    const QTextCursor selection = textCursor();
    bool seenOn = false, seenOff = false;
    QTextCursor walk(document());
    for (int at = selection.selectionStart(); at < std::max(selection.selectionEnd(), selection.selectionStart() + 1); ++at) {
        walk.setPosition(at + 1 <= document()->characterCount() - 1 ? at + 1 : at);
        (walk.charFormat().boolProperty(kProtectedProperty) ? seenOn : seenOff) = true;
        if (seenOn && seenOff) return -1;
    }
    return seenOn ? 1 : 0;
}

void CRichEditCtrlGS::ToggleProtected() {
    QTextCharFormat format;
    format.setProperty(kProtectedProperty, IsProtected() != 1);
    QTextCursor selection = textCursor();
    selection.mergeCharFormat(format);
}
