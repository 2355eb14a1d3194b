// Read-only access to the three files of a table for `info` and `check`:
// headers and definitions deciphered, records, pages and blocks read by
// number straight from the files, so a damaged table can be examined
// without the engine's caches and without changing a byte.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/files/engine_file.h"
#include "engine/index/index_definitions.h"
#include "engine/managers/table_creation.h"
#include "engine/types/blob_header.h"
#include "engine/types/data_header.h"
#include "engine/types/field_definition.h"
#include "engine/types/index_header.h"

namespace larder {
class TLarderPassword;
class TLarderSessionManager;
} // namespace larder

namespace larder::tool {

// The table cannot be examined at all: missing or unreadable data file,
// another version or signature, or no password for an encrypted table.
class ETableUnreadable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TTableFiles {
public:
    // Opens the data file and reads its header and definitions; the index
    // and BLOB files are opened when present. Raises ETableUnreadable.
    // With HeaderOnlyWithoutPassword, an encrypted table without a matching
    // session password gives its plain data header only (Locked).
    // With Exclusive the files are opened for writing, refused while anyone
    // else has them open.
    TTableFiles(const std::string& Directory, const std::string& TableName, TLarderSessionManager& Session,
                bool HeaderOnlyWithoutPassword = false, bool Exclusive = false);
    ~TTableFiles();

    const std::string& TableName() const { return FTableName; }
    const TLarderDataHeader& DataHeader() const { return FDataHeader; }
    // Encrypted, and no password to read past the data header.
    bool Locked() const { return FLocked; }
    // Definitions as stored (sizes derived again by the header checks).
    std::vector<TLarderFieldDefinition>& Fields() { return FFields; }
    // Empty when the definitions could not be read (reason in DefinitionsProblem).
    const std::string& DefinitionsProblem() const { return FDefinitionsProblem; }
    uint64_t DataFileSize() const { return FDataSize; }

    bool IndexPresent() const { return FIndexPresent; }
    const std::string& IndexProblem() const { return FIndexProblem; }
    const TLarderIndexHeader& IndexHeader() const { return FIndexHeader; }
    const TLarderIndexDefinitions& IndexDefinitions() const { return *FIndexDefinitions; }
    uint64_t IndexFileSize() const { return FIndexSize; }

    bool BlobPresent() const { return FBlobPresent; }
    const std::string& BlobProblem() const { return FBlobProblem; }
    const TLarderBlobHeader& BlobHeader() const { return FBlobHeader; }
    uint64_t BlobFileSize() const { return FBlobSize; }

    // The layout as the schema shows it.
    TLarderTableLayout Layout() const;

    // One record, page or block (deciphered); false when it lies beyond the
    // end of its file.
    bool ReadRecord(int32_t Number, std::vector<uint8_t>& Record);
    bool ReadPage(int32_t Number, std::vector<uint8_t>& Page);
    bool ReadBlock(int32_t Number, std::vector<uint8_t>& Block);

    // Writing, for the repair of a table opened with Exclusive: plain bytes
    // at a position, and cutting a file. Raise the engine's write errors.
    enum TFileKind {
        fkData,
        fkIndex,
        fkBlob
    };
    void WriteAt(TFileKind Kind, uint64_t Position, const void* Bytes, uint32_t Length);
    void Truncate(TFileKind Kind, uint64_t Size);
    // Gives the index file up, so that it can be replaced.
    void CloseIndex();
    const std::string& FileName(TFileKind Kind) const;

private:
    TLarderEngineFile& File(TFileKind Kind);
    bool ReadAt(TLarderEngineFile& File, uint64_t Size, uint64_t Position, uint32_t Length,
                std::vector<uint8_t>& Bytes);
    void Decipher(uint8_t* Bytes, std::size_t Size);
    void OpenIndex(const std::string& Name);
    void OpenBlob(const std::string& Name);

    std::string FTableName;
    bool FExclusive = false;
    std::string FFileNames[3];
    std::unique_ptr<TLarderPassword> FPassword;
    TLarderEngineFile FDataFile, FIndexFile, FBlobFile;
    TLarderDataHeader FDataHeader{};
    std::vector<TLarderFieldDefinition> FFields;
    std::string FDefinitionsProblem;
    bool FLocked = false;
    uint64_t FDataSize = 0;
    bool FIndexPresent = false;
    std::string FIndexProblem;
    TLarderIndexHeader FIndexHeader{};
    std::unique_ptr<TLarderIndexDefinitions> FIndexDefinitions;
    uint64_t FIndexSize = 0;
    bool FBlobPresent = false;
    std::string FBlobProblem;
    TLarderBlobHeader FBlobHeader{};
    uint64_t FBlobSize = 0;
};

} // namespace larder::tool
