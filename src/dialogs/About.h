// The about box of both programs.
#pragma once

#include <QDialog>
#include <QString>

namespace brimla::dialogs {

class TFormAbout : public QDialog {
  Q_OBJECT
public:
  TFormAbout(const QString& ProductName, const QString& Version, QWidget* Parent = nullptr);
  // Modal; true when closed with OK.
  bool Execute();
};

} // namespace brimla::dialogs
