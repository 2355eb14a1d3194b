// Change detection over real block caches: another session's header write is
// seen through the data header, and only then are the caches dropped.
#include "engine/locks/table_files_change_target.h"

#include <gtest/gtest.h>

#include "engine/files/buffer_guard.h"
#include "tests/files/test_block_file.h"
#include "tests/helpers/temp_dir.h"

namespace larder {
namespace {

using test::TTestBlockFile;

// Caches block 1 of the file.
void Touch(TTestBlockFile& File) {
    TLarderBufferGuard Guard(File);
    ASSERT_TRUE(Guard.Get(nullptr, 0, 1));
}

TEST(TableFilesChangeTarget, DropsTheCachesOnlyWhenTheDataStampChanged) {
    test::TTempDir Dir;
    for (const char* Name : {"t.dat", "t.idx", "t.blb"}) {
        TTestBlockFile File;
        File.Create(Dir / Name);
        {
            TLarderBufferGuard Guard(File);
            ASSERT_TRUE(Guard.Get(nullptr, 0, 1));
            Guard->MarkDirty();
        }
        File.FlushBuffers();
        File.WriteHeader(true);
        File.CloseFile();
    }
    // Our table, with a block of each file cached.
    TTestBlockFile Data, Index, Blob;
    Data.Open(Dir / "t.dat", false);
    Index.Open(Dir / "t.idx", false);
    Blob.Open(Dir / "t.blb", false);
    for (TTestBlockFile* F : {&Data, &Index, &Blob}) Touch(*F);
    TLarderTableFilesChangeTarget Target(Data, Index, &Blob);

    EXPECT_FALSE(PerformChangeDetection(Target));
    for (TTestBlockFile* F : {&Data, &Index, &Blob}) EXPECT_EQ(F->BufferCount(), 1u);

    // Another session writes the index and, as every writer does, the data header.
    const int32_t IndexStampBefore = Index.GetLastUpdateStamp();
    {
        TTestBlockFile OtherData, OtherIndex;
        OtherData.Open(Dir / "t.dat", false);
        OtherIndex.Open(Dir / "t.idx", false);
        OtherIndex.WriteHeader(true);
        OtherData.WriteHeader(true);
    }
    EXPECT_TRUE(PerformChangeDetection(Target));
    for (TTestBlockFile* F : {&Data, &Index, &Blob}) EXPECT_EQ(F->BufferCount(), 0u);
    EXPECT_EQ(Index.GetLastUpdateStamp(), IndexStampBefore + 1);
    // Seen once.
    Touch(Data);
    EXPECT_FALSE(PerformChangeDetection(Target));
    EXPECT_EQ(Data.BufferCount(), 1u);

    // Without a BLOB file only data and index are refreshed.
    TLarderTableFilesChangeTarget NoBlob(Data, Index, nullptr);
    EXPECT_FALSE(NoBlob.HasOpenBlobFile());
}

} // namespace
} // namespace larder
