// The modal "View As Image" window: one picture file in a window sized to the picture (at least
// 100 x 100 pixels), centred in the work area, or filling the work area when the picture is as
// large. Escape and Enter do nothing; the close box ends it.
#pragma once

#include <QDialog>
#include <QRect>
#include <QString>

#include <functional>

#include "controls/StaticPictures.h"
#include "platform/qt/FramePlacement.h"

class CDLGBigPic : public QDialog {
public:
    explicit CDLGBigPic(QWidget* parent = nullptr);
    void SetImagePath(const QString& path) { m_strImagePath = path; }
    int DoModal();
    CStaticEx_Pre_Pic_Big* Picture() { return &m_picture; }
    // The window's rectangle as placed, frame included.
    QRect WindowRect() const { return m_frame.Outer(); }
    // The work area the window is placed in; replaceable for tests.
    static std::function<QRect()> s_workArea;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    // The frame is known once the window is mapped: it is placed again to fit it.
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    void OnInitDialog();
    QString m_strImagePath;
    int m_nPicCx = 100;
    int m_nPicCy = 100;
    CStaticEx_Pre_Pic_Big m_picture;
    CFramePlacement m_frame;
};
