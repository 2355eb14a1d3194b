// The fill through the window on real tables, with the dialogs answered by a
// double: the question, the refusal, the location choice, the temporary
// location, the rounding of the stock, rows whose post fails, an error that
// ends a run, and the window while the loop runs.
#include <QtTest>
#include <cmath>

#include "engine/components/table.h"
#include "tests/utility/quor_database.h"
#include "tests/utility/test_registry.h"
#include "tests/utility/utility_fixtures.h"
#include "utility/data_set_list_model.h"
#include "utility/main_form.h"

namespace {

using namespace quor;
using quor::test::TAliasStore;
using quor::test::TApplicationWindowScope;
using quor::test::TDialogDouble;
using quor::test::TQuorDatabase;
using TRows = std::vector<std::vector<std::string>>;

// The same column order as the fixture's code rows and ZZZCodes, so rows read with these fields
// can be compared with them directly.
const std::vector<std::string> CodeFields = {"CodeType", "Code", "Description", "Warehouse", "Bay"};

// The warehouse, bay and location codes that a run without a chosen location adds. The bay names
// its warehouse, the location names both.
TRows ZZZCodes() {
    return {{"B", "ZZZ", "ZZZ Warehouse Bay", "ZZZ", ""},
            {"W", "ZZZ", "ZZZ Warehouse", "", ""},
            {"WL", "ZZZ", "ZZZ Warehouse Location", "ZZZ", "ZZZ"}};
}

// Builds the whole expected Codes table. Sorting compares CodeType first and then Code, so B, W
// and WL rows come out in the order in which the fixture reads them back.
TRows CodesWith(const TRows& Extra) {
    TRows Rows;
    for (const auto& Row : larder::test::TQuorTables::CodeRows()) Rows.push_back(Row);
    Rows.insert(Rows.end(), Extra.begin(), Extra.end());
    std::sort(Rows.begin(), Rows.end());
    return Rows;
}

class TShadeFillTest : public QObject {
    Q_OBJECT

private slots:
    // Makes the alias and the database but no form, so that each test can add its rows before
    // OpenForm opens the tables.
    void init() {
        FStore = std::make_unique<TAliasStore>();
        FDatabase = std::make_unique<TQuorDatabase>();
        FDatabase->PointAlias(*FStore);
    }
    // Takes things down from the outside in: the window scope holds a pointer to the form and goes
    // before it, and the form goes before the database, whose temporary directory is removed with
    // it.
    void cleanup() {
        FDialogs.reset();
        FWindow.reset();
        FForm.reset();
        FDatabase.reset();
        FStore.reset();
    }

    void NoChangesNothing() {
        FDatabase->AddShade("M1", "I1");
        OpenForm();
        // Answers the start question with No, in place of the Yes that OpenForm sets as the
        // default.
        FDialogs->Answers = {IDNO};
        Click();
        QCOMPARE(FDialogs->Calls.size(), 1u);
        QCOMPARE(FDialogs->Calls[0].Caption, QStringLiteral("Confirm"));
        QCOMPARE(FDialogs->Calls[0].Text, QStringLiteral("Start shade location fill ?"));
        QCOMPARE(FDialogs->Calls[0].Flags, MB_ICONQUESTION | MB_YESNO);
        QCOMPARE(FForm->LastFill().Outcome, foDeclined);
        QVERIFY(FDatabase->ShadesLocRows().empty());
        QCOMPARE(FDatabase->Rows("Codes", CodeFields), CodesWith({}));
    }

    void RefusesWhenShadesLocHoldsRows() {
        FDatabase->AddShade("M1", "I1");
        // One row is enough for the refusal, even though its item is not in Shades.
        FDatabase->Add("ShadesLoc", {{{"ManCode", "OLD"}, {"Location", "L"}}});
        OpenForm();
        Click();
        // The question comes first and the refusal after the Yes, so the refusal is the second
        // call.
        QCOMPARE(FDialogs->Calls.size(), 2u);
        QCOMPARE(FDialogs->Calls[1].Caption, QStringLiteral("Information"));
        QCOMPARE(FDialogs->Calls[1].Text,
                 QStringLiteral("There are shade location records already. This utility will not run."));
        QCOMPARE(FDialogs->Calls[1].Flags, MB_ICONINFORMATION | MB_OK);
        QCOMPARE(FDatabase->ShadesLocRows().size(), 1u);
        // Not even the temporary location's codes.
        QCOMPARE(FDatabase->Rows("Codes", CodeFields), CodesWith({}));
    }

    void EmptyShadesAddsOnlyTheTemporaryLocation() {
        OpenForm();
        Click();
        // One call means that a completed run without failures ends without a closing message.
        QCOMPARE(FDialogs->Calls.size(), 1u);
        QCOMPARE(FForm->LastFill().Outcome, foCompleted);
        QCOMPARE(FDatabase->Rows("Codes", CodeFields), CodesWith(ZZZCodes()));
        QVERIFY(FDatabase->ShadesLocRows().empty());
        QCOMPARE(FForm->pb->PartsComplete(), 0);
        QCOMPARE(FForm->pb->TotalParts(), 0);
        // A second run stops at the question or the refusal, never twice.
        Click();
        // Compares the full table again, so a temporary code added twice or changed by the second
        // click would show.
        QCOMPARE(FDatabase->Rows("Codes", CodeFields), CodesWith(ZZZCodes()));
    }

    // The three codes exist: their duplicates pass in silence and the rows
    // still go to ZZZ.
    void ExistingTemporaryLocationIsSilent() {
        // These older rows have no Warehouse or Bay and a different description, for example "old
        // ZZZ Warehouse", which tells them from rows the fill would add.
        std::vector<quor::test::TRow> Rows;
        for (const auto& Row : ZZZCodes())
            Rows.push_back({{"CodeType", Row[0]}, {"Code", Row[1]}, {"Description", "old " + Row[2]}});
        FDatabase->Add("Codes", Rows);
        FDatabase->AddShade("M1", "I1", "4");
        FDatabase->AddShade("M2", "I2", "5");
        OpenForm();
        Click();
        QCOMPARE(FDialogs->Calls.size(), 1u);
        // Warehouse and bay are ZZZ although the existing WL row leaves both empty, so they are
        // not taken from that row.
        QCOMPARE(FDatabase->ShadesLocRows(),
                 (TRows{{"M1", "I1", "ZZZ", "ZZZ", "ZZZ", "4"}, {"M2", "I2", "ZZZ", "ZZZ", "ZZZ", "5"}}));
        // Compares the number of rows, since the old descriptions differ from those in ZZZCodes.
        QCOMPARE(FDatabase->Rows("Codes", {"Description"}).size(), CodesWith(ZZZCodes()).size());
        QCOMPARE(FForm->LastFill().NotAdded, 0);
    }

    void ChosenLocation() {
        // Added in reverse order on purpose: M2 goes in before M1, and the result must still begin
        // with M1.
        FDatabase->AddShade("M2", "I2", "2");
        FDatabase->AddShade("M1", "I1", "1");
        OpenForm();
        Choose("W1-B1-L02");
        Click();
        QCOMPARE(FDialogs->Calls.size(), 1u);
        // In Shades' primary-index order, every row in the chosen location.
        QCOMPARE(FDatabase->ShadesLocRows(),
                 (TRows{{"M1", "I1", "W1", "W1-B1", "W1-B1-L02", "1"}, {"M2", "I2", "W1", "W1-B1", "W1-B1-L02", "2"}}));
        // With a location chosen, the run adds no temporary codes.
        QCOMPARE(FDatabase->Rows("Codes", CodeFields), CodesWith({}));
    }

    // Deleted after the list was filled: ZZZ, without codes. (The delete goes
    // through the list's own table, whose caches tCodes shares, so the key
    // search sees it at once.)
    void VanishedChosenCodeGivesZZZ() {
        FDatabase->AddShade("M1", "I1");
        OpenForm();
        Choose("W2-B1-L01");
        larder::TLarderTable& List = FForm->Data().tWHLoc;
        // FindKey makes the row current and Delete removes the current row, so the search has to
        // succeed first.
        QVERIFY(List.FindKey({"WL", "W2-B1-L01"}));
        List.Delete();
        Click();
        QCOMPARE(FDatabase->ShadesLocRows(), (TRows{{"M1", "I1", "ZZZ", "ZZZ", "ZZZ", "1"}}));
        // One code fewer and none added: unlike a run without a choice, this one does not create
        // the three ZZZ codes.
        QCOMPARE(FDatabase->Rows("Codes", {"Code"}).size(), CodesWith({}).size() - 1);
    }

    void Rounding_data() {
        QTest::addColumn<QString>("InStock");
        QTest::addColumn<QString>("OnHold");
        QTest::addColumn<bool>("CommaLocale");
        QTest::addColumn<double>("Expected");
        // As a double, 1.005 lies slightly below its decimal value, so rounding the binary number
        // would give 1.00. The expected 1.01 needs rounding by the decimal digits.
        QTest::newRow("1.005 up") << "1.005"
                                  << "" << false << 1.01;
        QTest::newRow("-1.005 away from zero") << "-1.005"
                                               << "" << false << -1.01;
        // The sum is rounded, not its parts: 2.5 + 0.125 = 2.625 gives 2.63.
        QTest::newRow("2.5 + 0.125") << "2.5"
                                     << "0.125" << false << 2.63;
        QTest::newRow("0.004") << "0.004"
                               << "" << false << 0.0;
        QTest::newRow("-0.004 positive zero") << "-0.004"
                                              << "" << false << 0.0;
        QTest::newRow("both empty") << ""
                                    << "" << false << 0.0;
        // An empty quantity counts as 0, so the 3.5 on hold is the whole stock.
        QTest::newRow("empty InStock") << ""
                                       << "3.5" << false << 3.5;
        // The format settings take part in the result: with a decimal comma the same 1.005 ends as
        // 1.0. The sum 2.625 in the next row, which a double holds exactly, gives 2.63 under both
        // settings.
        QTest::newRow("comma locale 1.005") << "1.005"
                                            << "" << true << 1.0;
        QTest::newRow("comma locale 2.5 + 0.125") << "2.5"
                                                  << "0.125" << true << 2.63;
    }

    void Rounding() {
        QFETCH(QString, InStock);
        QFETCH(QString, OnHold);
        QFETCH(bool, CommaLocale);
        QFETCH(double, Expected);
        FDatabase->AddShade("M1", "I1", InStock.toStdString(), OnHold.toStdString());
        OpenForm();
        // Set after the form exists and before the click, so that the run uses them whatever the
        // locale of the machine.
        FForm->SetFormatSettings(FormatSettingsForLocale(CommaLocale ? QStringLiteral("de_DE.UTF-8") : "C"));
        Click();
        const auto Stock = FDatabase->ShadesLocStock();
        QCOMPARE(Stock.size(), 1u);
        QCOMPARE(Stock[0], Expected);
        // Negative zero compares equal to zero, so the sign needs a check of its own; the -0.004
        // row is the one that could leave it.
        if (Expected == 0)
            QVERIFY(!std::signbit(Stock[0]));
    }

    // Another user adds the ShadesLoc row of a later shade while the loop
    // runs: that post fails, the row is skipped, the others follow in order,
    // and the run ends saying how many were not added and why.
    void FailedPostIsSkippedAndReported() {
        for (const char* Item : {"I1", "I2", "I3", "I4"}) FDatabase->AddShade("M1", Item);
        OpenForm();
        connect(FForm->pb, &QProgressBar::valueChanged, this, [this](int Value) {
            // The slot runs inside the fill loop. At value 2 the rows for I1 and I2 are done and
            // I3 is not yet posted, so the fill's own I3 row meets this one as a duplicate.
            if (Value == 2)
                FDatabase->Add("ShadesLoc", {{{"ManCode", "M1"},
                                              {"ItemCode", "I3"},
                                              {"TypeCode", "T"},
                                              {"Shade", "S1"},
                                              {"Warehouse", "ZZZ"},
                                              {"Bay", "ZZZ"},
                                              {"Location", "ZZZ"},
                                              {"InStock", "99"}}});
        });
        Click();
        // Three added and one not added account for all four shades. The stock of 99 below shows
        // that the other user's I3 row was kept, not overwritten.
        QCOMPARE(FForm->LastFill().Added, 3);
        QCOMPARE(FForm->LastFill().NotAdded, 1);
        QCOMPARE(FDatabase->ShadesLocRows(), (TRows{{"M1", "I1", "ZZZ", "ZZZ", "ZZZ", "1"},
                                                    {"M1", "I2", "ZZZ", "ZZZ", "ZZZ", "1"},
                                                    {"M1", "I3", "ZZZ", "ZZZ", "ZZZ", "99"},
                                                    {"M1", "I4", "ZZZ", "ZZZ", "ZZZ", "1"}}));
        QCOMPARE(FDialogs->Calls.size(), 2u);
        const auto& Note = FDialogs->Calls[1];
        QCOMPARE(Note.Caption, QStringLiteral("Information"));
        QVERIFY2(Note.Text.startsWith(QStringLiteral("1 shade location record was not added. First error: "
                                                     "Larder Engine Error # 9729")),
                 qPrintable(Note.Text));
        // Back in browse state: the row that could not be posted is no longer pending.
        QCOMPARE(FForm->Data().tShdLoc.State(), larder::dsBrowse);
    }

    // An error that ends the run mid-row leaves no pending row behind: the
    // next run finds only the rows posted before and refuses, adding nothing.
    void ErrorMidRowCancelsThePendingRow_data() {
        QTest::addColumn<QString>("Table");
        QTest::newRow("ShadesLoc row") << "tShdLoc";
        QTest::newRow("Codes row") << "tCodes";
    }

    void ErrorMidRowCancelsThePendingRow() {
        QFETCH(QString, Table);
        for (const char* Item : {"I1", "I2", "I3"}) FDatabase->AddShade("M1", Item);
        OpenForm();
        // Both cases share the same steps; the reference picks the table whose Warehouse field
        // will fail.
        larder::TLarderTable& Failing = Table == "tShdLoc" ? FForm->Data().tShdLoc : FForm->Data().tCodes;
        int Writes = 0;
        Failing.FieldByName("Warehouse").OnValidate = [&](larder::TLarderField&) {
            // The second write fails. In ShadesLoc that is the second shade, after one posted row;
            // in Codes it is the second temporary code, before any ShadesLoc row is written.
            if (++Writes == 2)
                throw larder::EDatabaseError("Disk on fire");
        };
        Click();
        QCOMPARE(FDialogs->Calls.size(), 2u);
        QCOMPARE(FDialogs->Calls[1].Text, QStringLiteral("Disk on fire"));
        // Masks out the button bits, so just the icon is compared.
        QCOMPARE(FDialogs->Calls[1].Flags & MB_ICONMASK, MB_ICONSTOP);
        QCOMPARE(Failing.State(), larder::dsBrowse);
        QCOMPARE(FDatabase->ShadesLocRows().size(), Table == "tShdLoc" ? 1u : 0u);
        // The handler refers to the local counter, while the form lives on until cleanup, so it
        // must be taken off before this function ends.
        Failing.FieldByName("Warehouse").OnValidate = nullptr;
        // With one ShadesLoc row left, this run is refused. In the Codes case the table is still
        // empty, so the run goes ahead and passes over the code that was already posted.
        Click();
        if (Table == "tShdLoc") {
            // Refused: the half-filled second row was never posted.
            QCOMPARE(FDatabase->ShadesLocRows(), (TRows{{"M1", "I1", "ZZZ", "ZZZ", "ZZZ", "1"}}));
        } else {
            // The run starts over; the dropped Bay row is added whole, not
            // posted half-filled by the next insert.
            QCOMPARE(FDatabase->Rows("Codes", CodeFields), CodesWith(ZZZCodes()));
            QCOMPARE(FDatabase->ShadesLocRows().size(), 3u);
        }
    }

    // The bar moves and is painted while the loop runs; the window takes no
    // input meanwhile and cannot be closed.
    void WindowWhileTheLoopRuns() {
        std::vector<quor::test::TRow> Rows;
        for (int I = 0; I < 300; ++I)
            Rows.push_back({{"ManCode", "M"}, {"ItemCode", std::to_string(1000 + I)}, {"InStock", "1"}});
        FDatabase->Add("Shades", Rows);
        OpenForm();
        FForm->show();
        // A window gets paint events once it is exposed; without this wait the count below could
        // stay too low.
        QVERIFY(QTest::qWaitForWindowExposed(FForm.get()));
        struct TPaintCounter : QObject {
            int Paints = 0;
            bool eventFilter(QObject*, QEvent* Event) override {
                // Counts paint events and returns false, so that the bar still receives them and
                // really draws.
                Paints += Event->type() == QEvent::Paint;
                return false;
            }
        } Counter;
        FForm->pb->installEventFilter(&Counter);
        // Starts as true so that the test also fails if the loop never reaches step 30 and close
        // is never tried.
        bool Closed = true;
        connect(FForm->pb, &QProgressBar::valueChanged, this, [&](int Value) {
            if (Value != 30)
                return;
            // Tries a second start by mouse and by Alt+S, then a close, all in the middle of the
            // loop. A start that got through would ask its question again and raise the number of
            // dialog calls above 1.
            QTest::mouseClick(FForm->bStart, Qt::LeftButton);
            QTest::keyClick(FForm.get(), Qt::Key_S, Qt::AltModifier);
            Closed = FForm->close();
        });
        Click();
        QVERIFY(!Closed);
        QVERIFY(FForm->isVisible());
        // Qt may merge several updates into one paint, so the test asks for more than 10, not for
        // one per row.
        QVERIFY2(Counter.Paints > 10, qPrintable(QString::number(Counter.Paints)));
        QCOMPARE(FDialogs->Calls.size(), 1u);
        QCOMPARE(FDatabase->ShadesLocRows().size(), 300u);
        QCOMPARE(FForm->pb->TotalParts(), 300);
        // After the run the bar is back at 0 but keeps its total of 300.
        QCOMPARE(FForm->pb->PartsComplete(), 0);
        QVERIFY(!FForm->Filling());
    }

private:
    // Called after the test has added its rows. The alias must already point at the database,
    // since the form connects while it is built. Questions without a scripted answer get Yes.
    void OpenForm() {
        FForm = std::make_unique<TfMain>();
        FWindow = std::make_unique<TApplicationWindowScope>(FForm.get());
        FDialogs = std::make_unique<TDialogDouble>();
        FDialogs->DefaultAnswer = IDYES;
    }
    void Choose(const QString& Code) {
        const int Row = FForm->eWHLoc->findText(Code);
        // findText gives -1 for a code that is not listed. A failure here marks the test as failed
        // but leaves just this helper, so the caller still goes on.
        QVERIFY(Row >= 0);
        FForm->eWHLoc->setCurrentIndex(Row);
    }
    // Returns when the whole fill is over, so a test can check the tables and dialogs straight
    // after it.
    void Click() { FForm->bStart->click(); }

    // Members are destroyed in reverse order, which matches cleanup: dialogs, window scope, form,
    // database, store. Keep the two in step.
    std::unique_ptr<TAliasStore> FStore;
    std::unique_ptr<TQuorDatabase> FDatabase;
    std::unique_ptr<TfMain> FForm;
    std::unique_ptr<TApplicationWindowScope> FWindow;
    std::unique_ptr<TDialogDouble> FDialogs;
};

} // namespace

QUOR_REGISTER_TEST(TShadeFillTest)
#include "shade_fill_test.moc"
