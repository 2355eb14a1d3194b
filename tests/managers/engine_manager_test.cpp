// The engine manager: settings, life cycle, lock constants, locales, sessions
// and hooks.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <stdexcept>
#include <thread>

#include "engine/crypto/md5.h"
#include "engine/managers/engine_manager.h"
#include "engine/managers/session_manager.h"
#include "engine/os/locale_services.h"

namespace larder {
namespace {

// Exercises the engine manager, mostly with a fresh instance for each test: default settings, the
// constants and lists that Initialize prepares, what Reset releases and when, sessions, locales
// and application callbacks. The locale list is empty until Initialize fills it and empty again
// after Reset. Callbacks receive a client data pointer first, and the tests pass a local probe or
// log through it to look at the engine in the middle of a call. The locale fixture shares one
// initialized engine between its tests, so they must leave it usable for each other.
TEST(EngineManagerTest, SettingsStartAtTheirDefaults) {
    TLarderEngineManager E;
    EXPECT_FALSE(E.FInitialized);
    EXPECT_FALSE(E.FIsServer);
    EXPECT_EQ(E.FSignature, "");
    const TMD5Digest Standard = {
        {0x8A, 0xBE, 0x8E, 0x59, 0x23, 0x64, 0xCB, 0x40, 0x3D, 0x71, 0xD2, 0xE3, 0xBC, 0x64, 0xD0, 0x01}};
    EXPECT_EQ(E.FSignatureDigest, Standard);
    const std::pair<const std::string*, const char*> Texts[] = {
        {&E.FDataExtension, ".dat"},        {&E.FIndexExtension, ".idx"},        {&E.FBlobExtension, ".blb"},
        {&E.FDataBackupExtension, ".dbk"},  {&E.FIndexBackupExtension, ".ibk"},  {&E.FBlobBackupExtension, ".bbk"},
        {&E.FDataUpgradeExtension, ".dup"}, {&E.FIndexUpgradeExtension, ".iup"}, {&E.FBlobUpgradeExtension, ".bup"},
        {&E.FDataTempExtension, ".dat"},    {&E.FIndexTempExtension, ".idx"},    {&E.FBlobTempExtension, ".blb"},
        {&E.FLockFileName, "larder.lck"},
    };
    for (const auto& [Field, Value] : Texts) EXPECT_EQ(*Field, Value);
    EXPECT_FALSE(E.FTempTablesInDatabase);
    EXPECT_EQ(E.FMaxDataBufferSize, 32768u);
    EXPECT_EQ(E.FMaxDataBufferCount, 8192u);
    EXPECT_EQ(E.FMaxIndexBufferSize, 65536u);
    EXPECT_EQ(E.FMaxIndexBufferCount, 8192u);
    EXPECT_EQ(E.FMaxBlobBufferSize, 32768u);
    EXPECT_EQ(E.FMaxBlobBufferCount, 8192u);
    EXPECT_EQ(E.FFilterIndexThreshhold, 1);
    EXPECT_EQ(E.FReadLockTimeout, 90);
    EXPECT_EQ(E.FWriteLockTimeout, 90);
    EXPECT_EQ(E.FTransLockTimeout, 90);
    EXPECT_EQ(E.FMaxReadLockCount, 100);
    EXPECT_TRUE(E.Locales().empty());
}

TEST(EngineManagerTest, SignatureDigest) {
    TLarderEngineManager E;
    // SetSignature keeps text and digest in step, which a direct write to FSignature would not do.
    // An empty signature selects the standard digest again.
    E.SetSignature("Quor signature");
    EXPECT_EQ(E.FSignature, "Quor signature");
    EXPECT_EQ(E.FSignatureDigest, MD5Digest("Quor signature"));
    EXPECT_NE(E.FSignatureDigest, StandardSignatureDigest);
    E.SetSignature("");
    EXPECT_EQ(E.FSignatureDigest, StandardSignatureDigest);
}

TEST(EngineManagerTest, LockConstantsAfterInitialize) {
    TLarderEngineManager E;
    E.Initialize("quor.lck");
    EXPECT_TRUE(E.FInitialized);
    EXPECT_EQ(E.FLockFileName, "quor.lck");
    EXPECT_EQ(E.FMaximumFileSize, 128'000'000'000);
    EXPECT_EQ(E.FMaximumNumRecords, 1'000'000'000);
    // The positions count down from the largest signed 64-bit offset, far above the maximum file
    // size of 128,000,000,000. The file lock range of 65535 below the top gives the transaction
    // byte 0x7FFFFFFFFFFF0000, and 4096 less gives the read and write byte 0x7FFFFFFFFFFEF000. The
    // record range of 1,000,000,000 below the top gives the semaphore byte.
    const std::pair<int64_t, int64_t> Values[] = {
        {E.FileLockByte(), 0x7FFFFFFFFFFFFFFF},
        {E.RecordLockByte(), 0x7FFFFFFFFFFFFFFF},
        {E.FileLockRange(), 65535},
        {E.TransLockRange(), 4096},
        {E.ReadLockRange(), 65535},
        {E.WriteLockRange(), 65535},
        {E.TransWriteLockRange(), 268431360},
        {E.RecordLockRange(), 1'000'000'000},
        {E.TransLockByte(), 0x7FFFFFFFFFFF0000},
        {E.ReadLockByte(), 0x7FFFFFFFFFFEF000},
        {E.WriteLockByte(), 0x7FFFFFFFFFFEF000},
        {E.TransWriteLockByte(), 0x7FFFFFFFFFFEF000},
        {E.SemaphoreLockByte(), 0x7FFFFFFFC46535FF},
        {E.SemaphoreLockRange(), 1024},
    };
    for (size_t I = 0; I < std::size(Values); ++I) EXPECT_EQ(Values[I].first, Values[I].second) << "constant " << I;
    // The read/write ranges of tables 1 and 4096 and the commit lock.
    EXPECT_EQ(E.WriteLockByte() - 1 * E.WriteLockRange(), 0x7FFFFFFFFFFDF001);
    EXPECT_EQ(E.WriteLockByte() - 4096 * E.WriteLockRange(), 0x7FFFFFFFEFFF0000);
    // The commit lock is 4096 times 65535 = 268431360 bytes long, so it starts where the range of
    // table 4096 starts and ends where that of table 1 ends. One lock thus collides with the read
    // and write locks of every table from 1 to 4096.
    EXPECT_EQ(E.WriteLockByte() - E.TransWriteLockRange(), 0x7FFFFFFFEFFF0000);
    // An empty name keeps the current one.
    E.Initialize("");
    EXPECT_EQ(E.FLockFileName, "quor.lck");
    E.Reset();
    EXPECT_FALSE(E.FInitialized);
    EXPECT_TRUE(E.Locales().empty());
}

TEST(EngineManagerTest, RandomLockSlotsStayInRange) {
    TLarderEngineManager E;
    E.Initialize();
    for (int I = 0; I < 5000; ++I) {
        // A slot has to fit into a table's lock range of 65535 bytes. The accepted values leave
        // out both 0 and 65535.
        uint16_t Slot = E.RandomLockSlot();
        ASSERT_GE(Slot, 1);
        ASSERT_LE(Slot, 65534);
    }
    // The bound itself is excluded, so a bound of 1 leaves only 0. A bound of 0 has no valid
    // result and must still return 0 and not divide by zero.
    EXPECT_EQ(E.Random(0), 0u);
    EXPECT_EQ(E.Random(1), 0u);
}

// Seen from the get-functions routine: everything before step 6 is done,
// FInitialized is not yet set.
struct TInitializeProbe {
    TLarderEngineManager* Engine = nullptr;
    bool Called = false;
    bool LocalesFilled = false;
    bool ConstantsComputed = false;
    bool LockFileKept = false;
    // Starts true, unlike the other flags, so that EXPECT_FALSE fails unless the routine really
    // ran and found FInitialized still unset.
    bool InitializedEarly = true;
    size_t Fill = 2;
};

void ProbeFunctions(void* ClientData, TLarderFunctionDefinitions& Definitions, uint16_t Capacity) {
    auto* P = static_cast<TInitializeProbe*>(ClientData);
    P->Called = true;
    P->LocalesFilled = !P->Engine->Locales().empty();
    P->ConstantsComputed = P->Engine->SemaphoreLockByte() == 0x7FFFFFFFC46535FF;
    P->LockFileKept = P->Engine->FLockFileName == "probe.lck";
    P->InitializedEarly = P->Engine->FInitialized;
    EXPECT_EQ(Capacity, 1023);
    // The loop ignores Capacity on purpose of the test: with Fill at 1100 it hands back more
    // definitions than the 1023 allowed, and the engine has to cut the list.
    for (size_t I = 0; I < P->Fill; ++I) {
        auto D = std::make_unique<TLarderFunctionDefinition>();
        D->FunctionName = "Func" + std::to_string(I + 1);
        Definitions.push_back(std::move(D));
    }
}

TEST(EngineManagerTest, InitializeRunsInOrderAndLoadsFunctions) {
    TLarderEngineManager E;
    TInitializeProbe Probe;
    Probe.Engine = &E;
    // Set before Initialize, because the routine is called from within it. Set afterwards, it
    // would have no effect until the next Initialize.
    E.SetGetCustomFunctionsCallback(&Probe, ProbeFunctions);
    E.Initialize("probe.lck");
    ASSERT_TRUE(Probe.Called);
    EXPECT_TRUE(Probe.LocalesFilled);
    EXPECT_TRUE(Probe.ConstantsComputed);
    EXPECT_TRUE(Probe.LockFileKept);
    EXPECT_FALSE(Probe.InitializedEarly);

    EXPECT_EQ(E.FunctionCount(), 2);
    // Positions count from 1. Both 0 and the position after the last one give null, not an
    // out-of-range access.
    EXPECT_EQ(E.GetFunctionDefinitionByPos(0), nullptr);
    ASSERT_NE(E.GetFunctionDefinitionByPos(1), nullptr);
    EXPECT_EQ(E.GetFunctionDefinitionByPos(1)->FunctionName, "Func1");
    EXPECT_EQ(E.GetFunctionDefinitionByPos(2)->FunctionName, "Func2");
    EXPECT_EQ(E.GetFunctionDefinitionByPos(3), nullptr);
    // The lookup ignores case but compares whole names, so "Func" finds nothing although both
    // names begin with it.
    EXPECT_EQ(E.GetFunctionDefinitionByName("fUNC2"), E.GetFunctionDefinitionByPos(2));
    EXPECT_EQ(E.GetFunctionDefinitionByName("Func"), nullptr);

    // A routine that overfills is cut to the capacity.
    Probe.Fill = 1100;
    E.Initialize("probe.lck");
    EXPECT_EQ(E.FunctionCount(), 1023);
    E.Reset();
    EXPECT_EQ(E.FunctionCount(), 0);
}

// Released with its session: sees what Reset has not yet released.
struct TResetWitness : TLarderCallbackSessionObject {
    TLarderEngineManager& Engine;
    // A reference to a flag in the test, since the witness itself no longer exists when the flag
    // is checked.
    bool& Seen;
    explicit TResetWitness(TLarderEngineManager& E, bool& S) : Engine(E), Seen(S) {}
    ~TResetWitness() override {
        // The destructor runs in the middle of Reset, so its checks see the engine at that moment:
        // still marked as initialized, with locales and both functions in place. Releasing any of
        // these before the sessions would fail here.
        Seen = true;
        EXPECT_TRUE(Engine.FInitialized);
        EXPECT_FALSE(Engine.Locales().empty());
        EXPECT_EQ(Engine.FunctionCount(), 2);
    }
};

TEST(EngineManagerTest, ResetReleasesSessionsFirstThenTheRest) {
    TLarderEngineManager E;
    TInitializeProbe Probe;
    Probe.Engine = &E;
    E.SetGetCustomFunctionsCallback(&Probe, ProbeFunctions);
    E.Initialize("probe.lck");
    bool Seen = false;
    TLarderSessionManager* S = E.StartSession();
    // The session owns the witness, so the witness is destroyed together with its session. Without
    // Seen, a witness that was never destroyed would pass unnoticed.
    S->FCallbackSessionObject = std::make_unique<TResetWitness>(E, Seen);
    E.StartSession();
    EXPECT_EQ(E.SessionCount(), 2u);
    E.Reset();
    EXPECT_TRUE(Seen);
    EXPECT_EQ(E.SessionCount(), 0u);
    EXPECT_EQ(E.FunctionCount(), 0);
    EXPECT_TRUE(E.Locales().empty());
    EXPECT_FALSE(E.FInitialized);
}

TEST(EngineManagerTest, SessionsStartAndClose) {
    TLarderEngineManager E;
    TLarderSessionManager* A = E.StartSession();
    TLarderSessionManager* B = E.StartSession();
    ASSERT_NE(A, nullptr);
    EXPECT_NE(A, B);
    EXPECT_EQ(&A->FEngineManager, &E);
    E.CloseSession(A);
    EXPECT_EQ(E.SessionCount(), 1u);
    E.CloseSession(A); // no longer in the list: left alone
    TLarderEngineManager Other;
    TLarderSessionManager* Foreign = Other.StartSession();
    // The session belongs to another manager. Closing it through E must change neither list, so
    // the call has to find the pointer in its own list before it releases anything.
    E.CloseSession(Foreign);
    EXPECT_EQ(E.SessionCount(), 1u);
    EXPECT_EQ(Other.SessionCount(), 1u);
    E.CloseSession(nullptr);
    EXPECT_EQ(E.SessionCount(), 1u);
}

TEST(EngineManagerTest, SessionsStartFromManyThreads) {
    TLarderEngineManager E;
    std::vector<std::thread> Threads;
    for (int T = 0; T < 4; ++T)
        Threads.emplace_back([&] {
            // Each of the four threads opens and closes 50 sessions and then leaves one open, so
            // exactly 4 must remain. An unguarded list could lose or keep entries here.
            for (int I = 0; I < 50; ++I) E.CloseSession(E.StartSession());
            E.StartSession();
        });
    for (auto& T : Threads) T.join();
    EXPECT_EQ(E.SessionCount(), 4u);
}

TEST(EngineManagerTest, VersionsOfTheTableFormat) {
    // The bytes 0 to 6 name known formats. 7 is the first unknown one and 255 the largest a byte
    // can hold; both give an empty text and not an error.
    const std::pair<uint8_t, const char*> Table[] = {{0, "1.00"}, {1, "1.02"}, {2, "1.04"}, {3, "1.08"}, {4, "2.00"},
                                                     {5, "3.00"}, {6, "4.00"}, {7, ""},     {255, ""}};
    for (const auto& [Byte, Text] : Table) {
        EXPECT_EQ(TLarderEngineManager::VersionToStr(Byte), Text) << int(Byte);
        EXPECT_EQ(TLarderEngineManager::ValidVersion(Byte), Byte < 7) << int(Byte);
    }
}

// --- Locales ---

class EngineLocalesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // One engine serves the whole suite. Character maps requested by one test may already be
        // built in the next, and a Reset in any test would take the list from those after it.
        FEngine = new TLarderEngineManager();
        FEngine->Initialize();
    }
    static void TearDownTestSuite() {
        delete FEngine;
        FEngine = nullptr;
    }
    static TLarderEngineManager* FEngine;
};
TLarderEngineManager* EngineLocalesTest::FEngine = nullptr;

TEST_F(EngineLocalesTest, ElementZeroIsAnsiStandard) {
    TLarderEngineManager& E = *FEngine;
    ASSERT_GT(E.Locales().size(), 100u);
    EXPECT_EQ(E.Locales()[0]->FID, 0u);
    EXPECT_EQ(E.Locales()[0]->FName, "ANSI Standard");
    EXPECT_EQ(E.Locales()[0]->FShortName, "ANSI");
    EXPECT_EQ(E.ConvertIDToLocaleConstant(0), "ANSI Standard");
    EXPECT_EQ(E.ConvertLocaleConstantToID("ansi standard"), 0u);
    EXPECT_TRUE(E.IsValidLocaleConstant("ANSI STANDARD"));
    // Only the full name counts as a locale constant. The short name is refused, although case
    // does not matter.
    EXPECT_FALSE(E.IsValidLocaleConstant("ANSI"));
    EXPECT_TRUE(E.IsValidLocale(0));
}

TEST_F(EngineLocalesTest, GermanPhoneBookFollowsGerman) {
    TLarderEngineManager& E = *FEngine;
    if (!os::IsValidLocale(0x0407))
        GTEST_SKIP() << "no German locale";
    EXPECT_EQ(E.ConvertIDToLocaleConstant(0x0407), "German (Germany)");
    // 66567 is 0x10407: the language identifier 0x0407 with a sort number of 1 above the low 16
    // bits. It shares the language with 0x0407 but is a separate entry with its own name and
    // order.
    EXPECT_EQ(E.ConvertIDToLocaleConstant(66567), "German (German Phone Book)");
    EXPECT_EQ(E.ConvertLocaleConstantToID("german (german phone book)"), 66567u);
    auto It = std::find_if(E.Locales().begin(), E.Locales().end(), [](const auto& L) { return L->FID == 66567; });
    ASSERT_NE(It, E.Locales().end());
    EXPECT_EQ((*It)->FShortName, "DEP");
    EXPECT_TRUE(E.IsValidLocale(66567));
}

TEST_F(EngineLocalesTest, ListIsSortedByNameAndNamesAreUnique) {
    TLarderEngineManager& E = *FEngine;
    const auto& L = E.Locales();
    std::set<uint32_t> IDs;
    std::set<std::string> Names;
    // Element 0 is left out because "ANSI Standard" stands first whatever its name sorts to, and
    // its short name has four letters, not three.
    for (size_t I = 1; I < L.size(); ++I) {
        EXPECT_TRUE(IDs.insert(L[I]->FID).second) << L[I]->FName;
        std::string Upper = L[I]->FName;
        // Names are compared in upper case because the lookup by name ignores case. Two names
        // differing only in case could not both be found.
        os::CharUpper(Upper);
        EXPECT_TRUE(Names.insert(Upper).second) << L[I]->FName;
        EXPECT_EQ(L[I]->FShortName.size(), 3u) << L[I]->FName;
        // Element 1 has only the fixed element 0 before it, so the sorted order can be checked
        // from element 2 on.
        if (I > 1) {
            EXPECT_LT(os::CompareString(0, os::ckFull, L[I - 1]->FName, L[I]->FName), 0) << L[I]->FName;
        }
    }
    EXPECT_EQ(E.ConvertLocaleConstantToID("English (United States)"), 0x0409u);
    // An unknown name gives 0, which is also the identifier of "ANSI Standard". Only
    // IsValidLocaleConstant tells the two cases apart.
    EXPECT_EQ(E.ConvertLocaleConstantToID("Klingon"), 0u);
    EXPECT_EQ(E.ConvertIDToLocaleConstant(0x1234), "");

    // The list starts with a stale entry to show that GetLocaleNames replaces the contents and
    // does not append to them.
    std::vector<TLarderLocaleName> List = {{"stale", 7}};
    E.GetLocaleNames(List);
    ASSERT_EQ(List.size(), L.size());
    for (size_t I = 0; I < L.size(); ++I) EXPECT_EQ(List[I], (TLarderLocaleName{L[I]->FName, L[I]->FID}));
}

TEST_F(EngineLocalesTest, EveryCharMapIsAPermutationStartingWithControlBytes) {
    TLarderEngineManager& E = *FEngine;
    for (const auto& L : E.Locales()) {
        const TLarderLocaleCharMap& Map = L->GetCharMap();
        std::array<int, 256> Seen{};
        // The map has 256 entries, so a count of exactly 1 for each byte value means that none is
        // missing and none appears twice.
        for (uint8_t B : Map) ++Seen[B];
        ASSERT_TRUE(std::all_of(Seen.begin(), Seen.end(), [](int N) { return N == 1; })) << L->FName;
        for (int I = 0; I < 32; ++I) ASSERT_EQ(Map[I], I) << L->FName;
        EXPECT_TRUE(L->CharMapBuilt());
    }
    const TLarderLocaleCharMap& Ansi = E.GetLocaleCharMap(0);
    for (int I = 0; I < 256; ++I) EXPECT_EQ(Ansi[I], I);
    // Unknown identifiers fall back to "ANSI Standard".
    EXPECT_EQ(&E.GetLocaleCharMap(0x1234), &Ansi);
}

TEST_F(EngineLocalesTest, CharMapFollowsTheCollation) {
    if (os::CodePageName() != "windows-1252")
        GTEST_SKIP() << "byte values below are windows-1252";
    const TLarderLocaleCharMap& Map = FEngine->GetLocaleCharMap(0x0409);
    // The index in the map is the place in the sort order and the value is the byte. The place of
    // a byte is therefore found by searching for it, not by Map[B].
    auto Position = [&](uint8_t B) { return std::find(Map.begin(), Map.end(), B) - Map.begin(); };
    // Letters after digits, a before A before b, é with e; and the highest
    // letter is at the end of the letters.
    EXPECT_LT(Position('9'), Position('a'));
    EXPECT_LT(Position('a'), Position('A'));
    EXPECT_LT(Position('A'), Position('b'));
    EXPECT_LT(Position('e'), Position(0xE9));
    EXPECT_LT(Position(0xE9), Position('f'));
    EXPECT_LT(Position('y'), Position('z'));
    // Swedish puts ä after z.
    const TLarderLocaleCharMap& Swedish = FEngine->GetLocaleCharMap(0x041D);
    auto SwedishPosition = [&](uint8_t B) { return std::find(Swedish.begin(), Swedish.end(), B) - Swedish.begin(); };
    // 0xE4 is ä in windows-1252. An order taken from another locale would put it next to a and
    // fail here.
    EXPECT_GT(SwedishPosition(0xE4), SwedishPosition('z'));
}

TEST(EngineManagerTest, CharMapFirstRequestFromManyThreadsSeesAWholeMap) {
    // A fresh engine is needed, because the suite's shared one may already have built its maps and
    // then there would be no first request to race for.
    TLarderEngineManager E;
    E.Initialize();
    std::vector<uint32_t> IDs;
    for (const auto& L : E.Locales()) IDs.push_back(L->FID);
    // The minimum matters: resizing a shorter list to 12 would fill it up with zero identifiers.
    IDs.resize(std::min<size_t>(IDs.size(), 12));
    std::vector<std::vector<TLarderLocaleCharMap>> Results(4);
    // Holds the threads back until all are created, so that their first requests for the same maps
    // fall together.
    std::atomic<bool> Go{false};
    std::vector<std::thread> Threads;
    for (int T = 0; T < 4; ++T)
        Threads.emplace_back([&, T] {
            while (!Go.load()) std::this_thread::yield();
            // Each thread appends copies to its own element of Results, so the results need no
            // lock and the only shared work is inside the engine.
            for (uint32_t ID : IDs) Results[T].push_back(E.GetLocaleCharMap(ID));
        });
    Go = true;
    for (auto& T : Threads) T.join();
    for (int T = 1; T < 4; ++T) EXPECT_EQ(Results[T], Results[0]);
    for (const auto& Map : Results[0]) {
        // Equal results alone would not be enough, since all threads might have copied the same
        // half-built map. 256 different bytes show that it was complete.
        std::set<uint8_t> Bytes(Map.begin(), Map.end());
        EXPECT_EQ(Bytes.size(), 256u);
    }
}

TEST(EngineManagerTest, CharMapWithoutLocaleListIsTheIdentity) {
    TLarderEngineManager E;
    // Initialize was not called, so there is no list and not even an "ANSI Standard" entry to fall
    // back on. The request must still return a usable map.
    const TLarderLocaleCharMap& Map = E.GetLocaleCharMap(0x0409);
    for (int I = 0; I < 256; ++I) EXPECT_EQ(Map[I], I);
}

TEST_F(EngineLocalesTest, DefaultLocaleSettings) {
    TLarderLocaleSettings S;
    FEngine->GetDefaultLocaleSettings(0, S);
    EXPECT_EQ(S.CurrencyString, "");
    EXPECT_EQ(S.CurrencyDecimals, 2u);
    EXPECT_EQ(S.DateSeparator, '-');
    EXPECT_EQ(S.ShortDateFormat, "yyyy-mm-dd");
    EXPECT_EQ(S.LongDateFormat, "dddd, mmmm dd, yyyy");
    EXPECT_EQ(S.ShortTimeFormat, "hh:mm");
    EXPECT_EQ(S.LongTimeFormat, "hh:mm:ss");
    EXPECT_EQ(S.ShortMonthNames[0], "Jan");
    EXPECT_EQ(S.LongMonthNames[11], "December");
    EXPECT_EQ(S.ShortDayNames[0], "Sun");
    EXPECT_EQ(S.LongDayNames[6], "Saturday");

    // The checks above hold under any code page, so the test ends here as passed and is not
    // reported as skipped.
    if (os::CodePageName() != "windows-1252")
        return;
    FEngine->GetDefaultLocaleSettings(0x0409, S);
    EXPECT_EQ(S.CurrencyString, "$");
    EXPECT_EQ(S.DecimalSeparator, '.');
    EXPECT_EQ(S.ShortDateFormat, "M/d/yyyy");
    EXPECT_EQ(S.ShortTimeFormat, "h:mm AMPM");
    EXPECT_EQ(S.LongTimeFormat, "h:mm:ss AMPM");
    // The day arrays begin with Sunday in every locale tested here, German included, so index 1 is
    // Monday.
    EXPECT_EQ(S.LongDayNames[0], "Sunday");
    EXPECT_EQ(S.LongDayNames[1], "Monday");
    FEngine->GetDefaultLocaleSettings(0x0407, S);
    EXPECT_EQ(S.DecimalSeparator, ',');
    EXPECT_EQ(S.ThousandSeparator, '.');
    EXPECT_EQ(S.ShortTimeFormat, "hh:mm");
    EXPECT_EQ(S.LongDayNames[0], "Sonntag");
    EXPECT_EQ(S.LongMonthNames[2], "M\xE4rz");
    // Russian names have no form in the code page: the English ones stand in.
    FEngine->GetDefaultLocaleSettings(0x0419, S);
    EXPECT_EQ(S.LongMonthNames[0], "January");
    // The currency sign is replaced in the same way as the names when the code page cannot hold
    // it.
    EXPECT_EQ(S.CurrencyString, "$");
}

TEST(EngineManagerTest, ProcessFormatSettingsSwap) {
    TLarderEngineManager E;
    TLarderLocaleSettings Original, Ansi, Changed;
    E.GetLocaleSettings(Original);
    E.GetDefaultLocaleSettings(0, Ansi);
    EXPECT_EQ(Original, Ansi);
    Changed = Original;
    Changed.DecimalSeparator = ',';
    // The lock spans reading, changing and restoring. GetLocaleSettings and SetLocaleSettings are
    // called while this thread holds it, so they must not block on it.
    E.LockLocaleSettings();
    E.SetLocaleSettings(Changed);
    TLarderLocaleSettings Now;
    E.GetLocaleSettings(Now);
    EXPECT_EQ(Now.DecimalSeparator, ',');
    // The original settings go back before the unlock, so the next holder of the lock does not
    // find the comma.
    E.SetLocaleSettings(Original);
    E.UnlockLocaleSettings();
}

// --- Hooks ---

struct THookLog {
    std::vector<std::string> Calls;
    bool InsideDuringCall = false;
    bool Throw = false;
};

void LogTrigger(void* C, uint8_t Type, TLarderSessionManager* S, TLarderDatabaseManager*, TLarderCursor*, int32_t Rec,
                uint8_t*, uint8_t*) {
    auto* Log = static_cast<THookLog*>(C);
    // Logged before the throw below, so a failing call still shows up in Calls.
    Log->Calls.push_back("trigger " + std::to_string(Type) + " " + std::to_string(Rec));
    Log->InsideDuringCall = S && S->FInsideEngine;
    if (Log->Throw)
        throw std::runtime_error("trigger failed");
}

void LogError(void* C, uint8_t Type, TLarderSessionManager* S, TLarderDatabaseManager*, TLarderCursor*, int32_t,
              uint8_t*, const std::exception& E, uint8_t& Response) {
    auto* Log = static_cast<THookLog*>(C);
    Log->Calls.push_back("error " + std::to_string(Type) + " " + E.what());
    Log->InsideDuringCall = S && S->FInsideEngine;
    // Overwrites the erRaise the caller passed in, which shows that the routine's choice reaches
    // the caller through the reference.
    Response = erRetry;
}

void UpperFilter(void* C, std::string_view, std::string_view, std::string& Text) {
    if (static_cast<THookLog*>(C)->Throw)
        throw std::runtime_error("filter failed");
    os::CharUpper(Text);
}

void SkipShortTokens(void* C, std::string_view, std::string_view, std::string_view Token, bool& Include) {
    if (static_cast<THookLog*>(C)->Throw) {
        // Include is set to false before the throw. The engine's answer of true therefore comes
        // from its handling of the failure and not from an untouched value.
        Include = false;
        throw std::runtime_error("token filter failed");
    }
    Include = Token.size() > 2;
}

void AnswerFunction(void*, std::string_view Name, uint8_t, const TLarderFunctionParam*, const uint8_t*, uint8_t,
                    uint8_t, std::vector<uint8_t>& Result) {
    // The caller passes a vector that already holds a 9, so this checks that the engine empties it
    // before the call.
    EXPECT_TRUE(Result.empty());
    Result.assign(Name.begin(), Name.end());
}

bool NoPassword(void*) { return false; }

TEST(EngineManagerTest, HooksWithoutRoutinesDoNothing) {
    TLarderEngineManager E;
    TLarderSessionManager* S = E.StartSession();
    E.Trigger(1, S, nullptr, nullptr, 5, nullptr, nullptr);
    uint8_t Response = erRaise;
    E.Error(etAppendError, S, nullptr, nullptr, 5, nullptr, std::runtime_error("x"), Response);
    // Without a routine the response keeps the value the caller chose, so that value acts as the
    // default.
    EXPECT_EQ(Response, erRaise);
    E.TransactionTrigger(0, S, nullptr, {});
    E.SQLTrigger(S, nullptr, 0, "SELECT 1", 0.0, 0);
    EXPECT_FALSE(S->FInsideEngine);
    EXPECT_EQ(E.TextIndexFilter("T", "F", "some text"), "some text");
    EXPECT_TRUE(E.TextIndexTokenFilter("T", "F", "a"));
    std::vector<uint8_t> Result = {1, 2, 3};
    E.CustomFunction("F", 0, nullptr, nullptr, 0, 0, Result);
    // The result is emptied even though nobody fills it, so old bytes cannot be taken for an
    // answer.
    EXPECT_TRUE(Result.empty());
}

TEST(EngineManagerTest, HooksCallTheRoutinesInsideTheEngine) {
    TLarderEngineManager E;
    TLarderSessionManager* S = E.StartSession();
    THookLog Log;
    int Marker = 0;
    // The session sets its password request aside while it is marked as inside the engine. The
    // address of Marker is a value the test can recognize when the request comes back.
    S->SetPasswordCallback(&Marker, NoPassword);
    E.SetTriggerCallback(&Log, LogTrigger);
    E.SetErrorCallback(&Log, LogError);

    E.Trigger(2, S, nullptr, nullptr, 7, nullptr, nullptr);
    EXPECT_TRUE(Log.InsideDuringCall);
    EXPECT_FALSE(S->FInsideEngine);
    // The saved password request came back when the mark was cleared.
    EXPECT_EQ(S->FPasswordClientData, &Marker);
    EXPECT_EQ(S->FPasswordCallback, &NoPassword);

    uint8_t Response = erRaise;
    E.Error(etModifyError, S, nullptr, nullptr, 7, nullptr, std::runtime_error("boom"), Response);
    EXPECT_EQ(Response, erRetry);

    // A mark set before the call stays; a failing routine's error passes on
    // and the mark it set is cleared.
    S->SetInsideEngine(true);
    E.Trigger(3, S, nullptr, nullptr, 8, nullptr, nullptr);
    // Trigger clears only a mark it set itself. Otherwise a nested call would end the outer
    // caller's mark too early.
    EXPECT_TRUE(S->FInsideEngine);
    S->SetInsideEngine(false);
    Log.Throw = true;
    EXPECT_THROW(E.Trigger(4, S, nullptr, nullptr, 9, nullptr, nullptr), std::runtime_error);
    EXPECT_FALSE(S->FInsideEngine);
    EXPECT_EQ(Log.Calls, (std::vector<std::string>{"trigger 2 7", "error 1 boom", "trigger 3 8", "trigger 4 9"}));
}

TEST(EngineManagerTest, TextIndexFiltersAbsorbFailures) {
    TLarderEngineManager E;
    THookLog Log;
    E.SetTextIndexFilterCallback(&Log, UpperFilter);
    E.SetTextIndexTokenFilterCallback(&Log, SkipShortTokens);
    EXPECT_EQ(E.TextIndexFilter("T", "F", "abc"), "ABC");
    EXPECT_FALSE(E.TextIndexTokenFilter("T", "F", "ab"));
    EXPECT_TRUE(E.TextIndexTokenFilter("T", "F", "abc"));
    Log.Throw = true;
    // When the filter fails, the text comes back unfiltered, and in the next check the short token
    // is kept. A failing routine thus adds to the index and does not drop words from it.
    EXPECT_EQ(E.TextIndexFilter("T", "F", "abc"), "abc");
    EXPECT_TRUE(E.TextIndexTokenFilter("T", "F", "ab"));

    E.SetCustomFunctionCallback(nullptr, AnswerFunction);
    std::vector<uint8_t> Result = {9};
    E.CustomFunction("Echo", 0, nullptr, nullptr, 0, 0, Result);
    EXPECT_EQ(std::string(Result.begin(), Result.end()), "Echo");
}

void XorInit(void*, const void*, uint32_t, TLarderCipherData& Out) { Out.assign(16, 0); }
void XorBlock(void*, TLarderCipherData&, uint8_t* Block) {
    // XOR with the same value undoes itself, so one routine serves both directions: 7 becomes 0x5D
    // and then 7 again.
    for (int I = 0; I < 8; ++I) Block[I] ^= 0x5A;
}
void CountReset(void* C, TLarderCipherData&) { ++*static_cast<int*>(C); }

TEST(EngineManagerTest, CipherHooksReachTheApplication) {
    TLarderEngineManager E;
    E.SetCryptoInitCallback(nullptr, XorInit);
    E.SetEncryptBlockCallback(nullptr, XorBlock);
    E.SetDecryptBlockCallback(nullptr, XorBlock);
    int Resets = 0;
    E.SetCryptoResetCallback(&Resets, CountReset);
    TLarderCipherData Data;
    E.CryptoInit("k", 1, Data);
    EXPECT_EQ(Data.size(), 16u);
    // Twelve bytes are one whole block of 8 and a tail of 4, so the test covers both the part that
    // is enciphered and the part that is not.
    uint8_t Buffer[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    E.Encrypt(Data, Buffer, sizeof(Buffer));
    EXPECT_EQ(Buffer[0], 0x5A);
    EXPECT_EQ(Buffer[8], 8); // the tail after the last whole block stays clear
    E.Decrypt(Data, Buffer, sizeof(Buffer));
    EXPECT_EQ(Buffer[7], 7);
    EXPECT_EQ(Resets, 2); // every buffer ends with a reset
}

} // namespace
} // namespace larder
