/*
 * Shows message boxes through Qt, each holding its caller until it is closed, and tells where the
 * settings store and the sound libraries are.
 */
#include "player/MainServices.h"

#include <QApplication>
#include <QMessageBox>

#include "platform/windows/Registry.h"
#include "player/Reg2Ini.h"

void TDesktopServices::MessageBox(const std::string& text, TBoxKind kind) {
    QString message = QString::fromStdString(text);
    QWidget* owner = QApplication::activeWindow();
    switch (kind) {
    case TBoxKind::Information:
        QMessageBox::information(owner, "Orvanel", message);
        break;
    case TBoxKind::Warning:
        QMessageBox::warning(owner, "Orvanel", message);
        break;
    case TBoxKind::Error:
        QMessageBox::critical(owner, "Orvanel", message);
        break;
    }
}

TRegistryStore& TDesktopServices::RegistryStore() {
    return TRegistryStore::CurrentUser();
}

std::string TDesktopServices::SoundLibraryFolder() {
    return ProgramFolder;
}

// Constructor and destructor are defined here because the header only declares TRegistryStore, and
// the unique_ptr needs the whole type to create and delete it.
TRecordingServices::TRecordingServices() : Store(std::make_unique<TRegistryStore>()) {}

TRecordingServices::~TRecordingServices() = default;
