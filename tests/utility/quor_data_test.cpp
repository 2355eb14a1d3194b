// The window's data components: the lookup list over the WL codes, the
// directory from the alias on every connect, and start-up that ends without
// a window when the components cannot open.
#include <QListView>
#include <QtTest>
#include <sstream>

#include "engine/components/table.h"
#include "tests/utility/quor_database.h"
#include "tests/utility/test_registry.h"
#include "tests/utility/utility_fixtures.h"
#include "utility/data_set_list_model.h"
#include "utility/main_form.h"
#include "utility/password_dialog.h"
#include "utility/quor_application.h"

namespace {

using namespace quor;
using quor::test::TAliasStore;
using quor::test::TDialogDouble;
using quor::test::TQuorDatabase;

// Goes through Qt's list of top-level widgets, which also holds hidden windows, so a main window
// left alive by a failed start-up is found even if it was never shown.
bool AnyMainWindow() {
    for (QWidget* Window : QApplication::topLevelWidgets())
        if (qobject_cast<TfMain*>(Window))
            return true;
    return false;
}

// Answers the password request with a scripted password, or cancels.
class TPasswordDouble : public larder::TLarderPasswordDialog {
public:
    // The object registers itself as the password dialog and its destructor sets that back to
    // null. Two doubles must therefore not overlap: the end of the first would also unregister the
    // second.
    explicit TPasswordDouble(std::string Password) : FPassword(std::move(Password)) { larder::SetPasswordDialog(this); }
    ~TPasswordDouble() override { larder::SetPasswordDialog(nullptr); }
    bool Execute(larder::TLarderSessionPasswords& Passwords) override {
        ++Asked;
        // An empty password plays the cancelled dialog: nothing is added and the answer is false.
        // The request is already counted by then, so a test can still see that it was asked.
        if (FPassword.empty())
            return false;
        Passwords.AddPassword(FPassword);
        return true;
    }
    int Asked = 0;

private:
    std::string FPassword;
};

// Records what the password dialog passes to the session.
class TPasswordRecorder : public larder::TLarderSessionPasswords {
public:
    // All three calls go as text into one list, so a test can compare their order across the
    // different kinds as well as their arguments.
    void AddPassword(const std::string& P) override { Calls.push_back("add " + P); }
    void RemovePassword(const std::string& P) override { Calls.push_back("remove " + P); }
    void RemoveAllPasswords() override { Calls.push_back("clear"); }
    std::vector<std::string> Calls;
};

class TQuorDataTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls init and cleanup around each test function, and around each data row of one,
    // so no alias written by one test reaches the next.
    void init() { FStore = std::make_unique<TAliasStore>(); }
    void cleanup() { FStore.reset(); }

    void ComponentsOpenInTheirOrder() {
        TQuorDatabase Database;
        Database.PointAlias(*FStore);
        // Building the form is enough to open the session, the database and the four tables; the
        // checks below run without an Open call of their own.
        TfMain Form;
        TQuorData& Data = Form.Data();
        std::vector<std::string> Names;
        for (const larder::TLarderComponent* C : Data.Components()) Names.push_back(C->Name());
        QCOMPARE(Names, (std::vector<std::string>{"sQuor", "dbQuor", "tShades", "tShdLoc", "tCodes", "tWHLoc"}));
        QVERIFY(Data.sQuor.Active());
        QVERIFY(Data.dbQuor.Connected());
        QCOMPARE(Data.sQuor.SessionName(), std::string("sQuor"));
        QCOMPARE(Data.dbQuor.DatabaseName(), std::string("dbQuor"));
        for (larder::TLarderTable* Table : {&Data.tShades, &Data.tShdLoc, &Data.tCodes, &Data.tWHLoc}) {
            QVERIFY(Table->Active());
            // Compares addresses: each table must belong to this form's own database component,
            // not merely to one of the same name.
            QCOMPARE(Table->Database(), &Data.dbQuor);
            QCOMPARE(Table->IndexName(), std::string());
            QVERIFY(!Table->Exclusive());
            QVERIFY(!Table->ReadOnly());
        }
        QCOMPARE(Data.tShades.FieldCount(), 13);
        QCOMPARE(Data.tShdLoc.FieldCount(), 8);
        QCOMPARE(Data.tCodes.FieldCount(), 5);
        QVERIFY(Data.tWHLoc.Filtered());
        QCOMPARE(Data.tWHLoc.Filter(), std::string("CodeType = 'WL'"));
        // The data source hands on the filtered table, so what reads through dsWHLoc gets WL rows
        // alone.
        QCOMPARE(Data.dsWHLoc.DataSet, &Data.tWHLoc);
    }

    // Only the WL codes, only their Code, no header; the value is the Code.
    void LookupListShowsTheWLCodes() {
        TQuorDatabase Database;
        Database.PointAlias(*FStore);
        TfMain Form;
        QComboBox& List = *Form.eWHLoc;
        QStringList Shown;
        for (int I = 0; I < List.count(); ++I) Shown << List.itemText(I);
        QCOMPARE(Shown, (QStringList{"W1-B1-L01", "W1-B1-L02", "W2-B1-L01"}));
        QVERIFY(qobject_cast<QListView*>(List.view()));
        QCOMPARE(List.model()->columnCount(), 1);
        QVERIFY(!List.model()->headerData(0, Qt::Horizontal).isValid());
        // A combo box normally selects its first item when it gets a filled model. Here nothing
        // may be selected, because no selection means the temporary location.
        QCOMPARE(List.currentIndex(), -1);
        QCOMPARE(Form.LocationChoice().Text, QString());
        QVERIFY(!Form.LocationChoice().Value);

        // Index 1 is the second code, W1-B1-L02. Text and value must both be that code, while an
        // empty choice has an empty text and no value at all.
        List.setCurrentIndex(1);
        QCOMPARE(Form.LocationChoice().Text, QStringLiteral("W1-B1-L02"));
        QCOMPARE(Form.LocationChoice().Value, std::optional<std::string>("W1-B1-L02"));
        // Delete clears the choice again, back to the temporary location.
        QTest::keyClick(&List, Qt::Key_Delete);
        QCOMPARE(Form.LocationChoice().Text, QString());
        QVERIFY(!Form.LocationChoice().Value);
    }

    // Clean, with a trailing separator, or written with backslashes: the
    // same database.
    void AliasFormsOpenTheSameDatabase_data() {
        // The number picks the spelling. For a database in /tmp/x, 0 gives /tmp/x, 1 gives /tmp/x/
        // and 2 gives \tmp\x\, and all three must come back as /tmp/x.
        QTest::addColumn<int>("Form");
        QTest::newRow("clean") << 0;
        QTest::newRow("trailing slash") << 1;
        QTest::newRow("backslashes") << 2;
    }

    void AliasFormsOpenTheSameDatabase() {
        QFETCH(int, Form);
        TQuorDatabase Database;
        std::string Alias = Database.Path();
        if (Form == 1)
            Alias += "/";
        if (Form == 2) {
            std::replace(Alias.begin(), Alias.end(), '/', '\\');
            Alias += "\\";
        }
        // The alias has to be written before the window is built, since the constructor already
        // connects through it.
        FStore->WriteValue(QStringLiteral("Quor"), QString::fromStdString(Alias));
        TfMain Window;
        QCOMPARE(Window.DatabaseDirectory(), QString::fromStdString(Database.Path()));
        // Three WL codes in the list show that the tables were really opened there, beyond the
        // directory text being right.
        QCOMPARE(Window.eWHLoc->count(), 3);
    }

    // The directory is read from the alias at every connect.
    void EveryConnectReadsTheAlias() {
        // Each fixture has its own temporary directory, so the two paths differ and the check
        // after the second connect cannot pass on the old value.
        TQuorDatabase First, Second;
        First.PointAlias(*FStore);
        TfMain Form;
        QCOMPARE(Form.DatabaseDirectory(), QString::fromStdString(First.Path()));
        // The same form is closed and opened again. A directory kept from its construction would
        // still name the first database.
        Form.Data().dbQuor.Close();
        Second.PointAlias(*FStore);
        Form.Data().dbQuor.Open();
        QCOMPARE(Form.DatabaseDirectory(), QString::fromStdString(Second.Path()));
    }

    // Without an alias the current directory is the database.
    void NoAliasUsesTheCurrentDirectory() {
        TQuorDatabase Database;
        // The current directory belongs to the whole process, so it is saved here and put back
        // after start-up.
        const QString Saved = QDir::currentPath();
        QVERIFY(QDir::setCurrent(QString::fromStdString(Database.Path())));
        std::ostringstream Err;
        auto Form = CreateMainWindow(Err, false);
        // Restored before the result is checked: a failing QVERIFY leaves the function at once,
        // and later tests would then run inside a temporary directory that is about to be removed.
        QVERIFY(QDir::setCurrent(Saved));
        QVERIFY2(Form, Err.str().c_str());
        // The directory stays empty instead of being filled with the current path; the three codes
        // show that the tables were found all the same.
        QCOMPARE(Form->DatabaseDirectory(), QString());
        QCOMPARE(Form->eWHLoc->count(), 3);
    }

    void StartUpFailsWithoutAWindow_data() {
        QTest::addColumn<QString>("Case");
        QTest::addColumn<QString>("Message");
        // Engine errors are compared by their common beginning, without the number. The rows for a
        // table, a field and a password name their cause.
        QTest::newRow("missing directory") << "directory"
                                           << "Larder Engine Error #";
        QTest::newRow("missing table") << "table"
                                       << "Table or backup file 'Shades' does not exist";
        QTest::newRow("field mismatch") << "field"
                                        << "Field 'OnOrder' not found";
        QTest::newRow("locked exclusively") << "exclusive"
                                            << "Larder Engine Error #";
        QTest::newRow("damaged table") << "damaged"
                                       << "Larder Engine Error #";
        QTest::newRow("missing password") << "password"
                                          << "a password is required";
    }

    // Each case plants one fault, in the fixture's options, in the alias or in the finished files,
    // and then expects the same outcome: no form, the message in Err and one stop dialog.
    void StartUpFailsWithoutAWindow() {
        QFETCH(QString, Case);
        QFETCH(QString, Message);
        TQuorDatabase::TOptions Options;
        if (Case == "table")
            Options.Missing = "Shades";
        if (Case == "field")
            Options.ShadesWithout = "OnOrder";
        if (Case == "password")
            Options.Encrypted = "ShadesLoc";
        TQuorDatabase Database(Options);
        // The suffix names a subdirectory that is never created, so the alias is there but its
        // directory is not.
        Database.PointAlias(*FStore, Case == "directory" ? "/gone" : "");
        // Declared outside the block so that the exclusive table stays open during start-up. It is
        // also destroyed before Database, whose temporary directory goes last.
        std::unique_ptr<larder::TLarderTable> Holder;
        if (Case == "exclusive") {
            Holder = std::make_unique<larder::TLarderTable>();
            Holder->SetTableName(Database.Path() + "/Codes");
            Holder->SetExclusive(true);
            Holder->Open();
        }
        // Overwrites bytes 8 to 71 and leaves the file's first 8 bytes and its name as they were.
        // The QFile closes at the end of this block, so the change is written out before start-up
        // reads the table.
        if (Case == "damaged") {
            QFile Data(QString::fromStdString(Database.Path() + "/ShadesLoc.dat"));
            QVERIFY(Data.open(QIODevice::ReadWrite));
            QVERIFY(Data.seek(8));
            QVERIFY(Data.write(QByteArray(64, '\xA5')) == 64);
        }
        // Must exist before start-up, which then reports to this double and does not stop at a
        // real message box.
        TDialogDouble Dialogs;
        std::ostringstream Err;
        const auto Form = CreateMainWindow(Err, true);
        QVERIFY(!Form);
        QVERIFY2(Err.str().find(Message.toStdString()) != std::string::npos, Err.str().c_str());
        QCOMPARE(Dialogs.Calls.size(), 1u);
        QCOMPARE(Dialogs.Calls[0].Flags, MB_OK | MB_ICONSTOP);
        QVERIFY(!AnyMainWindow());
    }

    // An encrypted table asks the password dialog; the password given there
    // opens it, a cancelled dialog ends start-up.
    void PasswordFromTheDialog() {
        TQuorDatabase Database({.Encrypted = "Shades"});
        Database.PointAlias(*FStore);
        {
            // The inner block ends the first form and its dialog before the second start-up. That
            // one has to ask again, which shows that the password did not outlive the first
            // window.
            TPasswordDouble Dialog("Secret");
            std::ostringstream Err;
            const auto Form = CreateMainWindow(Err, false);
            QVERIFY2(Form, Err.str().c_str());
            QCOMPARE(Dialog.Asked, 1);
        }
        TPasswordDouble Cancelled("");
        std::ostringstream Err;
        QVERIFY(!CreateMainWindow(Err, false));
        QCOMPARE(Cancelled.Asked, 1);
        QVERIFY2(Err.str().find("a password is required") != std::string::npos, Err.str().c_str());
    }

    void PasswordDialogPassesPasswordsOn() {
        TPasswordRecorder Passwords;
        TPasswordDialog Dialog(Passwords);
        QCOMPARE(Dialog.windowTitle(), QStringLiteral("Enter password"));
        QCOMPARE(Dialog.ePassword->echoMode(), QLineEdit::Password);
        Dialog.ePassword->setText("one");
        Dialog.bAdd->click();
        QCOMPARE(Dialog.ePassword->text(), QString());
        Dialog.ePassword->setText("two");
        // "two" was never added, yet the removal is passed on: the dialog keeps no list of its own
        // to check against.
        Dialog.bRemove->click();
        Dialog.bRemoveAll->click();
        // OK adds what is still typed.
        Dialog.ePassword->setText("three");
        Dialog.bOK->click();
        QCOMPARE(Dialog.result(), int(QDialog::Accepted));
        QCOMPARE(Passwords.Calls, (std::vector<std::string>{"add one", "remove two", "clear", "add three"}));

        // Uses the same recorder as before, so a count that stays at 4 shows that Cancel passed on
        // nothing of the typed "four".
        TPasswordDialog Cancelled(Passwords);
        Cancelled.ePassword->setText("four");
        Cancelled.bCancel->click();
        QCOMPARE(Cancelled.result(), int(QDialog::Rejected));
        QCOMPARE(Passwords.Calls.size(), 4u);
    }

    // Qt adds a display name set for the application to every caption; the
    // application sets none, so the caption is the window's own alone.
    void CaptionIsTheWindowsOwn() {
        // With no display name set, Qt returns the application name in its place. Reading "probe"
        // back therefore proves that none was set; a real display name would come back instead.
        const QString Name = QCoreApplication::applicationName();
        QCoreApplication::setApplicationName(QStringLiteral("probe"));
        const QString DisplayName = QGuiApplication::applicationDisplayName();
        // Put back before the comparison, which leaves the function if it fails and would keep
        // "probe" for later tests.
        QCoreApplication::setApplicationName(Name);
        QCOMPARE(DisplayName, QStringLiteral("probe"));
    }

private:
    std::unique_ptr<TAliasStore> FStore;
};

} // namespace

QUOR_REGISTER_TEST(TQuorDataTest)
#include "quor_data_test.moc"
