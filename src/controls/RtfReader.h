// A small reader of rich text (RTF) into a QTextDocument and a writer of a document as rich text:
// paragraphs, line breaks, tabs, bold, italic, underline, strike-out, protected text, fonts from the
// font table, colours from the colour table, font sizes, paragraph alignment, "\'hh" bytes (code
// page 1252) and "\uN" characters. The reader skips style tables, "\*" destinations and pictures.
// Its walk is linear and bounded: group nesting deeper than kMaxRtfDepth is refused.
#pragma once

#include <QByteArray>
#include <QTextDocument>
#include <QTextFormat>

constexpr int kMaxRtfDepth = 256;
// The character-format property that marks protected text.
constexpr int kRtfProtectedProperty = QTextFormat::UserProperty + 1;

// Replaces the document's content. false (and the document left empty) when the data are not rich
// text, their groups do not balance or nest too deeply.
bool ReadRtf(const QByteArray& rtf, QTextDocument* document);
// Whether the data begin with "{\rtf", compared without regard to case.
bool HasRtfSignature(const QByteArray& data);
// The document as rich text: a font and a colour table, one "\pard" paragraph per block with its
// alignment (and a bullet group for bulleted ones), one group per run of equal format.
QByteArray WriteRtf(const QTextDocument& document);
