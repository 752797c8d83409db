// Small statics that paint themselves: the picture preview beside the file list (scaled to fit its
// box, centred along the other axis), the picture of the "View As Image" dialog (its shown size
// decided from the picture and the largest size allowed) and the used/free colour swatch.
// Pictures are decoded with Qt's image readers on every paint; nothing is cached.
#pragma once

#include <QString>

#include "platform/qt/Static.h"

class CStaticEx_Pre_Pic : public CStatic {
public:
    using CStatic::CStatic;
    // Stores the path and the box size; the owner shows or repaints the control.
    void SetPicture(const QString& path, int cx, int cy);
    // 1 when the file decodes as a picture, else 0.
    static int IsImageFile(const QString& path);
    // Where the picture is drawn inside a box: aspect kept, filling the box along one axis.
    static QRect FittedRect(QSize picture, QSize box);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_strPath;
    int m_nBoxWidth = 0;
    int m_nBoxHeight = 0;
};

class CStaticEx_Pre_Pic_Big : public CStatic {
public:
    using CStatic::CStatic;
    // Stores the path; 0 with the shown size in *outCx and *outCy, or -1 (nothing written) when
    // the file is missing or no picture.
    int SetPicture(const QString& path, UINT maxCx, UINT maxCy, int* outCx, int* outCy);
    static int IsImageFile(const QString& path) { return CStaticEx_Pre_Pic::IsImageFile(path); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_strPath;
    int m_nShownWidth = 0;
    int m_nShownHeight = 0;
};

class CStaticUsedFree : public CStatic {
public:
    using CStatic::CStatic;
    // 1 the used colour, 0 the free colour (only the low byte is looked at). 2.
    int SetUsed(int used);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_nUsed = 1;
};
