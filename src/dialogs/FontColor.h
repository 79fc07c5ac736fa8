// The font and colour chooser of the track lists: font family, size, bold,
// text colour and background colour, with a preview line.
#pragma once

#include <QColor>
#include <QDialog>
#include <QFont>

class QCheckBox;
class QFontComboBox;
class QLabel;
class QPushButton;
class QSpinBox;

namespace brimla::dialogs {

struct TFontChoice {
  QFont Font;
  QColor Color;
  QColor Background;
};

class TFormFontColor : public QDialog {
  Q_OBJECT
public:
  explicit TFormFontColor(QWidget* Parent = nullptr);

  void SetChoice(const TFontChoice& Choice);
  TFontChoice Choice() const;
  // Modal; true on OK.
  bool Execute();

private:
  void ChooseColor(bool Background);
  void UpdatePreview();

  QFontComboBox* cbFontName = nullptr;
  QSpinBox* seFontSize = nullptr;
  QCheckBox* cbBold = nullptr;
  QPushButton* pbFontColor = nullptr;
  QPushButton* pbBackground = nullptr;
  QLabel* lblPreview = nullptr;
  QFont FFont;
  QColor FColor;
  QColor FBackground;
};

} // namespace brimla::dialogs
