/*
 * Switches a connection on and off and passes the news to attached datasets, held as plain
 * pointers it does not own. Open, Close and Loaded all go through SetConnected, which acts only on
 * a real change and leaves the work to the DoConnect and DoDisconnect hooks.
 */
#include "engine/components/custom_connection.h"

#include <algorithm>

#include "engine/components/custom_dataset.h"

namespace larder {

TLarderCustomConnection::~TLarderCustomConnection() {
    for (TLarderCustomDataSet* DataSet : FDataSets) DataSet->ConnectionGone(*this);
}

void TLarderCustomConnection::SetConnected(bool Value) {
    // During loading the value is only kept; Loaded replays it, so no connect is tried on a
    // half-loaded component.
    if (Loading()) {
        FStreamedConnected = Value;
        return;
    }
    if (Value == GetConnected())
        return;
    if (Value) {
        if (BeforeConnect)
            BeforeConnect(*this);
        DoConnect();
        SendConnectEvent(true);
        if (AfterConnect)
            AfterConnect(*this);
    } else {
        if (!Destroying() && BeforeDisconnect)
            BeforeDisconnect(*this);
        // Sent before DoDisconnect, so datasets can still use the connection in ConnectChanged.
        SendConnectEvent(false);
        DoDisconnect();
        if (!Destroying() && AfterDisconnect)
            AfterDisconnect(*this);
    }
}

void TLarderCustomConnection::Loaded() {
    if (FStreamedConnected) {
        FStreamedConnected = false;
        SetConnected(true);
    }
}

void TLarderCustomConnection::RegisterClient(TLarderCustomDataSet& DataSet) {
    // A second registration is ignored, which keeps it to one notification per dataset.
    if (std::find(FDataSets.begin(), FDataSets.end(), &DataSet) == FDataSets.end())
        FDataSets.push_back(&DataSet);
}

void TLarderCustomConnection::UnregisterClient(TLarderCustomDataSet& DataSet) {
    FDataSets.erase(std::remove(FDataSets.begin(), FDataSets.end(), &DataSet), FDataSets.end());
}

void TLarderCustomConnection::SendConnectEvent(bool Connecting) {
    // A copy: a dataset may unregister while it hears the news.
    const std::vector<TLarderCustomDataSet*> DataSets = FDataSets;
    for (TLarderCustomDataSet* DataSet : DataSets) DataSet->ConnectChanged(Connecting);
}

} // namespace larder
