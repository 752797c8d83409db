// The windows the redirect parser fills: the report list, the list box and the edit. The parser
// runs on the redirector's reader thread, so these never wait for the GUI thread (whose owner
// may itself be waiting for the reader to stop): each keeps the lines it has given its window
// and posts every change to the window's thread, in order.
#pragma once

#include <QListWidget>
#include <QPointer>

#include <string>
#include <vector>

#include "platform/qt/Edit.h"
#include "platform/qt/ListCtrl.h"
#include "sysinfo/RedirectParser.h"

class PostedLineWindow : public ConsoleLineWindow {
public:
    bool HasWindow() const override { return !target_.isNull(); }
    int GetCount() const override { return static_cast<int>(lines_.size()); }
    std::string GetText(int index) const override;
    void SetText(int index, const std::string& text) override;
    void InsertText(int index, const std::string& text) override;
    void DeleteText(int index) override;
    int FindExact(const std::string& text) const override;

protected:
    // The lines already in the window when it is attached (read on the window's thread).
    PostedLineWindow(QObject* target, std::vector<std::string> lines);
    // The posted change holds no pointer to this object, which may be gone when it runs.
    template <class Change>
    void Post(Change change);
    virtual void PostSet(int index, const QString& text) = 0;
    virtual void PostInsert(int index, const QString& text) = 0;
    virtual void PostDelete(int index) = 0;

    QPointer<QObject> target_;
    std::vector<std::string> lines_;
};

// One line per item, in column 0.
class ConsoleListCtrlWindow : public PostedLineWindow {
public:
    explicit ConsoleListCtrlWindow(CListCtrl* list);
    void EnsureVisible(int index) override;

private:
    void PostSet(int index, const QString& text) override;
    void PostInsert(int index, const QString& text) override;
    void PostDelete(int index) override;
    CListCtrl* list_;
};

// One line per string.
class ConsoleListBoxWindow : public PostedLineWindow {
public:
    explicit ConsoleListBoxWindow(QListWidget* listBox);
    void EnsureVisible(int index) override;

private:
    void PostSet(int index, const QString& text) override;
    void PostInsert(int index, const QString& text) override;
    void PostDelete(int index) override;
    QListWidget* listBox_;
};

// The output as received, after the end of the text, scrolled into view, without undo.
class ConsoleEditCtrlWindow : public ConsoleEditWindow {
public:
    explicit ConsoleEditCtrlWindow(CEdit* edit) : edit_(edit) {}
    void AppendAtEnd(const std::string& text) override;

private:
    QPointer<CEdit> edit_;
};
