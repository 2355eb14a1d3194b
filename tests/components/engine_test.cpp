// The engine and session components: settings and their rules, activation
// order, the loading phase, auto-sessions and the password request.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/component_errors.h"
#include "engine/components/database.h"
#include "engine/components/engine.h"
#include "engine/components/session.h"
#include "engine/components/table.h"
#include "engine/errors/engine_error.h"
#include "engine/errors/error_codes.h"
#include "engine/managers/engine_manager.h"
#include "engine/managers/table_creation.h"
#include "engine/os/locale_services.h"
#include "tests/fixtures/quor_tables.h"

namespace larder::test {
namespace {

// Every test starts from an inactive engine, as a fresh process would.
// Settings go back to what they were, so that later tests in the same
// process keep their caches.
class ComponentsEngine : public ::testing::Test {
protected:
    // The engine is deactivated before anything else because an active one refuses changes to its
    // settings. The copy is taken afterwards, from the engine manager that Engine() returns and
    // not from the component.
    void SetUp() override {
        LarderEngine().SetActive(false);
        FSaved = std::make_unique<TSettings>(Engine());
    }
    void TearDown() override {
        // Stops the engine, and every session with it, so that no session is running while the
        // settings are exchanged underneath.
        LarderEngine().SetActive(false);
        FSaved->Restore(Engine());
    }

private:
    // Holds the settings that these tests change. A test that changes another one must add it to
    // the constructor and to Restore, or put it back itself, as the filter record counts test
    // does.
    struct TSettings {
        explicit TSettings(const TLarderEngineBase& E)
            : Signature(E.FSignature),
              DataExtension(E.FDataExtension),
              BlobTempExtension(E.FBlobTempExtension),
              IndexExtension(E.FIndexExtension),
              Sizes{E.FMaxDataBufferSize,   E.FMaxDataBufferCount, E.FMaxIndexBufferSize,
                    E.FMaxIndexBufferCount, E.FMaxBlobBufferSize,  E.FMaxBlobBufferCount},
              Threshold(E.FFilterIndexThreshhold),
              ReadLockCount(E.FMaxReadLockCount),
              WriteLockTimeout(E.FWriteLockTimeout) {}
        // Writes most values straight into the manager's fields, past the component's setters with
        // their floors and active check, so that exactly the saved values return.
        void Restore(TLarderEngineBase& E) const {
            E.SetSignature(Signature);
            E.FDataExtension = DataExtension;
            E.FBlobTempExtension = BlobTempExtension;
            E.FIndexExtension = IndexExtension;
            E.FMaxDataBufferSize = Sizes[0];
            E.FMaxDataBufferCount = Sizes[1];
            E.FMaxIndexBufferSize = Sizes[2];
            E.FMaxIndexBufferCount = Sizes[3];
            E.FMaxBlobBufferSize = Sizes[4];
            E.FMaxBlobBufferCount = Sizes[5];
            E.FFilterIndexThreshhold = Threshold;
            E.FMaxReadLockCount = ReadLockCount;
            E.FWriteLockTimeout = WriteLockTimeout;
        }
        std::string Signature, DataExtension, BlobTempExtension, IndexExtension;
        // Size before count for data, index and blob buffers, in that order: 0 and 1 are data, 2
        // and 3 index, 4 and 5 blob. The constructor and Restore must agree on it.
        uint32_t Sizes[6];
        uint8_t Threshold;
        uint16_t ReadLockCount, WriteLockTimeout;
    };
    // A pointer, because the settings can only be copied once SetUp has run, and TSettings has no
    // default constructor.
    std::unique_ptr<TSettings> FSaved;
};

TEST_F(ComponentsEngine, SettingsFollowTheirRules) {
    TLarderEngine& E = LarderEngine();
    // Get turns its value into text, so that numbers and strings fit in one list. Most cases set
    // through the component and read from the manager, which shows that the value gets through.
    struct TCase {
        const char* Name;
        std::function<void()> Set;
        std::function<std::string()> Get;
        std::string Want;
    };
    // The cases run in this order on one engine without a reset in between. Values below a floor
    // are raised to it, as 1000 becomes 32768 for the index buffer size, while 100000 for the data
    // buffer size is kept.
    const std::vector<TCase> Cases = {
        {"index buffer size floor", [&] { E.SetMaxTableIndexBufferSize(1000); },
         [&] { return std::to_string(Engine().FMaxIndexBufferSize); }, "32768"},
        {"data buffer size floor", [&] { E.SetMaxTableDataBufferSize(10); },
         [&] { return std::to_string(E.MaxTableDataBufferSize()); }, "8192"},
        {"data buffer count floor", [&] { E.SetMaxTableDataBufferCount(3); },
         [&] { return std::to_string(Engine().FMaxDataBufferCount); }, "16"},
        {"index buffer count floor", [&] { E.SetMaxTableIndexBufferCount(1); },
         [&] { return std::to_string(Engine().FMaxIndexBufferCount); }, "8"},
        {"blob buffer size floor", [&] { E.SetMaxTableBlobBufferSize(0); },
         [&] { return std::to_string(Engine().FMaxBlobBufferSize); }, "8192"},
        {"blob buffer count floor", [&] { E.SetMaxTableBlobBufferCount(5); },
         [&] { return std::to_string(Engine().FMaxBlobBufferCount); }, "32"},
        {"large buffer kept", [&] { E.SetMaxTableDataBufferSize(100000); },
         [&] { return std::to_string(Engine().FMaxDataBufferSize); }, "100000"},
        {"threshold above 100 ignored",
         [&] {
             // A known value goes in first: if 150 were cut down to 100 instead of being ignored,
             // the result would not be 40.
             E.SetTableFilterIndexThreshhold(40);
             E.SetTableFilterIndexThreshhold(150);
         },
         [&] { return std::to_string(Engine().FFilterIndexThreshhold); }, "40"},
        {"extension gets its full stop", [&] { E.SetTableDataExtension("dat"); },
         [&] { return Engine().FDataExtension; }, ".dat"},
        {"extension with full stop kept", [&] { E.SetTableBlobTempExtension(".tmb"); },
         [&] { return Engine().FBlobTempExtension; }, ".tmb"},
        {"zero read lock count ignored",
         [&] {
             // Again a known value first, so that ignoring the zero shows up as an unchanged 7.
             E.SetTableMaxReadLockCount(7);
             E.SetTableMaxReadLockCount(0);
         },
         [&] { return std::to_string(Engine().FMaxReadLockCount); }, "7"},
        {"write lock timeout", [&] { E.SetTableWriteLockTimeout(12); },
         [&] { return std::to_string(Engine().FWriteLockTimeout); }, "12"},
        {"signature", [&] { E.SetEngineSignature("Other"); }, [&] { return Engine().FSignature; }, "Other"},
        {"version is read-only", [&] { E.SetEngineVersion("1.0"); }, [&] { return E.EngineVersion(); }, "4.45 Build 5"},
    };
    for (const TCase& Case : Cases) {
        // The call for the version has to return quietly too; only the comparison afterwards shows
        // that nothing changed.
        Case.Set();
        EXPECT_EQ(Case.Get(), Case.Want) << Case.Name;
    }
}

TEST_F(ComponentsEngine, ActiveEngineRefusesChangesButNotSameValuesOrRecordCounts) {
    TLarderEngine& E = LarderEngine();
    // Activation initializes the manager, and from here on a setter given a new value throws.
    E.SetActive(true);
    EXPECT_TRUE(Engine().FInitialized);
    try {
        E.SetTableIndexExtension(".ix2");
        FAIL() << "no error";
    } catch (const EDatabaseError& Error) {
        EXPECT_STREQ(Error.what(), SEngineActive);
    }
    EXPECT_EQ(E.TableIndexExtension(), ".idx");
    // The value is compared before the active check matters, so repeating the current extension is
    // harmless.
    EXPECT_NO_THROW(E.SetTableIndexExtension(".idx"));
    E.SetFilterRecordCounts(false);
    EXPECT_FALSE(E.FilterRecordCounts());
    // Put back by hand, because TSettings does not save this setting.
    E.SetFilterRecordCounts(true);
}

TEST_F(ComponentsEngine, SessionActivatesEngineThenDefaultSessionThenItself) {
    std::vector<std::string> Log;
    TLarderSession Session;
    Session.SetSessionName("sQuor");
    LarderEngine().OnStartup = [&](TLarderComponent&) { Log.push_back("engine"); };
    Session.OnStartup = [&](TLarderComponent&) { Log.push_back("sQuor"); };
    // Runs while Session.Open is still under way, so the state of Session's handle tells which of
    // the two managers is made first.
    DefaultSession().OnStartup = [&](TLarderComponent&) {
        // The default session's manager comes before the session's own.
        Log.push_back(Session.Handle() == nullptr ? "Default first" : "Default late");
    };
    Session.Open();
    // The engine and the default session outlive this test, and their handlers refer to its local
    // variables, so they must be cleared before it returns.
    LarderEngine().OnStartup = nullptr;
    DefaultSession().OnStartup = nullptr;
    // The session's own OnStartup fires before the default session is started, but its manager is
    // created only after that.
    EXPECT_EQ(Log, (std::vector<std::string>{"engine", "sQuor", "Default first"}));
    ASSERT_TRUE(Session.Active());
    EXPECT_TRUE(DefaultSession().Active());
    EXPECT_EQ(Session.Handle()->FName, "sQuor_-1");
    EXPECT_EQ(DefaultSession().SessionName(), "Default");
    // An empty name stands for the default session.
    EXPECT_EQ(&LarderEngine().GetSessionByName(""), &DefaultSession());
    EXPECT_EQ(&LarderEngine().GetSessionByName("SQUOR"), &Session);

    // The engine going inactive takes every session with it.
    LarderEngine().SetActive(false);
    EXPECT_FALSE(Session.Active());
    EXPECT_FALSE(DefaultSession().Active());
}

TEST_F(ComponentsEngine, LiveSettingsReachTheSessionManager) {
    TLarderSession Session;
    Session.SetSessionName("Live");
    // Set before Open, so the value waits in the component and reaches the manager when that is
    // created.
    Session.SetLockRetryCount(3);
    Session.Open();
    EXPECT_EQ(Session.Handle()->FLockRetries, 3);
    // From here on the session is active, and each accepted change goes to its manager at once.
    // These settings are not locked by activity, as the session's name and type are.
    Session.SetLockWaitTime(7);
    Session.SetLockProtocol(lpOptimistic);
    Session.SetStrictChangeDetection(true);
    Session.SetProgressSteps(150); // ignored
    EXPECT_EQ(Session.Handle()->FLockWait, 7);
    EXPECT_EQ(Session.Handle()->FLockProtocol, lpOptimistic);
    EXPECT_TRUE(Session.Handle()->FStrictChangeDetection);
    // Still the value from before the call: 150 is dropped, not limited to 100.
    EXPECT_EQ(Session.ProgressSteps(), 20);
}

TEST_F(ComponentsEngine, LoadingHoldsBackActivationUntilEndLoadingInCreationOrder) {
    TQuorTables Tables;
    Tables.Database().Close();
    std::vector<std::string> Log;
    TLarderComponent Form;
    // Must come before the components are created under Form, so that they begin in the loading
    // phase.
    Form.BeginLoading();
    TLarderSession Session(&Form);
    Session.SetSessionName("sLoad");
    // Only noted while loading, as are the later SetConnected and SetActive calls; the checks
    // before EndLoading confirm that nothing has started.
    Session.SetActive(true);
    TLarderDatabase Database(&Form);
    Database.SetDatabaseName("dbLoad");
    Database.SetSessionName("sLoad");
    Database.SetDirectory(Tables.Path());
    Database.SetConnected(true);
    TLarderTable First(&Form);
    First.SetSessionName("sLoad");
    First.SetDatabaseName("dbLoad");
    First.SetTableName("Codes");
    First.SetActive(true);
    TLarderTable Second(&Form);
    Second.SetSessionName("sLoad");
    Second.SetDatabaseName("dbLoad");
    Second.SetTableName("Shades");
    Second.SetActive(true);
    // Attached after the activation requests but still in time, since none of those requests has
    // been carried out yet.
    Session.OnStartup = [&](TLarderComponent&) { Log.push_back("session"); };
    Database.BeforeConnect = [&](TLarderComponent&) { Log.push_back("database"); };
    First.BeforeOpen = [&](TLarderCustomDataSet&) { Log.push_back("Codes"); };
    Second.BeforeOpen = [&](TLarderCustomDataSet&) { Log.push_back("Shades"); };
    EXPECT_FALSE(Session.Active());
    EXPECT_FALSE(Database.Connected());
    EXPECT_FALSE(First.Active());
    // Carries out the noted requests in the order of creation. Each name appears once in the log,
    // so a component that is already running is not started again for the ones that depend on it.
    Form.EndLoading();
    EXPECT_EQ(Log, (std::vector<std::string>{"session", "database", "Codes", "Shades"}));
    EXPECT_TRUE(First.Active());
    EXPECT_TRUE(Second.Active());
    EXPECT_EQ(First.Database(), &Database);
}

TEST_F(ComponentsEngine, AutoSessionNamesItselfAndItsOwnersComponents) {
    TLarderComponent Form;
    Form.SetName("Form");
    TLarderSession Session(&Form);
    Session.SetName("Auto");
    // Neither this database nor the table below is given a session name; both receive it from the
    // session when automatic naming is switched on.
    TLarderDatabase Database(&Form);
    TLarderTable Table(&Form);
    Session.SetAutoSessionName(true);
    // The name is built from the component's name and a number. The manager's name, checked below,
    // adds a further suffix to it.
    EXPECT_EQ(Session.SessionName(), "Auto_1");
    EXPECT_EQ(Database.SessionName(), "Auto_1");
    EXPECT_EQ(Table.SessionName(), "Auto_1");
    Session.Open();
    EXPECT_EQ(Session.Handle()->FName, "Auto_1_0");
}

// --- The password request ---

class TDialogDouble : public TLarderPasswordDialog {
public:
    // Stands in for the user: adds what was typed, if anything, then answers OK or cancel. The
    // password is added even when the answer is cancel, so a test can combine the two.
    bool Execute(TLarderSessionPasswords& Passwords) override {
        ++Shown;
        if (!Typed.empty())
            Passwords.AddPassword(Typed);
        return AnswerOK;
    }
    std::string Typed;
    // Cancel unless a test says otherwise.
    bool AnswerOK = false;
    int Shown = 0;
};

// Provides an encrypted table, Secret, and a session that knows no password, so that opening the
// table has to ask for one. The tests differ in who answers: a handler, a dialog or nobody.
class ComponentsPassword : public ComponentsEngine {
protected:
    void SetUp() override {
        // The base class goes first, because it deactivates the engine, which would close the
        // session that the tables are about to use.
        ComponentsEngine::SetUp();
        FTables = std::make_unique<TQuorTables>(false);
        TLarderTableDesign Design = QuorCodesDesign();
        Design.Encrypted = true;
        Design.Password = "Pässword";
        std::string Bytes;
        // The design takes the password as code page bytes, while AddPassword is given UTF-8 text.
        // The letter ä is encoded differently in the two, so a missing conversion would show as a
        // password that does not match.
        ASSERT_TRUE(os::UTF8ToCodePage(Design.Password, Bytes));
        Design.Password = Bytes;
        FTables->Session().AddPassword("Pässword");
        CreateTable(*FTables->Database().Handle(), "Secret", Design);
        // Forgets the password that was registered for creating the table; otherwise the open
        // would succeed without asking.
        FTables->Session().RemoveAllPasswords();
    }
    void TearDown() override {
        // The dialog doubles are locals of the test bodies and are gone by now, so the registered
        // pointer is cleared before anything else happens.
        SetPasswordDialog(nullptr);
        // The tables go while the engine is still as the test left it; only then does the base
        // class stop it and restore the settings.
        FTables.reset();
        ComponentsEngine::TearDown();
    }
    // Opens the table: 0 on success, else the engine error code.
    int OpenSecret() {
        auto Table = FTables->Table("Secret");
        try {
            Table->Open();
        } catch (const ELarderEngineError& E) {
            // A failed open must leave the table closed, whichever error code it ends with.
            EXPECT_FALSE(Table->Active());
            return E.ErrorCode;
        }
        return 0;
    }
    std::unique_ptr<TQuorTables> FTables;
};

TEST_F(ComponentsPassword, HandlerAnswersBeforeAnyDialog) {
    TDialogDouble Dialog;
    SetPasswordDialog(&Dialog);
    int Asked = 0;
    // Continue arrives as false, so a handler has to set it to true to have the open tried again.
    // The password must be in the session by then.
    FTables->Session().OnPassword = [&](TLarderComponent& Sender, bool& Continue) {
        ++Asked;
        EXPECT_FALSE(Continue);
        static_cast<TLarderSession&>(Sender).AddPassword("Pässword");
        Continue = true;
    };
    EXPECT_EQ(OpenSecret(), 0);
    // Asked once: the password added by the handler satisfies the next attempt.
    EXPECT_EQ(Asked, 1);
    EXPECT_EQ(Dialog.Shown, 0);
}

TEST_F(ComponentsPassword, HandlerThatGivesUpFailsTheOpen) {
    // Leaving Continue at false means giving up, and the open fails with the engine's password
    // error.
    FTables->Session().OnPassword = [&](TLarderComponent&, bool&) {};
    EXPECT_EQ(OpenSecret(), errPasswordRequired);
}

TEST_F(ComponentsPassword, DialogOKWithThePasswordOpensTheTable) {
    TDialogDouble Dialog;
    Dialog.Typed = "Pässword";
    Dialog.AnswerOK = true;
    SetPasswordDialog(&Dialog);
    EXPECT_EQ(OpenSecret(), 0);
    EXPECT_EQ(Dialog.Shown, 1);
}

TEST_F(ComponentsPassword, DialogCancelFailsWithThePasswordError) {
    TDialogDouble Dialog;
    // AnswerOK keeps its default of false, so the dialog is cancelled although something was
    // typed, and it is not shown a second time.
    Dialog.Typed = "wrong";
    SetPasswordDialog(&Dialog);
    EXPECT_EQ(OpenSecret(), errPasswordRequired);
    EXPECT_EQ(Dialog.Shown, 1);
}

TEST_F(ComponentsPassword, WithoutHandlerOrDialogTheAnswerIsNo) {
    EXPECT_EQ(OpenSecret(), errPasswordRequired);
    // With the password known beforehand, the second open succeeds although there is still nobody
    // to ask.
    FTables->Session().AddPassword("Pässword");
    EXPECT_EQ(OpenSecret(), 0);
}

} // namespace
} // namespace larder::test
