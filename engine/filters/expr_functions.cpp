// Evaluation of the built-in functions. A NULL argument, an argument outside
// a function's domain or a result that does not fit gives NULL.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <random>
#include <string>

#include "engine/data/field_text.h"
#include "engine/filters/expr_evaluator.h"
#include "engine/filters/expr_value_types.h"
#include "engine/managers/engine_hooks.h"
#include "engine/managers/engine_manager.h"
#include "engine/os/local_clock.h"
#include "engine/os/locale_services.h"
#include "engine/types/field_types.h"

namespace larder {

namespace {

// The longest text a function builds; REPEAT beyond it gives NULL rather
// than letting a filter claim any amount of memory.
constexpr size_t MaxFunctionText = 1 << 20;

// A fixed year of 365 days: 365 × 86,400,000. Leap days are not counted, so years taken from a
// number of milliseconds are not calendar years.
constexpr int64_t MillisecondsPerYear = 31536000000;
constexpr int64_t MillisecondsPerHour = 3600000;
constexpr int64_t MillisecondsPerMinute = 60000;
constexpr int64_t MillisecondsPerSecond = 1000;

void SetNullResult(TLarderExprToken& Token) { Token.SetNull(); }

// Text over the limit becomes NULL as a whole and is not cut, so a filter does not compare against
// half a result.
void SetText(TLarderExprToken& Token, const std::string& Text) {
    if (Text.size() > MaxFunctionText)
        SetNullResult(Token);
    else
        Token.SetString(Text);
}

// The common exit for numbers. NaN from a function outside its domain, infinity from an overflow
// and a value too large for the node's type all turn into NULL here, so callers need not test for
// them.
void SetNumber(TLarderExprToken& Token, long double Value) {
    if (!std::isfinite(Value) || !ExprStoreNumber(Token, Value))
        SetNullResult(Token);
}

// Cuts toward zero, so 2.9 gives 2 and -2.9 gives -2. The clamp stays just inside the 64-bit
// range, because converting a larger float is undefined. NULL is not reported, so callers test for
// it first.
int64_t IntegerOf(const TLarderExprToken& Token) {
    long double V = 0;
    ExprNumberValue(Token, V);
    return static_cast<int64_t>(std::clamp<long double>(std::trunc(V), -9.2e18L, 9.2e18L));
}

// Day number and milliseconds of the day of a date, time or time stamp.
bool SplitDateTime(const TLarderExprToken& Token, int32_t& Day, int32_t& Ms) {
    // Both parts start at 0, which leaves a date at midnight and a time without a day.
    Day = 0;
    Ms = 0;
    switch (Token.FDataType) {
    case dtDate: Day = Token.ValueAs<int32_t>(); return true;
    case dtTime: Ms = Token.ValueAs<int32_t>(); return true;
    case dtTimeStamp: {
        const double Value = Token.ValueAs<double>();
        // The upper bound keeps the day within 32 bits: 1e15 ms is about 11.6 million days. A
        // negative stamp is refused because its remainder would be a negative time of day.
        if (!std::isfinite(Value) || Value < 0 || Value > 1e15)
            return false;
        // Fractions of a millisecond are dropped before the split. A stamp of 86,400,001 gives day
        // 1 and 1 ms.
        const auto Whole = static_cast<int64_t>(Value);
        Day = static_cast<int32_t>(Whole / MillisecondsPerDay);
        Ms = static_cast<int32_t>(Whole % MillisecondsPerDay);
        return true;
    }
    default: return false;
    }
}

// Monday 1 … Sunday 7; day 1 (1 January 0001) was a Monday.
int DayOfWeek(int32_t Day) { return static_cast<int>((Day - 1) % 7) + 1; }

// The ISO 8601 week: the week of its Thursday, counted in that Thursday's year.
int IsoWeek(int32_t Day) {
    // Moves to the Thursday of the same Monday-to-Sunday week. Day 1, a Monday, gives 1 - 1 + 4 =
    // 4, and day 7, the Sunday, gives 7 - 7 + 4 = 4 too.
    const int32_t Thursday = Day - DayOfWeek(Day) + 4;
    int Year = 0, Month = 0, D = 0;
    if (!DecodeDayNumber(Thursday, Year, Month, D))
        return 0;
    // Counts whole weeks since 1 January of the Thursday's year. A Thursday on 1 January gives 0 /
    // 7 + 1 = 1, one on 8 January gives 2. The last days of December can so fall in week 1 and the
    // first of January in week 52 or 53.
    return static_cast<int>((Thursday - EncodeDayNumber(Year, 1, 1)) / 7 + 1);
}

// False means NULL to the caller: the operand is no date or time, or its day does not decode. A
// part the type merely lacks is 0 instead, such as the hour of a date.
bool Extract(TLarderExprOperator Operator, const TLarderExprToken& Operand, int64_t& Result) {
    int32_t Day = 0, Ms = 0;
    if (!SplitDateTime(Operand, Day, Ms))
        return false;
    // A time has no day to decode, and day 0 must not be sent through the decoder. Its date parts
    // are answered with 0.
    const bool HasDate = Operand.FDataType != dtTime;
    int Year = 0, Month = 0, D = 0;
    if (HasDate && !DecodeDayNumber(Day, Year, Month, D))
        return false;
    switch (Operator) {
    case eoEXTRACTYEAR: Result = Year; return true;
    case eoEXTRACTMONTH: Result = Month; return true;
    case eoEXTRACTDAY: Result = D; return true;
    case eoEXTRACTWEEK: Result = HasDate ? IsoWeek(Day) : 0; return true;
    case eoEXTRACTDAYOFWEEK: Result = HasDate ? DayOfWeek(Day) : 0; return true;
    // The added 1 makes 1 January day 1, so 1 February is 31 + 1 = 32.
    case eoEXTRACTDAYOFYEAR: Result = HasDate ? Day - EncodeDayNumber(Year, 1, 1) + 1 : 0; return true;
    case eoEXTRACTHOUR: Result = Ms / MillisecondsPerHour; return true;
    // The remainder drops full hours: 5,400,000 ms is 90 minutes, which reads as hour 1 and minute
    // 30.
    case eoEXTRACTMINUTE: Result = Ms / MillisecondsPerMinute % 60; return true;
    case eoEXTRACTSECOND: Result = Ms / MillisecondsPerSecond % 60; return true;
    case eoEXTRACTMSECOND: Result = Ms % MillisecondsPerSecond; return true;
    default: return false;
    }
}

// Takes off the largest unit first, so each answer is what remains below the next larger unit and
// not a total. 90,061,001 ms gives 1 day, 1 hour, 1 minute, 1 second and 1 ms. Division cuts
// toward zero, so a negative number gives parts that are negative or 0.
int64_t MillisecondsPart(TLarderExprOperator Operator, int64_t N) {
    const int64_t Years = N / MillisecondsPerYear;
    N %= MillisecondsPerYear;
    const int64_t Days = N / MillisecondsPerDay;
    N %= MillisecondsPerDay;
    const int64_t Hours = N / MillisecondsPerHour;
    N %= MillisecondsPerHour;
    const int64_t Minutes = N / MillisecondsPerMinute;
    N %= MillisecondsPerMinute;
    switch (Operator) {
    case eoMSECSYEARS: return Years;
    case eoMSECSDAYS: return Days;
    case eoMSECSHOURS: return Hours;
    case eoMSECSMINS: return Minutes;
    case eoMSECSSECS: return N / MillisecondsPerSecond;
    default: return N % MillisecondsPerSecond;
    }
}

// The single-number functions of floats; NaN outside their domains.
long double MathFunction(TLarderExprOperator Operator, long double X) {
    // The domain tests run before the library calls, and their NaN becomes NULL in SetNumber.
    // Angles are in radians.
    switch (Operator) {
    case eoACOS: return X < -1 || X > 1 ? NAN : std::acos(X);
    case eoASIN: return X < -1 || X > 1 ? NAN : std::asin(X);
    case eoATAN: return std::atan(X);
    case eoCOS: return std::cos(X);
    // The cotangent has no value where the tangent is 0, as at X = 0.
    case eoCOT: return std::tan(X) == 0 ? NAN : 1 / std::tan(X);
    case eoDEGREES: return X * 180 / std::numbers::pi_v<long double>;
    case eoEXP: return std::exp(X);
    case eoLOG: return X <= 0 ? NAN : std::log(X);
    case eoLOG10: return X <= 0 ? NAN : std::log10(X);
    case eoRADIANS: return X * std::numbers::pi_v<long double> / 180;
    case eoSIN: return std::sin(X);
    case eoSQRT: return X < 0 ? NAN : std::sqrt(X);
    case eoTAN: return std::tan(X);
    default: return NAN;
    }
}

// ROUND and TRUNCATE of a number to Places decimals in the node's type.
void RoundOrTruncate(TLarderExprToken& Token, const TLarderExprToken& Operand, int64_t Places, bool Round) {
    long double V = 0;
    ExprNumberValue(Operand, V);
    // A whole number has no decimals to lose, so it is passed on whatever Places says.
    if (IsExprIntegerType(Operand.FDataType)) {
        SetNumber(Token, V);
        return;
    }
    // BCD works on its four-decimal fixed-point form.
    const int64_t Limit = Operand.FDataType == dtBcd ? 4 : 20;
    // Negative places count as 0: 1234.4 with -2 places gives 1234, not 1200. The upper limit
    // keeps the scale from growing without bound.
    const long double Scale = std::pow(10.0L, static_cast<long double>(std::clamp<int64_t>(Places, 0, Limit)));
    long double Scaled = V * Scale;
    // Half a unit is added away from zero, and the truncation below then finishes the rounding:
    // 2.5 becomes 3 and -2.5 becomes -3. With 2 places 1.125 scales to 112.5 and gives 1.13, where
    // TRUNCATE gives 1.12.
    if (Round)
        Scaled += V < 0 ? -0.5L : 0.5L;
    SetNumber(Token, std::trunc(Scaled) / Scale);
}

// Each end is trimmed unless the operator names only the other one, so TRIMBOTH passes through
// both blocks: "xxabx" without "x" is "ab". A text made up of C alone comes out empty.
std::string TrimText(std::string Text, char C, TLarderExprOperator Operator) {
    if (Operator != eoTRIMTRAILING) {
        const size_t First = Text.find_first_not_of(C);
        Text.erase(0, First == std::string::npos ? Text.size() : First);
    }
    if (Operator != eoTRIMLEADING) {
        const size_t Last = Text.find_last_not_of(C);
        Text.erase(Last == std::string::npos ? 0 : Last + 1);
    }
    return Text;
}

size_t Occurrences(std::string_view Text, std::string_view Part) {
    // An empty part would be found at the same place for ever, since the search moves on by the
    // part's length.
    if (Part.empty())
        return 0;
    size_t Count = 0;
    // Continues behind each hit, so overlaps do not count: "aa" occurs twice in "aaaa".
    for (size_t At = Text.find(Part); At != std::string_view::npos; At = Text.find(Part, At + Part.size())) ++Count;
    return Count;
}

// The words of a full-text search found in the text, without regard to case.
size_t TextWordHits(std::string Words, std::string Text, bool& All) {
    // Both texts are parameters by value, so upper-casing them leaves the caller's text alone.
    os::CharUpper(Words);
    os::CharUpper(Text);
    // Only blanks, control characters, commas and full stops separate words, so "well-known" is
    // one word. The unsigned cast keeps bytes above 127 inside words where char is signed.
    auto IsWordChar = [](char C) { return static_cast<unsigned char>(C) > ' ' && C != ',' && C != '.'; };
    std::vector<std::string> TextWords;
    for (size_t I = 0; I < Text.size();) {
        while (I < Text.size() && !IsWordChar(Text[I])) ++I;
        size_t J = I;
        while (J < Text.size() && IsWordChar(Text[J])) ++J;
        // Separators at the end of the text leave an empty run, which must not become a word.
        if (J > I)
            TextWords.push_back(Text.substr(I, J - I));
        I = J;
    }
    size_t Hits = 0;
    All = true;
    bool Any = false;
    for (size_t I = 0; I < Words.size();) {
        while (I < Words.size() && !IsWordChar(Words[I])) ++I;
        size_t J = I;
        while (J < Words.size() && IsWordChar(Words[J])) ++J;
        if (J > I) {
            Any = true;
            const std::string Word = Words.substr(I, J - I);
            // Whole words are compared, so "cat" does not hit "catalog". Searching "red car" in
            // "Red car, red bus" adds 2 and 1 to give 3 hits, with every word found.
            const auto N = static_cast<size_t>(std::count(TextWords.begin(), TextWords.end(), Word));
            Hits += N;
            All = All && N > 0;
        }
        I = J;
    }
    // A search without a single word would otherwise count as fully matched by any text.
    All = All && Any;
    return Hits;
}

double RandomUnit() {
    // One generator per thread, seeded on first use, so concurrent evaluations need no lock and do
    // not share a state.
    thread_local std::mt19937_64 Generator{std::random_device{}()};
    return std::uniform_real_distribution<double>(0.0, 1.0)(Generator);
}

// Converts the chosen result argument to the node's type.
void TakeResult(TLarderExprToken& Token, const TLarderExprToken* Chosen) {
    // The last step of the choices, CAST and NULLIF. The argument must be evaluated already; its
    // type may differ from the node's, and a conversion that fails gives NULL like a missing
    // value.
    if (Chosen == nullptr || Chosen->FIsNull) {
        SetNullResult(Token);
        return;
    }
    if (!ExprConvertValue(*Chosen, Token, Token.FDataType, Token.FSubType, Token.FDataSize, Token.FDataDecimals, false))
        SetNullResult(Token);
}

void CallCustomFunction(TLarderExprToken& Token) {
    const TLarderFunctionDefinition* Definition = Token.FFunctionDefinition;
    if (Definition == nullptr) {
        SetNullResult(Token);
        return;
    }
    // The arguments' values at the offsets the definition gives them.
    std::vector<uint8_t> Buffer;
    // Stops at the shorter of the definition and the argument list, so neither is read beyond its
    // end.
    for (size_t I = 0; I < Definition->ParamDefinitions.size() && I < Token.FArgumentExpTokens.size(); ++I) {
        const TLarderFunctionParam& Param = Definition->ParamDefinitions[I];
        const TLarderExprToken& Argument = *Token.FArgumentExpTokens[I];
        // Grows to the furthest end seen so far: a parameter at offset 4 with size 8 needs 12
        // bytes. New bytes are 0, and that is all the hook sees of a NULL argument.
        if (Buffer.size() < size_t{Param.Offset} + Param.Size)
            Buffer.resize(size_t{Param.Offset} + Param.Size, 0);
        if (!Argument.FIsNull)
            std::memcpy(Buffer.data() + Param.Offset, Argument.FValue.data(),
                        std::min<size_t>({Param.Size, Argument.FValue.size(), Argument.FDataSize}));
    }
    // The hook receives a zeroed buffer of the node's data size. It reports NULL by leaving the
    // vector empty, so a result of zeros is still a value.
    std::vector<uint8_t> Result(Token.FDataSize, 0);
    Engine().CustomFunction(Definition->FunctionName, Definition->ParamCount, Definition->ParamDefinitions.data(),
                            Buffer.data(), Token.FDataType, Token.FSubType, Result);
    if (Result.empty()) {
        SetNullResult(Token);
    } else if (Token.IsStringType()) {
        const auto* Text = reinterpret_cast<const char*>(Result.data());
        // The text ends at its first zero byte or, when it fills the buffer, at the buffer's end.
        Token.SetString(std::string_view(Text, strnlen(Text, Result.size())));
    } else {
        Token.SetBytes(Result.data(), static_cast<uint32_t>(Result.size()));
    }
}

} // namespace

// Works in two stages: the choices evaluate their arguments one by one and return, while the other
// functions get all arguments evaluated first. A new function that must not touch some argument
// belongs in the first switch.
void ExprEvaluateFunction(TLarderExprToken& Token, const uint8_t* RecordBuffer, TLarderExprFieldSource* DataSource,
                          uint32_t LocaleID) {
    auto& Args = Token.FArgumentExpTokens;
    auto Eval = [&](TLarderExprToken* T) -> TLarderExprToken& {
        ExprEvaluateNode(*T, RecordBuffer, DataSource, LocaleID);
        return *T;
    };
    const TLarderExprOperator Operator = Token.FTokenOperator;
    // Choices evaluate only what they choose.
    switch (Operator) {
    case eoIF: {
        // The condition may be an integer: any value but 0 is true.
        const TLarderExprToken& Condition = Eval(Args[0]);
        long double Truth = 0;
        // A NULL condition, or one that is not a number, takes the else branch.
        const bool True = !Condition.FIsNull && ExprNumberValue(Condition, Truth) && Truth != 0;
        // The branch not taken is not evaluated at all, so its cost and its errors do not arise.
        TakeResult(Token, True ? &Eval(Args[1]) : &Eval(Args[2]));
        return;
    }
    // Three arguments: the first is only tested, the second is the result when it is NULL and the
    // third when it is not.
    case eoIFNULL: TakeResult(Token, Eval(Args[0]).FIsNull ? &Eval(Args[1]) : &Eval(Args[2])); return;
    case eoCOALESCE:
        for (TLarderExprToken* A : Args)
            if (!Eval(A).FIsNull) {
                // The test has just evaluated this argument, so it is taken as it stands; those
                // after it are left alone.
                TakeResult(Token, A);
                return;
            }
        SetNullResult(Token);
        return;
    case eoCASE: {
        const auto& Conditions = Args[0]->FArgumentExpTokens;
        const auto& Results = Args[1]->FArgumentExpTokens;
        for (size_t I = 0; I < Conditions.size(); ++I)
            if (Eval(Conditions[I]).BooleanValue()) {
                TakeResult(Token, &Eval(Results[I]));
                return;
            }
        TakeResult(Token, &Eval(Results.back()));
        return;
    }
    default: break;
    }
    for (TLarderExprToken* A : Args) Eval(A);
    auto Arg = [&](size_t I) -> TLarderExprToken& { return *Args[I]; };
    auto Text = [&](size_t I) { return std::string(Arg(I).StringValue()); };
    // Functions without arguments pass here too, so the count is tested before the first argument
    // is read.
    const bool FirstNull = !Args.empty() && Arg(0).FIsNull;

    switch (Operator) {
    case eoUPPER:
    case eoLOWER: {
        std::string S = Text(0);
        if (Operator == eoUPPER)
            os::UpperCase(LocaleID, S);
        else
            os::LowerCase(LocaleID, S);
        SetText(Token, S);
        return;
    }
    case eoSUBSTRING: {
        if (FirstNull || Arg(1).FIsNull || (Args.size() > 2 && Arg(2).FIsNull)) {
            SetNullResult(Token);
            return;
        }
        const std::string S = Text(0);
        const int64_t From = std::max<int64_t>(IntegerOf(Arg(1)), 1);
        // Positions count from 1, and a start below 1 was raised to 1. From 3 in "abcdef" leaves 6
        // - 3 + 1 = 4 characters, and a length of 2 cuts that to "cd". A start past the end makes
        // Count zero or negative; it must be caught before substr, which throws for such a
        // position.
        int64_t Count = static_cast<int64_t>(S.size()) - From + 1;
        if (Args.size() > 2)
            Count = std::min(Count, IntegerOf(Arg(2)));
        SetText(Token,
                Count <= 0 ? std::string() : S.substr(static_cast<size_t>(From - 1), static_cast<size_t>(Count)));
        return;
    }
    case eoREPLACE: {
        const std::string From = Text(0), To = Text(1);
        std::string S = Text(2);
        // An empty search text would match for ever without moving on, so the text then stays as
        // it is.
        if (!From.empty()) {
            std::string Out;
            size_t At = 0;
            for (size_t Hit = S.find(From); Hit != std::string::npos; Hit = S.find(From, At)) {
                // The search runs over S and not over Out, so inserted text is not searched again:
                // replacing "a" by "aa" in "ba" gives "baa" and ends.
                Out.append(S, At, Hit - At);
                Out += To;
                At = Hit + From.size();
                // Stops building once the limit is passed; SetText then turns the overlong text
                // into NULL.
                if (Out.size() > MaxFunctionText)
                    break;
            }
            Out.append(S, std::min(At, S.size()));
            S = std::move(Out);
        }
        SetText(Token, S);
        return;
    }
    case eoPOS: {
        const std::string Part = Text(0), S = Text(1);
        // Positions start at 1, which leaves 0 free for "not found": "c" in "abc" gives 3. An
        // empty part counts as not found.
        const size_t At = Part.empty() || Arg(1).FIsNull ? std::string::npos : S.find(Part);
        Token.SetInteger(At == std::string::npos ? 0 : static_cast<int32_t>(At + 1));
        return;
    }
    case eoOCCURS: Token.SetInteger(static_cast<int32_t>(Occurrences(Text(1), Text(0)))); return;
    case eoTRIMLEADING:
    case eoTRIMTRAILING:
    case eoTRIMBOTH: {
        const std::string C = Text(0);
        // Only the first character of the first argument is trimmed; if that argument is empty,
        // the text passes unchanged.
        SetText(Token, C.empty() ? Text(1) : TrimText(Text(1), C[0], Operator));
        return;
    }
    case eoLENGTH: Token.SetInteger(static_cast<int32_t>(Text(0).size())); return;
    case eoLEFT:
    case eoRIGHT:
    case eoREPEAT: {
        if (FirstNull || Arg(1).FIsNull) {
            SetNullResult(Token);
            return;
        }
        const std::string S = Text(0);
        // A negative count becomes 0 and yields empty text, not NULL.
        const auto N = static_cast<size_t>(std::max<int64_t>(IntegerOf(Arg(1)), 0));
        if (Operator == eoREPEAT) {
            // N has its own bound because an empty S makes the product 0 for any N, and the loop
            // below would still run N times.
            if (N > MaxFunctionText || S.size() * N > MaxFunctionText) {
                SetNullResult(Token);
                return;
            }
            std::string Out;
            for (size_t I = 0; I < N; ++I) Out += S;
            SetText(Token, Out);
        } else {
            // Capping at the length keeps the subtraction for RIGHT from wrapping below 0: the
            // last 2 of "abcd" start at 4 - 2.
            const size_t Count = std::min(N, S.size());
            SetText(Token, Operator == eoLEFT ? S.substr(0, Count) : S.substr(S.size() - Count));
        }
        return;
    }
    case eoCONCAT: SetText(Token, Text(0) + Text(1)); return;
    case eoCAST: TakeResult(Token, &Arg(0)); return;
    case eoEXTRACTYEAR:
    case eoEXTRACTMONTH:
    case eoEXTRACTWEEK:
    case eoEXTRACTDAY:
    case eoEXTRACTDAYOFWEEK:
    case eoEXTRACTDAYOFYEAR:
    case eoEXTRACTHOUR:
    case eoEXTRACTMINUTE:
    case eoEXTRACTSECOND:
    case eoEXTRACTMSECOND: {
        int64_t Part = 0;
        if (FirstNull || !Extract(Operator, Arg(0), Part))
            SetNullResult(Token);
        else
            Token.SetInteger(static_cast<int32_t>(Part));
        return;
    }
    case eoMSECSYEARS:
    case eoMSECSDAYS:
    case eoMSECSHOURS:
    case eoMSECSMINS:
    case eoMSECSSECS:
    case eoMSECSMSECS: {
        long double N = 0;
        // The bound keeps the rounded value inside 64 bits, as llround has no defined result
        // beyond them.
        if (FirstNull || !ExprNumberValue(Arg(0), N) || !std::isfinite(N) || std::fabs(N) > 9e18L) {
            SetNullResult(Token);
            return;
        }
        SetNumber(Token, static_cast<long double>(MillisecondsPart(Operator, std::llround(N))));
        return;
    }
    case eoABS: {
        long double V = 0;
        if (FirstNull || !ExprNumberValue(Arg(0), V))
            SetNullResult(Token);
        else
            SetNumber(Token, std::fabs(V));
        return;
    }
    case eoROUND:
    case eoTRUNCATE:
        // A missing second argument means 0 places, but one that is given and NULL makes the
        // result NULL.
        if (FirstNull || (Args.size() > 1 && Arg(1).FIsNull))
            SetNullResult(Token);
        else
            RoundOrTruncate(Token, Arg(0), Args.size() > 1 ? IntegerOf(Arg(1)) : 0, Operator == eoROUND);
        return;
    case eoMOD: {
        long double A = 0, B = 0;
        if (FirstNull || Arg(1).FIsNull || !ExprNumberValue(Arg(0), A) || !ExprNumberValue(Arg(1), B) || B == 0)
            SetNullResult(Token);
        else
            SetNumber(Token, std::fmod(A, B));
        return;
    }
    case eoATAN2:
    case eoPOWER: {
        long double A = 0, B = 0;
        // A power without a real value, such as -8 to the 0.5, comes back as NaN and leaves
        // SetNumber as NULL.
        if (FirstNull || Arg(1).FIsNull || !ExprNumberValue(Arg(0), A) || !ExprNumberValue(Arg(1), B))
            SetNullResult(Token);
        else
            SetNumber(Token, Operator == eoATAN2 ? std::atan2(A, B) : std::pow(A, B));
        return;
    }
    case eoCEILING:
    case eoFLOOR:
    case eoSIGN: {
        long double V = 0;
        if (FirstNull || !ExprNumberValue(Arg(0), V))
            SetNullResult(Token);
        else if (Operator == eoSIGN)
            SetNumber(Token, V > 0 ? 1 : (V < 0 ? -1 : 0));
        else
            SetNumber(Token, Operator == eoCEILING ? std::ceil(V) : std::floor(V));
        return;
    }
    case eoPI: Token.SetFloat(std::numbers::pi); return;
    case eoRAND:
        // Without a limit, or with a NULL one, the result is a fraction from 0 up to 1.
        if (Args.empty() || FirstNull) {
            Token.SetFloat(RandomUnit());
        } else {
            const int64_t N = IntegerOf(Arg(0));
            if (N <= 0)
                SetNullResult(Token);
            else
                Token.SetFloat(std::floor(RandomUnit() * static_cast<double>(N)));
        }
        return;
    case eoNULLIF:
        // Two NULLs compare equal and give NULL, which is also what passing on the first argument
        // would give.
        if (ExprCompare(eoEQ, Arg(0), Arg(1), LocaleID))
            SetNullResult(Token);
        else
            TakeResult(Token, &Arg(0));
        return;
    case eoCURDATE:
    case eoCURTIME:
    case eoCURTIMESTAMP: {
        int32_t Day = 0, Ms = 0;
        // Day and time come from a single call, not one call for each half. The clock is read at
        // every evaluation, so records of one scan can see different times.
        os::LocalNow(Day, Ms);
        if (Operator == eoCURDATE)
            Token.SetBytes(&Day, sizeof(Day));
        else if (Operator == eoCURTIME)
            Token.SetBytes(&Ms, sizeof(Ms));
        else {
            // The same form that SplitDateTime takes apart: the day in milliseconds plus the time
            // of day, computed in double because the product is far beyond 32 bits.
            const double Stamp = static_cast<double>(Day) * MillisecondsPerDay + Ms;
            Token.SetBytes(&Stamp, sizeof(Stamp));
        }
        return;
    }
    case eoCURGUID: Token.SetString(NewGuidText()); return;
    case eoLASTAUTOINC:
    case eoIDENTCURRENT: Token.SetInteger(0); return; // only SQL statements know one
    case eoTEXTSEARCH:
    case eoTEXTOCCURS: {
        bool All = false;
        const size_t Hits = TextWordHits(Text(0), Text(1), All);
        if (Operator == eoTEXTSEARCH) {
            Token.SetBoolean(All);
        } else {
            // The result is 16 bits wide, so the count stops at 65535; without the cap 65,536 hits
            // would wrap to 0.
            const auto Count = static_cast<uint16_t>(std::min<size_t>(Hits, 65535));
            Token.SetBytes(&Count, sizeof(Count));
        }
        return;
    }
    case eoCUSTOMFUNC: CallCustomFunction(Token); return;
    default:
        // Relies on the order of the enumeration: the operators of MathFunction must stay between
        // eoACOS and eoTAN. One in this range that MathFunction does not know gives NaN and so
        // NULL.
        if (Operator >= eoACOS && Operator <= eoTAN) { // the ones without a case above
            long double V = 0;
            if (FirstNull || !ExprNumberValue(Arg(0), V))
                SetNullResult(Token);
            else
                SetNumber(Token, MathFunction(Operator, V));
            return;
        }
        SetNullResult(Token); // aggregates and the rest belong to SQL
        return;
    }
}

} // namespace larder
