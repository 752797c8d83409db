/*
 * Formats one explorer row into the six list columns and finds its icon: the type icon cache is
 * handed AddFileTypeIcon as the way to add an image for an extension.
 */
#include "platform/qt/ExplorerFileList.h"

#include <QFileIconProvider>
#include <QFileInfo>

#include <cstdio>

#include "base/TypeIconCache.h"

std::string ExplorerTimeText(const ExplorerTime& t) {
    // Six fields of at most 11 characters, five separators and the terminator need 72 bytes, so 96
    // cannot truncate.
    char text[96];
    std::snprintf(text, sizeof text, "%d-%d-%d %d:%d:%d", t.year, t.month, t.day, t.hour, t.minute, t.second);
    return text;
}

int AddFileTypeIcon(CImageList* images, const std::string& extension) {
    // By the type alone: the name is never looked up on a disk.
    static QFileIconProvider provider;
    provider.setOptions(QFileIconProvider::DontUseCustomDirectoryIcons);
    const QIcon icon = provider.icon(QFileInfo(QString::fromUtf8("/nonexistent/file" + extension)));
    // Checked before Add, so a result of -1 leaves the image list as it was.
    if (icon.isNull() || !images) return -1;
    return images->Add(icon);
}

void InsertExplorerFileRow(CListCtrl* list, CImageList* images, const ExplorerFileRow& row) {
    // A row with an empty key or a lone dot keeps image 0.
    int image = 0;
    // A one-character extension (".") names no type.
    if (row.iconKey.size() > 1)
        image = TypeIconIndex(g_pExplorerBuffer, row.iconKey, [&] { return AddFileTypeIcon(images, row.iconKey); });
    const int item = list->InsertItem(0, QString::fromStdString(row.name), image);
    list->SetItemText(item, 1, QString::fromStdString(row.sizeText));
    list->SetItemText(item, 2, QString::fromStdString(row.type));
    list->SetItemText(item, 3, QString::number(static_cast<qulonglong>(row.number)));
    list->SetItemText(item, 4, QString::fromStdString(ExplorerTimeText(row.created)));
    list->SetItemText(item, 5, QString::fromStdString(ExplorerTimeText(row.modified)));
}
