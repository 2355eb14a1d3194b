// CSV per RFC 4180; CRLF and LF line ends are both accepted.
#include "tools/csv.h"

namespace larder::tool {

std::optional<std::vector<TCsvCell>> TCsvReader::ReadRecord() {
    int C = FInput.get();
    if (C == std::char_traits<char>::eof()) return std::nullopt;
    FRecordLine = FLine;
    std::vector<TCsvCell> Cells;
    TCsvCell Cell;
    Cell.Null = true;
    bool Quoted = false;
    auto EndCell = [&] {
        Cells.push_back(std::move(Cell));
        Cell = TCsvCell{};
        Cell.Null = true;
        Quoted = false;
    };
    for (;; C = FInput.get()) {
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
                int Q = FInput.get();
                if (Q == std::char_traits<char>::eof())
                    throw ECsvError("unterminated quoted cell starting on line " + std::to_string(FRecordLine));
                if (Q == '"') {
                    if (FInput.peek() == '"') {
                        FInput.get();
                        Cell.Text += '"';
                        continue;
                    }
                    break;
                }
                if (Q == '\n') ++FLine;
                Cell.Text += static_cast<char>(Q);
            }
            int Next = FInput.peek();
            if (Next != ',' && Next != '\n' && Next != '\r' && Next != std::char_traits<char>::eof())
                throw ECsvError("text after a closing quote on line " + std::to_string(FLine));
            continue;
        }
        if (Ch == ',') {
            EndCell();
            continue;
        }
        if (Ch == '\r' && FInput.peek() == '\n') continue;
        if (Ch == '\n') {
            ++FLine;
            EndCell();
            return Cells;
        }
        if (Quoted) throw ECsvError("text after a closing quote on line " + std::to_string(FLine));
        if (Ch == '"') throw ECsvError("quote inside an unquoted cell on line " + std::to_string(FLine));
        Cell.Null = false;
        Cell.Text += Ch;
    }
}

std::string CsvQuote(const std::string& Text, bool Null) {
    if (Null) return {};
    bool Needs = Text.empty() || Text.find_first_of(",\"\r\n") != std::string::npos;
    if (!Needs) return Text;
    std::string Out = "\"";
    for (char C : Text) {
        if (C == '"') Out += '"';
        Out += C;
    }
    return Out + "\"";
}

std::string CsvLine(const std::vector<TCsvCell>& Cells) {
    std::string Out;
    for (size_t I = 0; I < Cells.size(); ++I) {
        if (I) Out += ',';
        Out += CsvQuote(Cells[I].Text, Cells[I].Null);
    }
    return Out + "\r\n";
}

} // namespace larder::tool
