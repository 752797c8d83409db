// A second, self-contained way to the visual-styles library: every instance shares one loaded copy
// of "UXTHEME.DLL", counted by instance, with its eight functions looked up once when it loads. A
// library lacking any of them is not used. Methods take narrow texts and answer BOOL (a call
// succeeds when its HRESULT is not negative); without the library every method answers FALSE or 0.
// Instances are made and destroyed on one thread.
#pragma once

#include <functional>

#include "panel/UxThemeWrapper.h"

class CXThemeHelper {
public:
    CXThemeHelper();
    virtual ~CXThemeHelper();
    CXThemeHelper(const CXThemeHelper&) = delete;
    CXThemeHelper& operator=(const CXThemeHelper&) = delete;

    HTHEME OpenThemeData(HWND hWnd, LPCSTR lpszClassList);
    BOOL CloseThemeData(HTHEME hTheme);
    BOOL DrawThemeBackground(HTHEME hTheme, HDC hdc, int iPartId, int iStateId, const RECT* pRect,
                             const RECT* pClipRect);
    BOOL DrawThemeParentBackground(HWND hWnd, HDC hdc, const RECT* prc);
    BOOL DrawThemeText(HTHEME hTheme, HDC hdc, int iPartId, int iStateId, LPCSTR lpszText, DWORD dwTextFlags,
                       DWORD dwTextFlags2, const RECT* pRect);
    BOOL GetThemeBackgroundContentRect(HTHEME hTheme, HDC hdc, int iPartId, int iStateId, const RECT* pBoundingRect,
                                       RECT* pContentRect);
    BOOL IsAppThemed();
    BOOL IsThemeActive();

    // Shared state, for those who watch the loader.
    static int InstanceCount();
    static BOOL IsLoaded();

    // Where the traces go ("already initialized\n", "unloading theme dll\n", ...). Without a sink
    // they go to standard error in debug builds and nowhere otherwise.
    using TraceSink = std::function<void(const char* text)>;
    static void SetTraceSink(TraceSink sink);
};
