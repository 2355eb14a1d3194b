// JSON per RFC 8259: enough for schemas and exports, strict about what it reads.
#include "tools/json.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace larder::tool {

TJsonValue TJsonValue::Bool(bool Value) {
    TJsonValue V;
    V.FKind = jkBool;
    V.FBool = Value;
    return V;
}

TJsonValue TJsonValue::Number(double Value) {
    TJsonValue V;
    V.FKind = jkNumber;
    V.FNumber = Value;
    return V;
}

TJsonValue TJsonValue::Integer(long long Value) {
    TJsonValue V;
    V.FKind = jkNumber;
    V.FNumber = static_cast<double>(Value);
    V.FIsInteger = true;
    V.FInteger = Value;
    return V;
}

TJsonValue TJsonValue::String(std::string Value) {
    TJsonValue V;
    V.FKind = jkString;
    V.FString = std::move(Value);
    return V;
}

TJsonValue TJsonValue::Array() {
    TJsonValue V;
    V.FKind = jkArray;
    return V;
}

TJsonValue TJsonValue::Object() {
    TJsonValue V;
    V.FKind = jkObject;
    return V;
}

bool TJsonValue::AsBool() const {
    if (FKind != jkBool)
        throw EJsonError("expected true or false");
    return FBool;
}

double TJsonValue::AsNumber() const {
    if (FKind != jkNumber)
        throw EJsonError("expected a number");
    return FNumber;
}

long long TJsonValue::AsInteger() const {
    if (FKind != jkNumber)
        throw EJsonError("expected a whole number");
    if (FIsInteger)
        return FInteger;
    if (std::floor(FNumber) != FNumber || std::fabs(FNumber) > 9.0e15)
        throw EJsonError("expected a whole number");
    return static_cast<long long>(FNumber);
}

const std::string& TJsonValue::AsString() const {
    if (FKind != jkString)
        throw EJsonError("expected a string");
    return FString;
}

const std::vector<TJsonValue>& TJsonValue::Items() const {
    if (FKind != jkArray)
        throw EJsonError("expected an array");
    return FItems;
}

const std::vector<std::pair<std::string, TJsonValue>>& TJsonValue::Members() const {
    if (FKind != jkObject)
        throw EJsonError("expected an object");
    return FMembers;
}

const TJsonValue* TJsonValue::Find(const std::string& Key) const {
    for (const auto& [Name, Value] : Members())
        if (Name == Key)
            return &Value;
    return nullptr;
}

TJsonValue& TJsonValue::Add(TJsonValue Value) {
    if (FKind != jkArray)
        throw EJsonError("not an array");
    FItems.push_back(std::move(Value));
    return FItems.back();
}

TJsonValue& TJsonValue::Set(const std::string& Key, TJsonValue Value) {
    if (FKind != jkObject)
        throw EJsonError("not an object");
    for (auto& [Name, Existing] : FMembers)
        if (Name == Key)
            return Existing = std::move(Value);
    FMembers.emplace_back(Key, std::move(Value));
    return FMembers.back().second;
}

std::string JsonQuote(const std::string& Text) {
    std::string Out = "\"";
    for (unsigned char C : Text) {
        switch (C) {
        case '"': Out += "\\\""; break;
        case '\\': Out += "\\\\"; break;
        case '\n': Out += "\\n"; break;
        case '\r': Out += "\\r"; break;
        case '\t': Out += "\\t"; break;
        case '\b': Out += "\\b"; break;
        case '\f': Out += "\\f"; break;
        default:
            if (C < 0x20) {
                char Buf[8];
                std::snprintf(Buf, sizeof Buf, "\\u%04x", C);
                Out += Buf;
            } else {
                Out += static_cast<char>(C);
            }
        }
    }
    return Out + "\"";
}

void TJsonValue::WriteTo(std::string& Out, int Indent, int Depth) const {
    auto NewLine = [&](int D) {
        if (Indent == 0)
            return;
        Out += '\n';
        Out.append(static_cast<size_t>(D * Indent), ' ');
    };
    switch (FKind) {
    case jkNull: Out += "null"; break;
    case jkBool: Out += FBool ? "true" : "false"; break;
    case jkNumber:
        if (FIsInteger) {
            Out += std::to_string(FInteger);
        } else {
            char Buf[64];
            auto [End, Ec] = std::to_chars(Buf, Buf + sizeof Buf, FNumber);
            Out.append(Buf, End);
        }
        break;
    case jkString: Out += JsonQuote(FString); break;
    case jkArray:
        Out += '[';
        for (size_t I = 0; I < FItems.size(); ++I) {
            if (I)
                Out += ',';
            NewLine(Depth + 1);
            FItems[I].WriteTo(Out, Indent, Depth + 1);
        }
        if (!FItems.empty())
            NewLine(Depth);
        Out += ']';
        break;
    case jkObject:
        Out += '{';
        for (size_t I = 0; I < FMembers.size(); ++I) {
            if (I)
                Out += ',';
            NewLine(Depth + 1);
            Out += JsonQuote(FMembers[I].first);
            Out += Indent ? ": " : ":";
            FMembers[I].second.WriteTo(Out, Indent, Depth + 1);
        }
        if (!FMembers.empty())
            NewLine(Depth);
        Out += '}';
        break;
    }
}

std::string TJsonValue::Write(int Indent) const {
    std::string Out;
    WriteTo(Out, Indent, 0);
    return Out;
}

namespace {

class TJsonParser {
public:
    explicit TJsonParser(const std::string& Text) : FText(Text) {}

    TJsonValue ParseDocument() {
        TJsonValue V = ParseValue(0);
        SkipSpace();
        if (FPos != FText.size())
            Fail("unexpected text after the document");
        return V;
    }

private:
    static constexpr int MaxDepth = 200;

    [[noreturn]] void Fail(const std::string& What) {
        size_t Line = 1, Column = 1;
        for (size_t I = 0; I < FPos && I < FText.size(); ++I) {
            if (FText[I] == '\n') {
                ++Line;
                Column = 1;
            } else {
                ++Column;
            }
        }
        throw EJsonError(What + " at line " + std::to_string(Line) + ", column " + std::to_string(Column));
    }

    void SkipSpace() {
        while (FPos < FText.size() &&
               (FText[FPos] == ' ' || FText[FPos] == '\t' || FText[FPos] == '\n' || FText[FPos] == '\r'))
            ++FPos;
    }

    bool Consume(const char* Word) {
        size_t N = std::char_traits<char>::length(Word);
        if (FText.compare(FPos, N, Word) == 0) {
            FPos += N;
            return true;
        }
        return false;
    }

    TJsonValue ParseValue(int Depth) {
        if (Depth > MaxDepth)
            Fail("nesting too deep");
        SkipSpace();
        if (FPos >= FText.size())
            Fail("unexpected end of the document");
        char C = FText[FPos];
        if (C == '{')
            return ParseObject(Depth);
        if (C == '[')
            return ParseArray(Depth);
        if (C == '"')
            return TJsonValue::String(ParseString());
        if (Consume("true"))
            return TJsonValue::Bool(true);
        if (Consume("false"))
            return TJsonValue::Bool(false);
        if (Consume("null"))
            return TJsonValue::Null();
        if (C == '-' || (C >= '0' && C <= '9'))
            return ParseNumber();
        Fail(std::string("unexpected character '") + C + "'");
    }

    TJsonValue ParseObject(int Depth) {
        ++FPos;
        TJsonValue Obj = TJsonValue::Object();
        SkipSpace();
        if (FPos < FText.size() && FText[FPos] == '}') {
            ++FPos;
            return Obj;
        }
        for (;;) {
            SkipSpace();
            if (FPos >= FText.size() || FText[FPos] != '"')
                Fail("expected a member name");
            std::string Key = ParseString();
            if (Obj.Find(Key))
                Fail("duplicate member \"" + Key + "\"");
            SkipSpace();
            if (FPos >= FText.size() || FText[FPos] != ':')
                Fail("expected ':'");
            ++FPos;
            Obj.Set(Key, ParseValue(Depth + 1));
            SkipSpace();
            if (FPos < FText.size() && FText[FPos] == ',') {
                ++FPos;
                continue;
            }
            if (FPos < FText.size() && FText[FPos] == '}') {
                ++FPos;
                return Obj;
            }
            Fail("expected ',' or '}'");
        }
    }

    TJsonValue ParseArray(int Depth) {
        ++FPos;
        TJsonValue Arr = TJsonValue::Array();
        SkipSpace();
        if (FPos < FText.size() && FText[FPos] == ']') {
            ++FPos;
            return Arr;
        }
        for (;;) {
            Arr.Add(ParseValue(Depth + 1));
            SkipSpace();
            if (FPos < FText.size() && FText[FPos] == ',') {
                ++FPos;
                continue;
            }
            if (FPos < FText.size() && FText[FPos] == ']') {
                ++FPos;
                return Arr;
            }
            Fail("expected ',' or ']'");
        }
    }

    unsigned ParseHex4() {
        if (FPos + 4 > FText.size())
            Fail("bad \\u escape");
        unsigned V = 0;
        for (int I = 0; I < 4; ++I) {
            char C = FText[FPos++];
            V <<= 4;
            if (C >= '0' && C <= '9')
                V |= static_cast<unsigned>(C - '0');
            else if (C >= 'a' && C <= 'f')
                V |= static_cast<unsigned>(C - 'a' + 10);
            else if (C >= 'A' && C <= 'F')
                V |= static_cast<unsigned>(C - 'A' + 10);
            else
                Fail("bad \\u escape");
        }
        return V;
    }

    static void AppendUtf8(std::string& Out, unsigned Cp) {
        if (Cp < 0x80) {
            Out += static_cast<char>(Cp);
        } else if (Cp < 0x800) {
            Out += static_cast<char>(0xC0 | (Cp >> 6));
            Out += static_cast<char>(0x80 | (Cp & 0x3F));
        } else if (Cp < 0x10000) {
            Out += static_cast<char>(0xE0 | (Cp >> 12));
            Out += static_cast<char>(0x80 | ((Cp >> 6) & 0x3F));
            Out += static_cast<char>(0x80 | (Cp & 0x3F));
        } else {
            Out += static_cast<char>(0xF0 | (Cp >> 18));
            Out += static_cast<char>(0x80 | ((Cp >> 12) & 0x3F));
            Out += static_cast<char>(0x80 | ((Cp >> 6) & 0x3F));
            Out += static_cast<char>(0x80 | (Cp & 0x3F));
        }
    }

    // The length of the well-formed UTF-8 sequence at Pos, 0 when there is
    // none (a stray or missing continuation byte, an overlong form, a
    // surrogate, a code point beyond U+10FFFF).
    static std::size_t Utf8SequenceLength(const std::string& Text, std::size_t Pos) {
        const auto Byte = [&](std::size_t I) { return I < Text.size() ? static_cast<unsigned char>(Text[I]) : 0u; };
        const unsigned Lead = Byte(Pos);
        std::size_t Length = 0;
        unsigned Min = 0, Cp = 0;
        if (Lead >= 0xC2 && Lead <= 0xDF) {
            Length = 2, Min = 0x80, Cp = Lead & 0x1F;
        } else if (Lead >= 0xE0 && Lead <= 0xEF) {
            Length = 3, Min = 0x800, Cp = Lead & 0x0F;
        } else if (Lead >= 0xF0 && Lead <= 0xF4) {
            Length = 4, Min = 0x10000, Cp = Lead & 0x07;
        } else {
            return 0;
        }
        for (std::size_t I = 1; I < Length; ++I) {
            const unsigned Next = Byte(Pos + I);
            if ((Next & 0xC0) != 0x80)
                return 0;
            Cp = (Cp << 6) | (Next & 0x3F);
        }
        if (Cp < Min || Cp > 0x10FFFF || (Cp >= 0xD800 && Cp < 0xE000))
            return 0;
        return Length;
    }

    std::string ParseString() {
        ++FPos;
        std::string Out;
        for (;;) {
            if (FPos >= FText.size())
                Fail("unterminated string");
            char C = FText[FPos++];
            if (C == '"')
                return Out;
            if (static_cast<unsigned char>(C) < 0x20)
                Fail("control character in a string");
            if (static_cast<unsigned char>(C) >= 0x80) {
                // A JSON text is UTF-8: a string that is not would pass its
                // bytes on as if they were characters.
                const std::size_t Length = Utf8SequenceLength(FText, FPos - 1);
                if (Length == 0) {
                    --FPos;
                    Fail("a string that is not UTF-8");
                }
                Out.append(FText, FPos - 1, Length);
                FPos += Length - 1;
                continue;
            }
            if (C != '\\') {
                Out += C;
                continue;
            }
            if (FPos >= FText.size())
                Fail("unterminated string");
            char E = FText[FPos++];
            switch (E) {
            case '"': Out += '"'; break;
            case '\\': Out += '\\'; break;
            case '/': Out += '/'; break;
            case 'b': Out += '\b'; break;
            case 'f': Out += '\f'; break;
            case 'n': Out += '\n'; break;
            case 'r': Out += '\r'; break;
            case 't': Out += '\t'; break;
            case 'u': {
                unsigned Cp = ParseHex4();
                if (Cp >= 0xD800 && Cp < 0xDC00) {
                    if (!Consume("\\u"))
                        Fail("unpaired surrogate");
                    unsigned Low = ParseHex4();
                    if (Low < 0xDC00 || Low >= 0xE000)
                        Fail("unpaired surrogate");
                    Cp = 0x10000 + ((Cp - 0xD800) << 10) + (Low - 0xDC00);
                } else if (Cp >= 0xDC00 && Cp < 0xE000) {
                    Fail("unpaired surrogate");
                }
                AppendUtf8(Out, Cp);
                break;
            }
            default: Fail("bad escape");
            }
        }
    }

    TJsonValue ParseNumber() {
        size_t Start = FPos;
        if (FText[FPos] == '-')
            ++FPos;
        auto Digits = [&] {
            size_t S = FPos;
            while (FPos < FText.size() && FText[FPos] >= '0' && FText[FPos] <= '9') ++FPos;
            return FPos - S;
        };
        if (FPos + 1 < FText.size() && FText[FPos] == '0' && FText[FPos + 1] >= '0' && FText[FPos + 1] <= '9')
            Fail("bad number");
        if (Digits() == 0)
            Fail("bad number");
        bool Integral = true;
        if (FPos < FText.size() && FText[FPos] == '.') {
            ++FPos;
            Integral = false;
            if (Digits() == 0)
                Fail("bad number");
        }
        if (FPos < FText.size() && (FText[FPos] == 'e' || FText[FPos] == 'E')) {
            ++FPos;
            Integral = false;
            if (FPos < FText.size() && (FText[FPos] == '+' || FText[FPos] == '-'))
                ++FPos;
            if (Digits() == 0)
                Fail("bad number");
        }
        const char* B = FText.data() + Start;
        const char* E = FText.data() + FPos;
        if (Integral) {
            long long V = 0;
            auto [P, Ec] = std::from_chars(B, E, V);
            if (Ec == std::errc() && P == E)
                return TJsonValue::Integer(V);
        }
        double D = 0;
        auto [P, Ec] = std::from_chars(B, E, D);
        if (Ec != std::errc() || P != E)
            Fail("bad number");
        return TJsonValue::Number(D);
    }

    const std::string& FText;
    size_t FPos = 0;
};

} // namespace

TJsonValue ParseJson(const std::string& Text) { return TJsonParser(Text).ParseDocument(); }

} // namespace larder::tool
