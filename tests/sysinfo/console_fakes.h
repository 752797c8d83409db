// Stand-ins for the windows the console utilities fill: a line window (report list or list box)
// and an edit, keeping what they were given.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "sysinfo/RedirectParser.h"

namespace {

// Keeps in memory what the console code writes to a window, so that a test can fill `items`
// beforehand and compare them afterwards. The line window holds its lines in a vector and answers
// reads and searches from it, while the edit only grows one string. The fields are public and no
// real window is involved.
class FakeLineWindow : public ConsoleLineWindow {
public:
    bool HasWindow() const override { return hasWindow; }
    int GetCount() const override { return static_cast<int>(items.size()); }
    std::string GetText(int index) const override {
        return index >= 0 && index < GetCount() ? items[index] : std::string();
    }
    void SetText(int index, const std::string& text) override { items.at(index) = text; }
    // The index may equal the count, which appends; the lines from it on move down by one.
    void InsertText(int index, const std::string& text) override { items.insert(items.begin() + index, text); }
    void DeleteText(int index) override { items.erase(items.begin() + index); }
    int FindExact(const std::string& text) const override {
        auto found = std::find(items.begin(), items.end(), text);
        return found == items.end() ? -1 : static_cast<int>(found - items.begin());
    }
    void EnsureVisible(int index) override { scrolledTo.push_back(index); }

    bool hasWindow = true;
    std::vector<std::string> items;
    std::vector<int> scrolledTo;
};

class FakeEdit : public ConsoleEditWindow {
public:
    void AppendAtEnd(const std::string& more) override { text += more; }
    std::string text;
};

}  // namespace
