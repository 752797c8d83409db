// The HTML dialog of the layer's "mshtml" module: the page fetched with a plain HTTP GET and shown
// as rich text in a modal dialog sized and placed by the caller's options ("dialogWidth:W;
// DialogHeight:H;center:1", names without regard to case).
#pragma once

#include <QSize>
#include <QString>

// Installs the handler into the layer (win32::SetHtmlDialogHandler). Needs a QApplication.
void InstallQtHtmlDialogHandler();

// The body of an "http://host[:port]/path" page, or an empty text when it cannot be fetched
// (other schemes, no answer within five seconds, a status other than 200).
QByteArray HttpGet(const QString& url);

struct HtmlDialogOptions {
    QSize size{500, 400};
    bool center = true;
};
HtmlDialogOptions ParseHtmlDialogOptions(const QString& options);
