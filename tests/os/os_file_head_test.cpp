// A file's first bytes are read without a system call where a mapping shows
// the same bytes as a read, and read as before everywhere else.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "engine/os/io_fault.h"
#include "engine/os/os_call_counter.h"
#include "engine/os/os_file.h"
#include "tests/helpers/temp_dir.h"

namespace larder::os {
namespace {

using THead = std::array<uint8_t, 512>;

THead Filled(uint8_t Value) {
    THead Bytes;
    Bytes.fill(Value);
    return Bytes;
}

// A new file holding one head of Value.
void CreateHead(TOSFile& File, const std::string& Path, uint8_t Value) {
    ASSERT_TRUE(File.Create(Path));
    const THead Bytes = Filled(Value);
    ASSERT_EQ(File.WriteAt(Bytes.data(), Bytes.size(), 0), 512);
}

// Another open of the same file, as another process has it: its writes and
// size changes show in the next ReadHead, as they do in a read.
TEST(OSFileHeadTest, ReadHeadSeesEveryWriteAndSizeChangeOfAnotherOpen) {
    test::TTempDir Dir;
    const std::string Path = Dir / "t.dat";
    TOSFile Writer;
    CreateHead(Writer, Path, 1);
    Writer.Close();
    ASSERT_TRUE(Writer.Open(Path, true, false));
    TOSFile Reader;
    ASSERT_TRUE(Reader.Open(Path, false, false));

    THead Seen{};
    ASSERT_EQ(Reader.ReadHead(Seen.data(), Seen.size()), 512);
    EXPECT_EQ(Seen, Filled(1));
    for (uint8_t Value : {2, 3, 4}) {
        const THead Bytes = Filled(Value);
        ASSERT_EQ(Writer.WriteAt(Bytes.data(), Bytes.size(), 0), 512);
        const uint64_t Reads = OSCallCount(TOSCall::Read);
        ASSERT_EQ(Reader.ReadHead(Seen.data(), Seen.size()), 512);
        EXPECT_EQ(Seen, Filled(Value));
        // Temporary directories are on local file systems, where no read is needed.
        EXPECT_EQ(OSCallCount(TOSCall::Read), Reads);
    }
    // Beyond the bytes the file had when its head was mapped: a read.
    std::array<uint8_t, 1024> Longer{};
    EXPECT_EQ(Reader.ReadHead(Longer.data(), Longer.size()), 512);
    EXPECT_EQ(Longer[511], 4);

    // Cut by this open and by the other: as short as a read says.
    Reader.Close();
    ASSERT_TRUE(Reader.Open(Path, true, false));
    ASSERT_EQ(Reader.ReadHead(Seen.data(), Seen.size()), 512);
    ASSERT_TRUE(Reader.SetSize(100));
    EXPECT_EQ(Reader.ReadHead(Seen.data(), Seen.size()), 100);
    ASSERT_TRUE(Writer.SetSize(0));
    EXPECT_EQ(Reader.ReadHead(Seen.data(), Seen.size()), 0);
}

TEST(OSFileHeadTest, FaultInjectionCountsReadHeadAsARead) {
    test::TTempDir Dir;
    const std::string Path = Dir / "t.dat";
    TOSFile File;
    CreateHead(File, Path, 7);
    THead Seen{};
    ASSERT_EQ(File.ReadHead(Seen.data(), Seen.size()), 512);
    TIOFault Fault;
    Fault.Operations = ioRead;
    Fault.FailAt = 2;
    Fault.Persistent = false;
    Fault.PathPart = "t.dat";
    SetIOFault(Fault);
    EXPECT_EQ(File.ReadHead(Seen.data(), Seen.size()), 512);
    EXPECT_EQ(File.ReadHead(Seen.data(), Seen.size()), -1);
    EXPECT_EQ(File.ReadHead(Seen.data(), Seen.size()), 512);
    EXPECT_EQ(IOFaultCount(), 3u);
    ClearIOFault();
}

} // namespace
} // namespace larder::os
