// The data components, their settings and persistent fields, and the order
// in which they open.
#include "utility/quor_data.h"

#include "utility/get_alias.h"

namespace quor {

using namespace larder;

namespace {

constexpr const char* SessionName = "sQuor";
constexpr const char* DatabaseName = "dbQuor";

void AddText(TLarderTable& Table, const char* Name, uint16_t Size) { Table.AddField(Name, ftString, Size); }
void AddFloat(TLarderTable& Table, const char* Name) { Table.AddField(Name, ftFloat); }

// The key fields of a shade, shared by tShades and tShdLoc.
void AddShadeKeyFields(TLarderTable& Table) {
    AddText(Table, "ManCode", 5);
    AddText(Table, "ItemCode", 10);
    AddText(Table, "TypeCode", 2);
    AddText(Table, "Shade", 10);
}

// The code-location fields shared by tCodes and tWHLoc.
void AddCodeFields(TLarderTable& Table) {
    AddText(Table, "CodeType", 3);
    AddText(Table, "Code", 10);
    AddText(Table, "Description", 50);
    AddText(Table, "Warehouse", 10);
    AddText(Table, "Bay", 10);
}

} // namespace

TQuorData::TQuorData() {
    SetName("QuorData");
    sQuor.SetName("sQuor");
    dbQuor.SetName("dbQuor");
    tShades.SetName("tShades");
    tShdLoc.SetName("tShdLoc");
    tCodes.SetName("tCodes");
    tWHLoc.SetName("tWHLoc");
}

// The members go in reverse order: the tables close, the database
// disconnects, the session ends.
TQuorData::~TQuorData() = default;

void TQuorData::SetUpTable(TLarderTable& Table, const std::string& TableName) {
    Table.SetDatabaseName(DatabaseName);
    Table.SetSessionName(SessionName);
    Table.SetTableName(TableName);
    Table.SetActive(true);
}

void TQuorData::Open(TBeforeConnect BeforeConnect) {
    FBeforeConnect = std::move(BeforeConnect);
    BeginLoading();
    // What the design stores; Active and Connected are held back until every
    // component exists and then applied in creation order.
    sQuor.SetSessionName(SessionName);
    sQuor.SetActive(true);

    dbQuor.SetDatabaseName(DatabaseName);
    dbQuor.SetSessionName(SessionName);
    dbQuor.BeforeConnect = [this](TLarderComponent&) {
        if (FBeforeConnect)
            FBeforeConnect(dbQuor);
    };
    dbQuor.SetConnected(true);

    AddShadeKeyFields(tShades);
    AddFloat(tShades, "InStock");
    AddFloat(tShades, "OnHold");
    AddFloat(tShades, "OnOrder");
    for (int I = 1; I <= 6; ++I) tShades.AddField("BinLoc" + std::to_string(I), ftString, 20);
    SetUpTable(tShades, "Shades");

    AddShadeKeyFields(tShdLoc);
    AddText(tShdLoc, "Warehouse", 10);
    AddText(tShdLoc, "Bay", 10);
    AddText(tShdLoc, "Location", 10);
    AddFloat(tShdLoc, "InStock");
    SetUpTable(tShdLoc, "ShadesLoc");

    AddCodeFields(tCodes);
    SetUpTable(tCodes, "Codes");

    AddCodeFields(tWHLoc);
    tWHLoc.SetFilter("CodeType = 'WL'");
    tWHLoc.SetFiltered(true);
    SetUpTable(tWHLoc, "Codes");

    // A host program with another lock file name or signature shares the
    // database only when the engine uses the same before it starts.
    ApplyEngineSettingsFromAlias(LarderEngine());
    EndLoading();
}

void SetDirectoryFromAlias(TLarderDatabase& Database) {
    Database.SetDirectory(GetAliasPath(QStringLiteral("Quor")).toStdString());
}

bool ApplyEngineSettingsFromAlias(TLarderEngine& Engine) {
    const QString LockFileName = GetAliasPath(QStringLiteral("LockFileName"));
    const QString Signature = GetAliasPath(QStringLiteral("EngineSignature"));
    if (!LockFileName.isEmpty())
        Engine.SetLockFileName(LockFileName.toStdString());
    if (!Signature.isEmpty())
        Engine.SetEngineSignature(Signature.toStdString());
    return !LockFileName.isEmpty() || !Signature.isEmpty();
}

} // namespace quor
