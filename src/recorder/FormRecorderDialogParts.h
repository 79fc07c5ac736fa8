// What the recorder's dialogs and windows share: text between the controller
// and Qt, the error box, labels that click their buttons, and OK, Cancel and Help.
#pragma once

#include <QLabel>
#include <QString>
#include <functional>
#include <string>

#include "dialogs/DialogButtons.h"

class QDialog;
class QTimer;

namespace brimla::dialogs {
class TPictureButton;
}

namespace brimla::recorder {

inline QString Q(const std::string& S) {
  return QString::fromStdString(S);
}
inline std::string S(const QString& Q) {
  return Q.toStdString();
}

// The error box with Text.
void ShowError(const std::string& Text);

// Starts Timer or stops it; one that runs goes on as it is (a start would
// begin its interval anew).
void RunTimer(QTimer& Timer, bool On);

// A label that checks its radio button or check box when clicked.
class TClickLabel : public QLabel {
public:
  TClickLabel(const QString& Text, std::function<void()> Click, QWidget* Parent = nullptr)
      : QLabel(Text, Parent), FClick(std::move(Click)) {}

protected:
  void mousePressEvent(QMouseEvent*) override {
    if (FClick) {
      FClick();
    }
  }

private:
  std::function<void()> FClick;
};

// A Help button that opens one of the recorder's own help pages.
dialogs::TPictureButton* MakeRecorderHelpButton(QWidget* Parent, const char* Topic);

// OK, Cancel and the recorder's Help in one row.
dialogs::TDialogButtons RecorderButtons(QDialog* D, const char* Topic);

} // namespace brimla::recorder
