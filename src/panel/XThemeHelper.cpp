/*
 * Forwards visual-style calls to functions looked up in the theme library at run time, so the
 * program itself does not need that library to start. An instance created while nothing is loaded
 * loads it, and the last instance to go unloads it. The handle, the function slots and the loaded
 * flag are shared by the instances. Each wrapper method tests the loaded flag before it goes
 * through a slot, and narrow texts are first widened into a temporary buffer.
 */
#include "panel/XThemeHelper.h"


#include <cstdio>
#include <string>
#include <vector>

namespace {

using OpenThemeDataFn = HTHEME(HWND, LPCWSTR);
using CloseThemeDataFn = HRESULT(HTHEME);
using DrawThemeBackgroundFn = HRESULT(HTHEME, HDC, int, int, const RECT*, const RECT*);
using DrawThemeParentBackgroundFn = HRESULT(HWND, HDC, const RECT*);
using DrawThemeTextFn = HRESULT(HTHEME, HDC, int, int, LPCWSTR, int, DWORD, DWORD, const RECT*);
using GetThemeBackgroundContentRectFn = HRESULT(HTHEME, HDC, int, int, const RECT*, RECT*);
using IsAppThemedFn = BOOL();
using IsThemeActiveFn = BOOL();

// Shared by every instance.
int g_nInstances = 0;
// TRUE only once all eight slots are filled. The slots are not cleared on unload or after a
// partial lookup, so this flag, not a null test on a slot, decides whether one may be called.
BOOL g_bLoaded = FALSE;
HMODULE g_hThemeDll = nullptr;
OpenThemeDataFn* g_pOpenThemeData = nullptr;
CloseThemeDataFn* g_pCloseThemeData = nullptr;
DrawThemeBackgroundFn* g_pDrawThemeBackground = nullptr;
DrawThemeParentBackgroundFn* g_pDrawThemeParentBackground = nullptr;
DrawThemeTextFn* g_pDrawThemeText = nullptr;
GetThemeBackgroundContentRectFn* g_pGetThemeBackgroundContentRect = nullptr;
IsAppThemedFn* g_pIsAppThemed = nullptr;
IsThemeActiveFn* g_pIsThemeActive = nullptr;

// Built on first use, so an instance constructed during static initialisation of another file
// still finds a constructed sink.
CXThemeHelper::TraceSink& Sink() {
    static CXThemeHelper::TraceSink sink;
    return sink;
}

void Trace(const char* text) {
    if (Sink()) {
        Sink()(text);
        return;
    }
#ifndef NDEBUG
    std::fputs(text, stderr);
#endif
}

template <class F>
bool Resolve(F** slot, const char* name) {
    *slot = reinterpret_cast<F*>(GetProcAddress(g_hThemeDll, name));
    return *slot != nullptr;
}

void LoadThemeLibrary() {
    g_hThemeDll = LoadLibraryA("UXTHEME.DLL");
    if (!g_hThemeDll) {
        Trace("ERROR - UXTHEME.DLL not accessible\n");
        return;
    }
    // Every lookup runs, so each slot is either the export or null.
    bool all = Resolve(&g_pCloseThemeData, "CloseThemeData");
    // Resolve stands left of &&; with the operands swapped, the first miss would stop the later
    // lookups.
    all = Resolve(&g_pDrawThemeBackground, "DrawThemeBackground") && all;
    all = Resolve(&g_pDrawThemeParentBackground, "DrawThemeParentBackground") && all;
    all = Resolve(&g_pDrawThemeText, "DrawThemeText") && all;
    all = Resolve(&g_pGetThemeBackgroundContentRect, "GetThemeBackgroundContentRect") && all;
    all = Resolve(&g_pIsAppThemed, "IsAppThemed") && all;
    all = Resolve(&g_pIsThemeActive, "IsThemeActive") && all;
    all = Resolve(&g_pOpenThemeData, "OpenThemeData") && all;
    if (all) {
        g_bLoaded = TRUE;
        return;
    }
    Trace("ERROR - failed to locate theme library function\n");
    // Releasing here and nulling the handle keeps the destructor from freeing the library a second
    // time. The flag is still FALSE, so the next instance tries the load again.
    FreeLibrary(g_hThemeDll);
    g_hThemeDll = nullptr;
}

// The narrow text as UTF-16 with room for two more characters, as the library is handed it.
std::vector<WCHAR> Wide(LPCSTR text) {
    const int length = text ? int(std::char_traits<char>::length(text)) : 0;
    // The zero fill supplies the terminator, because a conversion with an explicit length writes
    // none. A text of 6 characters gets a buffer of 8, and a null text gives an empty string.
    std::vector<WCHAR> wide(size_t(length) + 2, 0);
    if (length > 0) MultiByteToWideChar(CP_ACP, 0, text, length, wide.data(), length + 2);
    return wide;
}

// Non-negative codes other than zero, such as S_FALSE (1), count as success too.
bool Succeeded(HRESULT result) { return result >= 0; }

}  // namespace

CXThemeHelper::CXThemeHelper() {
    ++g_nInstances;
    if (g_bLoaded) {
        Trace("already initialized\n");
        return;
    }
    LoadThemeLibrary();
}

CXThemeHelper::~CXThemeHelper() {
    if (g_nInstances > 0) --g_nInstances;
    // With two instances alive, the first destructor lowers the count to 1 and returns here; the
    // second reaches 0 and unloads.
    if (g_nInstances != 0) return;
    Trace("unloading theme dll\n");
    if (g_hThemeDll) FreeLibrary(g_hThemeDll);
    g_hThemeDll = nullptr;
    g_bLoaded = FALSE;
}

HTHEME CXThemeHelper::OpenThemeData(HWND hWnd, LPCSTR lpszClassList) {
    Trace("in CXThemeHelper::OpenThemeData\n");
    if (!g_bLoaded) return nullptr;
    std::vector<WCHAR> classes = Wide(lpszClassList);
    HTHEME theme = g_pOpenThemeData(hWnd, classes.data());
    char line[64];
    // Only the low 32 bits of the handle are traced; the full value is returned.
    std::snprintf(line, sizeof line, "m_hTheme=%X\n", unsigned(reinterpret_cast<uintptr_t>(theme)));
    Trace(line);
    return theme;
}

BOOL CXThemeHelper::CloseThemeData(HTHEME hTheme) {
    Trace("in CXThemeHelper::CloseThemeData\n");
    return g_bLoaded && hTheme && Succeeded(g_pCloseThemeData(hTheme));
}

BOOL CXThemeHelper::DrawThemeBackground(HTHEME hTheme, HDC hdc, int iPartId, int iStateId, const RECT* pRect,
                                        const RECT* pClipRect) {
    return g_bLoaded && hTheme && Succeeded(g_pDrawThemeBackground(hTheme, hdc, iPartId, iStateId, pRect, pClipRect));
}

BOOL CXThemeHelper::DrawThemeParentBackground(HWND hWnd, HDC hdc, const RECT* prc) {
    // A window here is a widget; a null one does not exist.
    return g_bLoaded && hWnd && prc && Succeeded(g_pDrawThemeParentBackground(hWnd, hdc, prc));
}

BOOL CXThemeHelper::DrawThemeText(HTHEME hTheme, HDC hdc, int iPartId, int iStateId, LPCSTR lpszText,
                                  DWORD dwTextFlags, DWORD dwTextFlags2, const RECT* pRect) {
    if (!g_bLoaded || !hTheme) return FALSE;
    std::vector<WCHAR> text = Wide(lpszText);
    // Counted on the converted text, since a multi-byte character takes several narrow bytes but
    // fewer UTF-16 units.
    const int length = int(std::char_traits<WCHAR>::length(text.data()));
    return Succeeded(g_pDrawThemeText(hTheme, hdc, iPartId, iStateId, text.data(), length, dwTextFlags, dwTextFlags2,
                                      pRect));
}

BOOL CXThemeHelper::GetThemeBackgroundContentRect(HTHEME hTheme, HDC hdc, int iPartId, int iStateId,
                                                  const RECT* pBoundingRect, RECT* pContentRect) {
    return g_bLoaded && hTheme &&
           Succeeded(g_pGetThemeBackgroundContentRect(hTheme, hdc, iPartId, iStateId, pBoundingRect, pContentRect));
}

BOOL CXThemeHelper::IsAppThemed() { return g_bLoaded ? g_pIsAppThemed() : FALSE; }

BOOL CXThemeHelper::IsThemeActive() { return g_bLoaded ? g_pIsThemeActive() : FALSE; }

int CXThemeHelper::InstanceCount() { return g_nInstances; }

BOOL CXThemeHelper::IsLoaded() { return g_bLoaded; }

void CXThemeHelper::SetTraceSink(TraceSink sink) { Sink() = std::move(sink); }
