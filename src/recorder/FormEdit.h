// The track-name edit dialog of Rename.
#pragma once

#include <QDialog>
#include <QString>

class QLineEdit;

namespace brimla::recorder {

// "Edit Track Name": Enter closes, Escape and Cancel put the text back.
class TFormEdit : public QDialog {
  Q_OBJECT
public:
  explicit TFormEdit(QWidget* Parent = nullptr);
  void SetText(const QString& Text);
  // The text with the extension Ext unless it already has it.
  QString GetTextWithExt(const QString& Ext) const;
  QLineEdit* dfsEdit = nullptr;

protected:
  void reject() override;
  bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
  QString FOldText;
};

} // namespace brimla::recorder
