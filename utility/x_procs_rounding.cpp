// Decimal rounding in extended precision and its small helpers.
#include <QLocale>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <stdexcept>
#include <string>

#include "utility/x_procs.h"

namespace quor {

namespace {

// The part of a locale name that names the locale, without codeset or modifier.
bool IsPlainCLocale(const QString& Name) {
    const QString Base = Name.section(QLatin1Char('.'), 0, 0).section(QLatin1Char('@'), 0, 0);
    return Base.isEmpty() || Base == QLatin1String("C") || Base == QLatin1String("POSIX");
}

// The text back to a number, written with the settings' separator; throws
// when it is not one number as a whole.
long double StrToFloat(QString Text, const TFormatSettings& Settings) {
    if (Settings.DecimalSeparator != QLatin1String(".")) {
        if (Text.contains(QLatin1Char('.')))
            throw std::invalid_argument("not a number in the regional format");
        Text.replace(Settings.DecimalSeparator, QStringLiteral("."));
    }
    const std::string Bytes = Text.toStdString();
    long double Value = 0;
    const auto [Ptr, Error] = std::from_chars(Bytes.data(), Bytes.data() + Bytes.size(), Value);
    if (Error != std::errc() || Ptr != Bytes.data() + Bytes.size())
        throw std::invalid_argument("not a number in the regional format");
    return Value;
}

long double DecimalFactor(unsigned Digits) {
    // 10^9 is the largest power that the 32-bit helper holds; past it the
    // factor is built in extended precision instead of wrapping.
    if (Digits <= 9)
        return static_cast<long double>(PowerOfTen(static_cast<int32_t>(Digits)));
    long double Factor = 1.0L;
    for (unsigned I = 0; I < Digits && std::isfinite(Factor); ++I) Factor *= 10.0L;
    return Factor;
}

} // namespace

TFormatSettings FormatSettingsForLocale(const QString& LocaleName) {
    TFormatSettings Settings;
    if (!IsPlainCLocale(LocaleName))
        Settings.DecimalSeparator = QLocale(LocaleName).decimalPoint();
    if (Settings.DecimalSeparator.isEmpty())
        Settings.DecimalSeparator = QStringLiteral(".");
    return Settings;
}

TFormatSettings FormatSettingsFromEnvironment() {
    for (const char* Variable : {"LC_ALL", "LC_NUMERIC", "LANG"}) {
        const QString Name = qEnvironmentVariable(Variable);
        if (!Name.isEmpty())
            return FormatSettingsForLocale(Name);
    }
    return FormatSettingsForLocale(QStringLiteral("C"));
}

const TFormatSettings& FormatSettings() {
    static const TFormatSettings Settings = FormatSettingsFromEnvironment();
    return Settings;
}

QString FloatToStrGeneral(long double Value, int Precision, const TFormatSettings& Settings) {
    if (std::isnan(Value))
        return QStringLiteral("NAN");
    if (std::isinf(Value))
        return Value < 0 ? QStringLiteral("-INF") : QStringLiteral("INF");
    if (Value == 0)
        return QStringLiteral("0");
    Precision = std::clamp(Precision, 1, 18);

    // d.ddde+x, already rounded to Precision significant digits.
    char Buffer[64];
    const auto Result =
        std::to_chars(Buffer, Buffer + sizeof Buffer, std::fabs(Value), std::chars_format::scientific, Precision - 1);
    const std::string Scientific(Buffer, Result.ptr);
    const auto EPos = Scientific.find('e');
    std::string Digits = Scientific.substr(0, EPos);
    Digits.erase(std::remove(Digits.begin(), Digits.end(), '.'), Digits.end());
    const int Exponent = std::stoi(Scientific.substr(EPos + 1));
    while (Digits.size() > 1 && Digits.back() == '0') Digits.pop_back();

    QString Text = Value < 0 ? QStringLiteral("-") : QString();
    const QString Separator = Settings.DecimalSeparator;
    if (Exponent >= -5 && Exponent < Precision) {
        if (Exponent >= 0) {
            const auto IntDigits = static_cast<std::size_t>(Exponent) + 1;
            std::string IntPart = Digits.substr(0, std::min(IntDigits, Digits.size()));
            IntPart.append(IntDigits - IntPart.size(), '0');
            Text += QString::fromLatin1(IntPart);
            if (Digits.size() > IntDigits)
                Text += Separator + QString::fromLatin1(Digits.substr(IntDigits));
        } else {
            Text += QStringLiteral("0") + Separator + QString(-Exponent - 1, QLatin1Char('0')) +
                    QString::fromLatin1(Digits);
        }
    } else {
        Text += QLatin1Char(Digits[0]);
        if (Digits.size() > 1)
            Text += Separator + QString::fromLatin1(Digits.substr(1));
        Text += QLatin1Char('E') + QString::number(Exponent);
    }
    return Text;
}

long double RoundDecimal(long double X, unsigned Digits) { return RoundDecimal(X, Digits, FormatSettings()); }

long double RoundDecimal(long double X, unsigned Digits, const TFormatSettings& Settings) {
    const long double Kept = X;

    // A value whose text ends in 5 one place past the kept digits rounds as
    // the half it shows, not as the binary value just below it.
    try {
        QString Text = FloatToStrGeneral(X, 15, Settings);
        const qsizetype Stop = Text.indexOf(QLatin1Char('.'));
        // Only fixed notation: appending to an exponent would change the
        // value's magnitude.
        if (Stop >= 0 && !Text.contains(QLatin1Char('E'))) {
            const qsizetype Position = Stop + 1;
            if (Text.size() - Position - static_cast<qsizetype>(Digits) == 1 &&
                RightText(Text, 1) == QLatin1String("5")) {
                Text += QLatin1Char('1');
                X = StrToFloat(Text, Settings);
            }
        }
    } catch (...) {
        X = Kept;
    }

    // A NaN fails the sign test and an overflow of the scaled value is an
    // arithmetic failure: both give 0.
    if (std::isnan(X))
        return 0.0L;
    const long double F = DecimalFactor(Digits);
    const long double H = X >= 0 ? 0.5L : -0.5L;
    long double R = std::trunc(X * F + H) / F;
    if (std::isfinite(X) && !std::isfinite(R))
        return 0.0L;
    if (std::isnan(R))
        return 0.0L;
    if (IsNearZero(R))
        R = 0.0L;
    return R;
}

QString RightText(const QString& Text, int N) {
    if (N <= 0)
        return QString();
    if (Text.size() <= N)
        return Text;
    return Text.right(N);
}

int32_t IntegerPower(int32_t Base, int32_t Count) {
    const auto Times = static_cast<uint16_t>(Count);
    uint32_t Result = 1;
    for (uint32_t I = 0; I < Times; ++I) Result *= static_cast<uint32_t>(Base);
    return static_cast<int32_t>(Result);
}

int32_t PowerOfTen(int32_t Count) { return IntegerPower(10, Count); }

bool IsNearZero(long double Value) {
    constexpr long double Bound = 1.0E-8L;
    return Value > -Bound && Value < Bound;
}

} // namespace quor
