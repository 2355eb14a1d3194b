// The repair works on the files directly while it holds them exclusively,
// then lets a repairing cursor insert the keys, and ends with the checker.
#include "engine/check/table_repair.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <span>

#include "engine/blob/blob_header_rules.h"
#include "engine/check/blob_chain_walk.h"
#include "engine/check/database_use.h"
#include "engine/check/table_files.h"
#include "engine/check/table_verifier.h"
#include "engine/cursor/cursor.h"
#include "engine/data/record_format.h"
#include "engine/errors/engine_error.h"
#include "engine/errors/error_codes.h"
#include "engine/index/index_definitions.h"
#include "engine/index/key_format.h"
#include "engine/managers/database_manager.h"
#include "engine/managers/engine_manager.h"
#include "engine/managers/session_manager.h"
#include "engine/types/block_header.h"
#include "engine/types/field_types.h"
#include "engine/types/index_format.h"

namespace larder {

namespace {

using tool::TTableFiles;

std::string RecordLabel(int32_t Number) { return "record " + std::to_string(Number); }

// The index definitions the new index file receives, and where they came from.
struct TIndexPlan {
    // The slot at PrimaryIndexPos is the primary index; a slot whose KeyFieldCount is 0 holds no
    // index.
    TLarderIndexDefinition Slots[IndexDefinitionSlots];
    // Counts the secondary indexes only, so loops run to Pos <= IndexCount and the total is
    // IndexCount + 1.
    uint8_t IndexCount = 0;
    std::vector<uint8_t> Rebuild; // positions whose keys are inserted, primary first
    std::vector<uint8_t> Shared;  // unique ones whose keys records share
};

// RepairFiles must run before ReplaceIndexFile: it fills FRecords and FDeleted, which the search
// for duplicate keys reads. FHeader is a working copy that the steps change and WriteDataHeader
// puts into the file at the end.
class TRepair {
public:
    // Files, name, options and report are held by reference and must outlive this object; only the
    // data header is copied.
    TRepair(TTableFiles& Files, const std::string& TableName, const TLarderRepairOptions& Options,
            TLarderRepairReport& Report)
        : FFiles(Files),
          FTableName(TableName),
          FOptions(Options),
          FReport(Report),
          FHeader(Files.DataHeader()) {}

    void RepairFiles();
    // Plans the indexes and, unless a dry run, writes the new index file.
    TIndexPlan ReplaceIndexFile();

private:
    // Actions are listed in a dry run too, where they tell what a real run would do.
    void Action(std::string Text) { FReport.Actions.push_back(std::move(Text)); }
    // Write and Truncate are where a dry run is held back for changes inside the existing files.
    // Changed becomes true only after bytes really went out.
    void Write(TTableFiles::TFileKind Kind, uint64_t Position, const void* Bytes, uint32_t Length) {
        if (!FOptions.DryRun) {
            FFiles.WriteAt(Kind, Position, Bytes, Length);
            FReport.Changed = true;
        }
    }
    void Truncate(TTableFiles::TFileKind Kind, uint64_t Size) {
        if (!FOptions.DryRun) {
            FFiles.Truncate(Kind, Size);
            FReport.Changed = true;
        }
    }
    // This must agree with the position ReadRecord computes, since a record read there is written
    // back here. RecordPosition(1) is the end of the field definitions, and RecordPosition(N + 1)
    // is the end of N records.
    uint64_t RecordPosition(int32_t Number) const {
        return DataHeaderSize + uint64_t{FieldDefinitionSize} * FHeader.FieldCount +
               uint64_t(Number - 1) * FHeader.RecordLength;
    }
    void Progress(int64_t Done, int64_t Total) {
        if (FOptions.Progress)
            FOptions.Progress(Done, Total);
    }

    void MeasureBlobFile();
    void RepairRecords();
    bool KeepBlob(int32_t Number, uint8_t* Record, const TLarderFieldDefinition& Field);
    void RelinkDeletedRecords();
    void RepairBlobFile();
    void WriteDataHeader();
    bool DefinitionsUsable(const TLarderIndexDefinition* Slots, uint8_t IndexCount);
    bool FindDuplicates(uint8_t Pos, const TLarderIndexDefinition& Definition);

    TTableFiles& FFiles;
    const std::string& FTableName;
    const TLarderRepairOptions& FOptions;
    TLarderRepairReport& FReport;
    TLarderDataHeader FHeader;
    // Whole record slots found in the file, active and deleted together.
    int32_t FRecords = 0;
    // Ascending, because RepairRecords visits the records in order. The free chain is linked in
    // this order and FindDuplicates searches it by halving, so nothing may be appended out of
    // order.
    std::vector<int32_t> FDeleted;
    int32_t FActive = 0;
    int32_t FMaxRecordID = 0;
    int32_t FMaxAutoInc = 0;
    int32_t FMaxSignature = 0;
    bool FBlobUsable = false;
    int32_t FBlocks = 0;
    // Indexed by block number, with entry 0 unused. KeepBlob marks the blocks of sound chains;
    // those still unmarked at the end become the free chain.
    std::vector<bool> FBlockTaken;
};

// The order matters. The BLOB file is measured before KeepBlob needs its block count, active
// records claim their blocks before deleted ones, unclaimed blocks are free only after both
// passes, and the data header takes the counters gathered by all of them.
void TRepair::RepairFiles() {
    const uint64_t HeaderEnd = RecordPosition(1);
    const uint64_t Size = FFiles.DataFileSize();
    // The count comes from the file size, not from the header's counters. With 1050 bytes after
    // the definitions and records of 100 bytes, Whole is 10 and the last 50 bytes are a partial
    // record.
    const uint64_t Whole = Size > HeaderEnd ? (Size - HeaderEnd) / FHeader.RecordLength : 0;
    // The cap leaves room for FRecords + 1, which goes into the header as a 32-bit number.
    FRecords = static_cast<int32_t>(std::min<uint64_t>(Whole, uint64_t(INT32_MAX - 1)));
    if (Size > HeaderEnd && Size != RecordPosition(FRecords + 1)) {
        Action("data file: a partial record at the end cut off");
        Truncate(TTableFiles::fkData, RecordPosition(FRecords + 1));
    }
    MeasureBlobFile();
    RepairRecords();
    RelinkDeletedRecords();
    RepairBlobFile();
    WriteDataHeader();
}

void TRepair::MeasureBlobFile() {
    if (FHeader.BlobFieldCount == 0)
        return;
    // When this is false, FBlocks stays 0 and KeepBlob sets every BLOB that has a chain to null.
    FBlobUsable =
        FFiles.BlobPresent() && FHeader.BlobBlockSize >= MinBlobBlockSize && FHeader.BlobBlockSize <= MaxBlobBlockSize;
    if (!FBlobUsable) {
        Action("BLOB file: " + (FFiles.BlobProblem().empty() ? std::string("unusable") : FFiles.BlobProblem()) +
               "; every BLOB is set to null");
        return;
    }
    const uint64_t Size = FFiles.BlobFileSize();
    const uint64_t Whole = Size > BlobHeaderSize ? (Size - BlobHeaderSize) / uint64_t(FHeader.BlobBlockSize) : 0;
    FBlocks = static_cast<int32_t>(std::min<uint64_t>(Whole, uint64_t(INT32_MAX - 1)));
    const uint64_t End = BlobHeaderSize + uint64_t(FBlocks) * uint64_t(FHeader.BlobBlockSize);
    if (Size > End) {
        Action("BLOB file: a partial block at the end cut off");
        Truncate(TTableFiles::fkBlob, End);
    }
    // One entry more than there are blocks, so that block numbers, which start at 1, index it
    // directly.
    FBlockTaken.assign(static_cast<std::size_t>(FBlocks) + 1, false);
}

// The first pass over the records. Each one is read once, corrected in memory and written back at
// most once, while the counters for the data header are gathered from the records that stay
// active.
void TRepair::RepairRecords() {
    std::span<const TLarderFieldDefinition> Fields = FFiles.Fields();
    std::vector<uint8_t> Record;
    for (int32_t R = 1; R <= FRecords; ++R) {
        if (R % 4096 == 0)
            Progress(R, FRecords);
        if (!FFiles.ReadRecord(R, Record))
            break;
        const uint8_t Status = GetRecordStatus(Record.data());
        bool Changed = false;
        // Only active records are held to their hash; a deleted record is accepted by its status
        // alone.
        if (Status == RecordActive) {
            const TMD5Digest Hash =
                ComputeRecordHash(Fields, Record.data(), FHeader.RecordLength, FHeader.BlobFieldCount > 0);
            if (Hash != GetRecordHash(Record.data())) {
                // Its bytes are not what was written: it goes, and stays in the copy.
                Action(RecordLabel(R) + ": contents do not match the record hash; deleted");
                SetRecordStatus(Record.data(), RecordDeleted);
                Changed = true;
            }
        } else if (Status != RecordDeleted) {
            Action(RecordLabel(R) + ": unknown status " + std::to_string(Status) + "; deleted");
            SetRecordStatus(Record.data(), RecordDeleted);
            Changed = true;
        }
        // The status is read again, because the checks above may just have deleted the record. It
        // then counts neither as active nor towards the largest values.
        if (GetRecordStatus(Record.data()) == RecordActive) {
            ++FActive;
            FMaxRecordID = std::max(FMaxRecordID, GetRecordID(Record.data()));
            FMaxAutoInc = std::max(FMaxAutoInc, tool::LargestAutoIncValue(Fields, Record.data()));
            // The loop does not stop at a damaged BLOB, since each further BLOB field still has to
            // claim its blocks.
            for (const TLarderFieldDefinition& F : Fields)
                if (F.DataType == dtBlob && !KeepBlob(R, Record.data(), F))
                    Changed = true;
        } else {
            FDeleted.push_back(R);
        }
        if (Changed)
            Write(TTableFiles::fkData, RecordPosition(R), Record.data(), FHeader.RecordLength);
    }
    Progress(FRecords, FRecords);
}

// Whether the field's chain is sound (its blocks now taken); a damaged one
// is set to null in Record.
bool TRepair::KeepBlob(int32_t Number, uint8_t* Record, const TLarderFieldDefinition& Field) {
    // Block number 0 means that the field has no chain, which is sound. Chains are claimed in the
    // order of the calls, so when two records share a block the one visited first keeps it.
    const int32_t First = GetBlobBlockNumber(Field, Record);
    const int32_t Signature = GetBlobSignature(Field, Record);
    if (First == 0)
        return true;
    std::string Problem;
    if (!FBlobUsable) {
        Problem = "the BLOB file is unusable";
    } else {
        const tool::TBlobChainWalk Walk = WalkBlobChain(FFiles, FBlocks, First, Signature, Field.Compression);
        if (!Walk.Sound())
            Problem = Walk.Problems.front().substr(1);
        // All blocks are tested before any is marked, so a rejected chain claims nothing. If a
        // chain of 4, 5 and 9 meets 9 already taken, 4 and 5 stay unmarked for a later chain or
        // for the free list.
        for (std::size_t I = 0; I < Walk.Blocks.size() && Problem.empty(); ++I)
            if (FBlockTaken[static_cast<std::size_t>(Walk.Blocks[I])])
                Problem = "block " + std::to_string(Walk.Blocks[I]) + " belongs to another BLOB";
        if (Problem.empty()) {
            for (const int32_t Block : Walk.Blocks) FBlockTaken[static_cast<std::size_t>(Block)] = true;
            // The largest signature in use ends up in the data header's LastBlobSignature, which
            // RepairBlobFile raises if it is lower.
            FMaxSignature = std::max(FMaxSignature, Signature);
            return true;
        }
    }
    // An emptied BLOB or a deleted record keeps its chain for reuse; a
    // damaged one is let go quietly.
    if (Record[Field.Offset] != 0 && GetRecordStatus(Record) == RecordActive)
        Action(RecordLabel(Number) + ", field " + Field.FieldName.Get() + ": BLOB damaged (" + Problem +
               "); set to null");
    // The null flag and the bytes behind it are both cleared. KeepBlob goes by the block number
    // and not by the flag, so a number left behind would be followed as a chain again.
    Record[Field.Offset] = 0;
    std::memset(Record + Field.Offset + 1, 0, Field.DataSize);
    return false;
}

// The second pass, over deleted records only. It comes after RepairRecords so that a chain kept
// for reuse can never take a block from an active record.
void TRepair::RelinkDeletedRecords() {
    // The chain runs in ascending order; records already linked so stay unwritten.
    std::vector<uint8_t> Record;
    bool Relinked = false;
    for (std::size_t I = 0; I < FDeleted.size(); ++I) {
        // With deleted records 3, 7 and 9, record 3 points to 7, 7 to 9, and 9 holds 0 as the end
        // of the chain.
        const int32_t Next = I + 1 < FDeleted.size() ? FDeleted[I + 1] : 0;
        if (!FFiles.ReadRecord(FDeleted[I], Record))
            continue;
        // Its kept BLOB chains go to the next record in the slot, or are let go.
        bool Changed = false;
        for (const TLarderFieldDefinition& F : FFiles.Fields())
            if (F.DataType == dtBlob && !KeepBlob(FDeleted[I], Record.data(), F))
                Changed = true;
        const bool Linked = GetRecordStatus(Record.data()) == RecordDeleted && GetRecordNo(Record.data()) == Next;
        if (Linked && !Changed)
            continue;
        // Only a changed link counts here, so clearing a BLOB field alone does not report the
        // chain as rebuilt.
        Relinked = Relinked || !Linked;
        SetRecordStatus(Record.data(), RecordDeleted);
        SetRecordNo(Record.data(), Next);
        Write(TTableFiles::fkData, RecordPosition(FDeleted[I]), Record.data(), FHeader.RecordLength);
    }
    const int32_t Head = FDeleted.empty() ? 0 : FDeleted.front();
    // The head is compared as well: every link may be right while the header starts the chain at
    // another record.
    if (Relinked || FHeader.NextFreeRecord != Head)
        Action("free record chain: rebuilt over " + std::to_string(FDeleted.size()) + " deleted records");
    // Changed in the working copy only; WriteDataHeader brings it to the file.
    FHeader.NextFreeRecord = Head;
}

void TRepair::RepairBlobFile() {
    if (FHeader.BlobFieldCount == 0)
        return;
    if (!FBlobUsable) {
        // Every BLOB is null now: an empty BLOB file lets the table open.
        TLarderBlobHeader Empty;
        InitBlobHeader(Empty, Engine().FSignatureDigest);
        Empty.UpdateStamp = 1;
        Empty.IsDirty = 0;
        Action("BLOB file: written anew, empty");
        // The stream below bypasses Write, so the dry run has to leave here, and Changed is set by
        // hand afterwards.
        if (FOptions.DryRun)
            return;
        std::ofstream Out(FFiles.FileName(TTableFiles::fkBlob), std::ios::binary | std::ios::trunc);
        Out.write(reinterpret_cast<const char*>(&Empty), sizeof Empty);
        // Closing flushes what is still buffered, so the stream is tested only after it; a failed
        // flush then raises the write error.
        Out.close();
        if (!Out)
            Engine().RaiseError(errWriteError, {.TableName = FTableName});
        FReport.Changed = true;
        return;
    }
    TLarderBlobHeader Header = FFiles.BlobHeader();
    // Collected in ascending order, which is also the order in which the new chain is linked.
    std::vector<int32_t> Free;
    for (int32_t B = 1; B <= FBlocks; ++B)
        if (!FBlockTaken[static_cast<std::size_t>(B)])
            Free.push_back(B);
    // Orphans are blocks neither a BLOB nor the old free chain held.
    std::vector<bool> OnOldChain(static_cast<std::size_t>(FBlocks) + 1, false);
    std::vector<uint8_t> Block;
    // This walk only marks what the old chain reached, to tell orphans from blocks that were
    // already free. It ends at 0, at a number outside the file, at a block seen before or at an
    // unreadable one.
    for (int32_t Current = Header.NextFreeBlock, Steps = 0; Current > 0 && Current <= FBlocks && Steps <= FBlocks;
         ++Steps) {
        if (OnOldChain[static_cast<std::size_t>(Current)] || !FFiles.ReadBlock(Current, Block))
            break;
        OnOldChain[static_cast<std::size_t>(Current)] = true;
        TLarderBlockHeader H;
        std::memcpy(&H, Block.data(), sizeof H);
        Current = H.NextNumber;
    }
    int64_t Orphans = 0;
    bool Relinked = false;
    for (std::size_t I = 0; I < Free.size(); ++I) {
        // With six blocks, 1 and 2 in use and an old chain of 3 and 4, the free blocks are 3 to 6,
        // of which 5 and 6 count as orphans.
        Orphans += OnOldChain[static_cast<std::size_t>(Free[I])] ? 0 : 1;
        if (!FFiles.ReadBlock(Free[I], Block))
            continue;
        TLarderBlockHeader H;
        std::memcpy(&H, Block.data(), sizeof H);
        // A free block's header is all zero except for the link to the next free block; the last
        // one links to 0.
        const TLarderBlockHeader Wanted{0, I + 1 < Free.size() ? Free[I + 1] : 0, 0, 0, 0};
        // Blocks that already have the wanted header are left unwritten, so a sound chain causes
        // no writes.
        if (std::memcmp(&H, &Wanted, sizeof H) == 0)
            continue;
        Relinked = true;
        // Only the header is replaced; the data bytes behind it go back as they were read.
        std::memcpy(Block.data(), &Wanted, sizeof Wanted);
        Write(TTableFiles::fkBlob, BlobHeaderSize + uint64_t(Free[I] - 1) * uint64_t(FHeader.BlobBlockSize),
              Block.data(), static_cast<uint32_t>(Block.size()));
    }
    if (Orphans > 0)
        Action("BLOB file: " + std::to_string(Orphans) + " orphan blocks freed");
    const int32_t Head = Free.empty() ? 0 : Free.front();
    // NextEndingBlock is the number after the last block, so a file of 10 blocks must hold 11
    // here.
    if (Relinked || Header.NextFreeBlock != Head || Header.NextEndingBlock != FBlocks + 1) {
        Action("BLOB header: free block chain and block count rebuilt (" + std::to_string(Free.size()) + " free of " +
               std::to_string(FBlocks) + ")");
        Header.NextFreeBlock = Head;
        Header.NextEndingBlock = FBlocks + 1;
        Header.IsDirty = 0;
        Write(TTableFiles::fkBlob, 0, &Header, BlobHeaderSize);
    }
    // Header fields are packed: compared by value, never by reference.
    const int32_t LastSignature = FHeader.LastBlobSignature;
    // Raised if needed but never lowered, so the header stays at or above the signature of every
    // BLOB that was kept.
    FHeader.LastBlobSignature = std::max(LastSignature, FMaxSignature);
}

void TRepair::WriteDataHeader() {
    TLarderDataHeader& H = FHeader;
    const TLarderDataHeader& Old = FFiles.DataHeader();
    // With 10 slots of which 2 are deleted, NextEndingRecord becomes 11 and RecordCount 8.
    if (H.NextEndingRecord != FRecords + 1 || H.RecordCount != FActive)
        Action("data header: counters set from the file (" + std::to_string(FActive) + " records in " +
               std::to_string(FRecords) + " slots)");
    H.NextEndingRecord = FRecords + 1;
    H.RecordCount = FActive;
    const int32_t LastRecordID = H.LastRecordID;
    // Raised to the largest ID among the active records, never lowered, like the auto-increment
    // value below.
    H.LastRecordID = std::max(LastRecordID, FMaxRecordID);
    // Never lowered: values above every surviving record may have been
    // handed out to rows that are gone, and must not come back.
    const int32_t LastAutoIncID = H.LastAutoIncID;
    if (FMaxAutoInc > LastAutoIncID) {
        Action("data header: last auto-increment value raised from " + std::to_string(LastAutoIncID) + " to " +
               std::to_string(FMaxAutoInc));
        H.LastAutoIncID = FMaxAutoInc;
    }
    H.IsDirty = 0;
    // The header is written only when a byte differs from the one read, so a table with a sound
    // data header keeps it untouched.
    if (std::memcmp(&H, &Old, sizeof H) != 0)
        Write(TTableFiles::fkData, 0, &H, DataHeaderSize);
}

bool TRepair::DefinitionsUsable(const TLarderIndexDefinition* Slots, uint8_t IndexCount) {
    // Tested first, because the count bounds the loop over the slots.
    if (IndexCount > MaxSecondaryIndexes)
        return false;
    for (uint8_t Pos = 0; Pos <= IndexCount; ++Pos) {
        if (Slots[Pos].KeyFieldCount == 0)
            return Pos != PrimaryIndexPos;
        TLarderKeyFormat Format;
        // Preparing the key format serves as the test: a definition the engine cannot build keys
        // from raises an error, which here only means that the definitions are not usable.
        try {
            Format.Prepare(Slots[Pos], Pos,
                           {.Fields = FFiles.Fields(),
                            .RecordLength = FHeader.RecordLength,
                            .LocaleID = uint32_t(FHeader.LocaleID),
                            .CharMap = nullptr,
                            .TableName = FTableName});
        } catch (const ELarderEngineError&) {
            return false;
        }
        // The stored size must be the one derived from the fields. FindDuplicates allocates its
        // key buffers by the stored size, and the key values have to fit them.
        if (Format.KeySize() != Slots[Pos].KeySize)
            return false;
    }
    return true;
}

// Names every key that two live records share; true when there are any.
bool TRepair::FindDuplicates(uint8_t Pos, const TLarderIndexDefinition& Definition) {
    // Builds the key of every live record, sorts the keys and reports each run of equal ones.
    // Comparing through the key format gives equality as the index sees it, not byte by byte.
    TLarderKeyFormat Format;
    Format.Prepare(Definition, Pos,
                   {.Fields = FFiles.Fields(),
                    .RecordLength = FHeader.RecordLength,
                    .LocaleID = uint32_t(FHeader.LocaleID),
                    .CharMap = nullptr,
                    .TableName = FTableName});
    const uint16_t KeySize = Definition.KeySize;
    // All keys are held in memory at once, each with its record number, so the need grows with
    // live records times key size.
    std::vector<std::pair<std::vector<uint8_t>, int32_t>> Keys;
    std::vector<uint8_t> Record;
    for (int32_t R = 1; R <= FRecords; ++R) {
        if (!FFiles.ReadRecord(R, Record) || GetRecordStatus(Record.data()) != RecordActive)
            continue;
        // A record deleted by this repair is still active in the file during a dry run.
        if (std::binary_search(FDeleted.begin(), FDeleted.end(), R))
            continue;
        std::vector<uint8_t> Key(KeySize);
        Format.GetKeyValues(Record.data(), Key.data());
        Keys.emplace_back(std::move(Key), R);
    }
    // The stable sort keeps records with equal keys in ascending order. The first of a run is
    // therefore the lowest record number, the one the report names as held by the index.
    std::stable_sort(Keys.begin(), Keys.end(), [&](const auto& A, const auto& B) {
        return Format.CompareKeys(A.first.data(), B.first.data(), KeySize) < 0;
    });
    const std::string Label =
        Pos == PrimaryIndexPos ? std::string("primary index") : "index " + Definition.GetIndexName();
    bool Found = false;
    for (std::size_t I = 0; I < Keys.size();) {
        std::size_t J = I + 1;
        while (J < Keys.size() && Format.CompareKeys(Keys[I].first.data(), Keys[J].first.data(), KeySize) == 0) ++J;
        if (J - I > 1) {
            std::string Line = Label + ": records";
            for (std::size_t K = I; K < J; ++K) Line += " " + std::to_string(Keys[K].second);
            FReport.Duplicates.push_back(Line + " share one key of this unique index; the index holds it for record " +
                                         std::to_string(Keys[I].second));
            Found = true;
        }
        I = J;
    }
    return Found;
}

// The definitions come from the old index file if they are usable, else from the schema, else only
// the primary index is planned. The file written here holds no keys; Repair inserts them through a
// cursor once the files are closed.
TIndexPlan TRepair::ReplaceIndexFile() {
    TIndexPlan Plan;
    std::memset(Plan.Slots, 0, sizeof Plan.Slots);
    const TLarderIndexHeader& Old = FFiles.IndexHeader();
    const bool OldUsable = FFiles.IndexPresent() && Old.VersionNum == IndexFileVersion &&
                           DefinitionsUsable(FFiles.IndexDefinitions().Slots, Old.IndexCount);
    if (OldUsable) {
        std::memcpy(Plan.Slots, FFiles.IndexDefinitions().Slots, sizeof Plan.Slots);
        Plan.IndexCount = Old.IndexCount;
    } else if (FOptions.Schema != nullptr) {
        // The schema is accepted only if its fields agree with the table's in number, name, type
        // and offset, because keys are built from the record bytes at those offsets.
        const TLarderTableLayout Layout = ValidateTableDesign(*FOptions.Schema, FTableName);
        std::span<const TLarderFieldDefinition> Fields = FFiles.Fields();
        bool Same = Layout.Fields.size() == Fields.size();
        // Same is tested before each step, so a schema with a different number of fields is never
        // indexed.
        for (std::size_t I = 0; Same && I < Fields.size(); ++I)
            Same = Layout.Fields[I].FieldName.Get() == Fields[I].FieldName.Get() &&
                   Layout.Fields[I].DataType == Fields[I].DataType && Layout.Fields[I].Offset == Fields[I].Offset;
        if (!Same)
            throw tool::ETableUnreadable("the schema's fields are not the table's fields");
        std::memcpy(Plan.Slots, Layout.Indexes, sizeof Plan.Slots);
        Plan.IndexCount = Layout.IndexCount;
        Action("index definitions taken from the schema");
    } else {
        // IndexCount stays 0 here, so the loop below reaches the primary slot and no other.
        MakeAutoPrimaryIndex(Plan.Slots[PrimaryIndexPos]);
        MakeFullTextIndex(Plan.Slots[FullTextIndexPos]);
        Action("index file: its definitions are lost and no schema was given; only the primary index on RecordID "
               "is rebuilt");
    }
    for (uint8_t Pos = 0; Pos <= Plan.IndexCount; ++Pos) {
        const TLarderIndexDefinition& D = Plan.Slots[Pos];
        if (D.KeyFieldCount == 0)
            continue;
        // The primary index is treated as unique whatever its KeyUnique says.
        if ((D.KeyUnique != 0 || Pos == PrimaryIndexPos) && FindDuplicates(Pos, D)) {
            // Every other record is reachable through the index and every
            // record can be changed or deleted; the checker keeps reporting
            // the records left out until they are resolved.
            Action((Pos == PrimaryIndexPos ? std::string("primary index") : "index " + D.GetIndexName()) +
                   ": a key shared by several records is held for the first of them only; delete or change the "
                   "others, then run repair again");
            // Repair looks the position up here to tell RebuildIndex that this index has shared
            // keys.
            Plan.Shared.push_back(Pos);
        }
        Plan.Rebuild.push_back(Pos);
    }
    Action("index file: written anew; " + std::to_string(Plan.Rebuild.size()) + " of " +
           std::to_string(Plan.IndexCount + 1) + " indexes rebuilt from the data file");
    if (FOptions.DryRun)
        return Plan;
    const std::vector<uint8_t> Bytes = EmptyIndexFileImage(Plan.Slots, Plan.IndexCount, Engine().FSignatureDigest);
    // The definitions are already copied into the plan and the image is complete, so the old file
    // can be given up before it is overwritten.
    FFiles.CloseIndex();
    std::ofstream Out(FFiles.FileName(TTableFiles::fkIndex), std::ios::binary | std::ios::trunc);
    Out.write(reinterpret_cast<const char*>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
    Out.close();
    if (!Out)
        Engine().RaiseError(errWriteError, {.TableName = FTableName});
    FReport.Changed = true;
    return Plan;
}

// Only files that exist are named. A table whose BLOB file is missing gets no copy of it, even if
// the repair then creates one.
std::vector<std::string> BackupNames(const TTableFiles& Files) {
    std::vector<std::string> Names;
    for (const auto Kind : {TTableFiles::fkData, TTableFiles::fkIndex, TTableFiles::fkBlob})
        if (std::filesystem::exists(Files.FileName(Kind)))
            Names.push_back(Files.FileName(Kind));
    return Names;
}

} // namespace

TLarderTableRepairer::TLarderTableRepairer(TLarderSessionManager& Session, const std::string& Directory,
                                           const std::string& TableName)
    : FSession(Session),
      FDirectory(Directory),
      FTableName(TableName) {}

// The table is verified first, and a clean one is returned without copies or changes. Otherwise
// the files are copied, repaired directly and closed, the keys are inserted through a cursor, and
// a second verification gives the final verdict.
TLarderRepairReport TLarderTableRepairer::Repair(const TLarderRepairOptions& Options) {
    TLarderRepairReport Report;
    TLarderTableVerifier Verifier(FSession, FDirectory, FTableName);
    Report.Verdict = Verifier.Verify();
    if (Report.Verdict.Clean())
        return Report;
    std::string Directory = FDirectory;
    if (!Directory.empty() && Directory.back() != '/')
        Directory += '/';
    // Declared outside the block below because they are needed after it, when Files has closed the
    // table and the cursor can open it exclusively.
    TIndexPlan Plan;
    std::vector<std::string> Originals;
    {
        // Held exclusively from here until the keys are inserted.
        TTableFiles Files(Directory, FTableName, FSession, false, !Options.DryRun);
        // A table whose password is missing was already refused by the constructor. One that can
        // be read is refused here, because the repair writes plain bytes without enciphering them.
        if (Files.DataHeader().Encrypted != 0)
            throw tool::ETableUnreadable("an encrypted table cannot be repaired");
        if (!Files.DefinitionsProblem().empty())
            throw tool::ETableUnreadable("its field definitions are damaged: " + Files.DefinitionsProblem());
        // Hashes, BLOB references and keys all depend on the field offsets, so nothing is repaired
        // on a broken layout.
        if (!tool::RecordLayoutSound(Files.DataHeader(), Files.Fields()))
            throw tool::ETableUnreadable("its record layout is broken");
        Originals = BackupNames(Files);
        if (!Options.DryRun) {
            // All names are tested before the first copy is made, so a refused run leaves no new
            // copies beside the old ones.
            for (const std::string& Name : Originals)
                if (std::filesystem::exists(Name + RepairBackupSuffix))
                    throw tool::ETableUnreadable("a copy from an earlier repair exists (" + Name + RepairBackupSuffix +
                                                 "): restore or remove it first");
            // The copies are complete before the first change. If copying fails, the exception
            // ends the repair with the table's own files unchanged.
            for (const std::string& Name : Originals) std::filesystem::copy_file(Name, Name + RepairBackupSuffix);
        }
        TRepair Repair(Files, FTableName, Options, Report);
        Repair.RepairFiles();
        Plan = Repair.ReplaceIndexFile();
    }
    if (!Options.DryRun && !Plan.Rebuild.empty()) {
        TLarderDatabaseUse Database(FSession, FDirectory);
        if (Database.Get() == nullptr)
            throw tool::ETableUnreadable("the database cannot be opened to rebuild the indexes");
        TLarderCursorOptions CursorOptions;
        CursorOptions.TableName = FTableName;
        CursorOptions.Exclusive = true;
        CursorOptions.Repairing = true;
        TLarderCursor Cursor(*Database.Get());
        Cursor.SetOptions(CursorOptions);
        Cursor.OpenCursor();
        const int64_t Steps = int64_t(Plan.Rebuild.size());
        for (std::size_t I = 0; I < Plan.Rebuild.size(); ++I) {
            const uint8_t Pos = Plan.Rebuild[I];
            Cursor.RebuildIndex(
                Pos,
                [&](int32_t Done, int32_t Total) {
                    // Progress runs across all indexes as if each had the same total. With 3
                    // indexes, the second one at 50 of 200 is reported as 250 of 600.
                    if (Options.Progress && Total > 0)
                        Options.Progress(int64_t(I) * Total + Done, Steps * Total);
                },
                std::find(Plan.Shared.begin(), Plan.Shared.end(), Pos) != Plan.Shared.end());
        }
        Cursor.CloseCursor();
    }
    // After a dry run the files are as they were, so this verdict describes the table as found.
    Report.Verdict = Verifier.Verify();
    // The copies go only once the table verifies clean. Otherwise, or when an exception ends the
    // run after copying, they stay, and the next real repair refuses to start until they are
    // restored or removed.
    Report.BackupKept = !Options.DryRun && !Report.Verdict.Clean();
    if (!Options.DryRun && Report.Verdict.Clean())
        for (const std::string& Name : Originals) std::filesystem::remove(Name + RepairBackupSuffix);
    return Report;
}

} // namespace larder
