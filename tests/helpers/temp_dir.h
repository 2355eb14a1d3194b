// A fresh directory per test, removed with everything in it afterwards.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace larder::test {

// Makes a uniquely named directory on construction and deletes the whole tree on destruction, so
// the object's lifetime is the directory's.
class TTempDir {
public:
    TTempDir() {
        const char* Base = std::getenv("TMPDIR");
        std::string Pattern = std::string(Base != nullptr && *Base != '\0' ? Base : "/tmp") + "/larder-XXXXXX";
        // mkdtemp replaces the X's inside Pattern itself, so the final name exists only after it
        // succeeds.
        if (mkdtemp(Pattern.data()) != nullptr)
            FPath = Pattern;
    }
    ~TTempDir() {
        std::error_code Ignored;
        // Removing entries needs write permission on the directory, which a test may have taken
        // away.
        std::filesystem::permissions(FPath, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                     Ignored);
        std::filesystem::remove_all(FPath, Ignored);
    }
    // A copy would delete the same directory a second time.
    TTempDir(const TTempDir&) = delete;
    TTempDir& operator=(const TTempDir&) = delete;

    const std::string& Path() const { return FPath; }
    // A path inside the directory.
    std::string operator/(const std::string& Name) const { return FPath + "/" + Name; }

private:
    std::string FPath;
};

} // namespace larder::test
