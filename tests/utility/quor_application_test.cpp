// The application object and start-up: an exception escaping an event handler
// is reported and the loop goes on; a start-up error is reported on standard
// error (and in a box when a display exists) and the window never shows.
#include <QProcess>
#include <QProcessEnvironment>
#include <QtTest>
#include <sstream>
#include <stdexcept>

#include "tests/utility/quor_database.h"
#include "tests/utility/test_registry.h"
#include "tests/utility/utility_fixtures.h"
#include "utility/main_form.h"
#include "utility/quor_application.h"

namespace {

using namespace quor;
using quor::test::TAliasStore;
using quor::test::TApplicationWindowScope;
using quor::test::TDialogDouble;

// Differs from QEvent::User, which the same tests send as the harmless event, and still lies in
// the range Qt leaves to applications.
const QEvent::Type ThrowEvent = static_cast<QEvent::Type>(QEvent::User + 17);

// Throws from its event handler on the custom event, counts the others.
class TThrowingObject : public QObject {
public:
    bool ThrowUnknown = false;
    int Handled = 0;

    bool event(QEvent* Event) override {
        if (Event->type() == ThrowEvent) {
            // An int does not derive from std::exception, so a handler for that class alone would
            // miss it.
            if (ThrowUnknown)
                throw 42;
            throw std::runtime_error("Larder Engine Error # 11010 File not found");
        }
        if (Event->type() == QEvent::User) {
            ++Handled;
            return true;
        }
        return QObject::event(Event);
    }
};

// Sends and posts events that throw, then calls CreateMainWindow with a good and a bad alias, and
// at last runs the program itself. Within this process a TDialogDouble records the message boxes,
// so their text, flags and owner can be checked without anyone closing them.
class TApplicationTest : public QObject {
    Q_OBJECT

private slots:
    // The event cases depend on this: delivery goes through the application object, and with a
    // plain QApplication the exception would come straight out of sendEvent.
    void TestsRunUnderTheApplicationClass() { QVERIFY(qobject_cast<TQuorApplication*>(qApp)); }

    void ExceptionFromEventHandlerIsReported() {
        TDialogDouble Dialogs;
        TThrowingObject Target;
        QEvent Throw(ThrowEvent);
        // Two things at once: the exception does not get out of sendEvent, and the event counts as
        // not handled.
        QVERIFY(!QCoreApplication::sendEvent(&Target, &Throw));
        QCOMPARE(Dialogs.Calls.size(), 1u);
        QCOMPARE(Dialogs.Calls[0].Text, QStringLiteral("Larder Engine Error # 11010 File not found"));
        QCOMPARE(Dialogs.Calls[0].Caption, QStringLiteral("Quor Fill"));
        QCOMPARE(Dialogs.Calls[0].Flags, MB_OK | MB_ICONSTOP);
        // The next event is handled as usual.
        QEvent Next(QEvent::User);
        QVERIFY(QCoreApplication::sendEvent(&Target, &Next));
        QCOMPARE(Target.Handled, 1);
    }

    // The same from the message loop, with the window open through it.
    void ExceptionFromPostedEventKeepsWindowOpen() {
        TAliasStore Store;
        quor::test::TQuorDatabase Database;
        // As in the main form's tests, the alias is set before the form is built.
        Database.PointAlias(Store);
        TfMain Form;
        TApplicationWindowScope Window(&Form);
        Form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&Form));
        TDialogDouble Dialogs;
        TThrowingObject Target;
        // Posted events have to be on the heap, because the queue takes ownership and deletes
        // them; the events passed to sendEvent can live on the stack.
        QCoreApplication::postEvent(&Target, new QEvent(ThrowEvent));
        QCoreApplication::postEvent(&Target, new QEvent(QEvent::User));
        // Events of equal priority arrive in the order they were posted. Once the second is
        // counted, the throwing one has been dealt with, so the checks below need no wait.
        QTRY_COMPARE(Target.Handled, 1);
        QCOMPARE(Dialogs.Calls.size(), 1u);
        QCOMPARE(Dialogs.Calls[0].Owner, &Form);
        QVERIFY(Form.isVisible());
    }

    void UnknownExceptionIsReported() {
        TDialogDouble Dialogs;
        TThrowingObject Target;
        Target.ThrowUnknown = true;
        QEvent Throw(ThrowEvent);
        QCoreApplication::sendEvent(&Target, &Throw);
        QCOMPARE(Dialogs.Calls.size(), 1u);
        // A thrown int has no message to show, so a fixed text takes its place.
        QCOMPARE(Dialogs.Calls[0].Text, QStringLiteral("Unknown error"));
    }

    void StartUpErrorIsReported_data() {
        QTest::addColumn<bool>("ShowBox");
        QTest::newRow("with a display") << true;
        QTest::newRow("headless") << false;
    }

    void StartUpErrorIsReported() {
        QFETCH(bool, ShowBox);
        TAliasStore Store;
        // A byte array is one of the types the alias lookup refuses, which makes the start-up
        // fail.
        QVERIFY(Store.WriteRaw("[General]\nQuor=@ByteArray(/srv/quor)\n"));
        TDialogDouble Dialogs;
        std::ostringstream Err;
        const auto Form = CreateMainWindow(Err, ShowBox);
        // The failure comes back as an empty pointer, not as an exception. The text goes to the
        // stream in both rows; ShowBox decides only about the box.
        QVERIFY(!Form);
        QVERIFY2(Err.str().find("Invalid data type for 'Quor'") != std::string::npos, Err.str().c_str());
        QCOMPARE(Dialogs.Calls.size(), ShowBox ? 1u : 0u);
        if (ShowBox) {
            QCOMPARE(Dialogs.Calls[0].Text, QStringLiteral("Invalid data type for 'Quor'"));
            QCOMPARE(Dialogs.Calls[0].Flags, MB_OK | MB_ICONSTOP);
        }
        // Hidden windows are in this list too, so not even an unshown form may be left behind.
        for (QWidget* Window : QApplication::topLevelWidgets()) QVERIFY(!qobject_cast<TfMain*>(Window));
    }

    void StartUpKeepsTheAliasDirectory() {
        TAliasStore Store;
        quor::test::TQuorDatabase Database;
        Database.PointAlias(Store);
        TDialogDouble Dialogs;
        std::ostringstream Err;
        const auto Form = CreateMainWindow(Err, true);
        QVERIFY(Form);
        QCOMPARE(Form->DatabaseDirectory(), QString::fromStdString(Database.Path()));
        // The window comes back hidden; showing it is left to the caller.
        QVERIFY(!Form->isVisible());
        QVERIFY(Err.str().empty());
        QVERIFY(Dialogs.Calls.empty());
    }

    void HeadlessHasNoDisplay() {
        if (QGuiApplication::platformName() != QLatin1String("offscreen"))
            QSKIP("runs on the offscreen platform only");
        // The offscreen platform has windows, but nobody can see them, so it has to count as no
        // display.
        QVERIFY(!TQuorApplication::HasDisplay());
    }

    // The real program, headless, with a value of the wrong type: it reports
    // on standard error and ends non-zero instead of showing its window.
    void ProgramEndsOnStartUpError() {
        QTemporaryDir ConfigHome;
        QVERIFY(ConfigHome.isValid());
        QVERIFY(QDir().mkpath(ConfigHome.path() + "/Larder"));
        QFile File(ConfigHome.path() + "/Larder/Alias.conf");
        QVERIFY(File.open(QIODevice::WriteOnly));
        // The unquoted comma makes the value a list, which is not text.
        File.write("[General]\nQuor=/srv/a, /srv/b\n");
        File.close();

        QProcess Program;
        QProcessEnvironment Environment = QProcessEnvironment::systemEnvironment();
        Environment.insert("XDG_CONFIG_HOME", ConfigHome.path());
        // Lets the program start without a display server. As offscreen counts as no display, no
        // box should be waiting for a click and keep the program from ending.
        Environment.insert("QT_QPA_PLATFORM", "offscreen");
        Program.setProcessEnvironment(Environment);
        // Without arguments the program takes the way to its window, not the headless fill.
        Program.start(QStringLiteral(QUOR_FILL_PATH), {});
        QVERIFY(Program.waitForStarted());
        // The program ends by itself; the wait only guards against a hang.
        QVERIFY(Program.waitForFinished(120000));
        // Checked first because the exit code means something only after a normal exit.
        QCOMPARE(Program.exitStatus(), QProcess::NormalExit);
        QVERIFY(Program.exitCode() != 0);
        const QByteArray Errors = Program.readAllStandardError();
        QVERIFY2(Errors.contains("Invalid data type for 'Quor'"), Errors.constData());
    }
};

} // namespace

QUOR_REGISTER_TEST(TApplicationTest)
#include "quor_application_test.moc"
