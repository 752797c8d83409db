// Resource lookup by id. The resource file is compiled into the static GUI library, so it is
// registered explicitly before the first lookup.
#include "platform/qt/Resources.h"

#include <QFile>
#include <QPixmap>
#include <QString>
#include <QStringList>

#include <map>
#include <utility>

static void InitSkinResources() {
    Q_INIT_RESOURCE(skins);
    Q_INIT_RESOURCE(texts);
}

namespace {
void EnsureResources() {
    static const bool registered = (InitSkinResources(), true);
    (void)registered;
}
}  // namespace

QImage LoadResourceBitmap(UINT id) {
    EnsureResources();
    return QImage(QString(":/res/bitmap/%1.png").arg(id));
}

QIcon LoadResourceIcon(UINT id) {
    EnsureResources();
    QString path = QString(":/res/icon/%1.png").arg(id);
    return QFile::exists(path) ? QIcon(path) : QIcon();
}

QByteArray LoadResourceGif(UINT id) {
    EnsureResources();
    QFile file(QString(":/res/gif/%1.gif").arg(id));
    if (!file.open(QIODevice::ReadOnly)) return QByteArray();
    return file.readAll();
}

QImage LoadResourceIconImage(UINT id) {
    EnsureResources();
    QImage image(QString(":/res/icon/%1.png").arg(id));
    return image.isNull() ? image : image.convertToFormat(QImage::Format_ARGB32);
}

std::optional<QCursor> LoadResourceCursor(UINT id) {
    EnsureResources();
    QImage image(QString(":/res/cursor/%1.png").arg(id));
    if (image.isNull()) return std::nullopt;
    QStringList hotSpot = image.text("HotSpot").split(',');
    int x = hotSpot.size() == 2 ? hotSpot[0].toInt() : 0;
    int y = hotSpot.size() == 2 ? hotSpot[1].toInt() : 0;
    return QCursor(QPixmap::fromImage(image), x, y);
}

namespace {
std::map<std::pair<UINT, QString>, QByteArray>& RegisteredData() {
    static std::map<std::pair<UINT, QString>, QByteArray> data;
    return data;
}
}  // namespace

void RegisterResourceData(UINT id, const char* type, const QByteArray& bytes) {
    const std::pair<UINT, QString> key{id, QString::fromLatin1(type).toLower()};
    if (bytes.isEmpty()) RegisteredData().erase(key);
    else RegisteredData()[key] = bytes;
}

QByteArray LoadResourceData(UINT id, const char* type) {
    EnsureResources();
    auto registered = RegisteredData().find({id, QString::fromLatin1(type).toLower()});
    if (registered != RegisteredData().end()) return registered->second;
    QFile file(QString(":/res/%1/%2.%1").arg(QString::fromLatin1(type).toLower()).arg(id));
    if (!file.open(QIODevice::ReadOnly)) return QByteArray();
    return file.readAll();
}
