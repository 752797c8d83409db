// The application object: prepares the process-wide services, checks the system, runs the start-up
// disk scan under the splash and then shows the main frame. The document holds nothing: the
// state of the program lives in process-wide objects.
#pragma once

#include <memory>

class CMainFrame;

class CKorvaluneDoc {
public:
    bool OnNewDocument() { return true; }
};

class CKorvaluneApp {
public:
    CKorvaluneApp();
    ~CKorvaluneApp();
    // true when the main frame is up; every failure before that ends the process.
    bool InitInstance();
    int ExitInstance();
    CMainFrame* MainFrame() const { return m_frame.get(); }

private:
    std::unique_ptr<CKorvaluneDoc> m_document;
    std::unique_ptr<CMainFrame> m_frame;
};
