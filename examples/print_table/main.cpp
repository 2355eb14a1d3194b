// print-table DIR TABLE: prints a table's field names and records, one line
// each, the values separated by tabs.
#include <iostream>

#include "larder/components.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: print-table DIR TABLE\n";
        return 2;
    }
    try {
        larder::TLarderTable Table;
        Table.SetDatabaseName(argv[1]);
        Table.SetTableName(argv[2]);
        Table.Open();
        for (int I = 0; I < Table.FieldCount(); ++I) std::cout << (I > 0 ? "\t" : "") << Table.Fields(I).FieldName();
        std::cout << "\n";
        for (Table.First(); !Table.Eof(); Table.Next()) {
            for (int I = 0; I < Table.FieldCount(); ++I) std::cout << (I > 0 ? "\t" : "") << Table.Fields(I).AsString();
            std::cout << "\n";
        }
    } catch (const std::exception& E) {
        std::cerr << "print-table: " << E.what() << "\n";
        return 1;
    }
    return 0;
}
