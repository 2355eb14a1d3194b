// The session manager: settings and their rules, the private directory,
// passwords and the password request.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "engine/crypto/md5.h"
#include "engine/managers/engine_manager.h"
#include "engine/managers/session_manager.h"

namespace larder {
namespace {

// gtest builds a new fixture object for each test, so every test gets an engine manager of its own
// and may set FIsServer or install a cipher callback on it. FSession is a plain pointer to the
// session FEngine started; there is no TearDown that closes it.
class SessionManagerTest : public ::testing::Test {
protected:
    TLarderEngineManager FEngine;
    TLarderSessionManager& Session() { return *FSession; }
    void SetUp() override { FSession = FEngine.StartSession(); }
    TLarderSessionManager* FSession = nullptr;
};

TEST_F(SessionManagerTest, NewSessionHasItsDefaults) {
    TLarderSessionManager& S = Session();
    EXPECT_EQ(S.FLockRetries, 15);
    EXPECT_EQ(S.FLockWait, 100);
    EXPECT_EQ(S.FLockProtocol, lpPessimistic);
    EXPECT_EQ(S.FProgress, 20);
    EXPECT_FALSE(S.FForceBufferFlush);
    EXPECT_FALSE(S.FStrictChangeDetection);
    EXPECT_FALSE(S.FIsRemote);
    EXPECT_FALSE(S.FInsideEngine);
    EXPECT_TRUE(S.PasswordList().empty());
    EXPECT_TRUE(S.PasswordStack().empty());
    EXPECT_EQ(S.FSessionLastAutoInc, 0u);
    EXPECT_EQ(S.FName, "");
    EXPECT_FALSE(S.AskForPassword());
    EXPECT_FALSE(S.GetHasOpenDirectories());
    // The default follows TMPDIR when it is set and not empty, otherwise /tmp, and always ends in
    // one separator: /var/tmp is expected as /var/tmp/.
    const char* Tmp = std::getenv("TMPDIR");
    std::string Expected = (Tmp && *Tmp) ? Tmp : "/tmp";
    if (Expected.back() != '/')
        Expected += '/';
    EXPECT_EQ(S.FPrivateDirectory, Expected);
}

TEST_F(SessionManagerTest, SettersChangeTheirFields) {
    TLarderSessionManager& S = Session();
    S.SetLockRetries(3);
    S.SetLockWait(250);
    S.SetLockProtocol(lpOptimistic);
    S.SetForceBufferFlush(true);
    S.SetStrictChangeDetection(true);
    S.SetProgress(4);
    EXPECT_EQ(S.FLockRetries, 3);
    EXPECT_EQ(S.FLockWait, 250);
    EXPECT_EQ(S.FLockProtocol, lpOptimistic);
    EXPECT_TRUE(S.FForceBufferFlush);
    EXPECT_TRUE(S.FStrictChangeDetection);
    // 100 divided by the 4 steps set above.
    EXPECT_EQ(S.GetProgressPercent(), 25);
}

TEST_F(SessionManagerTest, ProgressPercent) {
    // The percentage is 100 / steps in whole numbers: 3 steps give 33, and 101 steps give 0. Zero
    // steps must give 100 instead of dividing by zero.
    const std::pair<uint16_t, uint16_t> Cases[] = {{20, 5}, {3, 33}, {0, 100}, {1, 100}, {100, 1}, {101, 0}};
    for (const auto& [Steps, Percent] : Cases) {
        Session().SetProgress(Steps);
        EXPECT_EQ(Session().GetProgressPercent(), Percent) << Steps;
    }
}

TEST_F(SessionManagerTest, PrivateDirectory) {
    TLarderSessionManager& S = Session();
    // Blanks and tabs are trimmed at both ends first, then a separator is added only where none is
    // there, so "/data/temp/" does not end in two.
    const std::pair<const char*, const char*> Cases[] = {
        {"  /data/temp  ", "/data/temp/"},
        {"/data/temp/", "/data/temp/"},
        {"\t/x\t", "/x/"},
        {"   ", ""}, // blanks alone trim to nothing and get no separator
        {"", ""},
    };
    for (const auto& [Value, Stored] : Cases) {
        S.SetPrivateDirectory(Value);
        EXPECT_EQ(S.FPrivateDirectory, Stored) << '"' << Value << '"';
    }
    S.SetPrivateDirectory("/data/temp");
    EXPECT_EQ(S.GetPrivateDirectory(), "/data/temp/");
    // An empty setting is stored as empty; the getter puts the current directory in its place when
    // it is asked.
    S.SetPrivateDirectory("");
    std::string Current = std::filesystem::current_path().string();
    // The root directory already ends in its separator.
    if (Current.back() != '/')
        Current += '/';
    EXPECT_EQ(S.GetPrivateDirectory(), Current);
}

TEST_F(SessionManagerTest, PrivateDirectoryWithoutCurrentDirectory) {
    namespace fs = std::filesystem;
    fs::path Saved = fs::current_path();
    // The process ID in the name keeps test processes running at the same time out of each other's
    // directory.
    fs::path Gone = fs::temp_directory_path() / ("larder-gone-" + std::to_string(::getpid()));
    fs::create_directory(Gone);
    // The order matters: the process has to stand in the directory before it is removed.
    // Afterwards the current directory has no path that could be read.
    fs::current_path(Gone);
    fs::remove(Gone);
    Session().SetPrivateDirectory("");
    std::string Result = Session().GetPrivateDirectory();
    // The current directory belongs to the whole process, so it is put back before the checks and
    // later tests start from a directory that exists.
    fs::current_path(Saved);
    // A bare "/" would be the result of adding the separator to an empty path, and would send
    // private files to the root.
    EXPECT_NE(Result, "/");
    const char* Tmp = std::getenv("TMPDIR");
    // The fallback is the same temporary directory a new session starts with.
    std::string Expected = (Tmp && *Tmp) ? Tmp : "/tmp";
    if (Expected.back() != '/')
        Expected += '/';
    EXPECT_EQ(Result, Expected);
}

TEST_F(SessionManagerTest, AddPasswordIgnoresEmptyAndKnownTexts) {
    TLarderSessionManager& S = Session();
    S.AddPassword("");
    EXPECT_TRUE(S.PasswordList().empty());
    S.AddPassword("Secret");
    // The second call with the same text must leave the list at one entry.
    S.AddPassword("Secret");
    ASSERT_EQ(S.PasswordList().size(), 1u);
    // Passwords compare with letter case.
    S.AddPassword("secret");
    ASSERT_EQ(S.PasswordList().size(), 2u);
    EXPECT_TRUE(S.CheckForPassword("Secret"));
    EXPECT_TRUE(S.CheckForPassword("secret"));
    EXPECT_FALSE(S.CheckForPassword("SECRET"));
    // Entries keep the order in which they were added, so "secret" is at index 1.
    EXPECT_EQ(S.GetDataPassword("secret"), S.PasswordList()[1].get());
    EXPECT_EQ(S.GetDataPassword("other"), nullptr);

    const TLarderPassword& P = *S.PasswordList()[0];
    EXPECT_EQ(P.FPassword, "Secret");
    EXPECT_EQ(P.FDigest, MD5Digest("Secret"));
    ASSERT_NE(P.FData, nullptr);
    // An entry that owns its cipher context records the size of it; a copy, tested further down,
    // records 0.
    EXPECT_EQ(P.FDataSize, static_cast<int32_t>(P.FData->size()));
    EXPECT_EQ(P.FSessionManager, &S);
}

TEST_F(SessionManagerTest, DeletedPasswordComesBackAsTheSameObject) {
    TLarderSessionManager& S = Session();
    S.AddPassword("one");
    S.AddPassword("two");
    TLarderPassword* One = S.GetDataPassword("one");
    // Kept to show later that the returning password still has this context and that none was set
    // up anew.
    TLarderCipherData* Context = One->FData;

    S.DeletePassword("one");
    EXPECT_FALSE(S.CheckForPassword("one"));
    ASSERT_EQ(S.PasswordStack().size(), 1u);
    // Deleting moves the object from the list to the stack without destroying it, which is why the
    // plain pointer One may still be used below.
    EXPECT_EQ(S.PasswordStack()[0].get(), One);
    S.DeletePassword("missing"); // nothing happens
    EXPECT_EQ(S.PasswordList().size(), 1u);

    // The text is looked for in the stack first, and the retired object moves back instead of a
    // second one being made.
    S.AddPassword("one");
    EXPECT_TRUE(S.PasswordStack().empty());
    EXPECT_EQ(S.GetDataPassword("one"), One);
    EXPECT_EQ(One->FData, Context);
    // It rejoins at the end of the list.
    EXPECT_EQ(S.PasswordList().back().get(), One);
}

TEST_F(SessionManagerTest, DeleteAllPasswordsRetiresFromLastToFirst) {
    TLarderSessionManager& S = Session();
    for (const char* P : {"a", "b", "c"}) S.AddPassword(P);
    S.DeletePassword("b");
    // The stack already holds b and the list holds a, c. Retiring from the end of the list appends
    // c and then a, which gives b, c, a.
    S.DeleteAllPasswords();
    EXPECT_TRUE(S.PasswordList().empty());
    ASSERT_EQ(S.PasswordStack().size(), 3u);
    EXPECT_EQ(S.PasswordStack()[0]->FPassword, "b");
    EXPECT_EQ(S.PasswordStack()[1]->FPassword, "c");
    EXPECT_EQ(S.PasswordStack()[2]->FPassword, "a");
    // The first match in the stack comes back.
    S.AddPassword("c");
    EXPECT_EQ(S.PasswordStack().size(), 2u);
    // It is at index 0 because the list was empty, not because of its old place.
    EXPECT_EQ(S.PasswordList()[0]->FPassword, "c");
}

TEST_F(SessionManagerTest, FindPasswordByCheckValue) {
    TLarderSessionManager& S = Session();
    S.AddPassword("alpha");
    S.AddPassword("beta");
    TLarderPassword* Beta = S.GetDataPassword("beta");
    TMD5Digest Check = Beta->CheckValue();
    EXPECT_NE(Check, Beta->FDigest); // the check value is enciphered
    EXPECT_EQ(S.FindPasswordByDigest(Check), Beta);
    // The context restarts for every buffer: a second look-up finds it again.
    EXPECT_EQ(S.FindPasswordByDigest(Check), Beta);
    EXPECT_TRUE(Beta->CompareDigest(Check));
    // The same check value under another password's context must not match.
    EXPECT_FALSE(S.GetDataPassword("alpha")->CompareDigest(Check));
    TMD5Digest Zero{};
    EXPECT_EQ(S.FindPasswordByDigest(Zero), nullptr);
    // A retired password is not found.
    S.DeletePassword("beta");
    EXPECT_EQ(S.FindPasswordByDigest(Check), nullptr);
}

TEST_F(SessionManagerTest, CopySharesTheContextWithoutOwningIt) {
    TLarderSessionManager& S = Session();
    S.AddPassword("shared");
    TLarderPassword* Source = S.GetDataPassword("shared");
    TMD5Digest Check = Source->CheckValue();
    {
        // The block ends the copy's life before the source is used again below.
        TLarderPassword Copy(&S);
        Copy.Copy(*Source);
        EXPECT_EQ(Copy.FPassword, "shared");
        EXPECT_EQ(Copy.FDigest, Source->FDigest);
        EXPECT_EQ(Copy.FData, Source->FData);
        // The copy has the source's context pointer but size 0, so the two entries differ in who
        // releases the context.
        EXPECT_EQ(Copy.FDataSize, 0);
        EXPECT_TRUE(Copy.CompareDigest(Check));
    }
    // Releasing the copy left the source's context alone.
    S.DeletePassword("shared");
    // Deleting put the source on the stack with its context, so a context released along with the
    // copy would show up here.
    EXPECT_TRUE(S.PasswordStack()[0]->CompareDigest(Check));
}

// Stands in for a cipher set-up that fails while a password is being added.
void FailingInit(void*, const void*, uint32_t, TLarderCipherData&) { throw std::runtime_error("no cipher"); }

TEST_F(SessionManagerTest, PasswordWithoutCipherContextIsNotAdded) {
    FEngine.SetCryptoInitCallback(nullptr, FailingInit);
    // The exception reaches the caller, and neither the list nor the stack may keep a half-made
    // entry.
    EXPECT_THROW(Session().AddPassword("doomed"), std::runtime_error);
    EXPECT_TRUE(Session().PasswordList().empty());
    EXPECT_TRUE(Session().PasswordStack().empty());
    // With the callback gone the same text can be added, so the failed attempt left nothing behind
    // that blocks it.
    FEngine.CryptoHooks().ClearCallbacks();
    Session().AddPassword("doomed");
    EXPECT_TRUE(Session().CheckForPassword("doomed"));

    TLarderPassword Uninitialised(&Session());
    uint8_t Buffer[8] = {};
    // Without a context, enciphering is an error in the calling code and throws, while comparing
    // simply reports no match.
    EXPECT_THROW(Uninitialised.Encrypt(Buffer, 8), std::logic_error);
    EXPECT_FALSE(Uninitialised.CompareDigest(TMD5Digest{}));
}

// Client data for the password request: it counts the calls and holds the answer to give.
struct TAsked {
    int Count = 0;
    bool Answer = true;
};

// The session hands back the pointer given to SetPasswordCallback, so C must point to a TAsked
// that is still alive.
bool Ask(void* C) {
    auto* A = static_cast<TAsked*>(C);
    ++A->Count;
    return A->Answer;
}

TEST_F(SessionManagerTest, PasswordRequestAndInsideEngineMark) {
    TLarderSessionManager& S = Session();
    TAsked First, Second;
    S.SetPasswordCallback(&First, Ask);
    EXPECT_TRUE(S.AskForPassword());
    First.Answer = false;
    EXPECT_FALSE(S.AskForPassword());
    // Both requests reached the callback; the refusal was not answered from the earlier consent.
    EXPECT_EQ(First.Count, 2);

    // Entering saves the current callback and its client data as a pair.
    S.SetInsideEngine(true);
    EXPECT_EQ(S.FSavePasswordClientData, &First);
    // Inside the engine, a routine may install another request...
    S.SetPasswordCallback(&Second, Ask);
    S.AskForPassword();
    EXPECT_EQ(Second.Count, 1);
    // Saving again here would overwrite First with Second, and the application's own request would
    // be lost on leaving.
    S.SetInsideEngine(true); // unchanged: nothing saved again
    EXPECT_EQ(S.FSavePasswordClientData, &First);
    // ...and leaving restores the saved one and empties the saved pair.
    S.SetInsideEngine(false);
    EXPECT_EQ(S.FPasswordClientData, &First);
    EXPECT_EQ(S.FSavePasswordClientData, nullptr);
    EXPECT_EQ(S.FSavePasswordCallback, nullptr);
    // The saved pair is empty by now, so restoring a second time would wipe out the installed
    // request.
    S.SetInsideEngine(false); // unchanged: the request stays
    EXPECT_EQ(S.FPasswordCallback, &Ask);
}

TEST_F(SessionManagerTest, ServerSessionsUnlessMarked) {
    TLarderSessionManager& S = Session();
    EXPECT_FALSE(S.GetIsServer());
    FEngine.FIsServer = true;
    EXPECT_TRUE(S.GetIsServer());
    // The mark on the session outweighs the engine's server setting, which is still true here.
    S.SetInsideEngine(true);
    EXPECT_FALSE(S.GetIsServer());
}

} // namespace
} // namespace larder
