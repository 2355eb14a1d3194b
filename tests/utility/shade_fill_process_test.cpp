// The fill beside another process that adds Codes and ShadesLoc rows while
// the loop runs: every Shades row ends up in ShadesLoc exactly once (added
// by the fill, or by the other process and then counted as not added), and
// the tables check clean afterwards.
#include <QProcess>
#include <QtTest>
#include <functional>
#include <map>

#include "tests/helpers/child_process.h"
#include "tests/utility/quor_database.h"
#include "tests/utility/test_registry.h"
#include "utility/quor_data.h"
#include "utility/shade_fill.h"

namespace {

using namespace quor;
using quor::test::TQuorDatabase;

// Says Yes, and lets the test act at given steps of the loop.
class TSteppingFeedback : public TFillFeedback {
public:
    bool Confirm(const QString&) override { return true; }
    void Inform(const QString& Message) override { Notes << Message; }
    void SetTotalParts(int) override {}
    void SetPartsComplete(int) override {}
    void IncPartsByOne() override {
        if (auto It = AtStep.find(++Steps); It != AtStep.end())
            It->second();
    }
    std::map<int, std::function<void()>> AtStep;
    QStringList Notes;
    int Steps = 0;
};

class TShadeFillProcessTest : public QObject {
    Q_OBJECT

private slots:
    void AnotherProcessAppendsDuringTheFill() {
        constexpr int Shades = 120;
        TQuorDatabase Database;
        std::vector<quor::test::TRow> Rows;
        const auto Item = [](int I) { return "I" + std::to_string(1000 + I); };
        for (int I = 0; I < Shades; ++I)
            Rows.push_back({{"ManCode", "M"}, {"ItemCode", Item(I)}, {"TypeCode", "T"}, {"Shade", "S1"}});
        Database.Add("Shades", Rows);

        larder::test::TChildProcess Writer({"quor_fill_writer", Database.Path()});
        QVERIFY(Writer.Started());
        QCOMPARE(Writer.Receive(), std::string("ready"));
        const auto Tell = [&](const std::string& Line) {
            Writer.Send(Line);
            return Writer.Receive();
        };
        std::vector<std::string> Answers;
        TSteppingFeedback Feedback;
        // Rows of shades still to come, one already added, a new code and
        // a row of another item.
        Feedback.AtStep[30] = [&] {
            Answers.push_back(Tell("shdloc M " + Item(80) + " ZZZ"));
            Answers.push_back(Tell("code WL NEWLOC"));
            Answers.push_back(Tell("shdloc X X1 ZZZ"));
        };
        Feedback.AtStep[60] = [&] { Answers.push_back(Tell("shdloc M " + Item(10) + " ZZZ")); };
        Feedback.AtStep[90] = [&] { Answers.push_back(Tell("shdloc M " + Item(119) + " ZZZ")); };

        TFillResult Result;
        {
            TQuorData Data;
            Data.Open([&](larder::TLarderDatabase& Db) { Db.SetDirectory(Database.Path()); });
            Result = FillShadeLocations(Data, {}, Feedback);
        }
        QCOMPARE(Answers.size(), 5u);
        QCOMPARE(Answers[0], std::string("ok"));
        QCOMPARE(Answers[1], std::string("ok"));
        QCOMPARE(Answers[2], std::string("ok"));
        // The other process sees the fill's rows.
        QVERIFY2(Answers[3].find("error Larder Engine Error # 9729") == 0, Answers[3].c_str());
        QCOMPARE(Answers[4], std::string("ok"));

        QCOMPARE(Result.Outcome, foCompleted);
        QCOMPARE(Result.NotAdded, 2);
        QCOMPARE(Result.Added, Shades - 2);
        QVERIFY(Result.FirstError.startsWith(QStringLiteral("Larder Engine Error # 9729")));
        QCOMPARE(Feedback.Notes.size(), 1);

        std::map<std::string, int> Seen;
        for (const auto& Row : Database.ShadesLocRows()) ++Seen[Row[0] + "/" + Row[1]];
        QCOMPARE(Seen.size(), static_cast<size_t>(Shades + 1));
        for (int I = 0; I < Shades; ++I) QCOMPARE(Seen["M/" + Item(I)], 1);
        QCOMPARE(Seen["X/X1"], 1);
        const auto Codes = Database.Rows("Codes", {"CodeType", "Code"});
        QVERIFY(std::count(Codes.begin(), Codes.end(), std::vector<std::string>{"WL", "NEWLOC"}) == 1);
        QVERIFY(std::count(Codes.begin(), Codes.end(), std::vector<std::string>{"WL", "ZZZ"}) == 1);

        for (const char* Table : {"Shades", "Codes", "ShadesLoc"}) {
            QProcess Check;
            Check.start(QStringLiteral(LARDER_TOOL_PATH),
                        {QStringLiteral("check"), QString::fromStdString(Database.Path()), Table});
            QVERIFY(Check.waitForFinished(120000));
            QVERIFY2(Check.exitStatus() == QProcess::NormalExit && Check.exitCode() == 0,
                     (Check.readAllStandardOutput() + Check.readAllStandardError()).constData());
        }
    }
};

} // namespace

QUOR_REGISTER_TEST(TShadeFillProcessTest)
#include "shade_fill_process_test.moc"
