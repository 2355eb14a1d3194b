// A Qt item model over a dataset, the way the lookup list takes its rows: one
// row per record with the list field's text to show and the key field's
// value to give back. It has no header.
#pragma once

#include <QAbstractListModel>
#include <optional>
#include <string>
#include <vector>

#include "utility/quor_data.h"

namespace quor {

class TDataSetListModel : public QAbstractListModel {
    Q_OBJECT

public:
    // The key field's value of a row, as UTF-8 text.
    inline static constexpr int KeyRole = Qt::UserRole + 1;

    TDataSetListModel(const TDataSource& Source, std::string KeyField, std::string ListField,
                      QObject* Parent = nullptr);

    // Reads the rows of the data source's dataset again, from its first
    // record to its last (this moves the dataset).
    void Reload();

    std::optional<std::string> KeyValue(int Row) const;

    int rowCount(const QModelIndex& Parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& Index, int Role = Qt::DisplayRole) const override;
    QVariant headerData(int Section, Qt::Orientation Orientation, int Role = Qt::DisplayRole) const override;

private:
    struct TRow {
        std::string Key;
        QString Text;
    };

    const TDataSource& FSource;
    std::string FKeyField;
    std::string FListField;
    std::vector<TRow> FRows;
};

} // namespace quor
