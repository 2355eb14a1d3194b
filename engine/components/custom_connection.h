// The connection base of the database component: the connected state, the
// datasets attached to the connection and the four connect events.
// Connecting runs BeforeConnect, the connect work, tells the datasets, then
// AfterConnect; disconnecting runs BeforeDisconnect, tells the datasets, the
// disconnect work, then AfterDisconnect (the Before/After events not while
// the component is being destroyed).
#pragma once

#include <vector>

#include "engine/components/component.h"

namespace larder {

class TLarderCustomDataSet;

class TLarderCustomConnection : public TLarderComponent {
public:
    explicit TLarderCustomConnection(TLarderComponent* Owner = nullptr) : TLarderComponent(Owner) {}
    ~TLarderCustomConnection() override;

    bool Connected() const { return GetConnected(); }
    void SetConnected(bool Value);
    void Open() { SetConnected(true); }
    void Close() { SetConnected(false); }

    const std::vector<TLarderCustomDataSet*>& DataSets() const { return FDataSets; }
    int DataSetCount() const { return static_cast<int>(FDataSets.size()); }
    void RegisterClient(TLarderCustomDataSet& DataSet);
    void UnregisterClient(TLarderCustomDataSet& DataSet);

    TNotifyEvent BeforeConnect;
    TNotifyEvent AfterConnect;
    TNotifyEvent BeforeDisconnect;
    TNotifyEvent AfterDisconnect;

protected:
    virtual bool GetConnected() const = 0;
    virtual void DoConnect() = 0;
    virtual void DoDisconnect() = 0;
    void Loaded() override;
    bool StreamedConnected() const { return FStreamedConnected; }

private:
    void SendConnectEvent(bool Connecting);

    std::vector<TLarderCustomDataSet*> FDataSets;
    bool FStreamedConnected = false;
};

} // namespace larder
