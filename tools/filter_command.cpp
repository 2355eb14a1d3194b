// larder-tool count DIR TABLE and larder-tool explain DIR TABLE: the records
// that pass filters, and how the engine answers them; and the filter options
// that export shares.
#include <functional>
#include <stdexcept>

#include "larder/errors.h"
#include "larder/filters.h"
#include "larder/text.h"
#include "tools/json.h"
#include "tools/tool_filters.h"
#include "tools/tool_table.h"

namespace larder::tool {

namespace {

constexpr const char* CountUsage = "usage: larder-tool count DIR TABLE [--filter EXPR]... [--case-insensitive] "
                                   "[--no-partial] [--password-file FILE]\n";
constexpr const char* ExplainUsage = "usage: larder-tool explain DIR TABLE --filter EXPR... [--case-insensitive] "
                                     "[--no-partial] [--json] [--password-file FILE]\n";

// A filter text with a character the code page cannot hold.
class EFilterTextError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A is taken by value, so the shared option lists passed in are copied and stay as they were.
std::vector<std::string> Joined(std::vector<std::string> A, const std::vector<std::string>& B) {
    A.insert(A.end(), B.begin(), B.end());
    return A;
}

// The default covers the remaining level, and gives a name to any value outside the two cases.
const char* LevelName(TLarderOptimizeLevel Level) {
    switch (Level) {
    case TLarderOptimizeLevel::olFull: return "full";
    case TLarderOptimizeLevel::olPartial: return "partial";
    default: return "none";
    }
}

// One node of a plan as JSON; its children are filled in by the caller.
TJsonValue StepJson(const TLarderFilterPlanStep& Step) {
    TJsonValue Node = TJsonValue::Object();
    // Node and index names come from the engine in the code page, while JSON text must be UTF-8,
    // so they are converted on the way out.
    Node.Set("node", TJsonValue::String(larder::os::CodePageToUTF8(Step.Node)));
    Node.Set("level", TJsonValue::String(LevelName(Step.Level)));
    Node.Set("count", TJsonValue::Integer(Step.Count));
    Node.Set("cost", TJsonValue::Integer(Step.Cost));
    // Key ranges and "outside" mean something only for a step answered through an index. Without
    // one the three members are left out altogether, so a reader of the JSON must test for "index"
    // first.
    if (!Step.IndexName.empty()) {
        Node.Set("index", TJsonValue::String(larder::os::CodePageToUTF8(Step.IndexName)));
        TJsonValue Ranges = TJsonValue::Array();
        for (const auto& [Low, High] : Step.KeyRanges) {
            TJsonValue Range = TJsonValue::Object();
            Range.Set("low", TJsonValue::String(Low));
            Range.Set("high", TJsonValue::String(High));
            Ranges.Add(std::move(Range));
        }
        Node.Set("keyRanges", std::move(Ranges));
        Node.Set("outside", TJsonValue::Bool(Step.Outside));
    }
    return Node;
}

// The steps come in preorder with their depths; nested as a tree.
TJsonValue PlanJson(const std::vector<TLarderFilterPlanStep>& Steps, std::size_t& Pos) {
    // Pos is shared by the whole recursion: each call consumes its own step and leaves Pos at the
    // first step it did not use. The caller must make sure that Pos is inside Steps, as nothing is
    // checked here.
    const TLarderFilterPlanStep& Step = Steps[Pos++];
    TJsonValue Node = StepJson(Step);
    TJsonValue Children = TJsonValue::Array();
    bool Any = false;
    // Deeper steps belong to this node; an equal or smaller depth ends it. With depths 0, 1, 2, 1
    // the root takes the second step as a child, that one takes the third, and the fourth returns
    // control to the root, which adds it as its second child.
    while (Pos < Steps.size() && Steps[Pos].Depth > Step.Depth) {
        Children.Add(PlanJson(Steps, Pos));
        Any = true;
    }
    if (Any)
        Node.Set("children", std::move(Children));
    return Node;
}

void PrintPlan(const std::vector<TLarderFilterPlanStep>& Steps, std::ostream& Out) {
    for (const TLarderFilterPlanStep& Step : Steps) {
        // Two spaces per level on top of a base of two, so depth 0 is indented by 2 and depth 2 by
        // 6, which sets the plan off from the "filter N:" line above it.
        const std::string Indent(static_cast<std::size_t>(Step.Depth) * 2 + 2, ' ');
        Out << Indent << larder::os::CodePageToUTF8(Step.Node) << "  [" << LevelName(Step.Level);
        if (!Step.IndexName.empty())
            Out << ", index " << larder::os::CodePageToUTF8(Step.IndexName);
        Out << "]  about " << Step.Count << " record" << (Step.Count == 1 ? "" : "s") << ", cost " << Step.Cost << "\n";
        for (const auto& [Low, High] : Step.KeyRanges) Out << Indent << "    keys " << Low << " to " << High << "\n";
        if (Step.Outside)
            Out << Indent << "    (the records outside these keys pass)\n";
    }
}

// Opens the table read-only with its filters; the shared frame of count and explain.
struct TFilterCommand {
    const char* Name;
    const char* Usage;
    // Flags this command accepts beyond the shared FilterFlags, such as --json for explain.
    std::vector<std::string> Flags;
    // When false, the command also runs without any --filter; when true, that is a usage error.
    bool NeedsFilter;
};

// On false the message has already been written to Err and Code holds the exit code, so the caller
// only returns it. On true Code is untouched, Arguments holds exactly two positional values, and
// Password is set if one was given.
bool ParseFilterCommand(const TFilterCommand& Command, const std::vector<std::string>& Args, TToolArguments& Arguments,
                        std::optional<std::string>& Password, int& Code, std::ostream& Err) {
    std::string Error;
    if (!ParseArguments(Args, Joined(FilterValueOptions, {"--password-file"}), Joined(FilterFlags, Command.Flags),
                        Arguments, Error) ||
        Arguments.Positional.size() != 2) {
        // Error is still empty when the options parsed but the number of positional arguments is
        // wrong, so emptiness selects the message.
        Err << "larder-tool " << Command.Name << ": " << (Error.empty() ? "expected DIR TABLE" : Error) << "\n"
            << Command.Usage;
        Code = ExitUsage;
        return false;
    }
    // The misplaced-flag check comes before the missing-filter check, so "explain" with
    // --no-partial but no filter names that flag rather than asking for a filter in general.
    Error = FilterOptionsProblem(Arguments);
    if (Error.empty() && Command.NeedsFilter && FilterTexts(Arguments).empty())
        Error = "expected --filter EXPR";
    if (!Error.empty()) {
        Err << "larder-tool " << Command.Name << ": " << Error << "\n" << Command.Usage;
        Code = ExitUsage;
        return false;
    }
    // A password that cannot be read is a failure of the run, not of the command line, so the
    // usage text is not printed and the code is ExitFailed.
    if (!ReadToolPassword(Arguments, Password, Error)) {
        Err << "larder-tool " << Command.Name << ": " << Error << "\n";
        Code = ExitFailed;
        return false;
    }
    return true;
}

} // namespace

std::vector<std::string> FilterTexts(const TToolArguments& Arguments) {
    std::vector<std::string> Texts;
    for (const auto& [Name, Value] : Arguments.Options)
        if (Name == "--filter")
            Texts.push_back(Value);
    return Texts;
}

// Returns an empty text when there is nothing to complain about. The filter flags only modify a
// filter, so one given without --filter is reported instead of being silently ignored.
std::string FilterOptionsProblem(const TToolArguments& Arguments) {
    if (!FilterTexts(Arguments).empty())
        return {};
    for (const std::string& Flag : FilterFlags)
        if (Arguments.Flag(Flag))
            return "option " + Flag + " needs --filter";
    return {};
}

// Activate chooses between adding the filters to the cursor and merely preparing them. The same
// two options apply to every filter of the command, and the first text that fails ends the loop
// with an exception, leaving the earlier ones on the cursor.
std::vector<int32_t> AddToolFilters(TLarderCursor& Cursor, const TToolArguments& Arguments, bool Activate) {
    TLarderFilterTextOptions Options;
    Options.CaseInsensitive = Arguments.Flag("--case-insensitive");
    Options.NoPartialMatch = Arguments.Flag("--no-partial");
    std::vector<int32_t> Handles;
    for (const std::string& Text : FilterTexts(Arguments)) {
        std::string CodePage;
        // The filter engine works on code-page text, so the command line's UTF-8 must be converted
        // before it is parsed. The original text goes into the message.
        if (!larder::os::UTF8ToCodePage(Text, CodePage))
            throw EFilterTextError("the filter '" + Text + "' is not UTF-8 text or holds a character the code page " +
                                   larder::os::CodePageName() + " cannot hold");
        Handles.push_back(Activate ? AddTextFilter(Cursor, CodePage, Options)
                                   : PrepareTextFilter(Cursor, CodePage, Options));
    }
    return Handles;
}

// Separates mistakes in the filter text from failures of the table or the engine, so that
// RunFilterCommand can return ExitUsage for the former. Other engine errors do not count as filter
// errors.
bool IsFilterError(const std::exception& E) {
    if (dynamic_cast<const EFilterTextError*>(&E) != nullptr)
        return true;
    const auto* Engine = dynamic_cast<const ELarderEngineError*>(&E);
    return Engine != nullptr && (Engine->ErrorCode == errFilterError || Engine->ErrorCode == errTooManyFilters);
}

namespace {

// Parses the command, opens the table read-only and hands the cursor over.
int RunFilterCommand(const TFilterCommand& Command, const std::vector<std::string>& Args, std::ostream& Err,
                     const std::function<void(TLarderCursor&, const TToolArguments&)>& Body) {
    TToolArguments Arguments;
    std::optional<std::string> Password;
    int Code = ExitOK;
    if (!ParseFilterCommand(Command, Args, Arguments, Password, Code, Err))
        return Code;
    try {
        // The session lives inside the try block, so it is destroyed before the handler reports an
        // error. The cursor it hands to Body is a reference and must not be kept after Body
        // returns.
        TToolSession Session(Arguments.Positional[0], Password);
        Body(Session.OpenTable(Arguments.Positional[1], false, true), Arguments);
    } catch (const std::exception& E) {
        Err << "larder-tool " << Command.Name << ": " << ErrorText(E, Arguments.Positional[0], Arguments.Positional[1])
            << "\n";
        return IsFilterError(E) ? ExitUsage : ExitFailed;
    }
    return ExitOK;
}

} // namespace

int RunCount(const std::vector<std::string>& Args, std::ostream& Out, std::ostream& Err) {
    return RunFilterCommand({"count", CountUsage, {}, false}, Args, Err,
                            [&](TLarderCursor& Cursor, const TToolArguments& Arguments) {
                                // The filters must be active before the count is taken; with no
                                // --filter the list is empty and the cursor is counted as it was
                                // opened.
                                AddToolFilters(Cursor, Arguments, true);
                                Out << FilteredRecordCount(Cursor) << "\n";
                            });
}

int RunExplain(const std::vector<std::string>& Args, std::ostream& Out, std::ostream& Err) {
    return RunFilterCommand({"explain", ExplainUsage, {"--json"}, true}, Args, Err,
                            [&](TLarderCursor& Cursor, const TToolArguments& Arguments) {
                                // The filters are only prepared, since ExplainFilter works from
                                // the handle and no records need to be read through them.
                                const std::vector<int32_t> Handles = AddToolFilters(Cursor, Arguments, false);
                                const std::vector<std::string> Texts = FilterTexts(Arguments);
                                if (!Arguments.Flag("--json")) {
                                    for (std::size_t I = 0; I < Handles.size(); ++I) {
                                        Out << "filter " << I + 1 << ": " << Texts[I] << "\n";
                                        PrintPlan(ExplainFilter(Cursor, Handles[I]), Out);
                                    }
                                    return;
                                }
                                TJsonValue Filters = TJsonValue::Array();
                                for (std::size_t I = 0; I < Handles.size(); ++I) {
                                    const std::vector<TLarderFilterPlanStep> Steps = ExplainFilter(Cursor, Handles[I]);
                                    TJsonValue Filter = TJsonValue::Object();
                                    Filter.Set("filter", TJsonValue::String(Texts[I]));
                                    // Each filter has a plan of its own, so the position starts
                                    // again at 0.
                                    std::size_t Pos = 0;
                                    // PlanJson reads its first step unchecked, so an empty plan
                                    // must not reach it; such a filter is listed without a "plan"
                                    // member.
                                    if (!Steps.empty())
                                        Filter.Set("plan", PlanJson(Steps, Pos));
                                    Filters.Add(std::move(Filter));
                                }
                                TJsonValue Plan = TJsonValue::Object();
                                Plan.Set("table", TJsonValue::String(Arguments.Positional[1]));
                                // This level is the cursor's own, beside the levels given for each
                                // step inside the plans.
                                Plan.Set("level", TJsonValue::String(LevelName(Cursor.GetFilterOptimizeLevel())));
                                Plan.Set("filters", std::move(Filters));
                                Out << Plan.Write() << "\n";
                            });
}

} // namespace larder::tool
