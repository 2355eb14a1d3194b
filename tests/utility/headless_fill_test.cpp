// The headless fill on the real program: arguments and --help, the answers
// to the question, the summary and the exit status, the user's decimal
// separator, and the engine settings kept beside the alias.
#include <QProcess>
#include <QtTest>

#include "tests/utility/quor_database.h"
#include "tests/utility/test_registry.h"
#include "utility/headless_fill.h"

namespace {

using namespace quor;
using quor::test::TQuorDatabase;
using TRows = std::vector<std::vector<std::string>>;

// The defaults double as the failure result: Start returns them when the program does not start,
// hangs or crashes. On Unix a normal exit code lies between 0 and 255, so -1 matches none.
struct TRun {
    int ExitCode = -1;
    QString Out;
    QString Err;
};

// Checks the argument parser in this process and all else by running the built program through
// Start, then comparing its exit code, its two output streams and the rows left in a TQuorDatabase
// directory. All cases share one configuration directory, so init has to empty it.
class THeadlessFillTest : public QObject {
    Q_OBJECT

private slots:
    void init() {
        QVERIFY(FConfigHome.isValid());
        // Runs before each test function and each data row. Without it the store written by
        // LockFileNameBesideTheAlias would still steer the program in whatever runs later. A
        // missing file just makes remove return false, which is ignored.
        QFile::remove(FConfigHome.path() + "/Larder/Alias.conf");
    }

    void Arguments_data() {
        QTest::addColumn<QStringList>("Arguments");
        QTest::addColumn<bool>("Valid");
        QTest::newRow("fill") << QStringList{"--fill"} << true;
        QTest::newRow("everything") << QStringList{"--fill", "--database", "/d", "--location", "L", "--yes"} << true;
        QTest::newRow("help alone") << QStringList{"--help"} << true;
        QTest::newRow("no fill") << QStringList{"--yes"} << false;
        QTest::newRow("database without value") << QStringList{"--fill", "--database"} << false;
        QTest::newRow("empty location") << QStringList{"--fill", "--location", ""} << false;
        QTest::newRow("unknown") << QStringList{"--fill", "--force"} << false;
    }

    void Arguments() {
        QFETCH(QStringList, Arguments);
        QFETCH(bool, Valid);
        QString Error;
        const auto Options = ParseHeadlessArguments(Arguments, Error);
        // The result and the error text have to agree: options come with an empty text, a refusal
        // comes with a message.
        QCOMPARE(bool(Options), Valid);
        QCOMPARE(Error.isEmpty(), Valid);
        // Only the "everything" row has six arguments. The options can be dereferenced here
        // because a failed comparison above would already have left the function.
        if (Arguments.size() == 6) {
            QCOMPARE(*Options->Database, QStringLiteral("/d"));
            QCOMPARE(*Options->Location, QStringLiteral("L"));
            QVERIFY(Options->Yes);
        }
        // Wanting the headless mode does not depend on the arguments being valid: --fill with
        // --force is refused by the parser but still counts as headless, while --yes alone does
        // not.
        QCOMPARE(WantsHeadless(Arguments), Arguments.contains("--fill") || Arguments.contains("--help"));
        QVERIFY(!WantsHeadless({}));
    }

    void Help() {
        const TRun Run = Start({"--help"});
        QCOMPARE(Run.ExitCode, ExitAllAdded);
        QVERIFY(Run.Out.contains("--fill [--database DIR] [--location CODE] [--yes]"));
        // An unknown argument beside --fill ends with the error code and does not fall back to the
        // window.
        QCOMPARE(Start({"--fill", "--bogus"}).ExitCode, ExitError);
    }

    // Filled with --yes; a second run is refused; the summary names the
    // location and the counts.
    void FillThenRefuse() {
        TQuorDatabase Database;
        Database.AddShade("M1", "I1", "1.005");
        Database.AddShade("M2", "I2", "2", "1");
        TRun Run = Start({"--fill", "--database", QString::fromStdString(Database.Path()), "--yes"});
        QCOMPARE(Run.ExitCode, ExitAllAdded);
        QVERIFY2(Run.Out.contains("Location: warehouse ZZZ, bay ZZZ, location ZZZ"), qPrintable(Run.Out));
        QVERIFY(Run.Out.contains("Rows added: 2\n"));
        QVERIFY(Run.Out.contains("Rows not added: 0\n"));
        // 1.005 has no exact double and is stored slightly below, so rounding the binary value to
        // two places would give 1.00. The expected 1.01 comes from rounding the decimal text. The
        // second shade's 2 and 1 add up to 3.
        QCOMPARE(Database.ShadesLocRows(),
                 (TRows{{"M1", "I1", "ZZZ", "ZZZ", "ZZZ", "1.01"}, {"M2", "I2", "ZZZ", "ZZZ", "ZZZ", "3"}}));
        Run = Start({"--fill", "--database", QString::fromStdString(Database.Path()), "--yes"});
        QCOMPARE(Run.ExitCode, ExitNotAllAdded);
        QVERIFY(Run.Err.contains("There are shade location records already. This utility will not run."));
        // Still the two rows of the first run, so the refusal came before anything was added.
        QCOMPARE(Database.ShadesLocRows().size(), 2u);
    }

    // The question on standard input: no (or no answer) changes nothing.
    void Question_data() {
        QTest::addColumn<QByteArray>("Input");
        QTest::addColumn<int>("ExitCode");
        QTest::newRow("yes") << QByteArray("y\n") << ExitAllAdded;
        QTest::newRow("no") << QByteArray("n\n") << ExitNotAllAdded;
        // Start closes the input after writing nothing, so the program meets the end of input at
        // its question and has to take that as a no.
        QTest::newRow("no answer") << QByteArray() << ExitNotAllAdded;
    }

    void Question() {
        QFETCH(QByteArray, Input);
        QFETCH(int, ExitCode);
        TQuorDatabase Database;
        Database.AddShade("M1", "I1");
        const TRun Run =
            Start({"--fill", "--database", QString::fromStdString(Database.Path()), "--location", "W1-B1-L01"}, Input);
        QCOMPARE(Run.ExitCode, ExitCode);
        // The question is expected on standard error, apart from the summary, which goes to
        // standard output.
        QVERIFY(Run.Err.contains("Start shade location fill ? [y/N]"));
        if (ExitCode == ExitAllAdded) {
            // Only the location code is passed; the program has to find the warehouse W1 and the
            // bay W1-B1 that belong to it.
            QVERIFY(Run.Out.contains("Location: warehouse W1, bay W1-B1, location W1-B1-L01"));
            QCOMPARE(Database.ShadesLocRows(), (TRows{{"M1", "I1", "W1", "W1-B1", "W1-B1-L01", "1"}}));
        } else {
            QVERIFY(Database.ShadesLocRows().empty());
            QCOMPARE(Database.Rows("Codes", {"Code"}).size(), 5u);
        }
    }

    // A location that is not in Codes: the temporary location, said so.
    void UnknownLocation() {
        TQuorDatabase Database;
        Database.AddShade("M1", "I1");
        const TRun Run =
            Start({"--fill", "--database", QString::fromStdString(Database.Path()), "--location", "NOWHERE", "--yes"});
        QCOMPARE(Run.ExitCode, ExitAllAdded);
        QVERIFY(Run.Err.contains("There is no warehouse location NOWHERE; the rows went to ZZZ."));
        QCOMPARE(Database.ShadesLocRows(), (TRows{{"M1", "I1", "ZZZ", "ZZZ", "ZZZ", "1"}}));
        // The same count that a refused fill leaves in Question, although here a row was written.
        QCOMPARE(Database.Rows("Codes", {"Code"}).size(), 5u);
    }

    void ErrorsEndWithTwo() {
        const TRun Run = Start({"--fill", "--database", "/nonexistent/quor", "--yes"});
        QCOMPARE(Run.ExitCode, ExitError);
        // Nothing else may stand on standard error ahead of the message, since the text has to
        // start with the program's prefix.
        QVERIFY2(Run.Err.startsWith("quor-fill: Larder Engine Error #"), qPrintable(Run.Err));
    }

    // The user's decimal separator decides the rounding's text step.
    void CommaLocale() {
        TQuorDatabase Database;
        Database.AddShade("M1", "I1", "1.005");
        const TRun Run = Start({"--fill", "--database", QString::fromStdString(Database.Path()), "--yes"}, {},
                               {{"LC_ALL", "de_DE.UTF-8"}});
        QCOMPARE(Run.ExitCode, ExitAllAdded);
        // The same 1.005 that becomes 1.01 under C.UTF-8 in FillThenRefuse gives 1.0 when the
        // separator is a comma.
        QCOMPARE(Database.ShadesLocStock(), std::vector<double>{1.0});
    }

    // The alias's database, with the lock file name of the host program.
    void LockFileNameBesideTheAlias() {
        TQuorDatabase Database;
        Database.AddShade("M1", "I1");
        // Opening a file for writing does not create its directory, so the path has to exist
        // first.
        QVERIFY(QDir().mkpath(FConfigHome.path() + "/Larder"));
        QFile Store(FConfigHome.path() + "/Larder/Alias.conf");
        QVERIFY(Store.open(QIODevice::WriteOnly));
        Store.write(QStringLiteral("[General]\nQuor=%1\nLockFileName=host.lck\n")
                        .arg(QString::fromStdString(Database.Path()))
                        .toUtf8());
        Store.close();
        const QDir Directory(QString::fromStdString(Database.Path()));
        // Clears a lock file that may be left from preparing the database; otherwise the check
        // below could not tell whether the run itself used that name.
        QFile::remove(Directory.filePath("larder.lck"));
        // No --database here, so the directory can only come from the alias in the store.
        const TRun Run = Start({"--fill", "--yes"});
        QCOMPARE(Run.ExitCode, ExitAllAdded);
        QVERIFY(Directory.exists("host.lck"));
        QVERIFY(!Directory.exists("larder.lck"));
        QCOMPARE(Database.ShadesLocRows().size(), 1u);
    }

private:
    // Runs the program once to its end with a controlled environment and hands back what it
    // printed. Input is everything the program will find on standard input; entries in Environment
    // win over the settings made here.
    TRun Start(const QStringList& Arguments, const QByteArray& Input = {},
               const std::vector<std::pair<QString, QString>>& Environment = {}) {
        QProcess Program;
        QProcessEnvironment Variables = QProcessEnvironment::systemEnvironment();
        Variables.insert("XDG_CONFIG_HOME", FConfigHome.path());
        // LC_ALL overrides LANG, so a value inherited from the caller would defeat the C.UTF-8 set
        // next. The extra variables go in last, which lets CommaLocale put LC_ALL back.
        Variables.remove("LC_ALL");
        Variables.insert("LANG", "C.UTF-8");
        for (const auto& [Name, Value] : Environment) Variables.insert(Name, Value);
        Program.setProcessEnvironment(Variables);
        Program.start(QStringLiteral(QUOR_FILL_PATH), Arguments);
        if (!Program.waitForStarted())
            return {};
        Program.write(Input);
        // Gives the program an end of input. With the channel left open, a run that asks its
        // question without an answer would wait until the time limit.
        Program.closeWriteChannel();
        // The program ends by itself; the wait only guards against a hang.
        if (!Program.waitForFinished(120000) || Program.exitStatus() != QProcess::NormalExit)
            return {};
        return {Program.exitCode(), QString::fromUtf8(Program.readAllStandardOutput()),
                QString::fromUtf8(Program.readAllStandardError())};
    }

    // Stands in for the user's configuration directory through XDG_CONFIG_HOME, so the runs
    // neither read nor change the real settings. It is deleted together with the test object.
    QTemporaryDir FConfigHome;
};

} // namespace

QUOR_REGISTER_TEST(THeadlessFillTest)
#include "headless_fill_test.moc"
