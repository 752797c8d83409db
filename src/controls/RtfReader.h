// A small reader of rich text (RTF) into a QTextDocument: paragraphs, line breaks, tabs, bold,
// italic, underline, font sizes, centred and right-aligned paragraphs, "\'hh" bytes (code page 1252)
// and "\uN" characters. Font, colour and style tables, "\*" destinations and pictures are skipped.
// The walk is linear and bounded: group nesting deeper than kMaxRtfDepth is refused.
#pragma once

#include <QByteArray>
#include <QTextDocument>

constexpr int kMaxRtfDepth = 256;

// Replaces the document's content. false (and the document left empty) when the data are not rich
// text, their groups do not balance or nest too deeply.
bool ReadRtf(const QByteArray& rtf, QTextDocument* document);
// Whether the data begin with "{\rtf", compared without regard to case.
bool HasRtfSignature(const QByteArray& data);
