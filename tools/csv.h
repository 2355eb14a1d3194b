// RFC 4180 CSV reading and writing for larder-tool's import and export.
#pragma once

#include <istream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace larder::tool {

class ECsvError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One cell: an unquoted empty cell is null; a quoted empty cell ("") is an empty text.
struct TCsvCell {
    std::string Text;
    bool Null = false;
};

class TCsvReader {
public:
    explicit TCsvReader(std::istream& Input) : FInput(Input) {}

    // The next record, or nothing at the end. Throws ECsvError on malformed quoting.
    std::optional<std::vector<TCsvCell>> ReadRecord();
    // The line on which the last record read began (from 1).
    size_t RecordLine() const { return FRecordLine; }

private:
    int Get();
    int Peek();
    void SkipByteOrderMark();

    std::istream& FInput;
    // Bytes read ahead while looking for a byte-order mark, read again first.
    std::string FPending;
    size_t FPendingPos = 0;
    bool FStarted = false;
    size_t FLine = 1;
    size_t FRecordLine = 0;
};

// One cell for output: quoted when it holds a separator, quote or line break,
// or when it is an empty text (so that it reads back as text, not null).
std::string CsvQuote(const std::string& Text, bool Null = false);
std::string CsvLine(const std::vector<TCsvCell>& Cells);

} // namespace larder::tool
