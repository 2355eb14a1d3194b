// The dialogs: captions, flags, results and buffer limits, the platform
// flags that choose the message-box form, and the windows around a modal box.
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QtTest>
#include <stdexcept>

#include "tests/utility/test_registry.h"
#include "tests/utility/utility_fixtures.h"
#include "utility/x_procs.h"

namespace {

using namespace quor;
using quor::test::TApplicationWindowScope;
using quor::test::TDialogDouble;

// Sets the two platform flags for a test and restores them.
class TPlatformFlags {
public:
    // The initializer list copies both globals before the body overwrites them; the saved members
    // must be filled first or the old values would be lost.
    TPlatformFlags(bool Minor95, bool NTFamily) : FMinor95(IsMinorVersion95), FNTFamily(IsNTFamily) {
        IsMinorVersion95 = Minor95;
        IsNTFamily = NTFamily;
    }
    // Runs on every way out of the scope, including the early return of a failed QVERIFY or
    // QCOMPARE, so a failing test does not pass its flags on to the next.
    ~TPlatformFlags() {
        IsMinorVersion95 = FMinor95;
        IsNTFamily = FNTFamily;
    }

private:
    bool FMinor95;
    bool FNTFamily;
};

// Tests the dialog functions at two levels. Most slots install a TDialogDouble, queue its answers,
// call a dialog function and then inspect the recorded calls; the last two drive TQtDialogPlatform
// and click real message boxes from a timer. The platform flags, the application window and the
// installed dialog platform are process-wide, so each slot changes them through scope objects that
// undo the change in reverse order. Every slot and every data row gets its own owner window from
// init.
class TDialogsTest : public QObject {
    Q_OBJECT

private slots:
    void init() { FOwner = std::make_unique<QWidget>(); }
    // Qt Test calls this after each slot or row, even a failed one. The scope objects local to the
    // slot are gone by then, so the application window no longer points at the widget being
    // destroyed.
    void cleanup() { FOwner.reset(); }

    void ConfirmDialogAnswers_data() {
        QTest::addColumn<int>("Answer");
        QTest::addColumn<bool>("Expected");
        QTest::newRow("Yes") << IDYES << true;
        QTest::newRow("No") << IDNO << false;
        QTest::newRow("Cancel") << IDCANCEL << false;
        // IDOK is also what TDialogDouble answers when its queue is empty, so a confirmation
        // nobody scripted counts as a refusal.
        QTest::newRow("OK is not Yes") << IDOK << false;
    }

    void ConfirmDialogAnswers() {
        QFETCH(int, Answer);
        QFETCH(bool, Expected);
        TPlatformFlags Flags(false, true);
        TApplicationWindowScope Window(FOwner.get());
        TDialogDouble Dialogs;
        Dialogs.Answers = {Answer};
        QCOMPARE(ConfirmDialog(QStringLiteral("Start shade location fill ?")), Expected);
        QCOMPARE(Dialogs.Calls.size(), 1u);
        const auto& Call = Dialogs.Calls[0];
        QVERIFY(!Call.IsMessageDlg);
        QCOMPARE(Call.Caption, QStringLiteral("Confirm"));
        QCOMPARE(Call.Text, QStringLiteral("Start shade location fill ?"));
        // 0x24 combines the Yes and No buttons (0x04) with the question icon (0x20); the
        // QtMessageBox rows show the same value producing both.
        QCOMPARE(Call.Flags, 0x24u);
        QCOMPARE(Call.Owner, FOwner.get());
    }

    void InformationDialogShowsOneNote() {
        TPlatformFlags Flags(false, true);
        TApplicationWindowScope Window(FOwner.get());
        TDialogDouble Dialogs;
        Dialogs.Answers = {IDCANCEL}; // ignored
        InformationDialog(QStringLiteral("There are shade location records already. This utility will not run."));
        QCOMPARE(Dialogs.Calls.size(), 1u);
        const auto& Call = Dialogs.Calls[0];
        QVERIFY(!Call.IsMessageDlg);
        QCOMPARE(Call.Caption, QStringLiteral("Information"));
        QCOMPARE(Call.Text, QStringLiteral("There are shade location records already. This utility will not run."));
        // 0x40 is the information icon with nothing in the button digit, which means a single OK
        // button.
        QCOMPARE(Call.Flags, 0x40u);
        QCOMPARE(Call.Owner, FOwner.get());
    }

    // Without either flag the message dialog asks instead of the box.
    void OlderPlatformUsesMessageDialog() {
        TPlatformFlags Flags(false, false);
        TDialogDouble Dialogs;
        // Answers are taken from the front, one per dialog: the first confirmation gets mrYes, the
        // second mrNo and the information note mrOk.
        Dialogs.Answers = {mrYes, mrNo, mrOk};
        QVERIFY(ConfirmDialog(QStringLiteral("Go?")));
        QVERIFY(!ConfirmDialog(QStringLiteral("Go again?")));
        InformationDialog(QStringLiteral("Done."));
        QCOMPARE(Dialogs.Calls.size(), 3u);
        for (int I = 0; I < 2; ++I) {
            QVERIFY(Dialogs.Calls[I].IsMessageDlg);
            QCOMPARE(Dialogs.Calls[I].DlgType, mtConfirmation);
            QCOMPARE(Dialogs.Calls[I].Buttons, TMsgDlgButtons(mbYes | mbNo));
            // TCall starts HelpCtx at -1, so a 0 here was really passed by the caller and is not a
            // leftover default.
            QCOMPARE(Dialogs.Calls[I].HelpCtx, 0);
        }
        QCOMPARE(Dialogs.Calls[2].DlgType, mtInformation);
        QCOMPARE(Dialogs.Calls[2].Buttons, TMsgDlgButtons(mbOK));
        QCOMPARE(Dialogs.Calls[2].Text, QStringLiteral("Done."));
    }

    // Either flag alone selects the message box.
    void EitherFlagSelectsMessageBox() {
        // The fourth combination, both flags false, is the one that leads to the message dialog
        // and has its own test.
        for (const auto& [Minor95, NTFamily] :
             {std::pair{true, false}, std::pair{false, true}, std::pair{true, true}}) {
            TPlatformFlags Flags(Minor95, NTFamily);
            TDialogDouble Dialogs;
            // Only the confirmation is scripted. The information box finds the queue empty and
            // gets the default answer.
            Dialogs.Answers = {IDYES};
            QVERIFY(ConfirmDialog(QStringLiteral("Go?")));
            InformationDialog(QStringLiteral("Done."));
            QCOMPARE(Dialogs.Calls.size(), 2u);
            QVERIFY(!Dialogs.Calls[0].IsMessageDlg);
            QVERIFY(!Dialogs.Calls[1].IsMessageDlg);
        }
    }

    void PlatformVersion_data() {
        QTest::addColumn<QString>("Release");
        QTest::addColumn<uint>("Packed");
        QTest::addColumn<bool>("Minor95");
        QTest::addColumn<bool>("NTFamily");
        // The major number goes in the low byte and the minor in the next: 6 and 1 give 0x0106.
        // Whatever follows the minor number is ignored.
        QTest::newRow("Debian 12 kernel") << "6.1.0-18-amd64" << 0x0106u << false << true;
        // 95 is 0x5F, the lowest minor number that sets the flag. The 94 row falls just short, and
        // 200 shows that larger minors set it too.
        QTest::newRow("minor 95") << "4.95" << 0x5F04u << true << true;
        QTest::newRow("minor 94") << "4.94.1" << 0x5E04u << false << true;
        QTest::newRow("minor 200") << "3.200" << 0xC803u << true << true;
        QTest::newRow("major only") << "7" << 0x0007u << false << true;
        // 300 is 0x12C and keeps only 0x2C; minor 1 adds 0x0100, giving 0x012C.
        QTest::newRow("numbers past a byte keep their low byte") << "300.1" << 0x012Cu << false << true;
        QTest::newRow("no number") << "unknown" << 0u << false << true;
    }

    // This slot has the name of a library function and hides it inside the class, so the library's
    // version has to be called as quor::PlatformVersion.
    void PlatformVersion() {
        QFETCH(QString, Release);
        QFETCH(uint, Packed);
        QFETCH(bool, Minor95);
        QFETCH(bool, NTFamily);
        const uint32_t Value = PackPlatformVersion(Release);
        QCOMPARE(Value, Packed);
        QCOMPARE(VersionIsMinorVersion95(Value), Minor95);
        QCOMPARE(VersionIsNTFamily(Value), NTFamily);
    }

    // 0x5EFF is minor 94 with the largest major byte, so the major number cannot tip the first
    // flag. The second depends on the top bit alone: clear means true.
    void VersionFlagBounds() {
        QVERIFY(VersionIsMinorVersion95(0x5F00));
        QVERIFY(!VersionIsMinorVersion95(0x5EFF));
        QVERIFY(VersionIsNTFamily(0x7FFFFFFF));
        QVERIFY(!VersionIsNTFamily(0x80000000));
        // The running platform always takes the message-box form.
        QVERIFY(VersionIsNTFamily(quor::PlatformVersion()));
    }

    void MessageBoxDialogPassesResult() {
        TApplicationWindowScope Window(FOwner.get());
        TDialogDouble Dialogs;
        // IDRETRY differs from the double's default answer, so the result can only have come from
        // the scripted reply.
        Dialogs.Answers = {IDRETRY};
        QCOMPARE(MessageBoxDialog(QStringLiteral("Caption"), QStringLiteral("Text"), MB_RETRYCANCEL | MB_ICONWARNING),
                 IDRETRY);
        QCOMPARE(Dialogs.Calls.size(), 1u);
        QCOMPARE(Dialogs.Calls[0].Flags, MB_RETRYCANCEL | MB_ICONWARNING);
        QCOMPARE(Dialogs.Calls[0].Caption, QStringLiteral("Caption"));
        QCOMPARE(Dialogs.Calls[0].Text, QStringLiteral("Text"));
        QCOMPARE(Dialogs.Calls[0].Owner, FOwner.get());
    }

    void MessageBoxDialogBuffers_data() {
        QTest::addColumn<QString>("Caption");
        QTest::addColumn<QString>("Text");
        QTest::addColumn<QString>("ShownCaption");
        QTest::addColumn<QString>("ShownText");

        const QString C100(100, QLatin1Char('c'));
        const QString T200(200, QLatin1Char('t'));
        QTest::newRow("at the limits") << C100 << T200 << C100 << T200;
        // The caption holds 100 UTF-16 units and the text 200; a single extra character is dropped
        // from each without an error.
        QTest::newRow("one past the limits") << C100 + "x" << T200 + "y" << C100 << T200;
        QTest::newRow("far past the limits") << QString(1000, 'c') << QString(5000, 't') << C100 << T200;
        QTest::newRow("empty") << ""
                               << ""
                               << ""
                               << "";
        // The text is handled as NUL-terminated, so everything after an embedded NUL is lost even
        // when it is well within the limit.
        QTest::newRow("ends at a NUL") << QStringLiteral("Cap") + QChar(0) + "tion"
                                       << QStringLiteral("Te") + QChar(0) + "xt"
                                       << "Cap"
                                       << "Te";
        // A character outside the basic plane is never cut in half.
        const QString Clef = QString::fromUtf8("\xF0\x9D\x84\x9E");
        // The clef takes two UTF-16 units. After 99 characters it would fill units 100 and 101, so
        // the whole pair is dropped and the caption stays at 99; the text does the same at 199.
        QTest::newRow("surrogate pair across the caption limit")
            << QString(99, 'c') + Clef << QString(199, 't') + Clef + "z" << QString(99, 'c') << QString(199, 't');
        // Here 98 plus 2 is exactly 100 and 198 plus 2 exactly 200, so both pairs are kept and
        // only the trailing "z" goes.
        QTest::newRow("surrogate pair inside the limit") << QString(98, 'c') + Clef << QString(198, 't') + Clef + "z"
                                                         << QString(98, 'c') + Clef << QString(198, 't') + Clef;
    }

    void MessageBoxDialogBuffers() {
        QFETCH(QString, Caption);
        QFETCH(QString, Text);
        QFETCH(QString, ShownCaption);
        QFETCH(QString, ShownText);
        TDialogDouble Dialogs;
        MessageBoxDialog(Caption, Text, MB_OK);
        QCOMPARE(Dialogs.Calls.size(), 1u);
        QCOMPARE(Dialogs.Calls[0].Caption, ShownCaption);
        QCOMPARE(Dialogs.Calls[0].Text, ShownText);
    }

    // While the box shows, the application's other windows are disabled; after
    // it they are enabled again, except one that was disabled before, and the
    // window that was active is active again.
    void OtherWindowsDisabledWhileBoxShows() {
        TApplicationWindowScope Window(FOwner.get());
        FOwner->show();
        QWidget Other;
        Other.show();
        QWidget AlreadyDisabled;
        AlreadyDisabled.setEnabled(false);
        AlreadyDisabled.show();
        Other.activateWindow();
        // Activation arrives through the event loop. Without this wait the dialog code might find
        // no active window, or another one, to return to.
        QVERIFY(QTest::qWaitForWindowActive(&Other));

        TDialogDouble Dialogs;
        // Both start at the opposite of what is expected, so the checks also fail if the callback
        // never runs.
        bool OtherEnabled = true, OwnerEnabled = false;
        Dialogs.WhileShowing = [&] {
            OtherEnabled = Other.isEnabled();
            OwnerEnabled = FOwner->isEnabled();
            FOwner->activateWindow(); // the box takes the activation
            // A failing QVERIFY returns from the lambda only. The failure is still recorded, but
            // the box goes on to answer and the rest of the test runs.
            QVERIFY(QTest::qWaitForWindowActive(FOwner.get()));
        };
        // No answer is queued, so the double replies IDOK, which is not Yes.
        QVERIFY(ConfirmDialog(QStringLiteral("Go?")) == false);
        QVERIFY(!OtherEnabled);
        QVERIFY(OwnerEnabled);
        QVERIFY(Other.isEnabled());
        // Enabling every window after the box would pass the check on Other but fail here; windows
        // that were already disabled have to be told apart.
        QVERIFY(!AlreadyDisabled.isEnabled());
        QTRY_COMPARE(QApplication::activeWindow(), &Other);
    }

    void WindowsEnabledAgainWhenTheBoxFails() {
        TApplicationWindowScope Window(FOwner.get());
        QWidget Other;
        Other.show();
        TDialogDouble Dialogs;
        // The exception leaves the double before it answers, so the windows can be enabled again
        // only by cleanup that runs while the stack unwinds.
        Dialogs.WhileShowing = [] { throw std::runtime_error("box failed"); };
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, MessageBoxDialog(QStringLiteral("C"), QStringLiteral("T"), MB_OK));
        QVERIFY(Other.isEnabled());
    }

    // The real boxes: buttons and icon from the flags, and the button's result.
    void QtMessageBox_data() {
        QTest::addColumn<uint>("Flags");
        QTest::addColumn<int>("Click");
        QTest::addColumn<int>("Expected");
        QTest::addColumn<int>("Icon");
        QTest::addColumn<int>("ButtonCount");
        // The low hex digit selects the buttons and the next one the icon: in 0x24, 4 gives Yes
        // and No and 2 the question mark.
        QTest::newRow("question Yes") << 0x24u << int(QMessageBox::Yes) << IDYES << int(QMessageBox::Question) << 2;
        QTest::newRow("question No") << 0x24u << int(QMessageBox::No) << IDNO << int(QMessageBox::Question) << 2;
        QTest::newRow("information OK") << 0x40u << int(QMessageBox::Ok) << IDOK << int(QMessageBox::Information) << 1;
        QTest::newRow("stop OK") << 0x10u << int(QMessageBox::Ok) << IDOK << int(QMessageBox::Critical) << 1;
        QTest::newRow("OK Cancel") << 0x01u << int(QMessageBox::Cancel) << IDCANCEL << int(QMessageBox::NoIcon) << 2;
        // 0x33 splits into 3 for three buttons and 0x30 for the warning icon. Cancel maps to
        // IDCANCEL just as it does in the two-button form.
        QTest::newRow("Yes No Cancel") << 0x33u << int(QMessageBox::Cancel) << IDCANCEL << int(QMessageBox::Warning)
                                       << 3;
        QTest::newRow("Abort Retry Ignore")
            << 0x02u << int(QMessageBox::Ignore) << IDIGNORE << int(QMessageBox::NoIcon) << 3;
    }

    void QtMessageBox() {
        QFETCH(uint, Flags);
        QFETCH(int, Click);
        QFETCH(int, Expected);
        QFETCH(int, Icon);
        QFETCH(int, ButtonCount);
        QString Caption;
        // -1 is neither an icon value nor a possible button count, so a box that the timer never
        // found shows up as a mismatch.
        int SeenIcon = -1;
        qsizetype SeenButtons = -1;
        QWidget* SeenParent = nullptr;
        // Answers the box from the event loop it runs.
        QTimer::singleShot(0, [&] {
            // MessageBox blocks until it is answered, so this has to be scheduled beforehand; the
            // zero timer fires once the box's own event loop is running.
            auto* Box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!Box)
                return;
            // Everything is copied out before the click, because the comparisons run after the
            // call has returned and the box has closed.
            Caption = Box->windowTitle();
            SeenIcon = Box->icon();
            SeenButtons = Box->buttons().size();
            SeenParent = Box->parentWidget();
            // If the flags did not produce the expected button, the box is rejected instead. It
            // then closes and the test can fail on its result, where otherwise it would wait for
            // ever.
            if (auto* Button = Box->button(QMessageBox::StandardButton(Click)))
                Button->click();
            else
                Box->reject();
        });
        TQtDialogPlatform Platform;
        QCOMPARE(Platform.MessageBox(FOwner.get(), QStringLiteral("Confirm"), QStringLiteral("Go?"), Flags), Expected);
        QCOMPARE(Caption, QStringLiteral("Confirm"));
        QCOMPARE(SeenIcon, Icon);
        QCOMPARE(SeenButtons, qsizetype(ButtonCount));
        QCOMPARE(SeenParent, FOwner.get());
    }

    void QtMessageDialog() {
        QString Caption;
        QTimer::singleShot(0, [&] {
            auto* Box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!Box)
                return;
            Caption = Box->windowTitle();
            Box->button(QMessageBox::Yes)->click();
        });
        TQtDialogPlatform Platform;
        // MessageDlg takes no caption, so the title checked next has to come from mtConfirmation.
        // The result is an mr value, not one of the ID values the message box returns.
        QCOMPARE(Platform.MessageDlg(QStringLiteral("Go?"), mtConfirmation, mbYes | mbNo, 0), mrYes);
        QCOMPARE(Caption, QStringLiteral("Confirm"));
    }

private:
    // Owns the window; the tests hand out only the raw pointer, which is valid until cleanup.
    std::unique_ptr<QWidget> FOwner;
};

} // namespace

// Each registered class gets its own run in main, and "--class=TDialogsTest" selects this one
// alone.
QUOR_REGISTER_TEST(TDialogsTest)
#include "x_procs_test.moc"
