// The password dialog "Enter password": asked when a table needs a password
// that the session does not know. The user adds passwords to the session (or
// removes them) and answers with OK to try the table again.
#pragma once

#include <QDialog>
#include <QLineEdit>
#include <QPushButton>

#include "larder/components.h"

namespace quor {

class TPasswordDialog : public QDialog {
    Q_OBJECT

public:
    TPasswordDialog(larder::TLarderSessionPasswords& Passwords, QWidget* Parent = nullptr);

    QLineEdit* ePassword = nullptr;
    QPushButton* bAdd = nullptr;
    QPushButton* bRemove = nullptr;
    QPushButton* bRemoveAll = nullptr;
    QPushButton* bOK = nullptr;
    QPushButton* bCancel = nullptr;

    void accept() override;

private:
    void AddPassword();
    void RemovePassword();
    void RemoveAllPasswords();

    larder::TLarderSessionPasswords& FPasswords;
};

// The session's way to the dialog, installed for the program's lifetime.
class TQtPasswordDialog : public larder::TLarderPasswordDialog {
public:
    bool Execute(larder::TLarderSessionPasswords& Passwords) override;
};

} // namespace quor
