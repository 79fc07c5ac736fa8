// A Qt list model over a track list: the view follows the list's change
// notifications, so rows appear and go as the batch works through the list.
#pragma once

#include <QAbstractListModel>

#include "formats/M3UListBox.h"

namespace brimla::dialogs {

class TM3uListModel : public QAbstractListModel {
  Q_OBJECT
public:
  TM3uListModel(formats::TM3uListBox& List, QObject* Parent = nullptr);
  ~TM3uListModel() override;

  int rowCount(const QModelIndex& Parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& Index, int Role = Qt::DisplayRole) const override;

  formats::TM3uListBox& List() { return FList; }

private:
  void Changing(const formats::TListChange& C);
  void Changed(const formats::TListChange& C);

  formats::TM3uListBox& FList;
};

} // namespace brimla::dialogs
