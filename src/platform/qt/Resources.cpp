// Resource lookup by id. The resource file is compiled into the static GUI library, so it is
// registered explicitly before the first lookup.
#include "platform/qt/Resources.h"

#include <QFile>
#include <QPixmap>
#include <QString>
#include <QStringList>

#include <map>
#include <mutex>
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

// The resource file does not change while the program runs, and windows draw the same bitmaps
// on every paint (a skin's caption band, a button face), so each picture is decoded once and then
// shared; the copies callers change are their own. At most the file's pictures are kept (about
// 13 MB decoded).
QImage DecodedResourceImage(const QString& path) {
    static std::mutex mutex;
    static std::map<QString, QImage> images;
    std::lock_guard lock(mutex);
    auto found = images.find(path);
    if (found == images.end()) found = images.emplace(path, QImage(path)).first;
    return found->second;
}
}  // namespace

QImage LoadResourceBitmap(UINT id) {
    EnsureResources();
    return DecodedResourceImage(QString(":/res/bitmap/%1.png").arg(id));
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
    const QImage image = DecodedResourceImage(QString(":/res/icon/%1.png").arg(id));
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
