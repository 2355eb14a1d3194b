// larder-tool info DIR TABLE [--json]: the header, the fields and the indexes.
#include <cstdio>
#include <exception>

#include "larder/check.h"
#include "larder/records.h"
#include "larder/session.h"
#include "larder/table_design.h"
#include "larder/text.h"
#include "tools/schema.h"
#include "tools/tool_database.h"

namespace larder::tool {

namespace {

TJsonValue HeaderCounters(TTableFiles& Files) {
    const TLarderDataHeader& H = Files.DataHeader();
    TJsonValue C = TJsonValue::Object();
    C.Set("version", TJsonValue::String(VersionToStr(H.VersionNum)));
    C.Set("updateStamp", TJsonValue::Integer(H.UpdateStamp));
    C.Set("lastUpdated", TJsonValue::Number(H.LastUpdated + LastUpdatedOffset));
    C.Set("recordCount", TJsonValue::Integer(H.RecordCount));
    C.Set("recordLength", TJsonValue::Integer(H.RecordLength));
    C.Set("fieldCount", TJsonValue::Integer(H.FieldCount));
    C.Set("blobFieldCount", TJsonValue::Integer(H.BlobFieldCount));
    C.Set("nextFreeRecord", TJsonValue::Integer(H.NextFreeRecord));
    C.Set("nextEndingRecord", TJsonValue::Integer(H.NextEndingRecord));
    C.Set("lastRecordID", TJsonValue::Integer(H.LastRecordID));
    C.Set("lastAutoIncID", TJsonValue::Integer(H.LastAutoIncID));
    C.Set("lastBlobSignature", TJsonValue::Integer(H.LastBlobSignature));
    if (Files.IndexPresent()) {
        const TLarderIndexHeader& I = Files.IndexHeader();
        C.Set("indexUpdateStamp", TJsonValue::Integer(I.UpdateStamp));
        C.Set("nextFreePage", TJsonValue::Integer(I.NextFreePage));
        C.Set("nextEndingPage", TJsonValue::Integer(I.NextEndingPage));
    }
    if (Files.BlobPresent()) {
        const TLarderBlobHeader& B = Files.BlobHeader();
        C.Set("blobUpdateStamp", TJsonValue::Integer(B.UpdateStamp));
        C.Set("nextFreeBlock", TJsonValue::Integer(B.NextFreeBlock));
        C.Set("nextEndingBlock", TJsonValue::Integer(B.NextEndingBlock));
    }
    return C;
}

// Names and texts are code-page bytes in the table; the output is UTF-8.
std::string Shown(const std::string& CodePage) { return larder::os::CodePageToUTF8(CodePage); }

std::string FieldTypeText(const TLarderFieldDefinition& D) {
    const std::string_view Name = SqlTypeNameOf(D.DataType, D.SubType);
    std::string Text = Name.empty() ? "type " + std::to_string(D.DataType) : std::string(Name);
    if (D.DataType == dtString || D.DataType == dtBytes || D.DataType == dtVarBytes)
        Text += "(" + std::to_string(D.Length) + ")";
    if (D.DataType == dtBcd)
        Text += "(" + std::to_string(D.Decimals) + " decimals)";
    return Text;
}

void PrintText(const std::string& Directory, TTableFiles& Files, const TLarderTableLayout& Layout, std::ostream& Out) {
    const TLarderDataHeader& H = Files.DataHeader();
    Out << "Table " << Files.TableName() << "\n";
    Out << "  Version:            " << VersionToStr(H.VersionNum) << "\n";
    Out << "  Description:        " << Shown(H.Description.Get()) << "\n";
    Out << "  Encrypted:          " << (H.Encrypted ? "yes" : "no") << "\n";
    Out << "  Locale:             " << H.LocaleID << "\n";
    Out << "  User version:       " << H.UserMajorVersion << "." << H.UserMinorVersion << "\n";
    Out << "  Index page size:    " << H.IndexPageSize << "\n";
    Out << "  BLOB block size:    " << H.BlobBlockSize << "\n";
    Out << "  Record length:      " << H.RecordLength << "\n";
    Out << "  Records:            " << H.RecordCount << " (next ending " << H.NextEndingRecord << ", next free "
        << H.NextFreeRecord << ")\n";
    Out << "  Last record ID:     " << H.LastRecordID << "\n";
    Out << "  Last auto-inc:      " << H.LastAutoIncID << "\n";
    Out << "  Last BLOB signature: " << H.LastBlobSignature << "\n";
    Out << "  Update stamp:       " << H.UpdateStamp << "\n";
    if (Files.Locked()) {
        Out << "Fields and indexes: encrypted (a password is required)\n";
        return;
    }
    Out << "Fields (" << Layout.Fields.size() << "):\n";
    for (const TLarderFieldDefinition& D : Layout.Fields) {
        Out << "  " << D.FieldNum << " " << Shown(D.FieldName.Get()) << " " << FieldTypeText(D);
        if (D.Required)
            Out << " required";
        if (D.CharCase != fcNoChange)
            Out << " " << CharCaseName(D.CharCase) << "-case";
        if (D.Hidden)
            Out << " hidden";
        if (D.Compression)
            Out << " compression " << int(D.Compression);
        if (!D.Default.Empty())
            Out << " default '" << Shown(D.Default.Get()) << "'";
        if (!D.Minimum.Empty())
            Out << " minimum '" << Shown(D.Minimum.Get()) << "'";
        if (!D.Maximum.Empty())
            Out << " maximum '" << Shown(D.Maximum.Get()) << "'";
        if (!D.Description.Empty())
            Out << " -- " << Shown(D.Description.Get());
        Out << "\n";
    }
    if (!Files.IndexPresent()) {
        Out << "Indexes: " << EngineText(Files.IndexProblem(), {Directory, Files.TableName()}) << "\n";
        return;
    }
    const TJsonValue Schema = SchemaToJson(Layout, H);
    Out << "Indexes (" << 1 + int(Layout.IndexCount) << "):\n";
    auto PrintIndex = [&](const std::string& Name, const TJsonValue& Index, bool Unique) {
        Out << "  " << Name << ":";
        for (const TJsonValue& F : Index.Find("fields")->Items()) {
            Out << " " << F.AsString();
            for (const TJsonValue& Dsc : Index.Find("descending")->Items())
                if (Dsc.AsString() == F.AsString())
                    Out << " desc";
        }
        if (Unique)
            Out << " unique";
        if (Index.Find("caseInsensitive")->AsBool())
            Out << " case-insensitive";
        if (Index.Find("compression")->AsInteger() != 0)
            Out << " compression " << Index.Find("compression")->AsInteger();
        if (Index.Find("noKeyStatistics")->AsBool())
            Out << " no-key-statistics";
        Out << "\n";
    };
    if (const TJsonValue* Primary = Schema.Find("primaryIndex"))
        PrintIndex("primary", *Primary, true);
    else
        Out << "  primary: RecordID (automatic)\n";
    for (const TJsonValue& Index : Schema.Find("indexes")->Items())
        PrintIndex(Index.Find("name")->AsString(), Index, Index.Find("unique")->AsBool());
}

} // namespace

int RunInfo(const std::vector<std::string>& Args, std::ostream& Out, std::ostream& Err) {
    TToolArguments Arguments;
    std::string Error;
    if (!ParseArguments(Args, {"--password-file"}, {"--json"}, Arguments, Error) || Arguments.Positional.size() != 2) {
        Err << "larder-tool info: " << (Error.empty() ? "expected DIR TABLE" : Error) << "\n"
            << "usage: larder-tool info DIR TABLE [--json] [--password-file FILE]\n";
        return ExitUsage;
    }
    std::optional<std::string> Password;
    if (!ReadToolPassword(Arguments, Password, Error)) {
        Err << "larder-tool info: " << Error << "\n";
        return ExitFailed;
    }
    try {
        TToolDatabase Database(Arguments.Positional[0]);
        if (Password && !Password->empty())
            Database.GetSessionManager().AddPassword(*Password);
        TTableFiles Files(Database.GetDirectory(), Arguments.Positional[1], Database.GetSessionManager(), true);
        const TLarderTableLayout Layout = Files.Layout();
        if (Arguments.Flag("--json")) {
            TJsonValue Root = Files.Locked() ? TJsonValue::Object() : SchemaToJson(Layout, Files.DataHeader());
            if (Files.Locked()) {
                Root.Set("encrypted", TJsonValue::Bool(true));
                Root.Set("description", TJsonValue::String(Shown(Files.DataHeader().Description.Get())));
            }
            Root.Set(SchemaHeaderKey, HeaderCounters(Files));
            Out << Root.Write(2) << "\n";
        } else {
            PrintText(Arguments.Positional[0], Files, Layout, Out);
        }
        if (Files.Locked()) {
            Err << "larder-tool info: the table is encrypted; its fields need the password "
                   "(--password-file FILE or LARDER_PASSWORD)\n";
            return ExitFailed;
        }
        if (!Files.DefinitionsProblem().empty()) {
            Err << "larder-tool info: "
                << EngineText(Files.DefinitionsProblem(), {Arguments.Positional[0], Files.TableName()}) << "\n";
            return ExitFailed;
        }
    } catch (const std::exception& E) {
        Err << "larder-tool info: cannot open the table: "
            << ErrorText(E, Arguments.Positional[0], Arguments.Positional[1]) << "\n";
        return ExitFailed;
    }
    return ExitOK;
}

} // namespace larder::tool
