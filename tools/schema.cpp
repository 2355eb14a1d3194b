// Reading and writing the table schema JSON.
#include "tools/schema.h"

#include <cmath>
#include <fstream>
#include <initializer_list>
#include <limits>
#include <sstream>
#include <string_view>

#include "larder/records.h"
#include "larder/table_design.h"
#include "larder/text.h"

namespace larder::tool {

namespace {

// Turns schema JSON into a table design, and an existing table's layout and header back into such
// JSON. Reading works from the root object down to fields and indexes: each object has its keys
// checked first, then small getters fetch the values, supplying defaults, checking kind and range
// and converting text to the code page. A bad key or value is thrown as ESchemaError with its
// path, such as "fields[2].length: must be a number", and ReadSchemaFile turns that into a message
// and false. Writing walks the layout directly and converts text back to UTF-8.
[[noreturn]] void Fail(const std::string& Key, const std::string& Problem) { throw ESchemaError(Key + ": " + Problem); }

// Has to run before the getters, which take Object to be an object and do not test it. Refusing
// unknown keys matters because a getter treats an absent key as a default: a misspelt "requird"
// would otherwise quietly give a field that is not required.
void CheckKeys(const TJsonValue& Object, const std::string& Where, std::initializer_list<std::string_view> Known) {
    if (Object.Kind() != TJsonValue::jkObject)
        Fail(Where.empty() ? "schema" : Where, "must be an object");
    for (const auto& [Key, Value] : Object.Members()) {
        bool Found = false;
        for (std::string_view K : Known) Found = Found || K == Key;
        if (!Found)
            Fail(Where.empty() ? Key : Where + "." + Key, "unknown key");
    }
}

// Where is empty at the root, so a root key stands alone, while "length" under "fields[2]" becomes
// "fields[2].length".
std::string Path(const std::string& Where, const std::string& Key) { return Where.empty() ? Key : Where + "." + Key; }

// Schema text is UTF-8; the engine keeps every name and text in the code page.
std::string ToCodePage(const std::string& UTF8, const std::string& Key) {
    std::string Bytes;
    // Text that does not fit is refused with its key and is not stored in an altered form.
    if (!larder::os::UTF8ToCodePage(UTF8, Bytes))
        Fail(Key, "'" + UTF8 + "' holds a character the code page cannot hold");
    return Bytes;
}

// The way back from ToCodePage, for text that comes from the engine.
TJsonValue TextOf(const std::string& CodePage) { return TJsonValue::String(larder::os::CodePageToUTF8(CodePage)); }

// Only a JSON boolean passes; 0, 1 and "true" are refused.
bool GetBool(const TJsonValue& Object, const std::string& Where, const std::string& Key, bool Default) {
    const TJsonValue* V = Object.Find(Key);
    if (V == nullptr)
        return Default;
    if (V->Kind() != TJsonValue::jkBool)
        Fail(Path(Where, Key), "must be true or false");
    return V->AsBool();
}

// Default is returned without a range check. Callers narrow the result with a cast, so Min and Max
// must fit the type they cast to, as 0 to 65535 does for the uint16_t version numbers.
long long GetInteger(const TJsonValue& Object, const std::string& Where, const std::string& Key, long long Default,
                     long long Min, long long Max) {
    const TJsonValue* V = Object.Find(Key);
    if (V == nullptr)
        return Default;
    if (V->Kind() != TJsonValue::jkNumber)
        Fail(Path(Where, Key), "must be a number");
    const double D = V->AsNumber();
    // JSON numbers arrive as doubles. 3.0 equals its floor and passes, 3.5 does not. The range is
    // tested before the cast below, because converting a double that does not fit the integer type
    // is undefined.
    if (!std::isfinite(D) || D != std::floor(D) || D < static_cast<double>(Min) || D > static_cast<double>(Max))
        Fail(Path(Where, Key), "must be a whole number from " + std::to_string(Min) + " to " + std::to_string(Max));
    return static_cast<long long>(D);
}

// An absent key and an empty string both come back empty. Callers that need a value test for
// empty, and ParseField looks for "charCase" itself to tell the two apart.
std::string GetString(const TJsonValue& Object, const std::string& Where, const std::string& Key,
                      std::size_t MaxLength) {
    const TJsonValue* V = Object.Find(Key);
    if (V == nullptr)
        return std::string();
    if (V->Kind() != TJsonValue::jkString)
        Fail(Path(Where, Key), "must be a string");
    std::string Bytes = ToCodePage(V->AsString(), Path(Where, Key));
    // The limit counts bytes after conversion to the code page, not UTF-8 bytes, because the
    // converted text is what goes into the design.
    if (Bytes.size() > MaxLength)
        Fail(Path(Where, Key), "longer than " + std::to_string(MaxLength) + " characters");
    return Bytes;
}

// An absent key gives an empty list, just as [] does. ParseIndex refuses that for "fields" and
// accepts it for "descending".
std::vector<std::string> GetNames(const TJsonValue& Object, const std::string& Where, const std::string& Key) {
    std::vector<std::string> Names;
    const TJsonValue* V = Object.Find(Key);
    if (V == nullptr)
        return Names;
    if (V->Kind() != TJsonValue::jkArray)
        Fail(Path(Where, Key), "must be a list of field names");
    for (const TJsonValue& Item : V->Items()) {
        if (Item.Kind() != TJsonValue::jkString)
            Fail(Path(Where, Key), "must be a list of field names");
        Names.push_back(ToCodePage(Item.AsString(), Path(Where, Key)));
    }
    return Names;
}

// Name and type come first because MakeFieldDesign needs them to start the definition; the other
// keys are then written over that start. Where is the field's position, such as "fields[0]", and
// leads every error message, so a field without a name can still be found.
TLarderFieldDefinition ParseField(const TJsonValue& Object, const std::string& Where) {
    CheckKeys(Object, Where,
              {"name", "type", "length", "decimals", "required", "charCase", "default", "minimum", "maximum",
               "compression", "description", "hidden"});
    const std::string Name = GetString(Object, Where, "name", MaxFieldNameLength);
    if (Name.empty())
        Fail(Path(Where, "name"), "missing");
    const TJsonValue* Type = Object.Find("type");
    if (Type == nullptr)
        Fail(Path(Where, "type"), "missing");
    if (Type->Kind() != TJsonValue::jkString)
        Fail(Path(Where, "type"), "must be a string");
    // The type name is looked up as it was written, without conversion to the code page, and gives
    // both the data type and its subtype.
    const auto SqlType = FindSqlTypeName(Type->AsString());
    if (!SqlType)
        Fail(Path(Where, "type"), "unknown type '" + Type->AsString() + "'");

    TLarderFieldDefinition D = MakeFieldDesign(Name, SqlType->DataType, SqlType->SubType);
    // With the key absent, 0 is stored over whatever length MakeFieldDesign set; decimals and
    // compression work the same way.
    D.Length = static_cast<uint16_t>(GetInteger(Object, Where, "length", 0, 0, MaxStringLength));
    D.Decimals = static_cast<uint8_t>(GetInteger(Object, Where, "decimals", 0, 0, 4));
    D.Required = GetBool(Object, Where, "required", false) ? 1 : 0;
    D.Hidden = GetBool(Object, Where, "hidden", false) ? 1 : 0;
    D.Compression = static_cast<uint8_t>(GetInteger(Object, Where, "compression", 0, 0, MaxBlobCompression));
    // GetString gives an empty string for an absent key, and that is none of the three accepted
    // names, so absence is turned into "none" here. An explicit "" is still refused.
    const std::string Case = Object.Find("charCase") ? GetString(Object, Where, "charCase", 10) : "none";
    if (Case == "none")
        D.CharCase = fcNoChange;
    else if (Case == "lower")
        D.CharCase = fcLowerCase;
    else if (Case == "upper")
        D.CharCase = fcUpperCase;
    else
        Fail(Path(Where, "charCase"), "must be \"none\", \"lower\" or \"upper\"");
    // Default, minimum and maximum are kept as text whatever the field's type; a JSON number such
    // as 5 is refused and has to be written "5".
    D.Default.Set(GetString(Object, Where, "default", MaxFieldValueTextLength));
    D.Minimum.Set(GetString(Object, Where, "minimum", MaxFieldValueTextLength));
    D.Maximum.Set(GetString(Object, Where, "maximum", MaxFieldValueTextLength));
    D.Description.Set(GetString(Object, Where, "description", MaxFieldDescriptionLength));
    return D;
}

// A primary index takes neither a name nor a "unique" key, so writing one fails with
// "primaryIndex.unique: unknown key". Secondary indexes must have a name, and are not unique
// unless the schema says so.
TLarderIndexDesign ParseIndex(const TJsonValue& Object, const std::string& Where, bool Primary) {
    if (Primary)
        CheckKeys(Object, Where, {"fields", "descending", "caseInsensitive", "compression", "noKeyStatistics"});
    else
        CheckKeys(Object, Where,
                  {"name", "fields", "unique", "descending", "caseInsensitive", "compression", "noKeyStatistics"});
    TLarderIndexDesign Design;
    if (!Primary) {
        Design.Name = GetString(Object, Where, "name", MaxIndexNameLength);
        if (Design.Name.empty())
            Fail(Path(Where, "name"), "missing");
        Design.Unique = GetBool(Object, Where, "unique", false);
    }
    Design.Fields = GetNames(Object, Where, "fields");
    // Catches both an absent "fields" key and an empty list.
    if (Design.Fields.empty())
        Fail(Path(Where, "fields"), "must name at least one field");
    // These names are handed on as a separate list; nothing here matches them against Fields.
    Design.DescendingFields = GetNames(Object, Where, "descending");
    Design.CaseInsensitive = GetBool(Object, Where, "caseInsensitive", false);
    Design.Compression = static_cast<uint8_t>(GetInteger(Object, Where, "compression", 0, 0, kcFull));
    Design.NoKeyStatistics = GetBool(Object, Where, "noKeyStatistics", false);
    return Design;
}

// Key field codes count from 1, so code 3 is Layout.Fields[2]. The two reserved codes are tested
// first, before the code is taken as a position. A code that fits nothing, such as 7 in a table of
// five fields, is written as "#7" and does not index past the list.
std::string KeyFieldName(const TLarderTableLayout& Layout, uint16_t Code) {
    if (Code == KeyFieldRecordID)
        return std::string(RecordIDFieldName);
    if (Code == KeyFieldRecordHash)
        return std::string(RecordHashFieldName);
    if (Code >= 1 && Code <= Layout.Fields.size())
        return Layout.Fields[Code - 1].FieldName.Get();
    return "#" + std::to_string(Code);
}

// Writes the keys ParseIndex reads, leaving out "name" and "unique" for a primary index because
// ParseIndex would refuse them there.
TJsonValue IndexToJson(const TLarderTableLayout& Layout, const TLarderIndexDefinition& D, bool Primary) {
    TJsonValue Index = TJsonValue::Object();
    if (!Primary)
        Index.Set("name", TextOf(D.GetIndexName()));
    TJsonValue Fields = TJsonValue::Array();
    TJsonValue Descending = TJsonValue::Array();
    // The stored count is capped, so a larger one cannot carry the loop past MaxKeyFields entries.
    const std::size_t Count = std::min<std::size_t>(D.KeyFieldCount, MaxKeyFields);
    // A zero code ends the key early, even when the count says more.
    for (std::size_t I = 0; I < Count && D.KeyFields[I] != 0; ++I) {
        const std::string Name = KeyFieldName(Layout, D.KeyFields[I]);
        Fields.Add(TextOf(Name));
        // A descending field appears in both lists: a key on A ascending and B descending gives
        // fields ["A", "B"] and descending ["B"].
        if (D.KeyDescendingFields[I])
            Descending.Add(TextOf(Name));
    }
    Index.Set("fields", std::move(Fields));
    if (!Primary)
        Index.Set("unique", TJsonValue::Bool(D.KeyUnique != 0));
    Index.Set("descending", std::move(Descending));
    Index.Set("caseInsensitive", TJsonValue::Bool(D.KeyCaseInsensitive != 0));
    Index.Set("compression", TJsonValue::Integer(D.KeyCompressionType));
    Index.Set("noKeyStatistics", TJsonValue::Bool(D.NoKeyStatistics != 0));
    return Index;
}

// Only the unique index on RecordID alone with every default is the one a
// table without a primary key gets; any other primary index, even one that
// begins with RecordID, must be written out to be created again.
bool IsPlainAutoPrimaryIndex(const TLarderIndexDefinition& D) {
    // Compares with a freshly built automatic index, so this test follows whatever
    // MakeAutoPrimaryIndex sets. Looking at the first key field is enough because the field counts
    // must match as well.
    TLarderIndexDefinition Auto;
    MakeAutoPrimaryIndex(Auto);
    return D.GetIndexName() == Auto.GetIndexName() && D.KeyFieldCount == Auto.KeyFieldCount &&
           D.KeyFields[0] == Auto.KeyFields[0] && D.KeyDescendingFields[0] == Auto.KeyDescendingFields[0] &&
           D.KeyDescending == Auto.KeyDescending && D.KeyCaseInsensitive == Auto.KeyCaseInsensitive &&
           D.KeyUnique == Auto.KeyUnique && D.KeyCompressionType == Auto.KeyCompressionType &&
           D.NoKeyStatistics == Auto.NoKeyStatistics;
}

} // namespace

// The reverse of the names ParseField accepts. An unexpected stored value comes out as "none", so
// the text written can always be read back.
const char* CharCaseName(uint8_t CharCase) {
    switch (CharCase) {
    case fcLowerCase: return "lower";
    case fcUpperCase: return "upper";
    default: return "none";
    }
}

// Builds the design in a local value and returns it only when the whole document has passed; the
// first problem throws.
TLarderTableDesign ParseSchema(const TJsonValue& Root) {
    CheckKeys(Root, "",
              {"description", "localeId", "indexPageSize", "blobBlockSize", "userMajorVersion", "userMinorVersion",
               "encrypted", "fields", "primaryIndex", "indexes", SchemaHeaderKey});
    TLarderTableDesign Design;
    Design.Description = GetString(Root, "", "description", MaxTableDescriptionLength);
    Design.LocaleID = static_cast<int32_t>(GetInteger(Root, "", "localeId", 0, 0, std::numeric_limits<int32_t>::max()));
    // A page or block size left out takes its default; one that is given must lie within the
    // engine's limits.
    Design.IndexPageSize = static_cast<int32_t>(
        GetInteger(Root, "", "indexPageSize", DefaultIndexPageSize, MinIndexPageSize, MaxIndexPageSize));
    Design.BlobBlockSize = static_cast<int32_t>(
        GetInteger(Root, "", "blobBlockSize", DefaultBlobBlockSize, MinBlobBlockSize, MaxBlobBlockSize));
    // Without these keys a table starts at version 1.0.
    Design.UserMajorVersion = static_cast<uint16_t>(GetInteger(Root, "", "userMajorVersion", 1, 0, 65535));
    Design.UserMinorVersion = static_cast<uint16_t>(GetInteger(Root, "", "userMinorVersion", 0, 0, 65535));
    Design.Encrypted = GetBool(Root, "", "encrypted", false);

    const TJsonValue* Fields = Root.Find("fields");
    if (Fields == nullptr)
        Fail("fields", "missing");
    if (Fields->Kind() != TJsonValue::jkArray || Fields->Items().empty())
        Fail("fields", "must be a non-empty list of fields");
    // The position goes into the path, so a fault in the third field is reported under
    // "fields[2]".
    for (std::size_t I = 0; I < Fields->Items().size(); ++I)
        Design.Fields.push_back(ParseField(Fields->Items()[I], "fields[" + std::to_string(I) + "]"));

    // HasPrimaryIndex tells an absent key from a given one; SchemaToJson relies on this when it
    // leaves out the automatic index.
    if (const TJsonValue* Primary = Root.Find("primaryIndex")) {
        Design.HasPrimaryIndex = true;
        Design.PrimaryIndex = ParseIndex(*Primary, "primaryIndex", true);
    }
    if (const TJsonValue* Indexes = Root.Find("indexes")) {
        if (Indexes->Kind() != TJsonValue::jkArray)
            Fail("indexes", "must be a list of indexes");
        for (std::size_t I = 0; I < Indexes->Items().size(); ++I)
            Design.Indexes.push_back(ParseIndex(Indexes->Items()[I], "indexes[" + std::to_string(I) + "]", false));
    }
    return Design;
}

// The order of the Set calls follows the key lists in ParseSchema and ParseField. A key added here
// must be added to those lists too, or the output can no longer be read back.
TJsonValue SchemaToJson(const TLarderTableLayout& Layout, const TLarderDataHeader& Header) {
    TJsonValue Root = TJsonValue::Object();
    Root.Set("description", TextOf(Header.Description.Get()));
    Root.Set("localeId", TJsonValue::Integer(Header.LocaleID));
    Root.Set("indexPageSize", TJsonValue::Integer(Header.IndexPageSize));
    Root.Set("blobBlockSize", TJsonValue::Integer(Header.BlobBlockSize));
    Root.Set("userMajorVersion", TJsonValue::Integer(Header.UserMajorVersion));
    Root.Set("userMinorVersion", TJsonValue::Integer(Header.UserMinorVersion));
    Root.Set("encrypted", TJsonValue::Bool(Header.Encrypted != 0));

    TJsonValue Fields = TJsonValue::Array();
    for (const TLarderFieldDefinition& D : Layout.Fields) {
        TJsonValue Field = TJsonValue::Object();
        Field.Set("name", TextOf(D.FieldName.Get()));
        const std::string_view Type = SqlTypeNameOf(D.DataType, D.SubType);
        // A type without an SQL name is written as "#" and its number, so the output still shows
        // what the table holds.
        Field.Set("type", TJsonValue::String(Type.empty() ? "#" + std::to_string(D.DataType) : std::string(Type)));
        Field.Set("length", TJsonValue::Integer(D.Length));
        Field.Set("decimals", TJsonValue::Integer(D.Decimals));
        Field.Set("required", TJsonValue::Bool(D.Required != 0));
        Field.Set("charCase", TJsonValue::String(CharCaseName(D.CharCase)));
        Field.Set("default", TextOf(D.Default.Get()));
        Field.Set("minimum", TextOf(D.Minimum.Get()));
        Field.Set("maximum", TextOf(D.Maximum.Get()));
        Field.Set("compression", TJsonValue::Integer(D.Compression));
        Field.Set("description", TextOf(D.Description.Get()));
        Field.Set("hidden", TJsonValue::Bool(D.Hidden != 0));
        Fields.Add(std::move(Field));
    }
    Root.Set("fields", std::move(Fields));
    // Leaving the key out makes ParseSchema keep HasPrimaryIndex false, which stands for the
    // automatic index.
    if (!IsPlainAutoPrimaryIndex(Layout.Indexes[PrimaryIndexPos]))
        Root.Set("primaryIndex", IndexToJson(Layout, Layout.Indexes[PrimaryIndexPos], true));
    TJsonValue Indexes = TJsonValue::Array();
    // Secondary indexes start at position 1 and IndexCount does not include the primary one: a
    // count of 2 writes Indexes[1] and Indexes[2]. The cap bounds the loop if the stored count is
    // larger.
    for (uint8_t I = 1; I <= std::min<uint8_t>(Layout.IndexCount, MaxSecondaryIndexes); ++I)
        Indexes.Add(IndexToJson(Layout, Layout.Indexes[I], false));
    Root.Set("indexes", std::move(Indexes));
    return Root;
}

// Design is assigned only after both parsing steps succeed, so on false it still holds what the
// caller passed in.
bool ReadSchemaFile(const std::string& FileName, TLarderTableDesign& Design, std::string& Error) {
    // Binary mode hands the parser the file's bytes without line end translation.
    std::ifstream In(FileName, std::ios::binary);
    if (!In) {
        Error = "cannot read the schema file " + FileName;
        return false;
    }
    std::stringstream Text;
    Text << In.rdbuf();
    try {
        Design = ParseSchema(ParseJson(Text.str()));
    } catch (const std::exception& E) {
        Error = FileName + ": " + E.what();
        return false;
    }
    return true;
}

} // namespace larder::tool
