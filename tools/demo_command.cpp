// larder-tool demo DIR: the Quor stock tables (Shades, Codes and an empty
// ShadesLoc) with made-up but plausible rows, the same for the same seed, so
// Quor Fill can be tried without the business application's database.
#include <charconv>
#include <filesystem>
#include <set>

#include "larder/database.h"
#include "larder/engine.h"
#include "larder/errors.h"
#include "larder/platform.h"
#include "larder/records.h"
#include "larder/table_design.h"
#include "tools/tool_database.h"
#include "tools/tool_table.h"

namespace larder::tool {

namespace {

constexpr const char* DemoUsage = "usage: larder-tool demo DIR [--shades N] [--seed S]\n";
constexpr long DefaultShadeRows = 5000;
// Small enough for a 32-bit long, which RunDemo relies on when it casts the parsed row count.
constexpr long MaxShadeRows = 10000000;
constexpr uint64_t DefaultSeed = 1;

constexpr const char* ShadesTable = "Shades";
constexpr const char* CodesTable = "Codes";
constexpr const char* ShadesLocTable = "ShadesLoc";

// splitmix64: small, and the same numbers on every platform for a seed.
class TDemoRandom {
public:
    explicit TDemoRandom(uint64_t Seed) : FState(Seed) {}
    // Adds a fixed odd step to the state and mixes a copy of it. The arithmetic is unsigned, so
    // overflow wraps in a defined way; a signed or narrower type would change the sequence.
    uint64_t Next() {
        uint64_t Z = (FState += 0x9E3779B97F4A7C15ull);
        Z = (Z ^ (Z >> 30)) * 0xBF58476D1CE4E5B9ull;
        Z = (Z ^ (Z >> 27)) * 0x94D049BB133111EBull;
        return Z ^ (Z >> 31);
    }
    // 0 … Count − 1.
    uint32_t Below(uint32_t Count) { return static_cast<uint32_t>(Next() % Count); }
    // Below(100) gives 0 to 99, so 0 percent never succeeds and 100 percent always does. One
    // number is drawn in either case.
    bool Chance(uint32_t Percent) { return Below(100) < Percent; }

private:
    uint64_t FState;
};

TLarderFieldDefinition Text(const char* Name, uint16_t Length) { return MakeFieldDesign(Name, dtString, 0, Length); }
TLarderFieldDefinition Float(const char* Name) { return MakeFieldDesign(Name, dtFloat); }

TLarderTableDesign ShadesDesign() {
    TLarderTableDesign D;
    D.Description = "Stock per shade";
    // The values made by FillShades have to fit these lengths: a maker has at most 5 letters, an
    // item such as IT00042 has 7 characters and a shade such as WHITE-007 has 9.
    D.Fields = {Text("ManCode", 5), Text("ItemCode", 10), Text("TypeCode", 2), Text("Shade", 10),
                Float("InStock"),   Float("OnHold"),      Float("OnOrder")};
    // Makes BinLoc1 to BinLoc6, the same names that FillShades lists in BinFields. A change to the
    // number of fields has to be made in both places.
    for (int I = 1; I <= 6; ++I) D.Fields.push_back(Text(("BinLoc" + std::to_string(I)).c_str(), 20));
    D.HasPrimaryIndex = true;
    D.PrimaryIndex.Fields = {"ManCode", "ItemCode", "TypeCode", "Shade"};
    return D;
}

TLarderTableDesign CodesDesign() {
    TLarderTableDesign D;
    D.Description = "Codes";
    D.Fields = {Text("CodeType", 3), Text("Code", 10), Text("Description", 50), Text("Warehouse", 10), Text("Bay", 10)};
    D.HasPrimaryIndex = true;
    // The code type is part of the key, so warehouses, bays and shelves share one table and the
    // same code could occur once under each type.
    D.PrimaryIndex.Fields = {"CodeType", "Code"};
    return D;
}

TLarderTableDesign ShadesLocDesign() {
    TLarderTableDesign D;
    D.Description = "Stock per shade and location";
    D.Fields = {Text("ManCode", 5),    Text("ItemCode", 10), Text("TypeCode", 2),  Text("Shade", 10),
                Text("Warehouse", 10), Text("Bay", 10),      Text("Location", 10), Float("InStock")};
    D.HasPrimaryIndex = true;
    D.PrimaryIndex.Fields = {"ManCode", "ItemCode", "TypeCode", "Shade", "Warehouse", "Bay", "Location"};
    TLarderIndexDesign ByLocation;
    ByLocation.Name = "ByLocation";
    ByLocation.Fields = {"Warehouse", "Bay", "Location"};
    // Rows for different shades can share one warehouse, bay and location, so this index has to
    // allow duplicates. The primary index tells such rows apart by also holding the shade's four
    // fields.
    ByLocation.Unique = false;
    ByLocation.Compression = kcFull;
    D.Indexes.push_back(ByLocation);
    return D;
}

// A row given as field name and text; fields not named stay as InitRecord leaves them.
using TDemoRow = std::vector<std::pair<const char*, std::string>>;

// One record buffer serves many rows, and Init clears what the previous row left in it. Each name
// in Row must be a field of the cursor's table, because the result of the lookup is dereferenced
// directly. An empty value is skipped, which is how an empty Quantity leaves its field unset.
void AppendRow(TLarderCursor& Cursor, TToolRecord& Record, const TDemoRow& Row) {
    Record.Init();
    for (const auto& [Name, Value] : Row)
        if (!Value.empty())
            Record.PutText(*FindCursorField(Cursor, Name), Value);
    Cursor.AppendRecord(Record.Data());
}

// A quantity with up to three decimals, or empty (null) now and then.
std::string Quantity(TDemoRandom& Random, uint32_t EmptyPercent, uint32_t MaxThousandths) {
    if (Random.Chance(EmptyPercent))
        return std::string();
    const uint32_t Thousandths = Random.Below(MaxThousandths + 1);
    // Many stock figures are whole numbers.
    const uint32_t Value = Random.Chance(40) ? Thousandths / 1000 * 1000 : Thousandths;
    std::string Text = std::to_string(Value / 1000);
    if (Value % 1000 != 0) {
        // Adding 1000 keeps the leading zeros of the fraction: 12050 leaves 50, which becomes
        // 1050, then 050, then 05 once the trailing zero is gone, giving 12.05. The stripping loop
        // ends because the fraction is known not to be zero.
        std::string Fraction = std::to_string(1000 + Value % 1000).substr(1);
        while (Fraction.back() == '0') Fraction.pop_back();
        Text += "." + Fraction;
    }
    return Text;
}

// Fills up with zeros on the left, so 7 at width 3 gives 007. A number already longer than Width
// is returned whole, and the comparison prevents the unsigned subtraction from wrapping.
std::string Padded(uint32_t Value, std::size_t Width) {
    std::string Text = std::to_string(Value);
    return std::string(Width > Text.size() ? Width - Text.size() : 0, '0') + Text;
}

struct TLocation {
    std::string Warehouse, Bay, Code;
};

// Writes each warehouse, then its bays, then the shelves of each bay, and returns the number of
// rows. Each shelf is also added to Locations, from which FillShades later picks its bin
// locations, so the codes used there exist in the Codes table.
long FillCodes(TLarderCursor& Cursor, TDemoRandom& Random, std::vector<TLocation>& Locations) {
    static const char* const WarehouseNames[] = {"Main warehouse", "North store", "Harbour depot", "Overflow store"};
    TToolRecord Record(Cursor);
    long Rows = 0;
    // Gives 2 to 4 warehouses. The upper limit matches the four entries of WarehouseNames, which
    // is indexed by W - 1 below, so raising it needs more names.
    const uint32_t Warehouses = 2 + Random.Below(3);
    for (uint32_t W = 1; W <= Warehouses; ++W) {
        const std::string Warehouse = "W" + std::to_string(W);
        AppendRow(Cursor, Record, {{"CodeType", "W"}, {"Code", Warehouse}, {"Description", WarehouseNames[W - 1]}});
        ++Rows;
        const uint32_t Bays = 2 + Random.Below(3);
        for (uint32_t B = 1; B <= Bays; ++B) {
            const std::string Bay = Warehouse + "-B" + std::to_string(B);
            AppendRow(Cursor, Record,
                      {{"CodeType", "B"},
                       {"Code", Bay},
                       {"Description", std::string(WarehouseNames[W - 1]) + " bay " + std::to_string(B)},
                       {"Warehouse", Warehouse}});
            ++Rows;
            // Gives 3 to 6 shelves per bay. With 2 to 4 warehouses of 2 to 4 bays each, the table
            // gets between 18 and 116 rows.
            const uint32_t Places = 3 + Random.Below(4);
            for (uint32_t L = 1; L <= Places; ++L) {
                // A code is built from its parents, such as W1-B2-L03. Its 9 characters fit both
                // the Code field and the BinLoc fields of Shades.
                const std::string Code = Bay + "-L" + Padded(L, 2);
                AppendRow(Cursor, Record,
                          {{"CodeType", "WL"},
                           {"Code", Code},
                           {"Description", "Bay " + Bay + " shelf " + std::to_string(L)},
                           {"Warehouse", Warehouse},
                           {"Bay", Bay}});
                Locations.push_back({Warehouse, Bay, Code});
                ++Rows;
            }
        }
    }
    return Rows;
}

// Makes items until exactly Count rows are written; a Count of 0 writes none. The possible keys
// number 12 makers times 100000 items times 6 types times 16 colours times 1000 numbers, about 115
// billion, so repeats stay rare even at MaxShadeRows and the loop does not run out of new keys.
void FillShades(TLarderCursor& Cursor, TDemoRandom& Random, long Count, const std::vector<TLocation>& Locations) {
    static const char* const Makers[] = {"ACME",  "BRILL", "COLOR", "DELTA", "ECHO",  "FABRI",
                                         "GLOSS", "HUE",   "IRIS",  "JADE",  "KORAL", "LUMEN"};
    static const char* const Types[] = {"PT", "WP", "VN", "EM", "GL", "PR"};
    static const char* const Colours[] = {"WHITE", "IVORY", "CREAM", "SAND", "OCHRE", "RUST",  "RED",  "ROSE",
                                          "PLUM",  "NAVY",  "TEAL",  "SAGE", "OLIVE", "SLATE", "GREY", "BLACK"};
    TToolRecord Record(Cursor);
    // Holds the key of each row written, so its memory use grows with Count.
    std::set<std::string> Keys;
    long Rows = 0;
    while (Rows < Count) {
        // One item of one maker comes in a few shades.
        const std::string Maker = Makers[Random.Below(std::size(Makers))];
        const std::string Item = "IT" + Padded(Random.Below(100000), 5);
        const std::string Type = Types[Random.Below(std::size(Types))];
        const uint32_t Shades = 1 + Random.Below(8);
        // The second condition cuts the last item short when Count is reached in the middle of its
        // shades.
        for (uint32_t S = 0; S < Shades && Rows < Count; ++S) {
            const std::string Shade =
                std::string(Colours[Random.Below(std::size(Colours))]) + "-" + Padded(Random.Below(1000), 3);
            // The four parts are the fields of the primary index, and the bar keeps neighbouring
            // parts from running together. A repeated key uses up one of the item's shades but is
            // not counted as a row, so the outer loop makes up for it.
            if (!Keys.insert(Maker + "|" + Item + "|" + Type + "|" + Shade).second)
                continue;
            TDemoRow Row = {{"ManCode", Maker},
                            {"ItemCode", Item},
                            {"TypeCode", Type},
                            {"Shade", Shade},
                            {"InStock", Quantity(Random, 15, 250000)},
                            {"OnHold", Quantity(Random, 55, 20000)},
                            {"OnOrder", Quantity(Random, 75, 100000)}};
            // Bin locations: the first often, the later ones ever more rarely.
            static const char* const BinFields[] = {"BinLoc1", "BinLoc2", "BinLoc3", "BinLoc4", "BinLoc5", "BinLoc6"};
            // An empty Locations has to end the loop here, since Below would otherwise divide by
            // zero.
            for (uint32_t B = 0; B < 6 && !Locations.empty(); ++B) {
                // The chances are 70 percent for the first field, then 30, 15, 10, 7 and 6, as 30
                // / B is rounded down. Each applies only when the field before it was filled, and
                // stopping at the first miss means that no gap is left between filled fields.
                if (!Random.Chance(B == 0 ? 70 : 30 / B))
                    break;
                const TLocation& Place = Locations[Random.Below(static_cast<uint32_t>(Locations.size()))];
                Row.push_back({BinFields[B], Place.Code});
            }
            AppendRow(Cursor, Record, Row);
            ++Rows;
        }
    }
}

// The whole text must be digits: 12x stops at the x and fails, and so do an empty text, a leading
// sign and a number too large for 64 bits. Value counts only when the result is true, as a number
// above Max has already been stored in it.
bool ParseCount(const std::string& Text, uint64_t Max, uint64_t& Value) {
    const auto [Ptr, Ec] = std::from_chars(Text.data(), Text.data() + Text.size(), Value);
    return Ec == std::errc() && Ptr == Text.data() + Text.size() && Value <= Max;
}

} // namespace

// Checks the options, makes the directory, looks for existing files, creates the three tables and
// then fills two of them. ShadesLoc is created but gets no rows.
int RunDemo(const std::vector<std::string>& Args, std::ostream& Out, std::ostream& Err) {
    TToolArguments Arguments;
    std::string Error;
    if (!ParseArguments(Args, {"--shades", "--seed"}, {}, Arguments, Error) || Arguments.Positional.size() != 1) {
        Err << "larder-tool demo: " << (Error.empty() ? "expected DIR" : Error) << "\n" << DemoUsage;
        return ExitUsage;
    }
    uint64_t ShadeRows = DefaultShadeRows, Seed = DefaultSeed;
    // Without the option the default stays in place, because ParseCount is then not called.
    if (const auto Text = Arguments.Option("--shades"); Text && !ParseCount(*Text, MaxShadeRows, ShadeRows)) {
        Err << "larder-tool demo: --shades takes a number of rows from 0 to " << MaxShadeRows << "\n" << DemoUsage;
        return ExitUsage;
    }
    if (const auto Text = Arguments.Option("--seed"); Text && !ParseCount(*Text, UINT64_MAX, Seed)) {
        Err << "larder-tool demo: --seed takes a whole number from 0 to " << UINT64_MAX << "\n" << DemoUsage;
        return ExitUsage;
    }
    std::string Directory = Arguments.Positional[0];
    std::error_code Failure;
    std::filesystem::create_directories(Directory, Failure);
    if (Failure) {
        Err << "larder-tool demo: cannot create the directory " << Directory << ": " << Failure.message() << "\n";
        return ExitFailed;
    }
    // File names are formed below by plain joining, so demo has to become demo/ for the check to
    // look at demo/Shades plus an extension.
    if (Directory.back() != '/')
        Directory += '/';
    try {
        TToolSession Session(Directory, std::nullopt);
        // Refuse before anything is created, so a refusal leaves the directory as it was.
        // Any of a table's three files counts: an index or BLOB file left
        // behind is no less someone's data.
        const TLarderEngineManager& E = Engine();
        for (const char* Table : {ShadesTable, CodesTable, ShadesLocTable}) {
            for (const std::string* Extension : {&E.FDataExtension, &E.FIndexExtension, &E.FBlobExtension}) {
                const std::string Name = Directory + Table + *Extension;
                std::error_code Ignored;
                // A symbolic link counts even if its target does not exist. The form with an error
                // code reports a failed lookup as false instead of throwing.
                if (larder::os::FileExists(Name) || std::filesystem::is_symlink(Name, Ignored)) {
                    Err << "larder-tool demo: " << Directory << " already holds a table " << Table << " (a file "
                        << Table << *Extension << "); the demo never overwrites tables (choose an empty directory)\n";
                    return ExitFailed;
                }
            }
        }
        CreateTable(Session.Database(), ShadesTable, ShadesDesign());
        CreateTable(Session.Database(), CodesTable, CodesDesign());
        CreateTable(Session.Database(), ShadesLocTable, ShadesLocDesign());

        // Both tables draw from this one generator, so an added or removed draw in FillCodes
        // changes the rows of Shades too.
        TDemoRandom Random(Seed);
        std::vector<TLocation> Locations;
        // Codes has to be filled first, because FillShades takes its bin locations from the list
        // built here.
        const long CodeRows = FillCodes(Session.OpenTable(CodesTable, true), Random, Locations);
        FillShades(Session.OpenTable(ShadesTable, true), Random, static_cast<long>(ShadeRows), Locations);
        Out << "created the demo database in " << Directory << ": " << ShadesTable << " " << ShadeRows << " rows, "
            << CodesTable << " " << CodeRows << " rows, " << ShadesLocTable << " empty\n";
    } catch (const std::exception& E) {
        Err << "larder-tool demo: " << E.what() << "\n";
        return ExitFailed;
    }
    return ExitOK;
}

} // namespace larder::tool
