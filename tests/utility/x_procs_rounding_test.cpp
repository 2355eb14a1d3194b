// Decimal rounding and its helpers: the half-away-from-zero rule, the text
// adjustment for values that show a 5 one place past the kept digits, and the
// regional decimal separator that switches that adjustment off.
#include <QtTest>
#include <cmath>
#include <limits>

#include "tests/utility/test_registry.h"
#include "utility/x_procs.h"

namespace {

using quor::TFormatSettings;

// Checks decimal rounding from both ends: whole calls to RoundDecimal, and the formatting, text
// and power functions beside it. Qt Test calls each private slot; a slot whose name ends in _data
// fills a table, and the slot it is named after runs once per row, reading the columns by name
// through QFETCH. Column names and types must therefore agree in both. The slots share no members,
// so they can run in any order; the one that changes process-wide environment variables puts them
// back itself.
class TRoundingTest : public QObject {
    Q_OBJECT

private slots:
    void RoundDecimalCases_data() {
        QTest::addColumn<double>("InStock");
        QTest::addColumn<double>("OnHold");
        QTest::addColumn<int>("Digits");
        QTest::addColumn<QString>("Locale");
        QTest::addColumn<double>("Expected");

        // The sum is formed in extended precision, as the fill forms it.
        QTest::newRow("1.005 shows its 5 and rounds up") << 1.005 << 0.0 << 2 << "C" << 1.01;
        QTest::newRow("-1.005 rounds away from zero") << -1.005 << 0.0 << 2 << "C" << -1.01;
        // The sum 2.625 is exact in binary, so this is a true half: it becomes 2.63, where
        // rounding half to even would give 2.62.
        QTest::newRow("2.5 + 0.125 ends in 5 after three decimals") << 2.5 << 0.125 << 2 << "C" << 2.63;
        QTest::newRow("0.004 gives 0") << 0.004 << 0.0 << 2 << "C" << 0.0;
        // Rounding -0.004 to two places leaves a zero that could keep the minus sign; the sign
        // check in RoundDecimalCases needs it positive.
        QTest::newRow("-0.004 gives positive 0") << -0.004 << 0.0 << 2 << "C" << 0.0;
        // The double nearest 1.005 is slightly smaller than 1.005, so plain rounding gives 1.00.
        // With a comma as separator the text adjustment is off and that binary value decides; the
        // same input under "C" gives 1.01.
        QTest::newRow("comma separator: 1.005 stays below the half") << 1.005 << 0.0 << 2 << "de_DE.UTF-8" << 1.0;
        QTest::newRow("comma separator: 2.675 stays below the half") << 2.675 << 0.0 << 2 << "de_DE.UTF-8" << 2.67;
        QTest::newRow("comma separator: exact half still rounds up") << 2.5 << 0.125 << 2 << "de_DE.UTF-8" << 2.63;
        QTest::newRow("en_US uses the full stop") << 1.005 << 0.0 << 2 << "en_US.UTF-8" << 1.01;
        // Stored as about 2.67499999999999982, yet its text reads 2.675. The adjustment goes by
        // the text, so the result is 2.68; the comma row for the same input expects 2.67.
        QTest::newRow("2.675 lies below the half in binary") << 2.675 << 0.0 << 2 << "C" << 2.68;
        QTest::newRow("1.015 lies below the half in binary") << 1.015 << 0.0 << 2 << "C" << 1.02;
        // The text has seven decimals, not three, so no 5 stands alone one place past the two kept
        // digits and the value rounds down on its own merits.
        QTest::newRow("more decimals than one past: plain rounding") << 1.0049999 << 0.0 << 2 << "C" << 1.0;
        QTest::newRow("fewer decimals than one past: unchanged") << 1.005 << 0.0 << 3 << "C" << 1.005;
        QTest::newRow("half to zero digits") << 0.5 << 0.0 << 0 << "C" << 1.0;
        QTest::newRow("negative half to zero digits") << -0.5 << 0.0 << 0 << "C" << -1.0;
        // Half to even would give 2 here; 3 shows that halves move away from zero.
        QTest::newRow("2.5 to zero digits") << 2.5 << 0.0 << 0 << "C" << 3.0;
        QTest::newRow("below the half to zero digits") << 2.4999 << 0.0 << 0 << "C" << 2.0;
        QTest::newRow("integer stays") << 42.0 << 0.0 << 2 << "C" << 42.0;
        QTest::newRow("sum of two stocks") << 10.25 << 3.333 << 2 << "C" << 13.58;
        QTest::newRow("negative zero input") << -0.0 << 0.0 << 2 << "C" << 0.0;
        QTest::newRow("NaN gives 0") << std::numeric_limits<double>::quiet_NaN() << 0.0 << 2 << "C" << 0.0;
    }

    void RoundDecimalCases() {
        QFETCH(double, InStock);
        QFETCH(double, OnHold);
        QFETCH(int, Digits);
        QFETCH(QString, Locale);
        QFETCH(double, Expected);
        // Both operands are widened before the addition. Adding them as doubles first would round
        // the sum to double precision and could move a value that lies close to a half.
        const long double Sum = static_cast<long double>(InStock) + static_cast<long double>(OnHold);
        const long double Result =
            quor::RoundDecimal(Sum, static_cast<unsigned>(Digits), quor::FormatSettingsForLocale(Locale));
        // QCOMPARE on doubles allows a small relative difference, so results need not match to the
        // last bit. It also takes -0 and 0 as equal, which is why the sign is compared separately.
        QCOMPARE(static_cast<double>(Result), Expected);
        // A zero result is always positive zero.
        QCOMPARE(std::signbit(Result), std::signbit(Expected));
    }

    // Digits past what a 32-bit power of ten holds still round to that many
    // places, instead of by a wrapped factor.
    void RoundDecimalManyDigits() {
        const TFormatSettings C = quor::FormatSettingsForLocale(QStringLiteral("C"));
        // Ten digits need the factor 10000000000, which wraps to 1410065408 in 32 bits. With the
        // full factor the input scales to 1234567890.1234, rounds to 1234567890 and comes back as
        // 0.1234567890.
        const long double Result = quor::RoundDecimal(0.12345678901234L, 10, C);
        // The unrounded input differs from the expected value by about 1.2e-11, so a bound of
        // 1e-15 also catches a call that returns its input unchanged.
        QVERIFY2(std::fabs(Result - 0.1234567890L) < 1e-15L, qPrintable(QString::number(double(Result), 'g', 17)));
    }

    // A value written with an exponent must not gain digits in its exponent.
    void RoundDecimalLeavesExponentTextAlone() {
        const TFormatSettings C = quor::FormatSettingsForLocale(QStringLiteral("C"));
        QCOMPARE(quor::FloatToStrGeneral(1.2e25L, 15, C), QStringLiteral("1.2E25"));
        // Three digits is the telling choice: after the separator the text reads "2E25", four
        // characters ending in 5. Counting characters alone would take that for a 5 in the fourth
        // decimal, and a digit appended there would change the exponent.
        const long double Result = quor::RoundDecimal(1.2e25L, 3, C);
        // The error is measured relative to the value, because at 1e25 neighbouring floating-point
        // numbers lie far more than 1e-15 apart.
        QVERIFY2(std::fabs(Result / 1.2e25L - 1.0L) < 1e-15L, qPrintable(QString::number(double(Result), 'g', 17)));
    }

    // An infinite input comes back with its sign. It is not treated like a finite input whose
    // scaling overflows, which gives 0.
    void RoundDecimalInfinity() {
        const TFormatSettings C = quor::FormatSettingsForLocale(QStringLiteral("C"));
        const long double Inf = std::numeric_limits<long double>::infinity();
        QCOMPARE(quor::RoundDecimal(Inf, 2, C), Inf);
        QCOMPARE(quor::RoundDecimal(-Inf, 2, C), -Inf);
    }

    // The scaled value overflowing is an arithmetic failure: the result is 0.
    void RoundDecimalOverflowGivesZero() {
        const TFormatSettings C = quor::FormatSettingsForLocale(QStringLiteral("C"));
        // The input itself is finite, but scaling by 100 for two digits would need ten times the
        // largest long double.
        const long double Huge = std::numeric_limits<long double>::max() / 10;
        const long double Result = quor::RoundDecimal(Huge, 2, C);
        QCOMPARE(Result, 0.0L);
        QVERIFY(!std::signbit(Result));
    }

    void GeneralFormat_data() {
        QTest::addColumn<double>("Value");
        QTest::addColumn<QString>("Locale");
        QTest::addColumn<QString>("Text");

        QTest::newRow("1.005") << 1.005 << "C"
                               << "1.005";
        QTest::newRow("1.005 with comma") << 1.005 << "de_DE.UTF-8"
                                          << "1,005";
        QTest::newRow("integer") << 100.0 << "C"
                                 << "100";
        QTest::newRow("negative") << -2.625 << "C"
                                  << "-2.625";
        QTest::newRow("zero") << 0.0 << "C"
                              << "0";
        QTest::newRow("negative zero") << -0.0 << "C"
                                       << "0";
        // Fifteen digits before the separator are the most that 15-digit precision shows without
        // an exponent; the 16-digit row and 1E15 both switch to one.
        QTest::newRow("15 digits") << 123456789012345.0 << "C"
                                   << "123456789012345";
        // The sixteenth digit, 6, rounds the fifteenth up from 5 to 6. The exponent is written
        // without a plus sign or padding zeros.
        QTest::newRow("16 digits") << 1234567890123456.0 << "C"
                                   << "1.23456789012346E15";
        QTest::newRow("1E15") << 1e15 << "C"
                              << "1E15";
        QTest::newRow("one third") << 1.0 / 3.0 << "C"
                                   << "0.333333333333333";
        QTest::newRow("0.0001") << 0.0001 << "C"
                                << "0.0001";
        // The smallest power of ten in the table still written out in full; one place lower, 1E-6,
        // takes the exponent form.
        QTest::newRow("0.00001") << 0.00001 << "C"
                                 << "0.00001";
        QTest::newRow("1E-6") << 1e-6 << "C"
                              << "1E-6";
        QTest::newRow("1.5E-7 with comma") << 1.5e-7 << "de_DE.UTF-8"
                                           << "1,5E-7";
        // The double sum is about 0.30000000000000004. Fifteen digits hide the tail, and trailing
        // zeros are dropped.
        QTest::newRow("rounds at 15 digits") << 0.1 + 0.2 << "C"
                                             << "0.3";
        QTest::newRow("NaN") << std::numeric_limits<double>::quiet_NaN() << "C"
                             << "NAN";
        QTest::newRow("-INF") << -std::numeric_limits<double>::infinity() << "C"
                              << "-INF";
    }

    void GeneralFormat() {
        QFETCH(double, Value);
        QFETCH(QString, Locale);
        QFETCH(QString, Text);
        QCOMPARE(quor::FloatToStrGeneral(Value, 15, quor::FormatSettingsForLocale(Locale)), Text);
    }

    // The separator comes from LC_ALL, else LC_NUMERIC, else LANG. The
    // locale data is the toolkit's own, so this holds whether or not the
    // system has generated these locales.
    void FormatSettingsFromEnvironment_data() {
        QTest::addColumn<QString>("LcAll");
        QTest::addColumn<QString>("LcNumeric");
        QTest::addColumn<QString>("Lang");
        QTest::addColumn<QString>("Separator");

        QTest::newRow("nothing set") << ""
                                     << ""
                                     << ""
                                     << ".";
        QTest::newRow("LANG German") << ""
                                     << ""
                                     << "de_DE.UTF-8"
                                     << ",";
        QTest::newRow("LANG English") << ""
                                      << ""
                                      << "en_US.UTF-8"
                                      << ".";
        QTest::newRow("LC_NUMERIC over LANG") << ""
                                              << "de_DE.UTF-8"
                                              << "en_US.UTF-8"
                                              << ",";
        // "C" is a real choice and not a missing one: it wins over the German values in the two
        // variables below it.
        QTest::newRow("LC_ALL over all") << "C"
                                         << "de_DE.UTF-8"
                                         << "de_DE.UTF-8"
                                         << ".";
        QTest::newRow("LC_ALL German") << "de_DE.UTF-8"
                                       << ""
                                       << "C"
                                       << ",";
        QTest::newRow("POSIX") << "POSIX"
                               << ""
                               << ""
                               << ".";
        // The encoding suffix does not stop "C" from being recognised, so the German LANG is not
        // consulted.
        QTest::newRow("C.UTF-8") << "C.UTF-8"
                                 << ""
                                 << "de_DE"
                                 << ".";
    }

    void FormatSettingsFromEnvironment() {
        QFETCH(QString, LcAll);
        QFETCH(QString, LcNumeric);
        QFETCH(QString, Lang);
        QFETCH(QString, Separator);
        const QByteArray Saved[] = {qgetenv("LC_ALL"), qgetenv("LC_NUMERIC"), qgetenv("LANG")};
        // qgetenv returns an empty array both for an unset variable and for an empty one, so
        // whether each was set is recorded separately to restore the exact state.
        const bool WasSet[] = {qEnvironmentVariableIsSet("LC_ALL"), qEnvironmentVariableIsSet("LC_NUMERIC"),
                               qEnvironmentVariableIsSet("LANG")};
        const char* Names[] = {"LC_ALL", "LC_NUMERIC", "LANG"};
        const QString Values[] = {LcAll, LcNumeric, Lang};
        for (int I = 0; I < 3; ++I) qputenv(Names[I], Values[I].toLocal8Bit());
        // The result is only stored here. QCOMPARE leaves the function when it fails, so comparing
        // before the restore loop could leave altered variables for later tests.
        const QString Found = quor::FormatSettingsFromEnvironment().DecimalSeparator;
        for (int I = 0; I < 3; ++I) {
            if (WasSet[I])
                qputenv(Names[I], Saved[I]);
            else
                qunsetenv(Names[I]);
        }
        QCOMPARE(Found, Separator);
    }

    void RightText_data() {
        QTest::addColumn<QString>("Text");
        QTest::addColumn<int>("N");
        QTest::addColumn<QString>("Expected");

        QTest::newRow("last one") << "1.005" << 1 << "5";
        QTest::newRow("last two") << "abc" << 2 << "bc";
        QTest::newRow("exactly all") << "abc" << 3 << "abc";
        // Asking for more characters than there are gives the whole text, without padding; zero
        // and negative counts give an empty text.
        QTest::newRow("more than all") << "ab" << 5 << "ab";
        QTest::newRow("none") << "abc" << 0 << "";
        QTest::newRow("negative") << "abc" << -1 << "";
        QTest::newRow("empty text") << "" << 1 << "";
    }

    void RightText() {
        QFETCH(QString, Text);
        QFETCH(int, N);
        QFETCH(QString, Expected);
        QCOMPARE(quor::RightText(Text, N), Expected);
    }

    void IntegerPower_data() {
        QTest::addColumn<int>("Base");
        QTest::addColumn<int>("Count");
        QTest::addColumn<int>("Expected");

        QTest::newRow("count 0") << 10 << 0 << 1;
        QTest::newRow("base 0, count 0") << 0 << 0 << 1;
        QTest::newRow("10^2") << 10 << 2 << 100;
        QTest::newRow("10^9") << 10 << 9 << 1000000000;
        // 10000000000 less twice 4294967296 is 1410065408: the product keeps its low 32 bits.
        QTest::newRow("10^10 wraps") << 10 << 10 << 1410065408;
        QTest::newRow("2^31 wraps to the minimum") << 2 << 31 << std::numeric_limits<int>::min();
        QTest::newRow("2^32 wraps to 0") << 2 << 32 << 0;
        QTest::newRow("negative base") << -2 << 3 << -8;
        // 65536 is 0x10000, whose low 16 bits are zero, so this counts as power 0 and gives 1.
        QTest::newRow("count uses its low 16 bits") << 7 << 65536 << 1;
        QTest::newRow("count 65537 is 1") << 3 << 65537 << 3;
        // As a 32-bit pattern -65535 is 0xFFFF0001. Its low 16 bits are 1, so the base comes back
        // once.
        QTest::newRow("count -65535 is 1") << 5 << -65535 << 5;
        QTest::newRow("count 65535 of 1") << 1 << 65535 << 1;
    }

    void IntegerPower() {
        QFETCH(int, Base);
        QFETCH(int, Count);
        QFETCH(int, Expected);
        QCOMPARE(quor::IntegerPower(Base, Count), Expected);
    }

    void PowerOfTen() {
        QCOMPARE(quor::PowerOfTen(0), 1);
        QCOMPARE(quor::PowerOfTen(2), 100);
        // PowerOfTen wraps just as IntegerPower does for base 10, so it gives true powers only up
        // to 10^9.
        QCOMPARE(quor::PowerOfTen(10), 1410065408);
    }

    void IsNearZero() {
        // The bound itself is outside the range. The nextafter calls step to the closest
        // representable value on the zero side, so a change from "less than" to "less or equal"
        // would fail here.
        const long double Bound = 1.0E-8L;
        QVERIFY(quor::IsNearZero(0.0L));
        QVERIFY(quor::IsNearZero(-0.0L));
        QVERIFY(quor::IsNearZero(1e-9L));
        QVERIFY(quor::IsNearZero(std::nextafter(Bound, 0.0L)));
        QVERIFY(quor::IsNearZero(std::nextafter(-Bound, 0.0L)));
        QVERIFY(!quor::IsNearZero(Bound));
        QVERIFY(!quor::IsNearZero(-Bound));
        QVERIFY(!quor::IsNearZero(0.01L));
        QVERIFY(!quor::IsNearZero(std::numeric_limits<long double>::quiet_NaN()));
    }
};

} // namespace

// The static object's constructor adds a factory before main starts. The test object itself is
// built later, when main calls the factory with the application already in place.
QUOR_REGISTER_TEST(TRoundingTest)
#include "x_procs_rounding_test.moc"
