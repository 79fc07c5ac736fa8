/*
 * Translates a track list's change notifications into the calls Qt views need. The constructor
 * hooks Changing and Changed into the list: the first runs before the list is altered and opens
 * the model change, the second runs after it and closes it. Rows are read straight from the list,
 * with no copy here, so the list must outlive the model.
 */
#include "dialogs/M3uListModel.h"

namespace brimla::dialogs {

using formats::TListChange;

TM3uListModel::TM3uListModel(formats::TM3uListBox& List, QObject* Parent)
    : QAbstractListModel(Parent), FList(List) {
  FList.OnChanging = [this](const TListChange& C) { Changing(C); };
  FList.OnChanged = [this](const TListChange& C) { Changed(C); };
}

// The hooks capture this object; left in place, they would call into a destroyed model at the
// list's next change.
TM3uListModel::~TM3uListModel() {
  FList.OnChanging = nullptr;
  FList.OnChanged = nullptr;
}

int TM3uListModel::rowCount(const QModelIndex& Parent) const {
  // Entries have no children, so a valid parent has no rows.
  return Parent.isValid() ? 0 : FList.Count();
}

QVariant TM3uListModel::data(const QModelIndex& Index, int Role) const {
  if (!Index.isValid() || Index.row() >= FList.Count()) {
    return {};
  }
  if (Role == Qt::DisplayRole) {
    return QString::fromStdString(FList.Strings(Index.row()));
  }
  if (Role == Qt::ToolTipRole) {
    formats::TM3UData* e = FList.Data(Index.row());
    // An entry without data gets no tool tip, not even its text.
    if (!e) {
      return {};
    }
    QString tip = QString::fromStdString(FList.Strings(Index.row()));
    if (!e->Encoder().empty()) {
      tip += "\n" + QString::fromStdString(e->Encoder());
    }
    if (!e->Format().empty()) {
      tip += "\n" + QString::fromStdString(e->Format());
    }
    if (!e->Path().empty()) {
      tip += "\n-> " + QString::fromStdString(e->Path());
    }
    return tip;
  }
  return {};
}

void TM3uListModel::Changing(const TListChange& C) {
  switch (C.Kind) {
  case TListChange::TKind::Inserted:
    beginInsertRows(QModelIndex(), C.First, C.Last);
    break;
  case TListChange::TKind::Removed:
    beginRemoveRows(QModelIndex(), C.First, C.Last);
    break;
  case TListChange::TKind::Reset:
    beginResetModel();
    break;
  // No rows come or go, so there is nothing to open; Changed emits dataChanged once the new values
  // are in place.
  case TListChange::TKind::Changed:
    break;
  }
}

void TM3uListModel::Changed(const TListChange& C) {
  switch (C.Kind) {
  case TListChange::TKind::Inserted:
    endInsertRows();
    break;
  case TListChange::TKind::Removed:
    endRemoveRows();
    break;
  case TListChange::TKind::Reset:
    endResetModel();
    break;
  case TListChange::TKind::Changed:
    emit dataChanged(index(C.First), index(C.Last));
    break;
  }
}

} // namespace brimla::dialogs
