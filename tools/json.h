// A small JSON reader and writer for larder-tool's schema and output files.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace larder::tool {

class EJsonError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TJsonValue {
public:
    enum TKind {
        jkNull,
        jkBool,
        jkNumber,
        jkString,
        jkArray,
        jkObject
    };

    TJsonValue() = default;
    static TJsonValue Null() { return {}; }
    static TJsonValue Bool(bool Value);
    static TJsonValue Number(double Value);
    static TJsonValue Integer(long long Value);
    static TJsonValue String(std::string Value);
    static TJsonValue Array();
    static TJsonValue Object();

    TKind Kind() const { return FKind; }
    bool IsNull() const { return FKind == jkNull; }
    bool AsBool() const;
    double AsNumber() const;
    // The number when it is a whole number in range, else EJsonError.
    long long AsInteger() const;
    const std::string& AsString() const;
    const std::vector<TJsonValue>& Items() const;
    // Members in the order they were read or added.
    const std::vector<std::pair<std::string, TJsonValue>>& Members() const;
    const TJsonValue* Find(const std::string& Key) const;

    TJsonValue& Add(TJsonValue Value);
    TJsonValue& Set(const std::string& Key, TJsonValue Value);

    // Compact when Indent is 0, else pretty-printed with that many spaces.
    std::string Write(int Indent = 2) const;

private:
    void WriteTo(std::string& Out, int Indent, int Depth) const;

    TKind FKind = jkNull;
    bool FBool = false;
    double FNumber = 0;
    bool FIsInteger = false;
    long long FInteger = 0;
    std::string FString;
    std::vector<TJsonValue> FItems;
    std::vector<std::pair<std::string, TJsonValue>> FMembers;
};

// Parses a whole document; errors name the line and column.
TJsonValue ParseJson(const std::string& Text);

// Quotes a string for JSON output.
std::string JsonQuote(const std::string& Text);

} // namespace larder::tool
