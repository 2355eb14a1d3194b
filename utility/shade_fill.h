// The shade-location fill behind the Start button: one ShadesLoc row per
// Shades row, all in one warehouse location (a chosen WL code, or the
// temporary location "ZZZ"). The window and the headless fill run the same
// procedure and differ only in how they ask, tell and show progress.
#pragma once

#include <QString>
#include <optional>
#include <string>

#include "utility/x_procs.h"

namespace quor {

class TQuorData;

// How the fill talks to its user.
class TFillFeedback {
public:
    virtual ~TFillFeedback() = default;
    // A Yes/No question; true only for Yes.
    virtual bool Confirm(const QString& Message) = 0;
    virtual void Inform(const QString& Message) = 0;
    // The progress bar, counted in parts.
    virtual void SetTotalParts(int Parts) = 0;
    virtual void SetPartsComplete(int Parts) = 0;
    virtual void IncPartsByOne() = 0;
};

// The lookup list as the fill reads it: its displayed text, and the Code of
// the chosen row (no value when none is chosen).
struct TLocationChoice {
    QString Text;
    std::optional<std::string> Value;
};

enum TFillOutcome {
    foDeclined, // No at the question
    foRefused,  // ShadesLoc holds rows already
    foCompleted
};

struct TFillResult {
    TFillOutcome Outcome = foDeclined;
    int Added = 0;
    // ShadesLoc rows whose post failed, and the first failure's text.
    int NotAdded = 0;
    QString FirstError;
    // The location every new row got.
    std::string Warehouse;
    std::string Bay;
    std::string Location;
};

inline const QString StartQuestion = QStringLiteral("Start shade location fill ?");
inline const QString AlreadyFilledText =
    QStringLiteral("There are shade location records already. This utility will not run.");
inline const char* const TemporaryLocation = "ZZZ";

// The note that ends a run in which some rows were not added.
QString NotAddedText(int NotAdded, const QString& FirstError);

// Runs the fill. Failures other than a row's post end it with an exception;
// a row being filled then is cancelled, never left pending.
TFillResult FillShadeLocations(TQuorData& Data, const TLocationChoice& Choice, TFillFeedback& Feedback,
                               const TFormatSettings& Settings = FormatSettings());

} // namespace quor
