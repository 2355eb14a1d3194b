// The table manager: naming, opening, sharing and closing a table's files,
// their headers and caches, and the forwarders to the three file kinds.
#include "engine/managers/table_manager.h"

#include "engine/blob/blob_file.h"
#include "engine/blob/block.h"
#include "engine/data/data_file.h"
#include "engine/errors/engine_error.h"
#include "engine/files/table_flush.h"
#include "engine/index/index_file.h"
#include "engine/managers/engine_manager.h"
#include "engine/managers/session_manager.h"
#include "engine/managers/table_creation.h"
#include "engine/managers/table_owner.h"
#include "engine/types/field_types.h"

namespace larder {

namespace {

// What the index header checks need of a field: existence, kind and key width.
TLarderKeyFieldInfo KeyFieldInfo(TLarderDataFile& DataFile, uint16_t FieldNum) {
    TLarderKeyFieldInfo Info;
    // Exists is set only below, so a number outside 1 to GetFieldCount() comes back as an
    // untouched Info. With 5 fields, both 0 and 6 end here.
    if (FieldNum < 1 || FieldNum > DataFile.GetFieldCount())
        return Info;
    // The range test above is what lets the returned pointer be used without a null test. The
    // field number is passed on as a position.
    const TLarderFieldDefinition& F = *DataFile.GetFieldDefinitionByPos(FieldNum);
    Info.Exists = true;
    Info.IsBlob = F.DataType == dtBlob;
    Info.IsMemo = Info.IsBlob && F.SubType == stMemo;
    Info.IsString = F.DataType == dtString;
    // The width excludes the null byte. A type with a fixed key width gets it from the table
    // below, so a dtBoolean takes 2 bytes in a key and a dtBcd takes 8; the remaining types,
    // strings among them, take the size derived from their definition.
    switch (F.DataType) {
    case dtDate:
    case dtInteger:
    case dtTime: Info.KeyWidth = 4; break;
    case dtSmallInt:
    case dtBoolean:
    case dtWord: Info.KeyWidth = 2; break;
    case dtLargeInt:
    case dtFloat:
    case dtTimeStamp:
    case dtBcd: Info.KeyWidth = 8; break;
    default: Info.KeyWidth = DeriveDataSize(F); break;
    }
    return Info;
}

// Closes a file on a path where an error is already on its way.
void CloseQuietly(TLarderEngineFile& File) {
    // Whatever the close throws is dropped, so a rethrow in the caller still carries the first
    // error, and CloseFiles goes on to the next file when one fails.
    try {
        File.CloseFile();
    } catch (...) {}
}

} // namespace

TLarderTableManager::TLarderTableManager(TLarderTableOwner& Owner) : TLarderTableManager(Owner, Engine()) {}

// The three file objects live as long as the manager, open or not, and their callbacks capture
// this, so the manager must stay at one address; the deleted copy operations keep it there. The
// callbacks have to be set before the first OpenTable.
TLarderTableManager::TLarderTableManager(TLarderTableOwner& Owner, TLarderEngineManager& EngineManager)
    : FOwner(Owner),
      FEngineManager(EngineManager),
      FDataFile(std::make_unique<TLarderDataFile>(EngineManager, this)),
      FIndexFile(std::make_unique<TLarderIndexFile>(EngineManager, this)),
      FBlobFile(std::make_unique<TLarderBlobFile>(EngineManager, this)),
      FDataPassword(&Owner.GetSessionManager()) {
    // An encrypted data file asks for its password while it opens.
    FDataFile->SetPasswordVerifier([this](const TLarderDataHeader& Header) {
        // VerifyDigest first takes the session password matching the header's check value as the
        // table's password, or raises errPasswordRequired. Only then does FDataPassword hold the
        // cipher data that belongs to this file.
        VerifyDigest(Header.Digest);
        return FDataPassword.FData;
    });
    // The lookup reads the data file when it is called, not now, so the data file must already be
    // open when the index header is checked. OpenTable keeps that order.
    FIndexFile->SetFieldLookup([this](uint16_t FieldNum) { return KeyFieldInfo(*FDataFile, FieldNum); });
}

// No exception may leave a destructor, so a failing flush or lock release is swallowed here. As a
// system close, this takes back no use.
TLarderTableManager::~TLarderTableManager() {
    try {
        CloseTable(true, true);
    } catch (...) {}
    // CloseTable may have thrown, or returned early because a use or a transaction was left: with
    // FUseCount at 1 it closes nothing. The files are then closed here without writing their
    // caches.
    if (FIsOpen)
        CloseFiles();
}

std::string TLarderTableManager::GetProperDatabaseName() const { return FOwner.GetProperDatabaseName(); }

bool TLarderTableManager::ForceBufferFlush() const { return SessionManager().FForceBufferFlush; }

// --- Names -----------------------------------------------------------------

TLarderTableFileNames TLarderTableManager::GetFileNames(bool UseTemporaryFlag) const {
    // Both conditions are needed: a caller passing false gets the ordinary extensions even for a
    // temporary table.
    const bool Temporary = UseTemporaryFlag && FTemporary;
    const TLarderEngineManager& E = FEngineManager;
    return MakeTableFileNames(FOwner.GetDirectory(), FTableName, Temporary ? E.FDataTempExtension : E.FDataExtension,
                              Temporary ? E.FIndexTempExtension : E.FIndexExtension,
                              Temporary ? E.FBlobTempExtension : E.FBlobExtension);
}

// Must run before the files are opened, since it hands them the names and flags they open with. A
// name with a TableNameProblem raises errInvalidTableFile in GetFileNames, before any file object
// has been changed.
void TLarderTableManager::AssignTableParams(bool UseTemporaryFlag, bool IsResultSet) {
    const TLarderTableFileNames Names = GetFileNames(UseTemporaryFlag);
    const bool InMemory = FOwner.GetInMemory();
    auto Assign = [&](TLarderBufferedFile& File, const std::string& Name) {
        File.SetFileName(Name);
        File.SetInMemory(InMemory);
        File.SetExclusive(FExclusive);
        File.SetReadOnly(FReadOnly);
        File.SetTemporary(UseTemporaryFlag && FTemporary);
    };
    Assign(*FDataFile, Names.Data);
    Assign(*FIndexFile, Names.Index);
    Assign(*FBlobFile, Names.Blob);
    // Decided anew at each call: OpenTable leaves IsResultSet at false and so turns it off, and an
    // in-memory table never turns it on.
    FIndexFile->SetBufferAll(IsResultSet && !InMemory);
    // The files get the error table name where one was set, otherwise the plain table name.
    FDataFile->SetProperFileName(GetProperTableName());
    FIndexFile->SetProperName(GetProperTableName());
}

// --- Opening and closing -----------------------------------------------------

void TLarderTableManager::SetReadOnly(bool Value) {
    // FReadOnly is the flag in effect, which an open may raise; FRequestedReadOnly keeps the
    // caller's wish so that CloseFiles can go back to it.
    FReadOnly = Value;
    FRequestedReadOnly = Value;
}

// Opens the data file first, because the page size, block size, encryption and presence of BLOB
// fields that the other two files need all come from it. Then the flags are settled, the lock
// manager is chosen, and the headers are read and checked under the read lock.
void TLarderTableManager::OpenTable(bool SystemOpen, bool DoHeaderChecks) {
    // The use is counted before the test for an open table, so that later users who only share the
    // files are counted too.
    if (!SystemOpen)
        IncUseCount();
    if (FIsOpen)
        return;
    try {
        FMissingIndex = false;
        // Set before any file is open; an OpenTable reached again during the steps below would
        // return at once. If a step fails, CloseFiles clears it.
        FIsOpen = true;
        AssignTableParams(true);

        FDataFile->OpenFile();
        // The password verifier has run by now, so the cipher data is ready. It is null for a
        // table that is not encrypted, and the index and BLOB files must receive it before they
        // open.
        TLarderCipherData* Cipher = FDataFile->GetEncrypted() ? FDataPassword.FData : nullptr;

        FIndexFile->SetIndexPageSize(FDataFile->GetIndexPageSize());
        FIndexFile->SetCipherData(Cipher);
        // Only a missing file or a read error leads to a rebuild; any other engine error goes to
        // the outer handler and fails the open.
        try {
            FIndexFile->OpenFile();
        } catch (const ELarderEngineError& E) {
            // A missing or unreadable index file is rebuilt empty; the
            // indexes then need a repair, but the records stay reachable.
            if (E.ErrorCode != errFileNotFound && E.ErrorCode != errReadError)
                throw;
            // On return the index file is open again, so the steps below are the same as after a
            // normal open.
            RecreateIndexFile();
        }

        // Without BLOB fields the BLOB file is never opened, which is why later uses of it ask
        // HasBlobFields first.
        if (HasBlobFields()) {
            FBlobFile->SetBlobBlockSize(FDataFile->GetBlobBlockSize());
            FBlobFile->SetCipherData(Cipher);
            FBlobFile->OpenFile();
        }

        const bool Blob = HasBlobFields();
        // One read-only file makes the whole table read-only, since a change can touch all three.
        // If nothing was requested but the index file opened read-only, FReadOnly is still true.
        FReadOnly =
            FRequestedReadOnly || FDataFile->ReadOnly() || FIndexFile->ReadOnly() || (Blob && FBlobFile->ReadOnly());
        // Kept apart from FReadOnly because only a marked table goes without locks; one that is
        // read-only by request still registers for them.
        FMarkedReadOnly =
            FDataFile->MarkedReadOnly() || FIndexFile->MarkedReadOnly() || (Blob && FBlobFile->MarkedReadOnly());
        if (FMarkedReadOnly)
            FReadOnly = true;

        // A table that takes no locks: exclusive, or marked read-only.
        FTableLockManager = (FExclusive || FMarkedReadOnly) ? nullptr : FOwner.RegisterTable(FTableName);
        // FLocks gets the null as well when the table takes no locks, so the lock calls below need
        // no condition of their own.
        FLocks.SetTableLockManager(FTableLockManager);

        // Under the table read lock, so no writer is half-way through.
        FLocks.ReadLockTable();
        // This inner handler gives the read lock back before the error reaches the outer one,
        // where CloseFiles takes the lock manager away from FLocks.
        try {
            ReadHeaders();
            if (DoHeaderChecks)
                CheckHeaders();
        } catch (...) {
            try {
                FLocks.ReadUnlockTable();
            } catch (const std::exception&) {
                // The first error is the one to report.
            }
            throw;
        }
        FLocks.ReadUnlockTable();
    } catch (...) {
        // A failed open leaves the table closed and its use count as before.
        if (!SystemOpen)
            DecUseCount();
        // CloseFiles ignores the use count and copes with files that were never reached. It also
        // resets the flags this open had changed.
        CloseFiles();
        throw;
    }
}

void TLarderTableManager::RecreateIndexFile() {
    // Tells CheckHeaders to skip the index file, and stays set until CloseFiles so that users of
    // the table can see that its indexes are empty.
    FMissingIndex = true;
    // After a read error the old file may still be open, and it has to be let go before a new one
    // is created under the same name.
    CloseQuietly(*FIndexFile);
    FIndexFile->CreateFile();
    try {
        FIndexFile->CreateDefaultDefinitions();
        FIndexFile->WriteHeader(true);
        FIndexFile->WriteIndexDefinitions(true);
        // Together with exclusive use or a transaction, this flag makes OwnerAcceptsShortReads
        // answer true.
        FWrittenTo = true;
    } catch (...) {
        CloseQuietly(*FIndexFile);
        throw;
    }
    FIndexFile->CloseFile();
    // Creating opened it exclusively; it reopens with the table's own flags.
    FIndexFile->SetExclusive(FExclusive);
    // FReadOnly still holds the requested flag here, because OpenTable combines it with the files'
    // own flags only after this method returns.
    FIndexFile->SetReadOnly(FReadOnly);
    FIndexFile->OpenFile();
}

// Takes back a use and closes the files only after the last one. Cached changes must be dealt with
// before the locks are released, and both before CloseFiles, which drops whatever is still cached.
void TLarderTableManager::CloseTable(bool FreeIfTemporary, bool SystemOpen) {
    if (!FIsOpen)
        return;
    if (!SystemOpen)
        DecUseCount();
    // With two users the first close lowers the count from 2 to 1 and stops here. A running
    // transaction keeps the files open even at 0, because its changes still need them.
    if (InTransaction() || FUseCount > 0)
        return;
    // Shared tables wrote their caches at the end of every change.
    if (FExclusive && !FReadOnly) {
        // A temporary table that is about to be dropped has its caches discarded instead of
        // written, as nobody will read its files again.
        if (FreeIfTemporary && FTemporary)
            FreeBuffers(false, false, false);
        else
            FlushBuffers(true);
    }
    ReleaseTableLocks();
    // A table kept open gives up its locks but leaves FIsOpen true, so the next OpenTable returns
    // before it touches the files. An exclusive table or a system close goes on to the real close.
    if (FOwner.GetKeepTablesOpen() && !SystemOpen && !FExclusive)
        return;
    CloseFiles();
}

void TLarderTableManager::CloseFiles() {
    // Closing drops the caches without writing them.
    CloseQuietly(*FIndexFile);
    CloseQuietly(*FBlobFile);
    CloseQuietly(*FDataFile);
    FMissingIndex = false;
    FWrittenTo = false;
    FIsOpen = false;
    // The manager and FLocks each hold this pointer, so both must be cleared together; the next
    // open registers the table again.
    FTableLockManager = nullptr;
    FLocks.SetTableLockManager(nullptr);
    // Undoes what the open added: a table that became read-only because of a file's mark can be
    // writable again at the next open, unless read-only was requested.
    FReadOnly = FRequestedReadOnly;
    FMarkedReadOnly = false;
}

// --- Headers ---------------------------------------------------------------

void TLarderTableManager::ReadHeaders() {
    // The data header comes first, since HasBlobFields is answered by the data file. OpenTable
    // calls this under the table read lock.
    FDataFile->ReadHeader();
    FIndexFile->ReadHeader();
    if (HasBlobFields())
        FBlobFile->ReadHeader();
}

void TLarderTableManager::CheckHeaders() {
    FDataFile->CheckHeader();
    // An index file that was just rebuilt with default definitions is not checked, so that the
    // table can still be opened and its records reached.
    if (!FMissingIndex)
        FIndexFile->CheckHeader();
    if (HasBlobFields())
        FBlobFile->CheckHeader();
}

void TLarderTableManager::ClearHeaders() {
    if (FDataFile->IsOpen())
        FDataFile->ClearHeader();
    if (FIndexFile->IsOpen())
        FIndexFile->ClearHeader();
    // HasBlobFields is asked first, so for a table without BLOB fields the BLOB file is left
    // alone.
    if (HasBlobFields() && FBlobFile->IsOpen())
        FBlobFile->ClearHeader();
    // Set whether or not a file was open, and cleared again only by CloseFiles.
    FWrittenTo = true;
}

void TLarderTableManager::ClearIndexHeader() {
    if (FIndexFile->IsOpen())
        FIndexFile->ClearHeader();
    FWrittenTo = true;
}

void TLarderTableManager::UpdateHeaderStamps(bool UpdateDataHeader, bool UpdateIndexHeader, bool UpdateBlobHeader) {
    UpdateTableHeaderStamps(TableFiles(), UpdateDataHeader, UpdateIndexHeader, UpdateBlobHeader);
}

// Returns the header by value, so the caller holds a snapshot that does not follow later changes
// to the counters or stamps.
TLarderDataHeader TLarderTableManager::GetDataHeader() const { return FDataFile->GetHeader(); }

TLarderIndexHeader TLarderTableManager::GetIndexHeader() const { return FIndexFile->Header(); }

TLarderBlobHeader TLarderTableManager::GetBlobHeader() const {
    return HasBlobFields() ? FBlobFile->GetHeader() : TLarderBlobHeader{};
}

void TLarderTableManager::UpdateDataHeader(int32_t NewLocaleID, uint16_t NewUserMajorVersion,
                                           uint16_t NewUserMinorVersion, bool NewEncrypted,
                                           const std::string& NewPassword, const std::string& NewDescription,
                                           int32_t NewIndexPageSize, int32_t NewBlobBlockSize,
                                           int32_t NewLastAutoIncID) {
    // Stays zero for a table that is not encrypted. Otherwise GetDigestForPassword may ask the
    // application, and if that gives up it raises before the header has been changed.
    TMD5Digest Digest{};
    if (NewEncrypted)
        GetDigestForPassword(NewPassword, Digest);
    // The order differs from this method's own parameters: the last auto-increment ID comes third
    // and the block size stands before the page size. Those are all int32_t, so a swap would
    // compile unnoticed.
    FDataFile->UpdateHeader(NewLocaleID, NewUserMajorVersion, NewLastAutoIncID, NewBlobBlockSize, NewIndexPageSize,
                            NewDescription, Digest, NewEncrypted, NewUserMinorVersion);
}

// --- Caches ----------------------------------------------------------------

TLarderTableFiles TLarderTableManager::TableFiles() const {
    // Built afresh for each call, with the flags copied as they are now. Do not keep one across an
    // open, a close or the start of a transaction, or it will carry stale flags.
    TLarderTableFiles Files;
    Files.DataFile = FDataFile.get();
    Files.IndexFile = FIndexFile.get();
    Files.BlobFile = FBlobFile.get();
    // The data file must be open before it can tell whether there are BLOB fields, hence the order
    // of the two tests.
    Files.HasBlobFields = FDataFile->IsOpen() && HasBlobFields();
    Files.ReadOnly = FReadOnly;
    Files.InTransaction = InTransaction();
    Files.ForceBufferFlush = ForceBufferFlush();
    Files.RecordsBeforeBlobs = FRecordsBeforeBlobs;
    return Files;
}

bool TLarderTableManager::FlushBuffers(bool AdjustBuffers, bool ForceDataHeader, bool ForceIndexHeader,
                                       bool ForceBlobHeader, bool ForceOSFlush) {
    const bool Wrote = FlushTableBuffers(TableFiles(), AdjustBuffers, ForceDataHeader, ForceIndexHeader,
                                         ForceBlobHeader, ForceOSFlush);
    // A flush that wrote nothing does not clear the flag: once true, it stays so until CloseFiles.
    FWrittenTo = FWrittenTo || Wrote;
    return Wrote;
}

void TLarderTableManager::FreeBuffers(bool AdjustBuffers, bool ReadHeaders, bool ReadIndexes) {
    // The parameter ReadHeaders hides the method of that name inside this body.
    FreeTableBuffers(TableFiles(), AdjustBuffers, ReadHeaders, ReadIndexes);
}

void TLarderTableManager::FlushOSBuffers() { FlushTableOSBuffers(TableFiles()); }

// Opens a bracket around one record change, which ends with EndChange on success or UndoChange on
// failure. The bundle passed is a temporary, so nothing stored in it reaches the closing call.
void TLarderTableManager::BeginChange() { BeginTableChange(TableFiles()); }
void TLarderTableManager::EndChange() { EndTableChange(TableFiles()); }
void TLarderTableManager::UndoChange() { UndoTableChange(TableFiles()); }

void TLarderTableManager::CreateTable(const TLarderTableDesign& Design) {
    if (FIsOpen)
        FEngineManager.RaiseError(errTableInUse,
                                  {.TableName = GetProperTableName(), .DatabaseName = GetProperDatabaseName()});
    // The qualifier is needed because the member function of the same name hides the free one.
    larder::CreateTable(FOwner, FTableName, Design, FEngineManager);
}

// The headers are reset first, then the cached blocks are dropped so that old records cannot be
// written back into the cut files, and last the headers are forced out. The BLOB header is forced
// only where there is a BLOB file.
void TLarderTableManager::EmptyTable() {
    ClearHeaders();
    FreeBuffers(true, false, false);
    // The cut files and their reset headers must agree on disk at once.
    FlushBuffers(true, true, true, HasBlobFields());
}

// --- Blocks ----------------------------------------------------------------

bool TLarderTableManager::GetRecord(TLarderCacheUser* Cursor, int32_t RecordNum, bool ReadAhead, int Direction,
                                    TLarderBuffer*& RecordToGet) {
    // Records belong to no index, so 0 goes where GetPage passes its definition position. The cast
    // keeps the bits of a negative number, so -1 would ask for record 4294967295.
    return FDataFile->GetBuffer(Cursor, 0, static_cast<uint32_t>(RecordNum), ReadAhead, Direction, RecordToGet);
}

void TLarderTableManager::PutRecord(TLarderBuffer* RecordToRelease) { FDataFile->PutBuffer(RecordToRelease); }

bool TLarderTableManager::GetPage(TLarderCacheUser* Cursor, int32_t DefinitionPos, int32_t PageNum,
                                  TLarderBuffer*& PageToGet) {
    // Index pages are fetched one at a time, with no read-ahead and no direction.
    return FIndexFile->GetBuffer(Cursor, DefinitionPos, static_cast<uint32_t>(PageNum), false, rdNone, PageToGet);
}

void TLarderTableManager::PutPage(TLarderBuffer* PageToRelease) { FIndexFile->PutBuffer(PageToRelease); }

bool TLarderTableManager::GetBlock(TLarderCacheUser* Cursor, int32_t BlockNum, bool ReadAhead, int Direction,
                                   TLarderBuffer*& BlockToGet) {
    // GetBlock fills a TLarderBlock pointer, and a reference to a TLarderBuffer pointer cannot
    // bind to that, so a local takes it and is converted afterwards. If the call leaves it alone,
    // the caller gets null.
    TLarderBlock* Block = nullptr;
    const bool Result = FBlobFile->GetBlock(Cursor, BlockNum, ReadAhead, Direction, Block);
    BlockToGet = Block;
    return Result;
}

void TLarderTableManager::PutBlock(TLarderBuffer* BlockToRelease) { FBlobFile->PutBuffer(BlockToRelease); }

// --- Data file forwarders ----------------------------------------------------

int32_t TLarderTableManager::GetRecordCount() const { return FDataFile->GetRecordCount(); }
void TLarderTableManager::SetRecordCount(int32_t Value) { FDataFile->SetRecordCount(Value); }
void TLarderTableManager::IncRecordCount() { FDataFile->IncRecordCount(); }
void TLarderTableManager::DecRecordCount() { FDataFile->DecRecordCount(); }
uint16_t TLarderTableManager::GetFieldCount() const { return FDataFile->GetFieldCount(); }
uint16_t TLarderTableManager::GetBlobFieldCount() const { return FDataFile->GetBlobFieldCount(); }
// The pointer leads to a definition held by the data file, so the caller must not free it.
TLarderFieldDefinition* TLarderTableManager::GetFieldDefinitionByPos(int Pos) {
    return FDataFile->GetFieldDefinitionByPos(Pos);
}
TLarderFieldDefinition* TLarderTableManager::GetFieldDefinitionByNumber(uint16_t FieldNum) {
    return FDataFile->GetFieldDefinitionByNumber(FieldNum);
}
TLarderFieldDefinition* TLarderTableManager::GetFieldDefinitionByName(const std::string& Name) {
    return FDataFile->GetFieldDefinitionByName(Name);
}
int TLarderTableManager::GetFieldNumber(const std::string& Name) { return FDataFile->GetFieldNumber(Name); }
void TLarderTableManager::UpdateFieldDefinitionByPos(int Pos, const TLarderFieldDefinition& Definition) {
    FDataFile->UpdateFieldDefinitionByPos(Pos, Definition);
}
int32_t TLarderTableManager::GetLastRecordID() const { return FDataFile->GetLastRecordID(); }
void TLarderTableManager::SetLastRecordID(int32_t Value) { FDataFile->SetLastRecordID(Value); }
int32_t TLarderTableManager::GetNextRecordID() { return FDataFile->GetNextRecordID(); }
int32_t TLarderTableManager::GetLastAutoIncID() const { return FDataFile->GetLastAutoIncID(); }
void TLarderTableManager::SetLastAutoIncID(int32_t Value) { FDataFile->SetLastAutoIncID(Value); }
int32_t TLarderTableManager::GetLastBlobSignature() const { return FDataFile->GetLastBlobSignature(); }
void TLarderTableManager::SetLastBlobSignature(int32_t Value) { FDataFile->SetLastBlobSignature(Value); }
int32_t TLarderTableManager::GetNextBlobSignature() { return FDataFile->GetNextBlobSignature(); }
int32_t TLarderTableManager::GetNextFreeRecordNumber() const { return FDataFile->GetNextFreeRecordNumber(); }
void TLarderTableManager::SetNextFreeRecordNumber(int32_t Value) { FDataFile->SetNextFreeRecordNumber(Value); }
uint32_t TLarderTableManager::GetRecordSize() const { return FDataFile->GetRecordLength(); }
int32_t TLarderTableManager::GetBlobBlockSize() const { return FDataFile->GetBlobBlockSize(); }
// Even the index page size comes from the data file, as in OpenTable. The header file takes 13
// bytes off for the usable part, so a 4096-byte page leaves 4083, and a 512-byte BLOB block less
// 18 leaves 494.
int32_t TLarderTableManager::GetIndexPageSize() const { return FDataFile->GetIndexPageSize(); }
int32_t TLarderTableManager::GetLocaleID() const { return FDataFile->GetLocaleID(); }
uint16_t TLarderTableManager::GetUserMajorVersion() const { return FDataFile->GetUserMajorVersion(); }
uint16_t TLarderTableManager::GetUserMinorVersion() const { return FDataFile->GetUserMinorVersion(); }
std::string TLarderTableManager::GetVersionNum() const { return VersionToStr(FDataFile->GetVersionNum()); }
std::string TLarderTableManager::GetDescription() const { return FDataFile->GetDescription(); }
double TLarderTableManager::GetLastUpdated() const { return FDataFile->GetLastUpdated(); }
bool TLarderTableManager::GetEncrypted() const { return FDataFile->GetEncrypted(); }
int32_t TLarderTableManager::GetLastDataUpdateStamp() const { return FDataFile->GetHeader().UpdateStamp; }
uint32_t TLarderTableManager::GetPhysicalRecordsUsed() const { return FDataFile->GetIOBlocksUsed(); }
uint64_t TLarderTableManager::GetDataFileSize() const { return FDataFile->GetFileSize(); }

// --- Index file forwarders ---------------------------------------------------

uint8_t TLarderTableManager::GetIndexCount() const { return FIndexFile->GetIndexCount(); }
bool TLarderTableManager::GetAutoPrimaryIndex() const { return FIndexFile->GetAutoPrimaryIndex(); }
// Points to the index file's own definition, so the caller neither owns nor frees it. IndexPos
// must not be negative, as the cast would turn it into a very large position.
const TLarderIndexDefinition* TLarderTableManager::GetIndexDefinition(int32_t IndexPos) const {
    return &FIndexFile->GetIndexDefinition(static_cast<uint32_t>(IndexPos));
}
bool TLarderTableManager::IndexExists(const std::string& Name) const { return FIndexFile->IndexExists(Name); }
int32_t TLarderTableManager::GetRootPageNumber(int32_t IndexPos) const {
    return FIndexFile->GetRootPageNumber(static_cast<uint32_t>(IndexPos));
}
void TLarderTableManager::SetRootPageNumber(int32_t IndexPos, int32_t Value) {
    FIndexFile->SetRootPageNumber(static_cast<uint32_t>(IndexPos), Value);
}
int32_t TLarderTableManager::GetNextFreePageNumber() const { return FIndexFile->GetNextFreePageNumber(); }
void TLarderTableManager::SetNextFreePageNumber(int32_t Value) { FIndexFile->SetNextFreePageNumber(Value); }
int32_t TLarderTableManager::GetLastIndexUpdateStamp() const { return FIndexFile->Header().UpdateStamp; }
uint32_t TLarderTableManager::GetPhysicalPagesUsed() const { return FIndexFile->GetIOBlocksUsed(); }
uint64_t TLarderTableManager::GetIndexFileSize() const { return FIndexFile->GetFileSize(); }

// Resets the header before dropping the cached pages, in the same order as EmptyTable, but calls
// no flush. FWrittenTo is set even when the index file is closed.
void TLarderTableManager::EmptyIndex() {
    ClearIndexHeader();
    if (FIndexFile->IsOpen())
        FIndexFile->FreeBuffers();
}

// --- BLOB file forwarders ----------------------------------------------------

int32_t TLarderTableManager::GetNextFreeBlockNumber() const {
    return HasBlobFields() ? FBlobFile->GetNextFreeBlockNumber() : 0;
}
// A value for a table without BLOB fields is ignored without an error, matching the getter, which
// then answers 0.
void TLarderTableManager::SetNextFreeBlockNumber(int32_t Value) {
    if (HasBlobFields())
        FBlobFile->SetNextFreeBlockNumber(Value);
}
int32_t TLarderTableManager::GetLastBlobUpdateStamp() const {
    return HasBlobFields() ? FBlobFile->GetHeader().UpdateStamp : 0;
}
uint32_t TLarderTableManager::GetPhysicalBlocksUsed() const {
    return HasBlobFields() ? FBlobFile->GetIOBlocksUsed() : 0;
}
uint64_t TLarderTableManager::GetBlobFileSize() const { return HasBlobFields() ? FBlobFile->GetFileSize() : 0; }

// --- Statistics --------------------------------------------------------------

uint32_t TLarderTableManager::GetDataCacheHits() const { return FDataFile->CacheHits(); }
uint32_t TLarderTableManager::GetDataCacheMisses() const { return FDataFile->CacheMisses(); }
uint32_t TLarderTableManager::GetDataReads() const { return FDataFile->Reads(); }
uint32_t TLarderTableManager::GetDataWrites() const { return FDataFile->Writes(); }
uint32_t TLarderTableManager::GetIndexCacheHits() const { return FIndexFile->CacheHits(); }
uint32_t TLarderTableManager::GetIndexCacheMisses() const { return FIndexFile->CacheMisses(); }
uint32_t TLarderTableManager::GetIndexReads() const { return FIndexFile->Reads(); }
uint32_t TLarderTableManager::GetIndexWrites() const { return FIndexFile->Writes(); }
// The BLOB counters need no HasBlobFields test, because the file object exists from construction
// on even when its file is never opened.
uint32_t TLarderTableManager::GetBlobCacheHits() const { return FBlobFile->CacheHits(); }
uint32_t TLarderTableManager::GetBlobCacheMisses() const { return FBlobFile->CacheMisses(); }
uint32_t TLarderTableManager::GetBlobReads() const { return FBlobFile->Reads(); }
uint32_t TLarderTableManager::GetBlobWrites() const { return FBlobFile->Writes(); }

} // namespace larder
