// CSV per RFC 4180; CRLF, LF and CR line ends are all accepted, and a UTF-8
// byte-order mark before the first record is skipped.
#include "tools/csv.h"

namespace larder::tool {

// Serves the bytes set aside by SkipByteOrderMark first, then the stream. The cast to unsigned
// char keeps a byte such as 0xEF at 239; as a negative char it could be mistaken for the
// end-of-file value.
int TCsvReader::Get() {
    if (FPendingPos < FPending.size())
        return static_cast<unsigned char>(FPending[FPendingPos++]);
    return FInput.get();
}

// Has to look in the same place as Get, or a lookahead would skip the bytes set aside and see a
// later one.
int TCsvReader::Peek() {
    if (FPendingPos < FPending.size())
        return static_cast<unsigned char>(FPending[FPendingPos]);
    return FInput.peek();
}

void TCsvReader::SkipByteOrderMark() {
    // Read byte by byte, so a pipe works as well as a file; bytes that turn
    // out to be no mark are read again.
    static constexpr char Mark[] = "\xEF\xBB\xBF";
    // Each byte is peeked before it is taken, so a mismatch consumes nothing further. If the input
    // starts with EF BB and then 41, the first two bytes stay in FPending and 41 stays in the
    // stream.
    for (int I = 0; I < 3; ++I) {
        if (FInput.peek() != static_cast<unsigned char>(Mark[I]))
            return;
        FPending.push_back(static_cast<char>(FInput.get()));
    }
    // All three bytes matched, so they are dropped and reading goes on after the mark.
    FPending.clear();
}

// Runs through the input one character at a time, with Cell.Null meaning that the current cell has
// received nothing yet. An empty line is a record of one null cell, while a line end at the very
// end of the input starts no further record.
std::optional<std::vector<TCsvCell>> TCsvReader::ReadRecord() {
    if (!FStarted) {
        FStarted = true;
        SkipByteOrderMark();
    }
    int C = Get();
    if (C == std::char_traits<char>::eof())
        return std::nullopt;
    FRecordLine = FLine;
    std::vector<TCsvCell> Cells;
    TCsvCell Cell;
    Cell.Null = true;
    bool Quoted = false;
    // Resets the cell to null after storing it, so that two commas in a row give a null cell
    // between them.
    auto EndCell = [&] {
        Cells.push_back(std::move(Cell));
        Cell = TCsvCell{};
        Cell.Null = true;
        Quoted = false;
    };
    for (;; C = Get()) {
        if (C == std::char_traits<char>::eof()) {
            EndCell();
            return Cells;
        }
        char Ch = static_cast<char>(C);
        if (Ch == '"' && Cell.Null && !Quoted) {
            // A quoted cell: read to its closing quote.
            Quoted = true;
            Cell.Null = false;
            for (;;) {
                int Q = Get();
                if (Q == std::char_traits<char>::eof())
                    throw ECsvError("unterminated quoted cell starting on line " + std::to_string(FRecordLine));
                if (Q == '"') {
                    // A doubled quote stands for one quote: the input "a""b" gives the text a"b. A
                    // single quote ends the cell.
                    if (Peek() == '"') {
                        Get();
                        Cell.Text += '"';
                        continue;
                    }
                    break;
                }
                // Counts CRLF once, at its LF, and a lone CR by itself. The characters are still
                // stored as they came.
                if (Q == '\n' || (Q == '\r' && Peek() != '\n'))
                    ++FLine;
                Cell.Text += static_cast<char>(Q);
            }
            // Only looks at the next character, leaving the outer loop to end the cell or record
            // there.
            int Next = Peek();
            if (Next != ',' && Next != '\n' && Next != '\r' && Next != std::char_traits<char>::eof())
                throw ECsvError("text after a closing quote on line " + std::to_string(FLine));
            continue;
        }
        if (Ch == ',') {
            EndCell();
            continue;
        }
        // Skips the CR of a CRLF pair so that the LF ends the record; ending it at both would add
        // an empty record.
        if (Ch == '\r' && Peek() == '\n')
            continue;
        if (Ch == '\n' || Ch == '\r') {
            ++FLine;
            EndCell();
            return Cells;
        }
        if (Quoted)
            throw ECsvError("text after a closing quote on line " + std::to_string(FLine));
        if (Ch == '"')
            throw ECsvError("quote inside an unquoted cell on line " + std::to_string(FLine));
        Cell.Null = false;
        Cell.Text += Ch;
    }
}

std::string CsvQuote(const std::string& Text, bool Null) {
    if (Null)
        return {};
    // An unquoted empty cell would read back as null, so an empty text is written as two quotes.
    bool Needs = Text.empty() || Text.find_first_of(",\"\r\n") != std::string::npos;
    if (!Needs)
        return Text;
    std::string Out = "\"";
    for (char C : Text) {
        if (C == '"')
            Out += '"';
        Out += C;
    }
    return Out + "\"";
}

// Each record ends in CRLF, the last one too. A row with one null cell becomes a blank line, which
// ReadRecord turns back into one null cell.
std::string CsvLine(const std::vector<TCsvCell>& Cells) {
    std::string Out;
    for (size_t I = 0; I < Cells.size(); ++I) {
        if (I)
            Out += ',';
        Out += CsvQuote(Cells[I].Text, Cells[I].Null);
    }
    return Out + "\r\n";
}

} // namespace larder::tool
