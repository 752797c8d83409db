#include "app/RecoverServices.h"

#include <QFileDialog>

namespace {
RecoverServices Defaults() {
    RecoverServices services;
    services.browseForFolder = [](QWidget* owner, const std::string& title, std::string* path) {
        const QString chosen = QFileDialog::getExistingDirectory(owner, QString::fromStdString(title));
        if (chosen.isEmpty()) return false;
        *path = chosen.toStdString();
        return true;
    };
    services.freeBytes = [](const std::string& path) {
        ULARGE_INTEGER totalFree{};
        GetDiskFreeSpaceExA(path.c_str(), nullptr, nullptr, &totalFree);
        return uint64_t(totalFree.QuadPart);
    };
    services.localTime = [] {
        SYSTEMTIME now{};
        GetLocalTime(&now);
        return now;
    };
    return services;
}
}  // namespace

RecoverServices& TheRecoverServices() {
    static RecoverServices services = Defaults();
    return services;
}

void ResetRecoverServices() { TheRecoverServices() = Defaults(); }
