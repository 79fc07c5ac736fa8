// Connects the Qt-free platform layer to a running Qt application: work
// posted for the main thread runs in Qt's event loop, and message boxes the
// engine asks for become QMessageBox dialogs.
#pragma once

#include <QString>

namespace brimla::dialogs {

// Call once, after the QApplication exists, on its thread.
void InstallQtPlatform();
// Back to the plain queue and the standard-error fallback (tests).
void UninstallQtPlatform();

// The application's title, used as the caption of message boxes.
void SetApplicationTitle(const QString& Title);
QString ApplicationTitle();

} // namespace brimla::dialogs
