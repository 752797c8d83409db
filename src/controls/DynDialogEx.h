// A dialog whose layout is no resource: the owner adds controls one by one (by type code or class
// name, with or without a rectangle in dialog units, a caption, an id and a variable to exchange),
// and DoModal writes an in-memory dialog template, builds the window from it and runs it modally or
// shows it modeless. Controls kept out of the template are created when the window is created and
// placed before the first data exchange. Commands other than OK and cancel also go to the parent.
#pragma once

#include <QDialog>
#include <QMetaObject>
#include <QSize>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

#include "controls/DynDialogItemEx.h"
#include "platform/qt/CDC.h"
#include "platform/qt/DialogTemplate.h"
#include "platform/qt/Messages.h"

class CDynDialogEx : public QDialog, public CMessageTarget {
public:
    explicit CDynDialogEx(QWidget* parent = nullptr);
    ~CDynDialogEx() override;
    CDynDialogEx(const CDynDialogEx&) = delete;
    CDynDialogEx& operator=(const CDynDialogEx&) = delete;

    void SetWindowTitle(const QString& caption) { m_strCaption = caption; }
    void SetDialogFont(CFont* font) { m_pFont = font; }
    CFont* GetDialogFont() const { return m_pFont; }
    void SetFontSize(WORD pointSize) { m_wFontSize = pointSize; }
    WORD GetFontSize() const { return m_wFontSize; }
    void SetUseSystemButtons(BOOL use) { m_bAddSystemButtons = use; }
    void SetModeless(BOOL modeless) { m_bModelessDlg = modeless; }
    void AddStyles(DWORD styles) { m_DialogTemplate.style |= styles; }
    void RemoveStyles(DWORD styles) { m_DialogTemplate.style &= ~styles; }
    DWORD GetStyles() const { return m_DialogTemplate.style; }
    DWORD GetExStyles() const { return m_DialogTemplate.dwExtendedStyle; }
    WORD GetTemplateItemCount() const { return m_DialogTemplate.cdit; }
    void GetDlgRect(RECT* rect) const;
    void SetDlgRect(const RECT* rect);
    // Grows the dialog rectangle to take in a control's rectangle and a 5-unit margin.
    void ExtendDlgRect(const RECT* controlRect);
    int GetNextRow() const { return m_nCurRow; }

    virtual QWidget* GetParentWnd() const { return m_pParentWnd; }
    // Each returns the control id used. Without a rectangle the control takes the next row.
    virtual UINT AddDlgControl(const QString& className, const QString& caption, DWORD style, DWORD exStyle = 0,
                               const RECT* rect = nullptr, DynDialogData data = {}, UINT id = 0);
    virtual UINT AddDlgControl(WORD typeCode, const QString& caption, DWORD style, DWORD exStyle = 0,
                               const RECT* rect = nullptr, DynDialogData data = {}, UINT id = 0);
    virtual UINT AddTemplateControl(const QString& className, const QString& caption, DWORD style, DWORD exStyle = 0,
                                    const RECT* rect = nullptr, UINT id = 0);
    // F1 (the help message): no help viewer is attached here, so nothing is shown.
    virtual void OnHelp() {}

    // OK and "Annuleren" on a row of their own.
    void AddSystemButtons();

    // Runs the dialog: IDOK or IDCANCEL (or EndDialog's code) when modal; modeless, TRUE once shown.
    // -1 when the template cannot be allocated or the window not be built.
    virtual int DoModal();
    // The template DoModal builds now: the font chosen, a point size of 0 replaced by it.
    std::vector<uint8_t> CreateTemplate();
    // The template block of a header, caption, font and template items, and its size by formula.
    static std::vector<uint8_t> BuildTemplate(const DLGTEMPLATE& header, const QString& caption, WORD pointSize,
                                              const QString& face, const std::vector<const CDynDialogItemEx*>& items);
    static size_t TemplateSize(const QString& caption, const QString& face,
                               const std::vector<const CDynDialogItemEx*>& items);

    BOOL UpdateData(BOOL saveAndValidate = TRUE);
    // Dialog units to pixels by the dialog font's base units.
    CRect MapDialogRect(const RECT& dialogUnits) const { return ::MapDialogRect(dialogUnits, m_baseUnits); }
    QSize BaseUnits() const { return m_baseUnits; }
    // The control with the id: the windows of the template and of the items.
    QWidget* GetDlgItem(UINT id) const;
    const std::vector<std::unique_ptr<CDynDialogItemEx>>& Items() const { return m_arrDlgItems; }

    LRESULT OnWindowMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

protected:
    virtual BOOL OnInitDialog();
    virtual void OnOK();
    virtual void OnCancel();
    virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);
    virtual void DoDataExchange(CDataExchange* pDX);
    // The window's creation: the dialog font and the controls kept out of the template. -1 on failure.
    virtual int OnCreate();
    void EndDialog(int result);

    void accept() override { OnOK(); }
    void reject() override { OnCancel(); }
    void keyPressEvent(QKeyEvent* event) override;

private:
    UINT AddItem(UINT typeCode, const QString* className, const QString& caption, DWORD style, DWORD exStyle,
                 const RECT* rect, DynDialogData data, UINT id, BOOL inTemplate, int defaultRight);
    BOOL CreateIndirect(const std::vector<uint8_t>& block);
    void WireCommands(QWidget* control, UINT id);
    void DestroyControls();
    void CenterWindow();
    std::vector<const CDynDialogItemEx*> TemplateItems() const;

    QWidget* m_pParentWnd;
    QString m_strCaption;
    CFont* m_pFont = nullptr;
    WORD m_wFontSize = 0;
    int m_nCurRow = 10;
    BOOL m_bAddSystemButtons = TRUE;
    BOOL m_bIsFontCreated = FALSE;
    BOOL m_bModelessDlg = FALSE;
    DLGTEMPLATE m_DialogTemplate;
    std::vector<std::unique_ptr<CDynDialogItemEx>> m_arrDlgItems;

    std::unique_ptr<CFont> m_ownFont;
    bool m_bSystemButtonsAdded = false;
    QSize m_baseUnits{4, 8};
    std::vector<std::pair<UINT, QPointer<QWidget>>> m_templateWindows;
    std::vector<QMetaObject::Connection> m_commandLinks;
};
