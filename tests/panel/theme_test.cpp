// The two ways to the visual-styles library: the late-bound wrapper (every call looks its function
// up, and answers a fixed fallback without the library) and the counted loader (one shared copy,
// eight functions resolved at load). Stand-in libraries are registered with the layer's loader.
#include <gtest/gtest.h>

#include <QString>

#include <functional>
#include <string>
#include <vector>

#include "panel/UxThemeWrapper.h"
#include "panel/XThemeHelper.h"

namespace {

template <class F>
FARPROC Export(F* function) {
    return reinterpret_cast<FARPROC>(function);
}

// ---- Stand-in library -------------------------------------------------------------------------
int g_themed = TRUE;
int g_openCalls = 0;
// Owned copies of what the library was last handed, so a test can compare them after the call's
// own buffers are gone. They are shared by the whole program and no fixture resets them.
std::u16string g_openedClasses;
std::u16string g_drawnText;
// Starts at a value that no counted text has, so a length of zero or more shows that the draw call
// arrived.
int g_drawnLength = -1;
// A made-up handle that is only compared, never dereferenced. Its digits also appear in the
// expected trace "m_hTheme=1234", so the two change together.
HTHEME const kTheme = reinterpret_cast<HTHEME>(0x1234);

// Reads the flag at each call, so a test can flip the answer under a loaded library and notice a
// cached result.
BOOL StandInIsAppThemed() { return g_themed; }
// Has the same signature as the function above but a constant answer, which lets tests register it
// under the name "IsAppThemed" and tell the two exports apart.
BOOL StandInIsThemeActive() { return TRUE; }
HTHEME StandInOpenThemeData(HWND, LPCWSTR classes) {
    ++g_openCalls;
    // Building a string from a null pointer is undefined, so a missing class list is recorded as
    // an empty one.
    g_openedClasses = classes ? classes : u"";
    return kTheme;
}
// Accepts only the handle that the open call gives out; any other value yields E_FAIL, which lets
// a test drive the failure path with a non-null handle.
HRESULT StandInClose(HTHEME theme) { return theme == kTheme ? 0 : E_FAIL; }
HRESULT StandInDrawBackground(HTHEME, HDC, int, int, const RECT*, const RECT*) { return 0; }
HRESULT StandInDrawParent(HWND, HDC, const RECT*) { return 0; }
HRESULT StandInDrawText(HTHEME, HDC, int, int, LPCWSTR text, int length, DWORD, DWORD, const RECT*) {
    // Copies up to the terminator and ignores the length argument, so text and length are two
    // independent checks on the caller's conversion.
    g_drawnText = text;
    g_drawnLength = length;
    return 0;
}
HRESULT StandInContentRect(HTHEME, HDC, int, int, const RECT* bounds, RECT* content) {
    *content = *bounds;
    return 0;
}

// Builds a fresh table at each call, so a test can erase an entry without affecting the others.
// The missing-function test indexes it from 0 to 7 and relies on there being eight entries.
std::vector<win32::ModuleExport> HelperExports() {
    return {{"CloseThemeData", Export(&StandInClose)},
            {"DrawThemeBackground", Export(&StandInDrawBackground)},
            {"DrawThemeParentBackground", Export(&StandInDrawParent)},
            {"DrawThemeText", Export(&StandInDrawText)},
            {"GetThemeBackgroundContentRect", Export(&StandInContentRect)},
            {"IsAppThemed", Export(&StandInIsAppThemed)},
            {"IsThemeActive", Export(&StandInIsThemeActive)},
            {"OpenThemeData", Export(&StandInOpenThemeData)}};
}

// Registers a stand-in "UxTheme.dll" for the test's length.
class StandInLibrary {
public:
    // Registration has to come before the construction of whatever should find the library,
    // because both the wrapper and the loader look for it when they are built.
    explicit StandInLibrary(std::vector<win32::ModuleExport> exports) { win32::RegisterModule("UxTheme.dll", exports); }
    ~StandInLibrary() { win32::UnregisterModule("UxTheme.dll"); }
};

// Collects the counted loader's traces.
class TraceRecorder {
public:
    TraceRecorder() {
        // The sink captures this recorder's address, so the recorder must stay where it was built.
        // Each text is copied into a string and does not depend on the loader's buffer.
        CXThemeHelper::SetTraceSink([this](const char* text) { traces.push_back(text); });
    }
    // Without this reset the loader would keep calling a sink that points to a destroyed recorder.
    ~TraceRecorder() { CXThemeHelper::SetTraceSink(nullptr); }
    // Compares whole texts, so the trailing newline of a trace must be part of the argument.
    bool Saw(const std::string& text) const {
        for (const std::string& trace : traces)
            if (trace == text) return true;
        return false;
    }
    // Kept in order of arrival and never cleared: once a trace was seen it stays seen, so a check
    // that it is absent must come before the step that causes it.
    std::vector<std::string> traces;
};

// ---- Late-bound wrapper -----------------------------------------------------------------------

// Every wrapper without the library: its fallback, and no call reaches anything.
TEST(UxThemeWrapper, EveryCallFallsBackWithoutTheLibrary) {
    // Stops the test here if a library is loaded, since the values below would then be its answers
    // and not the fallbacks.
    ASSERT_EQ(g_xpStyle.Module(), nullptr) << "the layer has no UxTheme.dll";
    CUxThemeWrapper& t = g_xpStyle;
    RECT rect{0, 0, 10, 10};
    SIZE size{};
    POINT point{};
    WORD code = 0;
    COLORREF colour = 0;
    int value = 0;
    BOOL flag = FALSE;
    // The output arguments start zeroed so that the checks at the end can tell whether a fallback
    // wrote to them.
    LOGFONTW font{};
    TEXTMETRICW metrics{};
    MARGINS margins{};
    INTLIST list{};
    PROPERTYORIGIN origin{};
    HRGN region = nullptr;
    WCHAR buffer[8] = {};
    // All calls run while this table is being filled; the loop below only compares. Handles,
    // HRESULTs, flags and colours are widened to long long so that one row type fits them all.
    const struct {
        const char* name;
        long long got;
        long long want;
    } cases[] = {
        {"OpenThemeData", (long long)(uintptr_t)t.OpenThemeData(nullptr, u"EXPLORERBAR"), 0},
        {"CloseThemeData", t.CloseThemeData(nullptr), E_FAIL},
        {"DrawThemeBackground", t.DrawThemeBackground(nullptr, nullptr, 1, 0, &rect, nullptr), E_FAIL},
        {"DrawThemeText", t.DrawThemeText(nullptr, nullptr, 1, 0, u"x", 1, 0, 0, &rect), E_FAIL},
        {"GetThemeBackgroundContentRect", t.GetThemeBackgroundContentRect(nullptr, nullptr, 1, 0, &rect, &rect), E_FAIL},
        {"GetThemeBackgroundExtent", t.GetThemeBackgroundExtent(nullptr, nullptr, 1, 0, &rect, &rect), E_FAIL},
        {"GetThemePartSize", t.GetThemePartSize(nullptr, nullptr, 1, 0, &rect, TS_TRUE, &size), E_FAIL},
        {"GetThemeTextExtent", t.GetThemeTextExtent(nullptr, nullptr, 5, 0, u"x", 1, 0, &rect, &rect), E_FAIL},
        {"GetThemeTextMetrics", t.GetThemeTextMetrics(nullptr, nullptr, 1, 0, &metrics), E_FAIL},
        {"GetThemeBackgroundRegion", t.GetThemeBackgroundRegion(nullptr, nullptr, 1, 0, &rect, &region), E_FAIL},
        {"HitTestThemeBackground", t.HitTestThemeBackground(nullptr, nullptr, 1, 0, 0, &rect, nullptr, point, &code), E_FAIL},
        {"DrawThemeEdge", t.DrawThemeEdge(nullptr, nullptr, 1, 0, &rect, 0, 0, &rect), E_FAIL},
        {"DrawThemeIcon", t.DrawThemeIcon(nullptr, nullptr, 1, 0, &rect, nullptr, 0), E_FAIL},
        {"IsThemePartDefined", t.IsThemePartDefined(nullptr, 1, 0), FALSE},
        {"IsThemeBackgroundPartiallyTransparent", t.IsThemeBackgroundPartiallyTransparent(nullptr, 1, 0), FALSE},
        {"GetThemeColor", t.GetThemeColor(nullptr, 1, 0, 0, &colour), E_FAIL},
        {"GetThemeMetric", t.GetThemeMetric(nullptr, nullptr, 1, 0, 0, &value), E_FAIL},
        {"GetThemeString", t.GetThemeString(nullptr, 1, 0, 0, buffer, 8), E_FAIL},
        {"GetThemeBool", t.GetThemeBool(nullptr, 1, 0, 0, &flag), E_FAIL},
        {"GetThemeInt", t.GetThemeInt(nullptr, 1, 0, 0, &value), E_FAIL},
        {"GetThemeEnumValue", t.GetThemeEnumValue(nullptr, 1, 0, 0, &value), E_FAIL},
        {"GetThemePosition", t.GetThemePosition(nullptr, 1, 0, 0, &point), E_FAIL},
        {"GetThemeFont", t.GetThemeFont(nullptr, nullptr, 5, 0, 210, &font), E_FAIL},
        {"GetThemeRect", t.GetThemeRect(nullptr, 1, 0, 0, &rect), E_FAIL},
        {"GetThemeMargins", t.GetThemeMargins(nullptr, nullptr, 1, 0, 0, &rect, &margins), E_FAIL},
        {"GetThemeIntList", t.GetThemeIntList(nullptr, 1, 0, 0, &list), E_FAIL},
        {"GetThemePropertyOrigin", t.GetThemePropertyOrigin(nullptr, 1, 0, 0, &origin), E_FAIL},
        {"SetWindowTheme", t.SetWindowTheme(nullptr, u"", u""), E_FAIL},
        {"GetThemeFilename", t.GetThemeFilename(nullptr, 1, 0, 0, buffer, 8), E_FAIL},
        {"GetThemeSysColor", t.GetThemeSysColor(nullptr, COLOR_WINDOW), 0xFFFFFF},
        {"GetThemeSysColorBrush", (long long)(uintptr_t)t.GetThemeSysColorBrush(nullptr, COLOR_WINDOW), 0},
        {"GetThemeSysBool", t.GetThemeSysBool(nullptr, 0), FALSE},
        {"GetThemeSysSize", t.GetThemeSysSize(nullptr, 0), 0},
        {"GetThemeSysFont", t.GetThemeSysFont(nullptr, 0, &font), E_FAIL},
        {"GetThemeSysString", t.GetThemeSysString(nullptr, 0, buffer, 8), E_FAIL},
        {"GetThemeSysInt", t.GetThemeSysInt(nullptr, 0, &value), E_FAIL},
        {"IsThemeActive", t.IsThemeActive(), FALSE},
        {"IsAppThemed", t.IsAppThemed(), FALSE},
        {"GetWindowTheme", (long long)(uintptr_t)t.GetWindowTheme(nullptr), 0},
        {"EnableThemeDialogTexture", t.EnableThemeDialogTexture(nullptr, 0), E_FAIL},
        {"IsThemeDialogTextureEnabled", t.IsThemeDialogTextureEnabled(nullptr), FALSE},
        {"GetThemeAppProperties", t.GetThemeAppProperties(), 0},
        {"GetCurrentThemeName", t.GetCurrentThemeName(buffer, 8, buffer, 8, buffer, 8), E_FAIL},
        {"GetThemeDocumentationProperty", t.GetThemeDocumentationProperty(u"", u"", buffer, 8), E_FAIL},
        {"DrawThemeParentBackground", t.DrawThemeParentBackground(nullptr, nullptr, &rect), E_FAIL},
        {"EnableTheming", t.EnableTheming(TRUE), E_FAIL},
    };
    t.SetThemeAppProperties(3);  // no result: it only must not fail
    // Catches a row dropped or added by accident; the function without a result is called apart
    // and not counted.
    EXPECT_EQ(std::size(cases), 46u);
    // EXPECT lets the loop go on after a mismatch, so one run names every wrong fallback.
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
    EXPECT_EQ(font.lfHeight, 0) << "a fallback writes nothing";
    EXPECT_EQ(buffer[0], 0);
}

TEST(UxThemeWrapper, AStandInLibraryIsAskedAtEveryCall) {
    // Set explicitly because the flag is shared, and this test itself leaves it FALSE.
    g_themed = TRUE;
    // Exports just two functions, so the other calls on a loaded wrapper still have to fall back.
    StandInLibrary library({{"IsAppThemed", Export(&StandInIsAppThemed)}, {"OpenThemeData", Export(&StandInOpenThemeData)}});
    {
        // The inner block ends the wrapper's life before the load count is checked, while the
        // library is still registered.
        CUxThemeWrapper wrapper;
        ASSERT_NE(wrapper.Module(), nullptr);
        // The count is 1 and not 2 because the process-wide wrapper holds no load of its own.
        EXPECT_EQ(win32::ModuleLoadCount("uxtheme"), 1);
        EXPECT_TRUE(wrapper.IsAppThemed());
        g_themed = FALSE;
        EXPECT_FALSE(wrapper.IsAppThemed()) << "the stand-in's answer, not a cached one";
        // The library changes under the loaded handle: the next call takes the new export.
        win32::RegisterModule("uxtheme", {{"IsAppThemed", Export(&StandInIsThemeActive)}});
        // The flag is still FALSE here, so TRUE can only come from the newly registered export.
        EXPECT_TRUE(wrapper.IsAppThemed());
        // The second registration replaces the whole table, not just the entry it names.
        EXPECT_EQ(wrapper.OpenThemeData(nullptr, u"EXPLORERBAR"), nullptr) << "export gone: fallback";
        // Functions the stand-in lacks answer their fallbacks.
        EXPECT_EQ(wrapper.GetThemeSysColor(nullptr, 0), 0xFFFFFFu);
        EXPECT_EQ(wrapper.CloseThemeData(kTheme), E_FAIL);
    }
    EXPECT_EQ(win32::ModuleLoadCount("uxtheme"), 0) << "the destructor frees the library";
    EXPECT_EQ(g_xpStyle.Module(), nullptr) << "the process-wide instance loaded before the stand-in existed";
    // The registered export now answers TRUE, so FALSE shows that this instance did not pick the
    // library up late.
    EXPECT_FALSE(g_xpStyle.IsAppThemed());
}

TEST(UxThemeWrapper, AnUnregisteredLibraryAnswersNothing) {
    win32::RegisterModule("uxtheme", {{"IsAppThemed", Export(&StandInIsThemeActive)}});
    // Registered as "uxtheme" but found through a full path in capitals with an extension: the
    // layer ignores directory, case and ".dll" when it matches names.
    HMODULE module = LoadLibraryA("C:\\Windows\\System32\\UXTHEME.DLL");
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(GetModuleHandleA("uxtheme.dll"), module);
    EXPECT_NE(GetProcAddress(module, "IsAppThemed"), nullptr);
    EXPECT_EQ(GetProcAddress(module, "IsThemeActive"), nullptr);
    // Read straight after the failing lookup, since a later call may overwrite the last error.
    EXPECT_EQ(GetLastError(), DWORD(ERROR_PROC_NOT_FOUND));
    win32::UnregisterModule("uxtheme");
    // The old handle value is kept on purpose: once the module is unregistered, lookups through it
    // find nothing and freeing it reports failure.
    EXPECT_EQ(GetProcAddress(module, "IsAppThemed"), nullptr);
    EXPECT_FALSE(FreeLibrary(module));
    EXPECT_EQ(LoadLibraryA("UxTheme.dll"), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_MOD_NOT_FOUND));
    EXPECT_NE(LoadLibraryA("kernel32.dll"), nullptr) << "the layer's own modules stay";
}

// ---- Counted loader ---------------------------------------------------------------------------

TEST(XThemeHelper, WithoutTheLibraryEveryMethodAnswersFalse) {
    // Must exist before the helper, whose constructor already emits the trace checked below.
    TraceRecorder traces;
    CXThemeHelper helper;
    EXPECT_TRUE(traces.Saw("ERROR - UXTHEME.DLL not accessible\n"));
    EXPECT_FALSE(CXThemeHelper::IsLoaded());
    // The count follows living instances, not successful loads, so a failed load still counts.
    EXPECT_EQ(CXThemeHelper::InstanceCount(), 1);
    RECT rect{0, 0, 4, 4};
    // The helper's own address serves merely as a non-null window argument.
    EXPECT_EQ(helper.OpenThemeData(&helper, "BUTTON"), nullptr);
    // A non-null theme is passed so that the refusal comes from the missing library and not from
    // an empty handle.
    EXPECT_FALSE(helper.CloseThemeData(kTheme));
    EXPECT_FALSE(helper.DrawThemeBackground(kTheme, nullptr, 1, 0, &rect, nullptr));
    EXPECT_FALSE(helper.DrawThemeParentBackground(&helper, nullptr, &rect));
    EXPECT_FALSE(helper.DrawThemeText(kTheme, nullptr, 1, 0, "text", 0, 0, &rect));
    EXPECT_FALSE(helper.GetThemeBackgroundContentRect(kTheme, nullptr, 1, 0, &rect, &rect));
    EXPECT_FALSE(helper.IsAppThemed());
    EXPECT_FALSE(helper.IsThemeActive());
}

TEST(XThemeHelper, InstancesShareOneCountedLoad) {
    StandInLibrary library(HelperExports());
    TraceRecorder traces;
    g_themed = TRUE;
    // Held by pointer so that the test can choose when each instance dies and watch the count fall
    // step by step.
    auto first = std::make_unique<CXThemeHelper>();
    ASSERT_TRUE(CXThemeHelper::IsLoaded());
    EXPECT_FALSE(traces.Saw("already initialized\n"));
    auto second = std::make_unique<CXThemeHelper>();
    EXPECT_TRUE(traces.Saw("already initialized\n"));
    EXPECT_EQ(CXThemeHelper::InstanceCount(), 2);
    EXPECT_EQ(win32::ModuleLoadCount("uxtheme"), 1) << "one copy for both";

    // Narrow texts reach the library as UTF-16, with their length.
    g_openCalls = 0;
    EXPECT_EQ(second->OpenThemeData(second.get(), "EXPLORERBAR"), kTheme);
    EXPECT_EQ(g_openedClasses, u"EXPLORERBAR");
    EXPECT_TRUE(traces.Saw("m_hTheme=1234\n"));
    RECT rect{0, 0, 10, 10}, content{};
    EXPECT_TRUE(second->DrawThemeText(kTheme, nullptr, 1, 0, "Größe", 0, 0, &rect));
    EXPECT_EQ(g_drawnText, u"Größe");
    // The word has five UTF-16 units but seven bytes in UTF-8, as ö and ß take two each; passing
    // on the byte count would give 7.
    EXPECT_EQ(g_drawnLength, 5);
    EXPECT_FALSE(second->DrawThemeText(nullptr, nullptr, 1, 0, "x", 0, 0, &rect)) << "no theme";
    EXPECT_TRUE(second->CloseThemeData(kTheme));
    EXPECT_FALSE(second->CloseThemeData(nullptr));
    EXPECT_FALSE(second->CloseThemeData(reinterpret_cast<HTHEME>(7))) << "the call's failure";
    EXPECT_TRUE(second->GetThemeBackgroundContentRect(kTheme, nullptr, 1, 0, &rect, &content));
    // The rectangle began as zeros, so 10 can only be the right edge copied from the bounds.
    EXPECT_EQ(content.right, 10);
    EXPECT_FALSE(second->DrawThemeParentBackground(nullptr, nullptr, &rect)) << "no window";
    EXPECT_FALSE(second->DrawThemeParentBackground(second.get(), nullptr, nullptr)) << "no rectangle";
    EXPECT_TRUE(second->DrawThemeParentBackground(second.get(), nullptr, &rect));
    EXPECT_TRUE(second->IsAppThemed());
    EXPECT_TRUE(second->IsThemeActive());

    // Releases the instance that did the loading first, to show that the library belongs to the
    // count and not to its loader.
    first.reset();
    EXPECT_TRUE(CXThemeHelper::IsLoaded()) << "the second instance still holds it";
    EXPECT_FALSE(traces.Saw("unloading theme dll\n"));
    // The last instance takes the count from 1 to 0, and only now is the library unloaded.
    second.reset();
    EXPECT_TRUE(traces.Saw("unloading theme dll\n"));
    EXPECT_FALSE(CXThemeHelper::IsLoaded());
    EXPECT_EQ(win32::ModuleLoadCount("uxtheme"), 0);
    EXPECT_EQ(CXThemeHelper::InstanceCount(), 0);
}

// A library that lacks any one of the eight functions is freed again and never used.
TEST(XThemeHelper, RefusesALibraryLackingAFunction) {
    for (size_t missing = 0; missing < 8; ++missing) {
        std::vector<win32::ModuleExport> exports = HelperExports();
        // Copied before the erase, which shifts the later entries down and would leave a reference
        // naming the wrong function.
        const std::string name = exports[missing].name;
        exports.erase(exports.begin() + long(missing));
        // Library, recorder and helper are rebuilt in each round and destroyed in reverse order,
        // so no load or trace carries over to the next missing function.
        StandInLibrary library(exports);
        TraceRecorder traces;
        CXThemeHelper helper;
        EXPECT_TRUE(traces.Saw("ERROR - failed to locate theme library function\n")) << name;
        EXPECT_FALSE(CXThemeHelper::IsLoaded()) << name;
        // Checked while the helper is still alive: the refused library was given back during
        // construction, not by the destructor.
        EXPECT_EQ(win32::ModuleLoadCount("uxtheme"), 0) << name;
        EXPECT_FALSE(helper.IsAppThemed()) << name;
        EXPECT_EQ(helper.OpenThemeData(&helper, "EDIT"), nullptr) << name;
    }
    EXPECT_EQ(CXThemeHelper::InstanceCount(), 0);
}

// A failed load leaves the count with the instance; the next instance tries again.
TEST(XThemeHelper, TheNextInstanceRetriesAFailedLoad) {
    // Built before the library is registered, so its load fails while it still raises the count to
    // 1.
    CXThemeHelper first;
    EXPECT_FALSE(CXThemeHelper::IsLoaded());
    StandInLibrary library(HelperExports());
    {
        CXThemeHelper second;
        EXPECT_TRUE(CXThemeHelper::IsLoaded());
        // The second instance finds a count of 1 but no loaded library, so the loader cannot go by
        // the count alone when deciding whether to load.
        EXPECT_EQ(CXThemeHelper::InstanceCount(), 2);
    }
    // Destroying the second instance lowers the count from 2 to 1, so the library stays although
    // the instance that loaded it is gone.
    EXPECT_TRUE(CXThemeHelper::IsLoaded()) << "the first instance is still counted";
}

}  // namespace
