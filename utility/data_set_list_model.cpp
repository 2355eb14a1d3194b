// The lookup list's rows, read from its dataset.
#include "utility/data_set_list_model.h"

namespace quor {

// Copies two fields of a dataset's records into memory and answers views from that copy, so
// painting never moves the dataset. The list is empty until Reload runs, and later changes in the
// dataset show only after another Reload. The source is held by reference, so it must outlive the
// model.
TDataSetListModel::TDataSetListModel(const TDataSource& Source, std::string KeyField, std::string ListField,
                                     QObject* Parent)
    : QAbstractListModel(Parent),
      FSource(Source),
      FKeyField(std::move(KeyField)),
      FListField(std::move(ListField)) {}

void TDataSetListModel::Reload() {
    std::vector<TRow> Rows;
    if (larder::TLarderCustomDataSet* DataSet = FSource.DataSet; DataSet != nullptr && DataSet->Active()) {
        const larder::TLarderField& Key = DataSet->FieldByName(FKeyField);
        const larder::TLarderField& List = DataSet->FieldByName(FListField);
        for (DataSet->First(); !DataSet->Eof(); DataSet->Next())
            Rows.push_back({Key.AsString(), QString::fromStdString(List.AsString())});
    }
    // The new rows are complete before the reset begins, so an exception while reading leaves the
    // old rows in place. A missing or inactive dataset empties the list.
    beginResetModel();
    FRows = std::move(Rows);
    endResetModel();
}

std::optional<std::string> TDataSetListModel::KeyValue(int Row) const {
    if (Row < 0 || static_cast<size_t>(Row) >= FRows.size())
        return std::nullopt;
    return FRows[static_cast<size_t>(Row)].Key;
}

int TDataSetListModel::rowCount(const QModelIndex& Parent) const {
    // The list is flat, so a valid parent, being a row itself, has no children.
    return Parent.isValid() ? 0 : static_cast<int>(FRows.size());
}

QVariant TDataSetListModel::data(const QModelIndex& Index, int Role) const {
    if (!Index.isValid() || Index.row() >= rowCount())
        return QVariant();
    const TRow& Row = FRows[static_cast<size_t>(Index.row())];
    switch (Role) {
    case Qt::DisplayRole:
    case Qt::EditRole: return Row.Text;
    case KeyRole: return QString::fromStdString(Row.Key);
    default: return QVariant();
    }
}

QVariant TDataSetListModel::headerData(int, Qt::Orientation, int) const { return QVariant(); }

} // namespace quor
