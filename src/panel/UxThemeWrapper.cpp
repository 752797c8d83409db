#include "panel/UxThemeWrapper.h"

namespace {

// A stand-in with the function's own arguments that answers a fixed value.
template <class F>
struct Fallback;
template <class R, class... A>
struct Fallback<R(A...)> {
    // The constant is a template argument, not a captured value, because GetProc needs a plain
    // function address; each constant thus gives a function of its own.
    template <R value>
    static R Answer(A...) {
        return value;
    }
};
// A void function has no value to pass as a template argument, hence this separate form, whose
// Answer is a plain function and does nothing.
template <class... A>
struct Fallback<void(A...)> {
    static void Answer(A...) {}
};

// Looks the export up now (the library may have been swapped since the last call) and calls it.
template <class F, class... Args>
decltype(auto) Invoke(const CUxThemeWrapper* wrapper, const char* name, F* fallback, Args... args) {
    // Both casts only change the pointer's type: the compiler checks the fallback against F, but
    // not the export's name or real signature. A misspelt name still builds and simply answers the
    // fallback, and a wrong Fn calls the export with the wrong arguments.
    auto* function = reinterpret_cast<F*>(wrapper->GetProc(name, reinterpret_cast<FARPROC>(fallback)));
    // With decltype(auto) this return also serves Fn types that return void.
    return function(args...);
}

}  // namespace

// Made before the application object, as every static of the program; freed on the exit list.
CUxThemeWrapper g_xpStyle;

// A failed load leaves the handle null, and nothing sets it again, so such an object answers with
// fallbacks for its whole life.
CUxThemeWrapper::CUxThemeWrapper() : m_hThemeDll(LoadLibraryA("UxTheme.dll")) {}

CUxThemeWrapper::~CUxThemeWrapper() {
    if (m_hThemeDll) FreeLibrary(m_hThemeDll);
}

// Two separate failures end in the same fallback: no library at all, and a library that lacks this
// one export. The second is decided per name, so some methods can reach the library while others
// answer their constant.
FARPROC CUxThemeWrapper::GetProc(const char* name, FARPROC fallback) const {
    // Tested first so that GetProcAddress is not asked about a null module.
    if (!m_hThemeDll) return fallback;
    FARPROC address = GetProcAddress(m_hThemeDll, name);
    return address ? address : fallback;
}


// A null result means no theme data and must be handled by the caller; CWndDirectUI::paintEvent
// then fills the background with a plain colour.
HTHEME CUxThemeWrapper::OpenThemeData(HWND hwnd, LPCWSTR pszClassList) {
    using Fn = HTHEME(HWND, LPCWSTR);
    return Invoke<Fn>(this, "OpenThemeData", &Fallback<Fn>::template Answer<nullptr>, hwnd, pszClassList);
}

// Pairs with a successful OpenThemeData; paintEvent in the side bar calls it only for a non-null
// handle and ignores the result.
HRESULT CUxThemeWrapper::CloseThemeData(HTHEME hTheme) {
    using Fn = HRESULT(HTHEME);
    return Invoke<Fn>(this, "CloseThemeData", &Fallback<Fn>::template Answer<E_FAIL>, hTheme);
}

// On E_FAIL from the fallback nothing has been painted, so a caller that needs a background must
// fill it itself.
HRESULT CUxThemeWrapper::DrawThemeBackground(HTHEME hTheme, HDC hdc, int iPartId, int iStateId, const RECT* pRect, const RECT* pClipRect) {
    using Fn = HRESULT(HTHEME, HDC, int, int, const RECT*, const RECT*);
    return Invoke<Fn>(this, "DrawThemeBackground", &Fallback<Fn>::template Answer<E_FAIL>, hTheme, hdc, iPartId, iStateId, pRect, pClipRect);
}

HRESULT CUxThemeWrapper::DrawThemeText(HTHEME hTheme, HDC hdc, int iPartId, int iStateId, LPCWSTR pszText, int iCharCount, DWORD dwTextFlags, DWORD dwTextFlags2, const RECT* pRect) {
    using Fn = HRESULT(HTHEME, HDC, int, int, LPCWSTR, int, DWORD, DWORD, const RECT*);
    return Invoke<Fn>(this, "DrawThemeText", &Fallback<Fn>::template Answer<E_FAIL>, hTheme, hdc, iPartId, iStateId, pszText, iCharCount, dwTextFlags, dwTextFlags2, pRect);
}

HRESULT CUxThemeWrapper::GetThemeBackgroundContentRect(HTHEME hTheme, HDC hdc, int iPartId, int iStateId, const RECT* pBoundingRect, RECT* pContentRect) {
    using Fn = HRESULT(HTHEME, HDC, int, int, const RECT*, RECT*);
    return Invoke<Fn>(this, "GetThemeBackgroundContentRect", &Fallback<Fn>::template Answer<E_FAIL>, hTheme, hdc, iPartId, iStateId, pBoundingRect, pContentRect);
}

// Has the same parameter types as GetThemeBackgroundContentRect, so only the export name separates
// the two directions, content to extent here and bounds to content there.
HRESULT CUxThemeWrapper::GetThemeBackgroundExtent(HTHEME hTheme, HDC hdc, int iPartId, int iStateId, const RECT* pContentRect, RECT* pExtentRect) {
    using Fn = HRESULT(HTHEME, HDC, int, int, const RECT*, RECT*);
    return Invoke<Fn>(this, "GetThemeBackgroundExtent", &Fallback<Fn>::template Answer<E_FAIL>, hTheme, hdc, iPartId, iStateId, pContentRect, pExtentRect);
}

// The fallback leaves *psz as it was, so a size preset by the caller survives as a default.
HRESULT CUxThemeWrapper::GetThemePartSize(HTHEME hTheme, HDC hdc, int iPartId, int iStateId, RECT* prc, THEMESIZE eSize, SIZE* psz) {
    using Fn = HRESULT(HTHEME, HDC, int, int, RECT*, THEMESIZE, SIZE*);
    return Invoke<Fn>(this, "GetThemePartSize", &Fallback<Fn>::template Answer<E_FAIL>, hTheme, hdc, iPartId, iStateId, prc, eSize, psz);
}

HRESULT CUxThemeWrapper::GetThemeTextExtent(HTHEME hTheme, HDC hdc, int iPartId, int iStateId, LPCWSTR pszText, int iCharCount, DWORD dwTextFlags, const RECT* pBoundingRect, RECT* pExtentRect) {
    using Fn = HRESULT(HTHEME, HDC, int, int, LPCWSTR, int, DWORD, const RECT*, RECT*);
    return Invoke<Fn>(this, "GetThemeTextExtent", &Fallback<Fn>::template Answer<E_FAIL>, hTheme, hdc, iPartId, iStateId, pszText, iCharCount, dwTextFlags, pBoundingRect, pExtentRect);
}

HRESULT CUxThemeWrapper::GetThemeTextMetrics(HTHEME hTheme, HDC hdc, int iPartId, int iStateId, TEXTMETRICW* ptm) {
    using Fn = HRESULT(HTHEME, HDC, int, int, TEXTMETRICW*);
    return Invoke<Fn>(this, "GetThemeTextMetrics", &Fallback<Fn>::template Answer<E_FAIL>, hTheme, hdc, iPartId, iStateId, ptm);
}

// The fallback writes no region handle; start *pRegion at null if it is going to be released
// whatever the result.
HRESULT CUxThemeWrapper::GetThemeBackgroundRegion(HTHEME hTheme, HDC hdc, int iPartId, int iStateId, const RECT* pRect, HRGN* pRegion) {
    using Fn = HRESULT(HTHEME, HDC, int, int, const RECT*, HRGN*);
    return Invoke<Fn>(this, "GetThemeBackgroundRegion", &Fallback<Fn>::template Answer<E_FAIL>, hTheme, hdc, iPartId, iStateId, pRect, pRegion);
}

HRESULT CUxThemeWrapper::HitTestThemeBackground(HTHEME hTheme, HDC hdc, int iPartId, int iStateId, DWORD dwOptions, const RECT* pRect, HRGN hrgn, POINT ptTest, WORD* pwHitTestCode) {
    using Fn = HRESULT(HTHEME, HDC, int, int, DWORD, const RECT*, HRGN, POINT, WORD*);
    return Invoke<Fn>(this, "HitTestThemeBackground", &Fallback<Fn>::template Answer<E_FAIL>, hTheme, hdc, iPartId, iStateId, dwOptions, pRect, hrgn, ptTest, pwHitTestCode);
}

HRESULT CUxThemeWrapper::DrawThemeEdge(HTHEME hTheme, HDC hdc, int iPartId, int iStateId, const RECT* pDestRect, UINT uEdge, UINT uFlags, RECT* pContentRect) {
    using Fn = HRESULT(HTHEME, HDC, int, int, const RECT*, UINT, UINT, RECT*);
    return Invoke<Fn>(this, "DrawThemeEdge", &Fallback<Fn>::template Answer<E_FAIL>, hTheme, hdc, iPartId, iStateId, pDestRect, uEdge, uFlags, pContentRect);
}

HRESULT CUxThemeWrapper::DrawThemeIcon(HTHEME hTheme, HDC hdc, int iPartId, int iStateId, const RECT* pRect, HIMAGELIST himl, int iImageIndex) {
    using Fn = HRESULT(HTHEME, HDC, int, int, const RECT*, HIMAGELIST, int);
    return Invoke<Fn>(this, "DrawThemeIcon", &Fallback<Fn>::template Answer<E_FAIL>, hTheme, hdc, iPartId, iStateId, pRect, himl, iImageIndex);
}

// FALSE covers both a part the theme lacks and a library that cannot be asked; in either case the
// part cannot be drawn from the theme.
BOOL CUxThemeWrapper::IsThemePartDefined(HTHEME hTheme, int iPartId, int iStateId) {
    using Fn = BOOL(HTHEME, int, int);
    return Invoke<Fn>(this, "IsThemePartDefined", &Fallback<Fn>::template Answer<FALSE>, hTheme, iPartId, iStateId);
}

BOOL CUxThemeWrapper::IsThemeBackgroundPartiallyTransparent(HTHEME hTheme, int iPartId, int iStateId) {
    using Fn = BOOL(HTHEME, int, int);
    return Invoke<Fn>(this, "IsThemeBackgroundPartiallyTransparent", &Fallback<Fn>::template Answer<FALSE>, hTheme, iPartId, iStateId);
}

// Unlike GetThemeSysColor, this reports failure apart from the colour, so a fallback cannot be
// mistaken for a real white.
HRESULT CUxThemeWrapper::GetThemeColor(HTHEME hTheme, int iPartId, int iStateId, int iPropId, COLORREF* pColor) {
    using Fn = HRESULT(HTHEME, int, int, int, COLORREF*);
    return Invoke<Fn>(this, "GetThemeColor", &Fallback<Fn>::template Answer<E_FAIL>, hTheme, iPartId, iStateId, iPropId, pColor);
}

HRESULT CUxThemeWrapper::GetThemeMetric(HTHEME hTheme, HDC hdc, int iPartId, int iStateId, int iPropId, int* piVal) {
    using Fn = HRESULT(HTHEME, HDC, int, int, int, int*);
    return Invoke<Fn>(this, "GetThemeMetric", &Fallback<Fn>::template Answer<E_FAIL>, hTheme, hdc, iPartId, iStateId, iPropId, piVal);
}

// cchMaxBuffChars counts characters, not bytes: for a WCHAR buffer of 260 elements pass 260, not
// its sizeof.
HRESULT CUxThemeWrapper::GetThemeString(HTHEME hTheme, int iPartId, int iStateId, int iPropId, LPWSTR pszBuff, int cchMaxBuffChars) {
    using Fn = HRESULT(HTHEME, int, int, int, LPWSTR, int);
    return Invoke<Fn>(this, "GetThemeString", &Fallback<Fn>::template Answer<E_FAIL>, hTheme, iPartId, iStateId, iPropId, pszBuff, cchMaxBuffChars);
}

HRESULT CUxThemeWrapper::GetThemeBool(HTHEME hTheme, int iPartId, int iStateId, int iPropId, BOOL* pfVal) {
    using Fn = HRESULT(HTHEME, int, int, int, BOOL*);
    return Invoke<Fn>(this, "GetThemeBool", &Fallback<Fn>::template Answer<E_FAIL>, hTheme, iPartId, iStateId, iPropId, pfVal);
}

HRESULT CUxThemeWrapper::GetThemeInt(HTHEME hTheme, int iPartId, int iStateId, int iPropId, int* piVal) {
    using Fn = HRESULT(HTHEME, int, int, int, int*);
    return Invoke<Fn>(this, "GetThemeInt", &Fallback<Fn>::template Answer<E_FAIL>, hTheme, iPartId, iStateId, iPropId, piVal);
}

// Same signature as GetThemeInt; swapping the two name strings would compile and quietly ask for
// the wrong kind of property.
HRESULT CUxThemeWrapper::GetThemeEnumValue(HTHEME hTheme, int iPartId, int iStateId, int iPropId, int* piVal) {
    using Fn = HRESULT(HTHEME, int, int, int, int*);
    return Invoke<Fn>(this, "GetThemeEnumValue", &Fallback<Fn>::template Answer<E_FAIL>, hTheme, iPartId, iStateId, iPropId, piVal);
}

HRESULT CUxThemeWrapper::GetThemePosition(HTHEME hTheme, int iPartId, int iStateId, int iPropId, POINT* pPoint) {
    using Fn = HRESULT(HTHEME, int, int, int, POINT*);
    return Invoke<Fn>(this, "GetThemePosition", &Fallback<Fn>::template Answer<E_FAIL>, hTheme, iPartId, iStateId, iPropId, pPoint);
}

// pFont is filled in the LOGFONTW layout: with a 4-byte LONG, five of them and eight bytes put
// lfFaceName at offset 28.
HRESULT CUxThemeWrapper::GetThemeFont(HTHEME hTheme, HDC hdc, int iPartId, int iStateId, int iPropId, LOGFONTW* pFont) {
    using Fn = HRESULT(HTHEME, HDC, int, int, int, LOGFONTW*);
    return Invoke<Fn>(this, "GetThemeFont", &Fallback<Fn>::template Answer<E_FAIL>, hTheme, hdc, iPartId, iStateId, iPropId, pFont);
}

HRESULT CUxThemeWrapper::GetThemeRect(HTHEME hTheme, int iPartId, int iStateId, int iPropId, RECT* pRect) {
    using Fn = HRESULT(HTHEME, int, int, int, RECT*);
    return Invoke<Fn>(this, "GetThemeRect", &Fallback<Fn>::template Answer<E_FAIL>, hTheme, iPartId, iStateId, iPropId, pRect);
}

HRESULT CUxThemeWrapper::GetThemeMargins(HTHEME hTheme, HDC hdc, int iPartId, int iStateId, int iPropId, RECT* prc, MARGINS* pMargins) {
    using Fn = HRESULT(HTHEME, HDC, int, int, int, RECT*, MARGINS*);
    return Invoke<Fn>(this, "GetThemeMargins", &Fallback<Fn>::template Answer<E_FAIL>, hTheme, hdc, iPartId, iStateId, iPropId, prc, pMargins);
}

// The caller supplies the whole INTLIST, 4 + 402 * 4 = 1612 bytes with a 4-byte int; only the
// first iValueCount entries are meaningful after success.
HRESULT CUxThemeWrapper::GetThemeIntList(HTHEME hTheme, int iPartId, int iStateId, int iPropId, INTLIST* pIntList) {
    using Fn = HRESULT(HTHEME, int, int, int, INTLIST*);
    return Invoke<Fn>(this, "GetThemeIntList", &Fallback<Fn>::template Answer<E_FAIL>, hTheme, iPartId, iStateId, iPropId, pIntList);
}

HRESULT CUxThemeWrapper::GetThemePropertyOrigin(HTHEME hTheme, int iPartId, int iStateId, int iPropId, PROPERTYORIGIN* pOrigin) {
    using Fn = HRESULT(HTHEME, int, int, int, PROPERTYORIGIN*);
    return Invoke<Fn>(this, "GetThemePropertyOrigin", &Fallback<Fn>::template Answer<E_FAIL>, hTheme, iPartId, iStateId, iPropId, pOrigin);
}

HRESULT CUxThemeWrapper::SetWindowTheme(HWND hwnd, LPCWSTR pszSubAppName, LPCWSTR pszSubIdList) {
    using Fn = HRESULT(HWND, LPCWSTR, LPCWSTR);
    return Invoke<Fn>(this, "SetWindowTheme", &Fallback<Fn>::template Answer<E_FAIL>, hwnd, pszSubAppName, pszSubIdList);
}

HRESULT CUxThemeWrapper::GetThemeFilename(HTHEME hTheme, int iPartId, int iStateId, int iPropId, LPWSTR pszThemeFileName, int cchMaxBuffChars) {
    using Fn = HRESULT(HTHEME, int, int, int, LPWSTR, int);
    return Invoke<Fn>(this, "GetThemeFilename", &Fallback<Fn>::template Answer<E_FAIL>, hTheme, iPartId, iStateId, iPropId, pszThemeFileName, cchMaxBuffChars);
}

// There is no status here: 0xFFFFFF is both the fallback and a possible real colour, so a caller
// cannot tell them apart.
COLORREF CUxThemeWrapper::GetThemeSysColor(HTHEME hTheme, int iColorId) {
    using Fn = COLORREF(HTHEME, int);
    return Invoke<Fn>(this, "GetThemeSysColor", &Fallback<Fn>::template Answer<0xFFFFFFu>, hTheme, iColorId);
}

HBRUSH CUxThemeWrapper::GetThemeSysColorBrush(HTHEME hTheme, int iColorId) {
    using Fn = HBRUSH(HTHEME, int);
    return Invoke<Fn>(this, "GetThemeSysColorBrush", &Fallback<Fn>::template Answer<nullptr>, hTheme, iColorId);
}

BOOL CUxThemeWrapper::GetThemeSysBool(HTHEME hTheme, int iBoolId) {
    using Fn = BOOL(HTHEME, int);
    return Invoke<Fn>(this, "GetThemeSysBool", &Fallback<Fn>::template Answer<FALSE>, hTheme, iBoolId);
}

// Zero may be a real answer or the fallback; do not divide by it or take it as proof that the
// library replied.
int CUxThemeWrapper::GetThemeSysSize(HTHEME hTheme, int iSizeId) {
    using Fn = int(HTHEME, int);
    return Invoke<Fn>(this, "GetThemeSysSize", &Fallback<Fn>::template Answer<0>, hTheme, iSizeId);
}

HRESULT CUxThemeWrapper::GetThemeSysFont(HTHEME hTheme, int iFontId, LOGFONTW* plf) {
    using Fn = HRESULT(HTHEME, int, LOGFONTW*);
    return Invoke<Fn>(this, "GetThemeSysFont", &Fallback<Fn>::template Answer<E_FAIL>, hTheme, iFontId, plf);
}

HRESULT CUxThemeWrapper::GetThemeSysString(HTHEME hTheme, int iStringId, LPWSTR pszStringBuff, int cchMaxStringChars) {
    using Fn = HRESULT(HTHEME, int, LPWSTR, int);
    return Invoke<Fn>(this, "GetThemeSysString", &Fallback<Fn>::template Answer<E_FAIL>, hTheme, iStringId, pszStringBuff, cchMaxStringChars);
}

HRESULT CUxThemeWrapper::GetThemeSysInt(HTHEME hTheme, int iIntId, int* piValue) {
    using Fn = HRESULT(HTHEME, int, int*);
    return Invoke<Fn>(this, "GetThemeSysInt", &Fallback<Fn>::template Answer<E_FAIL>, hTheme, iIntId, piValue);
}

BOOL CUxThemeWrapper::IsThemeActive() {
    using Fn = BOOL();
    return Invoke<Fn>(this, "IsThemeActive", &Fallback<Fn>::template Answer<FALSE>);
}

// paintEvent in the side bar asks this before OpenThemeData, so an unthemed run stops here without
// opening a handle.
BOOL CUxThemeWrapper::IsAppThemed() {
    using Fn = BOOL();
    return Invoke<Fn>(this, "IsAppThemed", &Fallback<Fn>::template Answer<FALSE>);
}

HTHEME CUxThemeWrapper::GetWindowTheme(HWND hwnd) {
    using Fn = HTHEME(HWND);
    return Invoke<Fn>(this, "GetWindowTheme", &Fallback<Fn>::template Answer<nullptr>, hwnd);
}

HRESULT CUxThemeWrapper::EnableThemeDialogTexture(HWND hwnd, DWORD dwFlags) {
    using Fn = HRESULT(HWND, DWORD);
    return Invoke<Fn>(this, "EnableThemeDialogTexture", &Fallback<Fn>::template Answer<E_FAIL>, hwnd, dwFlags);
}

BOOL CUxThemeWrapper::IsThemeDialogTextureEnabled(HWND hwnd) {
    using Fn = BOOL(HWND);
    return Invoke<Fn>(this, "IsThemeDialogTextureEnabled", &Fallback<Fn>::template Answer<FALSE>, hwnd);
}

DWORD CUxThemeWrapper::GetThemeAppProperties() {
    using Fn = DWORD();
    return Invoke<Fn>(this, "GetThemeAppProperties", &Fallback<Fn>::template Answer<0u>);
}

// Returns nothing, so a missing export is silent; GetThemeAppProperties is the way to see whether
// the flags took effect.
void CUxThemeWrapper::SetThemeAppProperties(DWORD dwFlags) {
    using Fn = void(DWORD);
    Invoke<Fn>(this, "SetThemeAppProperties", &Fallback<Fn>::Answer, dwFlags);
}

// Each buffer is followed by its own length in characters. On the fallback none of the three is
// written, so give them a terminator beforehand if they are read regardless.
HRESULT CUxThemeWrapper::GetCurrentThemeName(LPWSTR pszThemeFileName, int cchMaxNameChars, LPWSTR pszColorBuff, int cchMaxColorChars, LPWSTR pszSizeBuff, int cchMaxSizeChars) {
    using Fn = HRESULT(LPWSTR, int, LPWSTR, int, LPWSTR, int);
    return Invoke<Fn>(this, "GetCurrentThemeName", &Fallback<Fn>::template Answer<E_FAIL>, pszThemeFileName, cchMaxNameChars, pszColorBuff, cchMaxColorChars, pszSizeBuff, cchMaxSizeChars);
}

// Works from a theme name rather than an HTHEME, so no OpenThemeData call has to come first.
HRESULT CUxThemeWrapper::GetThemeDocumentationProperty(LPCWSTR pszThemeName, LPCWSTR pszPropertyName, LPWSTR pszValueBuff, int cchMaxValChars) {
    using Fn = HRESULT(LPCWSTR, LPCWSTR, LPWSTR, int);
    return Invoke<Fn>(this, "GetThemeDocumentationProperty", &Fallback<Fn>::template Answer<E_FAIL>, pszThemeName, pszPropertyName, pszValueBuff, cchMaxValChars);
}

HRESULT CUxThemeWrapper::DrawThemeParentBackground(HWND hwnd, HDC hdc, const RECT* prc) {
    using Fn = HRESULT(HWND, HDC, const RECT*);
    return Invoke<Fn>(this, "DrawThemeParentBackground", &Fallback<Fn>::template Answer<E_FAIL>, hwnd, hdc, prc);
}

// The switch is only passed on: no state is kept here, so later methods still look their exports
// up as before.
HRESULT CUxThemeWrapper::EnableTheming(BOOL fEnable) {
    using Fn = HRESULT(BOOL);
    return Invoke<Fn>(this, "EnableTheming", &Fallback<Fn>::template Answer<E_FAIL>, fEnable);
}
