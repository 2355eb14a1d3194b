// The data components through which the utility reaches the Quor database:
// the session sQuor, the database dbQuor, the four tables and the data
// source of the warehouse-location list. The window owns one; the headless
// fill makes its own, so both do the same work through the same components.
#pragma once

#include <functional>
#include <string>

#include "larder/components.h"

namespace quor {

// A data source: the dataset a list takes its rows from.
struct TDataSource {
    larder::TLarderCustomDataSet* DataSet = nullptr;
};

class TQuorData : public larder::TLarderComponent {
public:
    // The database's before-connect handler sets the directory.
    using TBeforeConnect = std::function<void(larder::TLarderDatabase& Database)>;

    TQuorData();
    ~TQuorData() override;

    // Creates nothing more: applies the held-back settings in creation order
    // (session active, database connected, tables open). Errors pass to the
    // caller; what was opened closes with this object.
    void Open(TBeforeConnect BeforeConnect);

    // Created in this order; all owned by this component.
    larder::TLarderSession sQuor{this};
    larder::TLarderDatabase dbQuor{this};
    larder::TLarderTable tShades{this};
    larder::TLarderTable tShdLoc{this};
    larder::TLarderTable tCodes{this};
    larder::TLarderTable tWHLoc{this};
    TDataSource dsWHLoc{&tWHLoc};

private:
    void SetUpTable(larder::TLarderTable& Table, const std::string& TableName);

    TBeforeConnect FBeforeConnect;
};

// The alias's directory for the database, as dbQuorBeforeConnect sets it.
void SetDirectoryFromAlias(larder::TLarderDatabase& Database);

// The optional engine settings kept beside the alias ("LockFileName",
// "EngineSignature"); applied to the engine before it activates. Answers
// whether any was found.
bool ApplyEngineSettingsFromAlias(larder::TLarderEngine& Engine);

} // namespace quor
