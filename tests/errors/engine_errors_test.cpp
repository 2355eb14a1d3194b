// Engine error codes, texts, the last-error record and concurrent raises.
#include <gtest/gtest.h>

#include <cerrno>
#include <set>
#include <thread>
#include <vector>

#include "engine/errors/error_table.h"
#include "engine/managers/engine_manager.h"

namespace larder {
namespace {

// Exercises how an error code and its context become an exception: RaiseError looks up the text,
// fills its placeholders, records the last error in the engine and throws. Most tests go through
// this helper, which catches the exception and hands back a copy to inspect. An operating system
// error number takes a side path, since OSError keeps it pending until the next raise picks it up.
// The final test repeats raises on several threads to see that contexts do not mix.
ELarderEngineError Raised(uint16_t Code, const TLarderErrorContext& C = {}) {
    try {
        RaiseError(Code, C);
    } catch (const ELarderEngineError& E) {
        return E;
    }
    // Reached only when nothing was thrown. The failure is recorded, and the dummy exception
    // merely gives the caller something to inspect.
    ADD_FAILURE() << "RaiseError returned";
    return ELarderEngineError(0, TLarderLastError{});
}

// Gives each item a different value, so a placeholder filled from the wrong one shows up in the
// text.
TLarderErrorContext FullContext() {
    TLarderErrorContext C;
    C.TableName = "Shades";
    C.DatabaseName = "Quor";
    C.FieldName = "InStock";
    C.IndexName = "ByStock";
    C.Message = "Expected operand";
    C.Line = 3;
    C.Column = 17;
    C.SessionID = 42;
    C.UserName = "Admin";
    C.RemoteName = "10.0.0.1";
    C.ProcedureName = "Proc";
    C.EventName = "Nightly";
    return C;
}

// Expected leaves out the fixed prefix with the code, which the test puts in front.
struct TextCase {
    uint16_t Code;
    const char* Expected;
};

// One case per kind of placeholder list.
const TextCase TextCases[] = {
    {8705, "Beginning of table 'Shades' unexpectedly encountered"},
    {9480, "The database 'Quor' is full and cannot contain any more tables"},
    {9729, "Duplicate key found in the index 'ByStock' of the table 'Shades'"},
    {9732, "A value must be provided for the field 'InStock' in the table 'Shades'"},
    {10023, "Invalid field number 'InStock' specified in the index 'ByStock' for the table 'Shades'"},
    {10051, "Filter error for the table 'Shades' - Expected operand at line 3, column 17"},
    {10243, "Cannot lock the session (ID: 42)"},
    {11016, "There is insufficient operating system memory available for the current operation"},
    {11309, "An error occurred during the import into the table 'Shades' - Expected operand"},
    {11949, "SQL parsing error - Expected operand at line 3, column 17"},
    {15001, "Error compressing data"},
    {11279, "An unknown error ('Expected operand') occurred with the connection to the database server at '10.0.0.1', "
            "please check the server log"},
    {11288, "The user 'Admin' is not authorized to perform this operation with the database 'Quor' on the database "
            "server at '10.0.0.1'"},
    {11300, "The procedure 'Proc' does not exist on the database server at '10.0.0.1'"},
    {11306, "The event 'Nightly' does not exist on the database server at '10.0.0.1'"},
    {1, "An unknown error occurred"},
};

TEST(EngineErrors, TextsFillPlaceholdersInOrder) {
    for (const auto& Case : TextCases) {
        auto E = Raised(Case.Code, FullContext());
        // This holds for code 1 as well: it has no text of its own and gets the general one, but
        // the exception keeps the number.
        EXPECT_EQ(E.ErrorCode, Case.Code);
        EXPECT_EQ(std::string(E.what()), "Larder Engine Error # " + std::to_string(Case.Code) + " " + Case.Expected)
            << Case.Code;
    }
}

TEST(EngineErrors, EveryCodeHasATextWithMatchingPlaceholders) {
    std::set<uint16_t> Seen;
    // Starting at 0 and asking for strictly greater codes rules out duplicates and a code of 0.
    uint16_t Previous = 0;
    for (const auto& Entry : AllErrorTexts()) {
        EXPECT_GT(Entry.Code, Previous) << "table must be sorted and unique";
        Previous = Entry.Code;
        Seen.insert(Entry.Code);
        size_t Count = 0;
        // Counts %s and %u only. A count that differs from ItemCount would mean a placeholder
        // without a value or a value without a place.
        for (const char* P = Entry.Text; *P; ++P)
            if (P[0] == '%' && (P[1] == 's' || P[1] == 'u'))
                ++Count;
        EXPECT_EQ(Count, Entry.ItemCount) << Entry.Code;
        // Filled from a full context, no placeholder remains.
        auto E = Raised(Entry.Code, FullContext());
        EXPECT_EQ(std::string(E.what()).find("%s"), std::string::npos) << Entry.Code;
        EXPECT_EQ(std::string(E.what()).find("%u"), std::string::npos) << Entry.Code;
        // Compares addresses, so the lookup must return the very entry of the listed table and not
        // a copy.
        EXPECT_EQ(FindErrorText(Entry.Code), &Entry);
    }
    // 81 local, maintenance and SQL codes and 31 remote ones.
    EXPECT_EQ(Seen.size(), 112u);
    EXPECT_EQ(FindErrorText(0), nullptr);
    EXPECT_EQ(FindErrorText(65535), nullptr);
}

TEST(EngineErrors, ExceptionCarriesTheWholeContext) {
    auto E = Raised(errFileNotFound, FullContext());
    EXPECT_EQ(E.ErrorTableName, "Shades");
    EXPECT_EQ(E.ErrorDatabaseName, "Quor");
    EXPECT_EQ(E.ErrorFieldName, "InStock");
    EXPECT_EQ(E.ErrorIndexName, "ByStock");
    EXPECT_EQ(E.ErrorMessage, "Expected operand");
    EXPECT_EQ(E.ErrorUserName, "Admin");
    EXPECT_EQ(E.ErrorRemoteName, "10.0.0.1");
    EXPECT_EQ(E.ErrorProcedureName, "Proc");
    EXPECT_EQ(E.ErrorEventName, "Nightly");
    EXPECT_EQ(E.ErrorLine, 3u);
    EXPECT_EQ(E.ErrorColumn, 17u);
    EXPECT_EQ(std::string(E.what()), "Larder Engine Error # 11010 Table or backup file 'Shades' does not exist");
    // The engine's record of the last error is read after the exception was caught, so it outlives
    // the throw.
    auto Record = Engine().LastError();
    EXPECT_EQ(Record.FLastErrorNumber, errFileNotFound);
    EXPECT_EQ(Record.FLastErrorSessionID, 42);

    // The next raise clears what it does not set.
    auto Next = Raised(errTableExists, {.TableName = "Codes"});
    EXPECT_EQ(Next.ErrorDatabaseName, "");
    EXPECT_EQ(Next.ErrorLine, 0u);
    EXPECT_EQ(Engine().LastError().FLastErrorSessionID, 0);
}

TEST(EngineErrors, TextIsCutAt254Characters) {
    std::string Long(400, 'x');
    auto E = Raised(errFileNotFound, {.TableName = Long});
    std::string Prefix = "Larder Engine Error # 11010 ";
    std::string Text = std::string(E.what()).substr(Prefix.size());
    // The limit applies to the text without the prefix. The opening words and the quote take 22
    // characters, so 232 of the 400 letters fit and the rest of the sentence is lost.
    EXPECT_EQ(Text.size(), 254u);
    EXPECT_EQ(Text, ("Table or backup file '" + Long).substr(0, 254));
    // No name is passed here, so the text can only reach this length with the table name
    // remembered from the last raise.
    EXPECT_EQ(Engine().GetErrorString(errFileNotFound).size(), 254u);
    EXPECT_EQ(E.ErrorTableName, Long) << "the property keeps the whole name";
}

TEST(EngineErrors, OSErrorNumberIsCarriedOnceThenReset) {
    struct Case {
        int Errno;
        uint16_t Code;
    };
    // Several system errors share one engine code, so the number in the exception is what tells
    // them apart.
    const Case Cases[] = {{ENOENT, 11010}, {ENOTDIR, 11010}, {EMFILE, 11012}, {ENFILE, 11012}, {EACCES, 11013},
                          {EPERM, 11013},  {EEXIST, 11013},  {EROFS, 11013},  {EBADF, 11014},  {ENOMEM, 11016},
                          {ENODEV, 11023}, {ENXIO, 11023},   {EXDEV, 11025},  {EIO, 11047},    {ENOSPC, 11047}};
    for (const auto& C : Cases) {
        EXPECT_EQ(Engine().OSError(C.Errno), C.Code) << C.Errno;
        // OSError does two things: it returns the engine code and leaves the system number pending
        // for the raise that follows. Its argument is evaluated before RaiseError runs, so the
        // order is right.
        auto E = Raised(Engine().OSError(C.Errno), {.TableName = "T"});
        EXPECT_EQ(E.OSErrorCode, static_cast<uint32_t>(C.Errno));
        // A raise without a preceding OSError call must report 0, not the number used a moment
        // ago.
        EXPECT_EQ(Raised(errTableExists).OSErrorCode, 0u) << "the pending number is used once";
    }
    auto E = Raised(Engine().OSError(EIO), {.TableName = "T"});
    EXPECT_EQ(std::string(E.what()), "Larder Engine Error # 11047 An unknown operating system error " +
                                         std::to_string(EIO) + " occurred with the table or backup file 'T'");
}

TEST(EngineErrors, ConvertExceptionToCode) {
    EXPECT_EQ(TLarderEngineManager::ConvertExceptionToCode(Raised(errDuplicateKey)), errDuplicateKey);
    EXPECT_EQ(TLarderEngineManager::ConvertExceptionToCode(std::runtime_error("x")), 11047);
    EXPECT_EQ(TLarderEngineManager::ConvertExceptionToCode(EDatabaseError("component")), 11047);
    // Even a thrown int is converted, so a caller gets a code for exceptions that do not derive
    // from std::exception.
    EXPECT_EQ(TLarderEngineManager::ConvertExceptionToCode(std::make_exception_ptr(42)), 11047);
}

TEST(EngineErrors, ConcurrentRaisesKeepTheirOwnContext) {
    // Eight threads with 2000 rounds each make 16000 raises.
    constexpr int Threads = 8, Rounds = 2000;
    std::vector<std::thread> Workers;
    std::atomic<int> Mismatches{0};
    for (int T = 0; T < Threads; ++T) {
        Workers.emplace_back([T, &Mismatches] {
            std::string Name = "Table" + std::to_string(T);
            // Odd threads use one code and even threads the other, so a mix-up shows in the code
            // as well as in the name.
            uint16_t Code = T % 2 ? errFileNotFound : errTableExists;
            for (int I = 0; I < Rounds; ++I) {
                try {
                    // Leaves a number of the thread's own pending before each raise, adding more
                    // state that threads could disturb. The number itself is not compared.
                    Engine().OSError(1000 + T);
                    RaiseError(Code, {.Line = static_cast<uint32_t>(I), .TableName = Name});
                } catch (const ELarderEngineError& E) {
                    // Checks the members and the finished text, since either could pick up another
                    // thread's values.
                    bool Ok = E.ErrorCode == Code && E.ErrorTableName == Name &&
                              std::string(E.what()).find("'" + Name + "'") != std::string::npos &&
                              E.ErrorLine == static_cast<uint32_t>(I);
                    if (!Ok)
                        ++Mismatches;
                }
            }
        });
    }
    // All threads must end before the count is read, and before the counter they hold by reference
    // goes out of scope.
    for (auto& W : Workers) W.join();
    EXPECT_EQ(Mismatches.load(), 0);
}

} // namespace
} // namespace larder
