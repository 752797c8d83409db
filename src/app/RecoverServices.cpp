#include "app/RecoverServices.h"

#include <QDir>
#include <QFileDialog>

#include <memory>

namespace {
RecoverServices DefaultRecoverServices() {
    RecoverServices services;
    // The chooser opens at the home folder (the root of the user's own files, not wherever the
    // program was started), then at the folder chosen last in this run.
    auto lastChosen = std::make_shared<QString>();
    services.browseForFolder = [lastChosen](QWidget* owner, const std::string& title, std::string* path) {
        const QString start = lastChosen->isEmpty() ? QDir::homePath() : *lastChosen;
        const QString chosen = QFileDialog::getExistingDirectory(owner, QString::fromStdString(title), start);
        if (chosen.isEmpty()) return false;
        *lastChosen = chosen;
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
    static RecoverServices services = DefaultRecoverServices();
    return services;
}

void ResetRecoverServices() { TheRecoverServices() = DefaultRecoverServices(); }
