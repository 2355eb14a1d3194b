// Writers and a scanner on one shared table, each in a process of its own
// (cursor_concurrency_test.cpp). Each says "ready" once its cursor is open
// and starts at the line "go", so all of them begin together. Failures end
// the process with exit code 1 and a message on standard error.
#include <cstdint>
#include <exception>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/errors/engine_error.h"
#include "engine/managers/database_manager.h"
#include "engine/managers/engine_manager.h"
#include "engine/managers/session_manager.h"
#include "engine/managers/table_manager.h"
#include "tests/helpers/cursor_concurrency.h"
#include "tests/helpers/database_driver.h"
#include "tests/helpers/scenarios.h"

namespace larder::test {
namespace {

// A session with a cursor on the shared table, in primary-index order.
class TStressCursor {
public:
    TStressCursor(const std::string& Directory, bool Strict) : FStrict(Strict) {
        EnsureEngine();
        FSession = Engine().StartSession();
        if (Strict)
            FSession->SetStrictChangeDetection(true);
        FDatabase = FSession->OpenDatabase("Stress", Directory);
        TLarderCursorOptions Options;
        Options.TableName = StressTableName;
        FCursor = std::make_unique<TLarderCursor>(*FDatabase);
        FCursor->SetOptions(Options);
        FCursor->OpenCursor();
        FRecord.assign(FCursor->GetRecordSize(), 0);
        FWriter = Field("Writer");
        FSeq = Field("Seq");
        FPayload = Field("Payload");
    }
    ~TStressCursor() {
        FCursor.reset();
        FSession->CloseDatabase(FDatabase);
        Engine().CloseSession(FSession);
    }
    TStressCursor(const TStressCursor&) = delete;
    TStressCursor& operator=(const TStressCursor&) = delete;

    void Append(int32_t Writer, int32_t Seq) {
        FCursor->InitRecord(FRecord.data());
        FCursor->PutField(FWriter, FRecord.data(), &Writer);
        FCursor->PutField(FSeq, FRecord.data(), &Seq);
        std::string Payload = StressPayload(Writer, Seq);
        FCursor->PutField(FPayload, FRecord.data(), Payload.data());
        FCursor->AppendRecord(FRecord.data());
    }

    // One walk from the beginning to the end: the Seq values seen per
    // writer, in the order seen; false with a message when a row is wrong.
    bool Scan(std::map<int32_t, std::vector<int32_t>>& Seen, std::string& Problem) {
        Seen.clear();
        // Without strict detection a read served from the caches never looks
        // at the file, so another process's rows show only after a cache
        // miss. Emptying the caches makes every scan miss, as a cache too
        // small for the table would: the lazily taken read lock then finds
        // the changes, possibly in the middle of the walk. The index header
        // is read again too: with an empty tree in memory (root page 0) the
        // walk reads no page at all and so would never miss.
        if (!FStrict)
            FCursor->TableManager().FreeBuffers(true, true, true);
        FCursor->SetToBegin();
        while (FCursor->GetNextRecord(FRecord.data()) == CursorResultOK) {
            int32_t Writer = 0, Seq = 0;
            FCursor->GetField(FWriter, FRecord.data(), &Writer);
            FCursor->GetField(FSeq, FRecord.data(), &Seq);
            std::vector<char> Payload(256, '\0');
            FCursor->GetField(FPayload, FRecord.data(), Payload.data());
            if (std::string(Payload.data()) != StressPayload(Writer, Seq)) {
                Problem = "row " + std::to_string(Writer) + "/" + std::to_string(Seq) + " has payload \"" +
                          Payload.data() + "\"";
                return false;
            }
            Seen[Writer].push_back(Seq);
        }
        return true;
    }

private:
    uint16_t Field(const std::string& Name) const { return FCursor->GetFieldDefinitionByName(Name)->FieldNum; }

    bool FStrict = false;
    TLarderSessionManager* FSession = nullptr;
    TLarderDatabaseManager* FDatabase = nullptr;
    std::unique_ptr<TLarderCursor> FCursor;
    std::vector<uint8_t> FRecord;
    uint16_t FWriter = 0, FSeq = 0, FPayload = 0;
};

bool AwaitGo() {
    std::cout << "ready" << std::endl;
    std::string Line;
    return std::getline(std::cin, Line) && Line == "go";
}

int Fail(const std::string& Message) {
    std::cerr << Message << std::endl;
    return 1;
}

} // namespace
} // namespace larder::test

using namespace larder;
using namespace larder::test;

// stress_writer DIRECTORY WRITER COUNT: appends (WRITER, 1..COUNT).
LARDER_SCENARIO(stress_writer) {
    if (Args.size() < 3)
        return Fail("usage: stress_writer DIRECTORY WRITER COUNT");
    const int32_t Writer = std::stoi(Args[1]);
    const int32_t Count = std::stoi(Args[2]);
    int32_t Seq = 0;
    try {
        TStressCursor Cursor(Args[0], false);
        if (!AwaitGo())
            return Fail("writer " + Args[1] + ": no go");
        for (Seq = 1; Seq <= Count; ++Seq) Cursor.Append(Writer, Seq);
    } catch (const ELarderEngineError& E) {
        return Fail("writer " + Args[1] + " at Seq " + std::to_string(Seq) + ": engine error " +
                    std::to_string(E.ErrorCode) + " " + E.what());
    } catch (const std::exception& E) {
        return Fail("writer " + Args[1] + " at Seq " + std::to_string(Seq) + ": " + E.what());
    }
    std::cout << "done" << std::endl;
    return 0;
}

// stress_scanner DIRECTORY WRITERS COUNT MARKER strict|lazy: scans until one
// scan sees every row. Each scan must show every writer's rows as a prefix
// 1..k that never shrinks; once MARKER exists (all writers ended) the next
// scan must see everything.
LARDER_SCENARIO(stress_scanner) {
    if (Args.size() < 5)
        return Fail("usage: stress_scanner DIRECTORY WRITERS COUNT MARKER strict|lazy");
    const int32_t Writers = std::stoi(Args[1]);
    const int32_t Count = std::stoi(Args[2]);
    const std::string& Marker = Args[3];
    std::map<int32_t, int32_t> Prefix; // writer -> k of the previous scan
    int64_t Scans = 0;
    try {
        TStressCursor Cursor(Args[0], Args[4] == "strict");
        if (!AwaitGo())
            return Fail("scanner: no go");
        for (;;) {
            const bool Last = std::filesystem::exists(Marker);
            std::map<int32_t, std::vector<int32_t>> Seen;
            std::string Problem;
            ++Scans;
            const std::string Where = "scan " + std::to_string(Scans) + ": ";
            if (!Cursor.Scan(Seen, Problem))
                return Fail(Where + Problem);
            int64_t Total = 0;
            for (const auto& [Writer, Seqs] : Seen) {
                if (Writer < 1 || Writer > Writers)
                    return Fail(Where + "unknown writer " + std::to_string(Writer));
                for (size_t I = 0; I < Seqs.size(); ++I) {
                    if (Seqs[I] != static_cast<int32_t>(I) + 1)
                        return Fail(Where + "writer " + std::to_string(Writer) + " row " + std::to_string(I + 1) +
                                    " has Seq " + std::to_string(Seqs[I]) + " (not a prefix 1..k)");
                }
                const int32_t K = static_cast<int32_t>(Seqs.size());
                if (K > Count)
                    return Fail(Where + "writer " + std::to_string(Writer) + " has " + std::to_string(K) + " rows");
                if (K < Prefix[Writer])
                    return Fail(Where + "writer " + std::to_string(Writer) + " went back from " +
                                std::to_string(Prefix[Writer]) + " rows to " + std::to_string(K));
                Total += K;
            }
            for (auto& [Writer, K] : Prefix) {
                auto It = Seen.find(Writer);
                const int32_t Now = It == Seen.end() ? 0 : static_cast<int32_t>(It->second.size());
                if (Now < K)
                    return Fail(Where + "writer " + std::to_string(Writer) + " went back from " + std::to_string(K) +
                                " rows to " + std::to_string(Now));
            }
            for (const auto& [Writer, Seqs] : Seen) Prefix[Writer] = static_cast<int32_t>(Seqs.size());
            if (Total == int64_t{Writers} * Count)
                break;
            if (Last)
                return Fail(Where + "all writers ended, but the scan saw " + std::to_string(Total) + " rows");
        }
    } catch (const ELarderEngineError& E) {
        return Fail("scanner at scan " + std::to_string(Scans) + ": engine error " + std::to_string(E.ErrorCode) + " " +
                    E.what());
    } catch (const std::exception& E) {
        return Fail("scanner at scan " + std::to_string(Scans) + ": " + E.what());
    }
    std::cout << "done " << Scans << std::endl;
    return 0;
}
