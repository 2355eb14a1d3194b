// The fill, in the order the Start button runs it.
#include "utility/shade_fill.h"

#include <exception>
#include <vector>

#include "utility/quor_application.h"
#include "utility/quor_data.h"

namespace quor {

using namespace larder;

namespace {

// Cancels a dataset's pending insert when an error leaves the scope, so that
// a half-filled row is never posted by a later move.
class TPendingInsertGuard {
public:
    explicit TPendingInsertGuard(TLarderTable& Table) : FTable(Table), FExceptions(std::uncaught_exceptions()) {}
    ~TPendingInsertGuard() {
        if (std::uncaught_exceptions() == FExceptions || FTable.State() != dsInsert)
            return;
        try {
            FTable.Cancel();
        } catch (...) {
            // The error already on its way is the one to report.
        }
    }
    TPendingInsertGuard(const TPendingInsertGuard&) = delete;
    TPendingInsertGuard& operator=(const TPendingInsertGuard&) = delete;

private:
    TLarderTable& FTable;
    int FExceptions;
};

// Posts the pending row, or cancels it when the post fails; answers whether
// it was added, and the failure's text when not.
bool PostOrCancel(TLarderTable& Table, QString* Failure = nullptr) {
    try {
        Table.Post();
        return true;
    } catch (...) {
        if (Failure != nullptr)
            *Failure = ExceptionText(std::current_exception());
        Table.Cancel();
        return false;
    }
}

struct TCodeRow {
    const char* CodeType;
    const char* Description;
    const char* Warehouse;
    const char* Bay;
};

// The three Codes rows that describe the temporary location.
constexpr TCodeRow TemporaryCodeRows[] = {
    {"W", "ZZZ Warehouse", "", ""},
    {"B", "ZZZ Warehouse Bay", "ZZZ", ""},
    {"WL", "ZZZ Warehouse Location", "ZZZ", "ZZZ"},
};

void AddTemporaryLocation(TLarderTable& Codes) {
    TPendingInsertGuard Guard(Codes);
    for (const TCodeRow& Row : TemporaryCodeRows) {
        Codes.Insert();
        Codes.FieldByName("CodeType").SetAsString(Row.CodeType);
        Codes.FieldByName("Code").SetAsString(TemporaryLocation);
        Codes.FieldByName("Description").SetAsString(Row.Description);
        Codes.FieldByName("Warehouse").SetAsString(Row.Warehouse);
        Codes.FieldByName("Bay").SetAsString(Row.Bay);
        // The rows exist already after an earlier run: that duplicate is
        // expected and passes in silence, as any other failure here does.
        PostOrCancel(Codes);
    }
}

} // namespace

QString NotAddedText(int NotAdded, const QString& FirstError) {
    const QString Count = NotAdded == 1 ? QStringLiteral("1 shade location record was")
                                        : QStringLiteral("%1 shade location records were").arg(NotAdded);
    return QStringLiteral("%1 not added. First error: %2").arg(Count, FirstError);
}

TFillResult FillShadeLocations(TQuorData& Data, const TLocationChoice& Choice, TFillFeedback& Feedback,
                               const TFormatSettings& Settings) {
    TFillResult Result;
    if (!Feedback.Confirm(StartQuestion))
        return Result;

    TLarderTable& Shades = Data.tShades;
    TLarderTable& ShdLoc = Data.tShdLoc;
    TLarderTable& Codes = Data.tCodes;
    TPendingInsertGuard ShdLocGuard(ShdLoc);

    ShdLoc.First();
    if (!ShdLoc.Eof()) {
        Result.Outcome = foRefused;
        Feedback.Inform(AlreadyFilledText);
        return Result;
    }

    Result.Warehouse = Result.Bay = Result.Location = TemporaryLocation;
    if (!Choice.Text.isEmpty()) {
        Codes.SetIndexName(std::string());
        if (Codes.FindKey({"WL", Choice.Value.value_or(std::string())})) {
            Result.Warehouse = Codes.FieldByName("Warehouse").AsString();
            Result.Bay = Codes.FieldByName("Bay").AsString();
            Result.Location = Codes.FieldByName("Code").AsString();
        }
    } else {
        AddTemporaryLocation(Codes);
    }

    Feedback.SetPartsComplete(0);
    Feedback.SetTotalParts(Shades.RecordCount());
    // The field objects, found once rather than by name for every row.
    struct TCopied {
        TLarderField& From;
        TLarderField& To;
    };
    std::vector<TCopied> Copied;
    for (const char* Name : {"ManCode", "ItemCode", "TypeCode", "Shade"})
        Copied.push_back({Shades.FieldByName(Name), ShdLoc.FieldByName(Name)});
    TLarderField& Warehouse = ShdLoc.FieldByName("Warehouse");
    TLarderField& Bay = ShdLoc.FieldByName("Bay");
    TLarderField& Location = ShdLoc.FieldByName("Location");
    TLarderField& NewStock = ShdLoc.FieldByName("InStock");
    const TLarderField& InStock = Shades.FieldByName("InStock");
    const TLarderField& OnHold = Shades.FieldByName("OnHold");

    Shades.First();
    while (!Shades.Eof()) {
        Feedback.IncPartsByOne();
        ShdLoc.Insert();
        for (const TCopied& Field : Copied) Field.To.SetAsString(Field.From.AsString());
        Warehouse.SetAsString(Result.Warehouse);
        Bay.SetAsString(Result.Bay);
        Location.SetAsString(Result.Location);
        const long double Stock =
            static_cast<long double>(InStock.AsFloat()) + static_cast<long double>(OnHold.AsFloat());
        NewStock.SetAsFloat(static_cast<double>(RoundDecimal(Stock, 2, Settings)));
        QString Failure;
        if (PostOrCancel(ShdLoc, &Failure)) {
            ++Result.Added;
        } else if (Result.NotAdded++ == 0) {
            Result.FirstError = Failure;
        }
        Shades.Next();
    }
    Feedback.SetPartsComplete(0);
    Result.Outcome = foCompleted;
    if (Result.NotAdded > 0)
        Feedback.Inform(NotAddedText(Result.NotAdded, Result.FirstError));
    return Result;
}

} // namespace quor
