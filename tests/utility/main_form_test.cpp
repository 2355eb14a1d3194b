// The main window: caption, fixed client size, centring, every control with
// its text and place, the tab order, the Alt+S accelerator and the report of
// an error that ends the Start handler.
#include <QScreen>
#include <QtTest>
#include <stdexcept>

#include "engine/errors/database_error.h"
#include "tests/utility/quor_database.h"
#include "tests/utility/test_registry.h"
#include "tests/utility/utility_fixtures.h"
#include "utility/main_form.h"

namespace {

using namespace quor;
using quor::test::TAliasStore;
using quor::test::TApplicationWindowScope;
using quor::test::TDialogDouble;
using quor::test::TQuorDatabase;

// How a control's size may follow its content: labels grow to show their
// whole text, the list and the button take their natural height.
enum TFit {
    fitExact,
    // Place and width are fixed; only the height may follow the style.
    fitNaturalHeight,
    fitGrowsToText
};

// Gives each case a new form on its own alias store and database, then inspects the form's public
// controls or drives them with simulated keys and clicks. Cases that start the handler replace the
// fill with a lambda through SetFillProcedure, so no case here runs a real fill.
class TMainFormTest : public QObject {
    Q_OBJECT

private slots:
    void init() {
        FStore = std::make_unique<TAliasStore>();
        FDatabase = std::make_unique<TQuorDatabase>();
        // The alias points to the database before the form is built, so whatever the form reads
        // from it during construction comes from these fixtures.
        FDatabase->PointAlias(*FStore);
        FForm = std::make_unique<TfMain>();
    }
    void cleanup() {
        // Reverse order of creation: the form goes while the database and the store it was built
        // on still exist.
        FForm.reset();
        FDatabase.reset();
        FStore.reset();
    }

    void CaptionAndFixedClientSize() {
        QCOMPARE(FForm->windowTitle(), QStringLiteral("Auto Fill Shade Warehouse Locations"));
        FForm->show();
        QVERIFY(QTest::qWaitForWindowExposed(FForm.get()));
        QCOMPARE(FForm->size(), QSize(440, 223));
        // Equal minimum and maximum sizes are what fixes the window: Qt clamps the 600 by 400
        // asked for below back to 440 by 223.
        QCOMPARE(FForm->minimumSize(), QSize(440, 223));
        QCOMPARE(FForm->maximumSize(), QSize(440, 223));
        // Resizing is refused.
        FForm->resize(600, 400);
        QCOMPARE(FForm->size(), QSize(440, 223));
    }

    void MinimizeButNoMaximize() {
        const Qt::WindowFlags Flags = FForm->windowFlags();
        QVERIFY(Flags.testFlag(Qt::Window));
        QVERIFY(Flags.testFlag(Qt::WindowMinimizeButtonHint));
        QVERIFY(Flags.testFlag(Qt::WindowCloseButtonHint));
        QVERIFY(Flags.testFlag(Qt::WindowSystemMenuHint));
        QVERIFY(!Flags.testFlag(Qt::WindowMaximizeButtonHint));
    }

    void OpensCentred() {
        FForm->show();
        QVERIFY(QTest::qWaitForWindowExposed(FForm.get()));
        const QRect Available = FForm->screen()->availableGeometry();
        // A window as wide as the screen or wider would make the centring check meaningless.
        QVERIFY(Available.width() > 440);
        // The frame geometry includes the title bar and borders where the platform draws them, so
        // the whole window is centred and not just its client area.
        QCOMPARE(FForm->frameGeometry().center(), Available.center());
    }

    void Controls_data() {
        QTest::addColumn<QString>("Name");
        QTest::addColumn<QString>("ClassName");
        QTest::addColumn<QString>("Parent");
        QTest::addColumn<QRect>("Geometry");
        QTest::addColumn<int>("Fit");

        // Places are relative to the parent. The two panels fill the window without a gap: 182
        // above and 41 below make 223. The bar at 10 in this panel is therefore at 192 in the
        // window.
        QTest::newRow("RzPanel1") << "RzPanel1"
                                  << "QWidget"
                                  << "fMain" << QRect(0, 182, 440, 41) << int(fitExact);
        QTest::newRow("pb") << "pb"
                            << "quor::TPartsProgressBar"
                            << "RzPanel1" << QRect(10, 10, 420, 21) << int(fitExact);
        QTest::newRow("RzPanel2") << "RzPanel2"
                                  << "QWidget"
                                  << "fMain" << QRect(0, 0, 440, 182) << int(fitExact);
        QTest::newRow("Label2") << "Label2"
                                << "QLabel"
                                << "RzPanel2" << QRect(45, 29, 348, 39) << int(fitGrowsToText);
        // The right edge is at 95 + 99 - 1 = 193, six free pixels short of the list, which starts
        // at 200.
        QTest::newRow("Label1") << "Label1"
                                << "QLabel"
                                << "RzPanel2" << QRect(95, 93, 99, 13) << int(fitGrowsToText);
        QTest::newRow("eWHLoc") << "eWHLoc"
                                << "QComboBox"
                                << "RzPanel2" << QRect(200, 90, 145, 21) << int(fitNaturalHeight);
        QTest::newRow("bStart") << "bStart"
                                << "QPushButton"
                                << "RzPanel2" << QRect(159, 135, 122, 25) << int(fitNaturalHeight);
    }

    void Controls() {
        QFETCH(QString, Name);
        QFETCH(QString, ClassName);
        QFETCH(QString, Parent);
        QFETCH(QRect, Geometry);
        QFETCH(int, Fit);
        FForm->show();
        // Sizes and visibility are settled only once the window is shown, so the geometry is read
        // after this wait.
        QVERIFY(QTest::qWaitForWindowExposed(FForm.get()));
        auto* Control = FForm->findChild<QWidget*>(Name);
        QVERIFY(Control);
        // The meta-object gives the qualified class name. A class without its own Q_OBJECT would
        // report its base class here.
        QCOMPARE(QString::fromLatin1(Control->metaObject()->className()), ClassName);
        QCOMPARE(Control->parentWidget()->objectName(), Parent);
        QVERIFY(Control->isVisible());
        const QRect Actual = Control->geometry();
        switch (Fit) {
        case fitExact: QCOMPARE(Actual, Geometry); break;
        case fitNaturalHeight:
            QCOMPARE(Actual.topLeft(), Geometry.topLeft());
            QCOMPARE(Actual.width(), Geometry.width());
            // One pixel less than the nominal height is accepted, but not less than the control
            // needs. For the list with its nominal 21 that means at least 20, or its size hint if
            // that is larger.
            QVERIFY(Actual.height() >= std::max(Geometry.height() - 1, Control->sizeHint().height()));
            break;
        case fitGrowsToText: {
            auto* Label = qobject_cast<QLabel*>(Control);
            QVERIFY(Label);
            QCOMPARE(Actual.top(), Geometry.top());
            QVERIFY(Actual.height() >= Geometry.height());
            // A wrapping label keeps its width and can only grow downwards; a single-line label
            // grows to the left instead.
            if (Label->wordWrap()) {
                QCOMPARE(Actual.left(), Geometry.left());
                QCOMPARE(Actual.width(), Geometry.width());
                QVERIFY(Actual.height() >= Label->heightForWidth(Actual.width()));
            } else {
                // Right-aligned: the right edge stays, the whole text shows.
                QCOMPARE(Actual.right(), Geometry.right());
                QVERIFY(Actual.width() >= std::max(Geometry.width(), Label->sizeHint().width()));
            }
            // Grown or not, it stays clear of the list and the button.
            QVERIFY(!Actual.intersects(FForm->eWHLoc->geometry()));
            // The labels, the list and the button share RzPanel2 as parent, so their rectangles
            // use the same coordinates and can be compared directly. Label2 nominally ends at 67
            // and the list starts at 90, which leaves 22 pixels for growth.
            QVERIFY(!Actual.intersects(FForm->bStart->geometry()));
            break;
        }
        }
    }

    void Texts() {
        QCOMPARE(FForm->Label2->text(),
                 QStringLiteral("Click \"Start\" to create Shade Warehouse Locations. Leave \"Warehouse Location\" "
                                "blank to create a temporary Warehouse Location called \"ZZZ\", or choose an existing "
                                "location to start from."));
        QVERIFY(FForm->Label2->wordWrap());
        QCOMPARE(FForm->Label1->text(), QStringLiteral("Warehouse Location"));
        QVERIFY(FForm->Label1->alignment().testFlag(Qt::AlignRight));
        // The ampersand makes S the button's mnemonic, which is what AltSRunsTheStartHandler
        // relies on.
        QCOMPARE(FForm->bStart->text(), QStringLiteral("&Start"));
        QVERIFY(!FForm->bStart->icon().isNull());
        QCOMPARE(FForm->bStart->iconSize(), QSize(16, 16));
        QCOMPARE(FForm->font().pointSize(), 8);
    }

    void StartsEmptyAndAtZero() {
        QCOMPARE(FForm->eWHLoc->currentText(), QString());
        // Index -1 means that no entry is chosen, which is different from a chosen entry with a
        // blank text.
        QCOMPARE(FForm->eWHLoc->currentIndex(), -1);
        QCOMPARE(FForm->pb->PartsComplete(), 0);
        QCOMPARE(FForm->pb->TotalParts(), 0);
        // With a total of 0 there is nothing to divide by; the percentage has to come out as 0.
        QCOMPARE(FForm->pb->Percent(), 0);
        // A plain empty bar, not the busy indicator of an empty range.
        QVERIFY(FForm->pb->maximum() > FForm->pb->minimum());
        QCOMPARE(FForm->pb->value(), 0);
    }

    void BarColours_data() {
        QTest::addColumn<uint>("Colour");
        QTest::addColumn<QColor>("Expected");
        // The lowest byte is red and the third is blue: 14675967 is 0xDFEFFF, so red is 0xFF =
        // 255, green 0xEF = 239 and blue 0xDF = 223. Read the other way round, red and blue would
        // change places.
        QTest::newRow("pale cream") << 14675967u << QColor(255, 239, 223);
        QTest::newRow("orange") << 33023u << QColor(255, 128, 0);
        QTest::newRow("blue") << 0xFF0000u << QColor(0, 0, 255);
    }

    void BarColours() {
        QFETCH(uint, Colour);
        QFETCH(QColor, Expected);
        QCOMPARE(ColorFromBGR(Colour), Expected);
    }

    void TabOrder() {
        FForm->show();
        FForm->activateWindow();
        // Keyboard focus exists only in an active window; waiting until it is merely exposed would
        // not be enough for the checks below.
        QVERIFY(QTest::qWaitForWindowActive(FForm.get()));
        QTRY_COMPARE(QApplication::focusWidget(), FForm->bStart);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QTRY_COMPARE(QApplication::focusWidget(), FForm->eWHLoc);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        // Only two controls take part, so the second Tab wraps round to the button, and Backtab
        // from there leads to the list again.
        QTRY_COMPARE(QApplication::focusWidget(), FForm->bStart);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        QTRY_COMPARE(QApplication::focusWidget(), FForm->eWHLoc);
        // Neither the labels nor the bar take the focus.
        QCOMPARE(FForm->Label1->focusPolicy(), Qt::NoFocus);
        QCOMPARE(FForm->Label2->focusPolicy(), Qt::NoFocus);
        QCOMPARE(FForm->pb->focusPolicy(), Qt::NoFocus);
    }

    void AltSRunsTheStartHandler() {
        int Runs = 0;
        FForm->SetFillProcedure([&](TfMain& Form) {
            // A failed comparison returns from the lambda only, ahead of the increment. A wrong
            // form therefore also shows up in the count of runs.
            QCOMPARE(&Form, FForm.get());
            ++Runs;
        });
        FForm->show();
        FForm->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(FForm.get()));
        QTest::keyClick(FForm.get(), Qt::Key_S, Qt::AltModifier);
        // Retries while events are processed, because the handler need not have run by the time
        // the key click returns.
        QTRY_COMPARE(Runs, 1);
        // From the list as well: the accelerator belongs to the window.
        FForm->eWHLoc->setFocus();
        QTest::keyClick(FForm->eWHLoc, Qt::Key_S, Qt::AltModifier);
        QTRY_COMPARE(Runs, 2);
    }

    void ClickRunsTheStartHandler() {
        int Runs = 0;
        FForm->SetFillProcedure([&](TfMain&) { ++Runs; });
        FForm->show();
        QVERIFY(QTest::qWaitForWindowExposed(FForm.get()));
        QTest::mouseClick(FForm->bStart, Qt::LeftButton);
        QCOMPARE(Runs, 1);
    }

    // An error that ends the Start handler is shown with its text; the window
    // stays open and takes the next click.
    void ErrorInStartHandlerIsReported_data() {
        QTest::addColumn<bool>("DatabaseError");
        QTest::newRow("runtime error") << false;
        QTest::newRow("database error") << true;
    }

    void ErrorInStartHandlerIsReported() {
        QFETCH(bool, DatabaseError);
        // With the form set as the application's window for this scope, the report is expected to
        // name it as owner.
        TApplicationWindowScope Window(FForm.get());
        TDialogDouble Dialogs;
        int Runs = 0;
        FForm->SetFillProcedure([&](TfMain&) {
            // Only the first click throws. The second has to reach the handler again and end
            // without a report, so the runs go to 2 while the calls stay at 1.
            if (++Runs == 1) {
                // Both kinds carry the same text, so one set of checks shows that they are
                // reported alike.
                if (DatabaseError)
                    throw larder::EDatabaseError("Table is busy");
                throw std::runtime_error("Table is busy");
            }
        });
        FForm->show();
        QVERIFY(QTest::qWaitForWindowExposed(FForm.get()));
        QTest::mouseClick(FForm->bStart, Qt::LeftButton);
        QCOMPARE(Dialogs.Calls.size(), 1u);
        QCOMPARE(Dialogs.Calls[0].Text, QStringLiteral("Table is busy"));
        // The mask picks out the icon bits, so this check says nothing about the buttons.
        QCOMPARE(Dialogs.Calls[0].Flags & MB_ICONMASK, MB_ICONSTOP);
        QCOMPARE(Dialogs.Calls[0].Owner, FForm.get());
        QVERIFY(FForm->isVisible());
        QTest::mouseClick(FForm->bStart, Qt::LeftButton);
        QCOMPARE(Runs, 2);
        QCOMPARE(Dialogs.Calls.size(), 1u);
    }

    void ProgressBarParts() {
        TPartsProgressBar& Bar = *FForm->pb;
        Bar.SetTotalParts(4);
        Bar.SetPartsComplete(0);
        Bar.IncPartsByOne();
        Bar.IncPartsByOne();
        QCOMPARE(Bar.PartsComplete(), 2);
        QCOMPARE(Bar.Percent(), 50);
        QCOMPARE(Bar.value(), 2);
        QCOMPARE(Bar.maximum(), 4);
        // Two parts are done already, so five more would make 7; the count has to stop at the
        // total of 4.
        for (int I = 0; I < 5; ++I) Bar.IncPartsByOne();
        QCOMPARE(Bar.PartsComplete(), 4);
        QCOMPARE(Bar.Percent(), 100);
        Bar.SetPartsComplete(0);
        QCOMPARE(Bar.Percent(), 0);
        QCOMPARE(Bar.value(), 0);
        Bar.SetTotalParts(3);
        Bar.SetPartsComplete(1);
        // One of three parts is 33.3 percent, given as the whole number 33.
        QCOMPARE(Bar.Percent(), 33);
    }

private:
    // Declared in the order in which init builds them, so the form would be destroyed first even
    // without cleanup.
    std::unique_ptr<TAliasStore> FStore;
    std::unique_ptr<TQuorDatabase> FDatabase;
    std::unique_ptr<TfMain> FForm;
};

} // namespace

QUOR_REGISTER_TEST(TMainFormTest)
#include "main_form_test.moc"
