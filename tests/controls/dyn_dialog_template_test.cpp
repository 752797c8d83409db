// Run-time dialog templates as plain values: where controls land without a rectangle, how the dialog
// rectangle grows, automatic ids, class names and type codes, which controls are data controls, the
// font a template carries, and the template block byte by byte against a layout worked out by hand.
#include <gtest/gtest.h>

#include <cstring>

#include "controls/DynDialogEx.h"
#include "platform/qt/DialogTemplate.h"

namespace {

CRect DlgRect(const CDynDialogEx& dialog) {
    CRect rect;
    dialog.GetDlgRect(&rect);
    return rect;
}

TEST(DynDialogTemplate, RowsAndDialogRectangle) {
    {
        SCOPED_TRACE("system buttons alone");
        CDynDialogEx dialog;
        dialog.AddSystemButtons();
        ASSERT_EQ(dialog.Items().size(), 2u);
        const CDynDialogItemEx& ok = *dialog.Items()[0];
        const CDynDialogItemEx& cancel = *dialog.Items()[1];
        EXPECT_EQ(ok.GetRect(), CRect(10, 16, 60, 30));
        EXPECT_EQ(cancel.GetRect(), CRect(65, 16, 115, 30));
        EXPECT_EQ(ok.GetControlID(), UINT(IDOK));
        EXPECT_EQ(cancel.GetControlID(), UINT(IDCANCEL));
        EXPECT_EQ(ok.GetCaption(), "OK");
        EXPECT_EQ(cancel.GetCaption(), "Annuleren");
        EXPECT_EQ(ok.GetStyle(), 0x50010000u);
        EXPECT_EQ(ok.GetType(), 128u);
        EXPECT_FALSE(ok.IsInTemplate());
        EXPECT_EQ(DlgRect(dialog), CRect(0, 0, 120, 35));
    }
    {
        SCOPED_TRACE("two by type, one by class name, one with a rectangle");
        CDynDialogEx dialog;
        dialog.AddDlgControl(WORD(129), "", WS_CHILD | WS_VISIBLE, 0, nullptr, nullptr, 300);
        dialog.AddDlgControl(WORD(130), "Name", WS_CHILD | WS_VISIBLE, 0, nullptr, nullptr, 301);
        EXPECT_EQ(dialog.Items()[0]->GetRect(), CRect(10, 10, 120, 22));
        EXPECT_EQ(dialog.Items()[1]->GetRect(), CRect(10, 22, 120, 34));
        EXPECT_EQ(DlgRect(dialog), CRect(0, 0, 125, 39));
        dialog.AddDlgControl(QString("LISTBOX"), "", WS_CHILD, 0, nullptr, nullptr, 302);
        EXPECT_EQ(dialog.Items()[2]->GetRect(), CRect(10, 34, 270, 46));
        EXPECT_EQ(dialog.Items()[2]->GetType(), 131u);
        EXPECT_EQ(DlgRect(dialog), CRect(0, 0, 275, 51));
        // A rectangle given still moves the next row on; a control above and left of the dialog
        // widens it that way without a margin.
        const CRect placed(-4, -2, 30, 8);
        dialog.AddDlgControl(WORD(128), "x", WS_CHILD, 0, &placed, nullptr, 303);
        EXPECT_EQ(dialog.GetNextRow(), 58);
        EXPECT_EQ(DlgRect(dialog), CRect(-4, -2, 275, 51));
    }
}

TEST(DynDialogTemplate, AutomaticIdsCountFrom1024) {
    CDynDialogItemEx::s_nNextAutomaticId = 1024;
    CDynDialogEx dialog;
    EXPECT_EQ(dialog.AddDlgControl(WORD(129), "", WS_CHILD), 1024u);
    EXPECT_EQ(dialog.AddTemplateControl("STATIC", "", WS_CHILD, 0), 1025u);
    EXPECT_EQ(dialog.AddDlgControl(WORD(129), "", WS_CHILD, 0, nullptr, nullptr, 77), 77u);
    EXPECT_EQ(dialog.AddDlgControl(QString("EDIT"), "", WS_CHILD), 1026u);
    EXPECT_EQ(dialog.GetTemplateItemCount(), 1);
}

TEST(DynDialogTemplate, ClassNamesAndTypeCodes) {
    const struct {
        const char* name;
        UINT type;
    } byName[] = {
        {"BUTTON", 128},         {"EDIT", 129},           {"STATIC", 130},
        {"LISTBOX", 131},        {"SCROLLBAR", 132},      {"COMBOBOX", 133},
        {"msctls_updown32", 134}, {"msctls_progress32", 135}, {"msctls_trackbar32", 136},
        {"msctls_hotkey32", 137}, {"SysListView32", 138}, {"SysTreeView32", 139},
        {"SysTabControl32", 140}, {"SysAnimate32", 141},  {"RICHEDIT", 142},
        {"SysDateTimePick32", 143}, {"SysMonthCal32", 144}, {"SysIPAddress32", 145},
        {"ComboBoxEx32", 146},   {"CQuickList", 147},
        // Prefixes match: the table name need only begin the class name.
        {"BUTTONS", 128},        {"RICHEDIT20A", 142},    {"CQuickListSysInfo", 147},
        {"EDITOR", 129},         {"COMBOBOXEX", 133},
        // Case counts, and a shorter name matches nothing.
        {"Button", 0},           {"edit", 0},             {"BUT", 0},
        {"", 0},                 {"Shell.Explorer.2", 0}, {"ComboBox", 0},
    };
    for (const auto& c : byName) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CDynDialogItemEx::GetClassTypeByName(c.name), c.type);
    }
    for (UINT type = 128; type <= 147; ++type) {
        const QString name = CDynDialogItemEx::GetClassNameByType(type);
        EXPECT_FALSE(name.isEmpty()) << type;
        EXPECT_EQ(CDynDialogItemEx::GetClassTypeByName(name), type) << name.toStdString();
    }
    for (UINT type : {0u, 1u, 127u, 148u, 0xFFFFu}) EXPECT_EQ(CDynDialogItemEx::GetClassNameByType(type), "") << type;

    // An item by class name keeps the name it was given.
    CDynDialogItemEx item;
    const CRect rect(0, 0, 10, 10);
    item.SetDlgItem(QString("CQuickListSysInfo"), WS_CHILD, 0, &rect, "", 5, FALSE, nullptr);
    EXPECT_EQ(item.GetType(), 147u);
    EXPECT_EQ(item.GetClassName(), "CQuickListSysInfo");
}

TEST(DynDialogTemplate, DataControlsByTypeAndButtonStyle) {
    const struct {
        UINT type;
        DWORD style;
        BOOL data;
    } cases[] = {
        {128, BS_PUSHBUTTON, TRUE},     {128, BS_DEFPUSHBUTTON, TRUE}, {128, BS_AUTORADIOBUTTON, FALSE},
        {128, BS_AUTOCHECKBOX, FALSE},  {128, BS_GROUPBOX, FALSE},     {128, BS_OWNERDRAW, FALSE},
        {128, BS_CHECKBOX, TRUE},       {129, 0, FALSE},               {130, 0, FALSE},
        {131, 0, TRUE},                 {132, 0, FALSE},               {133, 0, TRUE},
        {136, 0, FALSE},                {138, 0, TRUE},                {143, 0, FALSE},
        {144, 0, FALSE},                {147, 0, TRUE},                {0, 0, TRUE},
    };
    for (const auto& c : cases) {
        CDynDialogItemEx item;
        const CRect rect(0, 0, 10, 10);
        item.SetDlgItem(c.type, c.style, 0, &rect, "", 9, FALSE, nullptr);
        EXPECT_EQ(item.IsDataControl(), c.data) << c.type << " style " << c.style;
    }
}

std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
    std::vector<uint8_t> out;
    for (int v : values) out.push_back(uint8_t(v));
    return out;
}

TEST(DynDialogTemplate, BlockOfTwoTemplateItemsByteByByte) {
    CDynDialogEx dialog;  // no font, no parent: "Arial" at 15
    dialog.SetWindowTitle("Hi");
    const CRect go(7, 9, 57, 23);
    dialog.AddTemplateControl("BUTTON", "Go", 0x50010000, 0, &go, 100);
    dialog.AddTemplateControl("EDIT", "", 0x50810080, 0x200, nullptr, 101);
    dialog.AddDlgControl(WORD(130), "run-time items stay out of the template", WS_CHILD, 0, nullptr, nullptr, 102);
    const std::vector<uint8_t> block = dialog.CreateTemplate();
    EXPECT_EQ(dialog.GetFontSize(), 15);

    // Header: style, extended style, 2 items, x 0, y 0, cx 275, cy 51, no menu, standard class.
    std::vector<uint8_t> expected = Bytes({0x40, 0x00, 0xC8, 0x10, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00,
                                           0x00, 0x00, 0x13, 0x01, 0x33, 0x00, 0x00, 0x00, 0x00, 0x00});
    // Caption "Hi" at 22, point size 15 at 28, "Arial" at 30, padding at 42 to 44.
    for (int b : std::initializer_list<int>{'H', 0, 'i', 0, 0, 0, 15, 0, 'A', 0, 'r', 0, 'i', 0, 'a', 0, 'l', 0, 0, 0, 0, 0}) expected.push_back(b);
    ASSERT_EQ(expected.size(), 44u);
    // Item 1 at 44: style, extended style, 7, 9, 50 x 14, id 100, class ordinal 0x80, "Go", no data.
    for (int b : std::initializer_list<int>{0x00, 0x00, 0x01, 0x50, 0x00, 0x00, 0x00, 0x00, 7, 0, 9, 0, 50, 0, 14, 0, 100, 0, 0xFF, 0xFF, 0x80, 0,
                  'G', 0, 'o', 0, 0, 0, 0, 0, 0, 0})
        expected.push_back(b);
    ASSERT_EQ(expected.size(), 76u);  // 74 padded to 76
    // Item 2 at 76: the next row's rectangle (10, 22) to (270, 34), id 101, ordinal 0x81, "".
    for (int b : std::initializer_list<int>{0x80, 0x00, 0x81, 0x50, 0x00, 0x02, 0x00, 0x00, 10, 0, 22, 0, 4, 1, 12, 0, 101, 0, 0xFF, 0xFF, 0x81, 0,
                  0, 0, 0, 0})
        expected.push_back(b);
    EXPECT_EQ(block, expected);
    EXPECT_EQ(block.size(), 102u);

    std::vector<const CDynDialogItemEx*> items{dialog.Items()[0].get(), dialog.Items()[1].get()};
    EXPECT_EQ(CDynDialogEx::TemplateSize("Hi", "Arial", items), 102u);
    EXPECT_EQ(CDynDialogEx::TemplateSize("Hi", "Arial", {}), 42u);  // no padding without items

    // The reader gives the same fields back.
    const auto contents = dlgtemplate::Read(block);
    ASSERT_TRUE(contents);
    EXPECT_EQ(contents->caption, "Hi");
    EXPECT_EQ(contents->face, "Arial");
    EXPECT_EQ(contents->pointSize, 15);
    EXPECT_EQ(contents->header.cx, 275);
    ASSERT_EQ(contents->items.size(), 2u);
    EXPECT_EQ(contents->items[0].classOrdinal, 128);
    EXPECT_EQ(contents->items[0].caption, "Go");
    EXPECT_EQ(contents->items[1].id, 101);
    EXPECT_EQ(contents->items[1].cx, 260);
    EXPECT_EQ(contents->items[1].exStyle, 0x200u);
}

TEST(DynDialogTemplate, ReaderRefusesEveryCutAndAnImpossibleCount) {
    CDynDialogEx dialog;
    dialog.SetWindowTitle("Cut");
    dialog.AddTemplateControl("STATIC", "text", WS_CHILD, 0);
    dialog.AddTemplateControl("BUTTON", "", WS_CHILD, 0);
    const std::vector<uint8_t> block = dialog.CreateTemplate();
    ASSERT_TRUE(dlgtemplate::Read(block));
    for (size_t n = 0; n < block.size(); ++n)
        EXPECT_FALSE(dlgtemplate::Read(std::span<const uint8_t>(block.data(), n))) << n;
    std::vector<uint8_t> crafted = block;
    crafted[8] = 0xFF;  // 255 items in a block of a few bytes
    crafted[9] = 0x00;
    EXPECT_FALSE(dlgtemplate::Read(crafted));
    crafted = block;
    crafted[18] = 0x05;  // a menu named by a string
    EXPECT_FALSE(dlgtemplate::Read(crafted));
}

TEST(DynDialogTemplate, FaceAndPointSizeOfTheChosenFont) {
    const struct {
        const char* what;
        LONG height;  // 0: no font set
        WORD given;
        const char* face;
        WORD points;
    } cases[] = {
        {"no font", 0, 0, "Arial", 15},
        {"character height 16 px", -16, 0, "Tahoma", 12},
        {"cell height 20 px", 20, 0, "Verdana", 15},
        {"size given", -16, 9, "Tahoma", 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CFont font;
        CDynDialogEx dialog;
        if (c.height != 0) {
            LOGFONTA logFont{};
            logFont.lfHeight = c.height;
            std::strcpy(logFont.lfFaceName, c.face);
            font.CreateFontIndirect(&logFont);
            dialog.SetDialogFont(&font);
        }
        dialog.SetFontSize(c.given);
        const auto contents = dlgtemplate::Read(dialog.CreateTemplate());
        ASSERT_TRUE(contents);
        EXPECT_EQ(contents->face, c.face);
        EXPECT_EQ(contents->pointSize, c.points);
        EXPECT_EQ(dialog.GetFontSize(), c.points);
    }
    // Without a font of its own the dialog takes its parent's face.
    QWidget parent;
    QFont face("Courier New");
    face.setPixelSize(12);
    parent.setFont(face);
    CDynDialogEx dialog(&parent);
    const auto contents = dlgtemplate::Read(dialog.CreateTemplate());
    ASSERT_TRUE(contents);
    EXPECT_EQ(contents->face, "Courier New");
    EXPECT_EQ(contents->pointSize, 9);
}

}  // namespace
