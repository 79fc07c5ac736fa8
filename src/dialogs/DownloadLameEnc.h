// The notice shown at start when the LAME library or program is missing: how
// to get them, with links to the download page and the system folder.
#pragma once

#include <QDialog>
#include <QUrl>
#include <functional>

class QPushButton;

namespace brimla::dialogs {

class TFormDownloadLameEnc : public QDialog {
  Q_OBJECT
public:
  explicit TFormDownloadLameEnc(QWidget* Parent = nullptr);
  // Modal; true when closed by "Close this Window".
  bool Execute();

  // Opens a link's address; QDesktopServices::openUrl unless replaced.
  std::function<bool(const QUrl&)> OpenUrl;

  // The download address: the value LameDownloadUrl of the encoder's
  // settings key, or the LAME project's download page.
  static QString DownloadUrl();

private:
  void Open(const QUrl& Url);
};

} // namespace brimla::dialogs
