/*
 * Converts packed decimals to and from text and currency counts. Both ways in reduce their input
 * to integer and fraction digit strings, which MakeBcd rounds, pads to 32 digits and packs. Both
 * ways out handle Precision 0, then check validity before reading digits, and split them at
 * Precision minus places.
 */
#include "engine/types/bcd.h"

#include <cstring>
#include <limits>

namespace larder {

namespace {

bool IsDigit(char C) { return C >= '0' && C <= '9'; }

// Rounds a decimal digit string (most significant first) up by one unit in
// its last place; returns false when that carries out of the first digit.
bool IncrementDigits(std::string& Digits) {
    // Carries leftwards through the nines: "129" becomes "130", while "999" becomes "000" and
    // returns false, so the caller must prepend the 1. An empty string also returns false, which
    // is how ".5" with no decimals rounds to "1".
    for (std::size_t I = Digits.size(); I-- > 0;) {
        if (Digits[I] == '9') {
            Digits[I] = '0';
        } else {
            ++Digits[I];
            return true;
        }
    }
    return false;
}

// Builds the value from the integer and fraction digits already scaled to
// Decimals places.
bool MakeBcd(bool Negative, std::string IntDigits, std::string FracDigits, uint8_t Decimals, TBcd& Result) {
    // Up to 32 places also fit the six place bits, so the count can be combined with the sign bit
    // below.
    if (Decimals > BcdPrecision)
        return false;
    // Round away the decimals beyond the field's places.
    bool RoundUp = FracDigits.size() > Decimals && FracDigits[Decimals] >= '5';
    // RoundUp has to be taken before this cut, because it reads the first dropped digit.
    if (FracDigits.size() > Decimals)
        FracDigits.resize(Decimals);
    while (FracDigits.size() < Decimals) FracDigits.push_back('0');
    // Leading zeros are removed so that they do not count against the 32 digits.
    std::size_t FirstNonZero = IntDigits.find_first_not_of('0');
    IntDigits = FirstNonZero == std::string::npos ? std::string() : IntDigits.substr(FirstNonZero);
    std::string All = IntDigits + FracDigits;
    // For 9.96 with one decimal, "99" turns into "00" and then "100", read as 10.0.
    if (RoundUp && !IncrementDigits(All))
        All.insert(All.begin(), '1');
    // Checked after rounding, since a carry can add a 33rd digit. Result is still untouched when
    // this fails.
    if (All.size() > BcdPrecision)
        return false;
    All.insert(All.begin(), BcdPrecision - All.size(), '0');

    // The 32 digits fill only 16 of the 32 Fraction bytes; the rest stay zero.
    std::memset(&Result, 0, sizeof(Result));
    Result.Precision = BcdPrecision;
    // Tested on the rounded digits, so -0.004 with two decimals is stored as zero without a sign.
    bool AllZero = All.find_first_not_of('0') == std::string::npos;
    Result.SignSpecialPlaces = static_cast<uint8_t>((Negative && !AllZero ? BcdSignBit : 0) | Decimals);
    for (std::size_t I = 0; I < All.size(); ++I) SetBcdDigit(Result, I, static_cast<uint8_t>(All[I] - '0'));
    return true;
}

} // namespace

// Index is not checked and must be below 64. Index 5 reads the low nibble of byte 2.
uint8_t BcdDigit(const TBcd& Value, std::size_t Index) {
    const uint8_t B = Value.Fraction[Index / 2];
    return (Index % 2 == 0) ? static_cast<uint8_t>(B >> 4) : static_cast<uint8_t>(B & 0x0F);
}

// Replaces one nibble and keeps its neighbour, so digits can be written in any order.
void SetBcdDigit(TBcd& Value, std::size_t Index, uint8_t Digit) {
    uint8_t& B = Value.Fraction[Index / 2];
    if (Index % 2 == 0)
        B = static_cast<uint8_t>((B & 0x0F) | (Digit << 4));
    else
        B = static_cast<uint8_t>((B & 0xF0) | (Digit & 0x0F));
}

bool BcdIsValid(const TBcd& Value) {
    // Bounding Precision first keeps the digit loop inside the 32 Fraction bytes.
    if (Value.Precision > BcdMaxDigits || BcdPlaces(Value) > Value.Precision)
        return false;
    for (std::size_t I = 0; I < Value.Precision; ++I)
        if (BcdDigit(Value, I) > 9)
            return false;
    return true;
}

bool StringToBcd(std::string_view Text, uint8_t Decimals, TBcd& Result) {
    std::size_t P = 0;
    while (P < Text.size() && Text[P] == ' ') ++P;
    std::size_t E = Text.size();
    while (E > P && Text[E - 1] == ' ') --E;
    Text = Text.substr(P, E - P);
    bool Negative = false;
    if (!Text.empty() && (Text[0] == '-' || Text[0] == '+')) {
        Negative = Text[0] == '-';
        Text.remove_prefix(1);
    }
    std::string IntDigits, FracDigits;
    std::size_t I = 0;
    while (I < Text.size() && IsDigit(Text[I])) IntDigits.push_back(Text[I++]);
    if (I < Text.size() && Text[I] == '.') {
        ++I;
        while (I < Text.size() && IsDigit(Text[I])) FracDigits.push_back(Text[I++]);
    }
    // Accepts "5." and ".5" but refuses a lone ".", a blank after the sign and any trailing
    // character.
    if (I != Text.size() || (IntDigits.empty() && FracDigits.empty()))
        return false;
    return MakeBcd(Negative, std::move(IntDigits), std::move(FracDigits), Decimals, Result);
}

std::string BcdToString(const TBcd& Value) {
    if (Value.Precision == 0)
        return "0";
    if (!BcdIsValid(Value))
        return {};
    const std::size_t Places = BcdPlaces(Value);
    const std::size_t IntCount = Value.Precision - Places;
    std::string IntPart, FracPart;
    for (std::size_t I = 0; I < IntCount; ++I) IntPart.push_back(static_cast<char>('0' + BcdDigit(Value, I)));
    for (std::size_t I = IntCount; I < Value.Precision; ++I)
        FracPart.push_back(static_cast<char>('0' + BcdDigit(Value, I)));
    std::size_t First = IntPart.find_first_not_of('0');
    // A value without integer digits still gets a leading zero, as in "0.50".
    IntPart = First == std::string::npos ? "0" : IntPart.substr(First);
    bool Zero = IntPart == "0" && FracPart.find_first_not_of('0') == std::string::npos;
    std::string Out = (BcdIsNegative(Value) && !Zero) ? "-" : "";
    Out += IntPart;
    if (!FracPart.empty())
        Out += "." + FracPart;
    return Out;
}

bool CurrencyToBcd(int64_t Value, uint8_t Decimals, TBcd& Result) {
    const bool Negative = Value < 0;
    // Magnitude without overflow for the 64-bit minimum.
    uint64_t Magnitude = Negative ? 0 - static_cast<uint64_t>(Value) : static_cast<uint64_t>(Value);
    std::string Digits = std::to_string(Magnitude);
    // Five digits leave at least one before the four decimals: 25 becomes "00025", split into "0"
    // and "0025".
    if (Digits.size() < 5)
        Digits.insert(Digits.begin(), 5 - Digits.size(), '0');
    std::string IntDigits = Digits.substr(0, Digits.size() - 4);
    std::string FracDigits = Digits.substr(Digits.size() - 4);
    return MakeBcd(Negative, std::move(IntDigits), std::move(FracDigits), Decimals, Result);
}

bool BcdToCurrency(const TBcd& Value, int64_t& Result) {
    Result = 0;
    if (Value.Precision == 0)
        return true;
    if (!BcdIsValid(Value))
        return false;
    const std::size_t Places = BcdPlaces(Value);
    const std::size_t IntCount = Value.Precision - Places;
    // This is 2^63, the magnitude of the 64-bit minimum; only negative values may reach it.
    constexpr uint64_t Limit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + 1;
    uint64_t Magnitude = 0;
    auto Push = [&](uint8_t Digit) {
        // Compares by division before multiplying, so Magnitude never exceeds Limit or wraps.
        if (Magnitude > (Limit - Digit) / 10)
            return false;
        Magnitude = Magnitude * 10 + Digit;
        return true;
    };
    for (std::size_t I = 0; I < IntCount; ++I)
        if (!Push(BcdDigit(Value, I)))
            return false;
    // Four decimals are always pushed, with zeros for absent places: 1.5 gives 15000.
    for (std::size_t K = 0; K < 4; ++K)
        if (!Push(K < Places ? BcdDigit(Value, IntCount + K) : 0))
            return false;
    // The fifth decimal decides the rounding: 1.23456 gives 12345, then 12346.
    if (Places > 4 && BcdDigit(Value, IntCount + 4) >= 5) {
        if (Magnitude == Limit)
            return false;
        ++Magnitude;
    }
    const bool Negative = BcdIsNegative(Value);
    if (!Negative && Magnitude == Limit)
        return false;
    // Negating while unsigned lets 2^63 become the 64-bit minimum without signed overflow.
    Result = Negative ? static_cast<int64_t>(0 - Magnitude) : static_cast<int64_t>(Magnitude);
    return true;
}

} // namespace larder
