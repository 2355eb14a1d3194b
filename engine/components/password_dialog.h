// The password request's way to the user. A session offers its passwords
// through TLarderSessionPasswords; a program with a user interface installs a
// TLarderPasswordDialog (the utility's is a Qt dialog), which lets the user
// add or remove passwords and answers whether to try again (OK). Without a
// dialog the answer is no.
#pragma once

#include <string>

namespace larder {

class TLarderSessionPasswords {
public:
    virtual ~TLarderSessionPasswords() = default;
    virtual void AddPassword(const std::string& Password) = 0;
    virtual void RemovePassword(const std::string& Password) = 0;
    virtual void RemoveAllPasswords() = 0;
};

class TLarderPasswordDialog {
public:
    virtual ~TLarderPasswordDialog() = default;
    // Shown with the caption "Enter password"; true when closed with OK.
    virtual bool Execute(TLarderSessionPasswords& Passwords) = 0;
};

inline constexpr const char* PasswordDialogCaption = "Enter password";

// The process's dialog (none: nullptr). The caller keeps it alive while set.
void SetPasswordDialog(TLarderPasswordDialog* Dialog);
TLarderPasswordDialog* PasswordDialog();

} // namespace larder
