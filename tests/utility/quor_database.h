// A Quor database for the utility's tests: Shades, Codes and ShadesLoc in a
// temporary directory, rows added and read back through components of the
// default session (so they never meet the utility's session "sQuor").
#pragma once

#include <QTemporaryDir>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/components/database.h"
#include "engine/components/table.h"
#include "engine/managers/table_creation.h"
#include "tests/fixtures/quor_tables.h"
#include "tests/utility/utility_fixtures.h"

namespace quor::test {

// A row as field names and texts.
using TRow = std::vector<std::pair<std::string, std::string>>;

class TQuorDatabase {
public:
    // Missing: a table not to create. Encrypted: a table to encrypt with
    // the password "Secret".
    struct TOptions {
        std::string Missing;
        std::string Encrypted;
        bool WithCodes = true;
        // Shades without this field (a design that does not match).
        std::string ShadesWithout;
    };

    TQuorDatabase() : TQuorDatabase(TOptions()) {}
    explicit TQuorDatabase(const TOptions& Options) {
        larder::TLarderDatabase Database;
        Database.SetDatabaseName("QuorFixture");
        Database.SetDirectory(Path());
        Database.Open();
        // The creating session must know the password; it forgets it again
        // below, so that only the utility's own session is asked.
        if (!Options.Encrypted.empty())
            Database.Session().AddPassword("Secret");
        const auto Create = [&](const std::string& Name, larder::TLarderTableDesign Design) {
            if (Name == Options.Missing)
                return;
            if (Name == Options.Encrypted) {
                Design.Encrypted = true;
                Design.Password = "Secret";
            }
            larder::CreateTable(*Database.Handle(), Name, Design);
        };
        auto Shades = larder::test::QuorShadesDesign();
        std::erase_if(Shades.Fields, [&](const auto& F) { return Options.ShadesWithout == F.FieldName.Get(); });
        Create("Shades", Shades);
        Create("Codes", larder::test::QuorCodesDesign());
        Create("ShadesLoc", larder::test::QuorShadesLocDesign());
        if (!Options.Encrypted.empty())
            Database.Session().RemovePassword("Secret");
        Database.Close();
        if (Options.WithCodes && Options.Missing != "Codes" && Options.Encrypted != "Codes") {
            std::vector<TRow> Rows;
            for (const auto& Row : larder::test::TQuorTables::CodeRows())
                Rows.push_back({{"CodeType", Row[0]},
                                {"Code", Row[1]},
                                {"Description", Row[2]},
                                {"Warehouse", Row[3]},
                                {"Bay", Row[4]}});
            Add("Codes", Rows);
        }
    }

    std::string Path() const { return FDir.path().toStdString(); }

    void Add(const std::string& Table, const std::vector<TRow>& Rows) {
        auto T = Open(Table);
        for (const TRow& Row : Rows) {
            T->Insert();
            for (const auto& [Name, Value] : Row) T->FieldByName(Name).SetAsString(Value);
            T->Post();
        }
    }

    // A Shades row; the quantities as texts (empty: no value).
    void AddShade(const std::string& ManCode, const std::string& ItemCode, const std::string& InStock = "1",
                  const std::string& OnHold = "") {
        Add("Shades", {{{"ManCode", ManCode},
                        {"ItemCode", ItemCode},
                        {"TypeCode", "T"},
                        {"Shade", "S1"},
                        {"InStock", InStock},
                        {"OnHold", OnHold}}});
    }

    // Every row of a table in primary-index order, the named fields as texts.
    std::vector<std::vector<std::string>> Rows(const std::string& Table, const std::vector<std::string>& Fields) {
        auto T = Open(Table);
        std::vector<std::vector<std::string>> Result;
        for (T->First(); !T->Eof(); T->Next()) {
            std::vector<std::string> Row;
            for (const auto& Name : Fields) Row.push_back(T->FieldByName(Name).AsString());
            Result.push_back(Row);
        }
        return Result;
    }

    // The ShadesLoc rows as ManCode, ItemCode, Warehouse, Bay, Location, InStock.
    std::vector<std::vector<std::string>> ShadesLocRows() {
        return Rows("ShadesLoc", {"ManCode", "ItemCode", "Warehouse", "Bay", "Location", "InStock"});
    }

    // InStock of every ShadesLoc row, in primary-index order.
    std::vector<double> ShadesLocStock() {
        auto T = Open("ShadesLoc");
        std::vector<double> Result;
        for (T->First(); !T->Eof(); T->Next()) Result.push_back(T->FieldByName("InStock").AsFloat());
        return Result;
    }

    // Points the alias Quor of the store at this database (Suffix after the path).
    void PointAlias(const TAliasStore& Store, const std::string& Suffix = "") const {
        Store.WriteValue(QStringLiteral("Quor"), QString::fromStdString(Path() + Suffix));
    }

private:
    std::unique_ptr<larder::TLarderTable> Open(const std::string& Table) {
        auto T = std::make_unique<larder::TLarderTable>();
        T->SetTableName(Path() + "/" + Table);
        T->Open();
        return T;
    }

    QTemporaryDir FDir;
};

} // namespace quor::test
