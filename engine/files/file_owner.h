// What a table's buffered files ask of the table that owns them: whether
// short reads are accepted, the written-to mark, forced flushes and the names
// that errors carry. The table manager implements it.
#pragma once

#include <string>

namespace larder {

class TLarderFileOwner {
public:
    // Reads past the end of a file give zeros: the table is exclusive or in
    // a transaction and has been written to, so its files may lag its caches.
    virtual bool OwnerAcceptsShortReads() const = 0;
    virtual void MarkWrittenTo() = 0;
    virtual bool ForceBufferFlush() const = 0;
    virtual std::string ProperTableName() const = 0;
    virtual std::string ProperDatabaseName() const = 0;

protected:
    ~TLarderFileOwner() = default;
};

} // namespace larder
