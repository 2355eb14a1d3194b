// The password dialog in Qt.
#include "utility/password_dialog.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "utility/dialog_platform.h"

namespace quor {

// Lets the user add and remove session passwords through one masked edit. The three change buttons
// act on FPasswords at once, and nothing here takes those changes back on Cancel. OK goes through
// accept, which first adds what is still typed. TQtPasswordDialog::Execute shows the dialog
// modally and reports whether it was accepted.
TPasswordDialog::TPasswordDialog(larder::TLarderSessionPasswords& Passwords, QWidget* Parent)
    : QDialog(Parent),
      FPasswords(Passwords) {
    setObjectName(QStringLiteral("PasswordDialog"));
    setWindowTitle(QString::fromLatin1(larder::PasswordDialogCaption));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    auto* Prompt = new QLabel(QStringLiteral("&Password:"), this);
    ePassword = new QLineEdit(this);
    ePassword->setObjectName(QStringLiteral("ePassword"));
    ePassword->setEchoMode(QLineEdit::Password);
    // The buddy makes the label's Alt+P shortcut move the focus to the edit.
    Prompt->setBuddy(ePassword);

    bAdd = new QPushButton(QStringLiteral("&Add"), this);
    bRemove = new QPushButton(QStringLiteral("&Remove"), this);
    bRemoveAll = new QPushButton(QStringLiteral("Remove A&ll"), this);
    auto* Buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    bOK = Buttons->button(QDialogButtonBox::Ok);
    bCancel = Buttons->button(QDialogButtonBox::Cancel);
    // Push buttons in a QDialog are auto-default unless told otherwise; switching that off keeps
    // Enter on OK when the focus is on one of these three.
    bAdd->setAutoDefault(false);
    bRemove->setAutoDefault(false);
    bRemoveAll->setAutoDefault(false);
    bOK->setDefault(true);

    auto* Edits = new QHBoxLayout;
    Edits->addWidget(Prompt);
    Edits->addWidget(ePassword, 1);
    auto* Changes = new QHBoxLayout;
    Changes->addWidget(bAdd);
    Changes->addWidget(bRemove);
    Changes->addWidget(bRemoveAll);
    auto* Layout = new QVBoxLayout(this);
    Layout->addLayout(Edits);
    Layout->addLayout(Changes);
    Layout->addWidget(Buttons);

    connect(bAdd, &QPushButton::clicked, this, &TPasswordDialog::AddPassword);
    connect(bRemove, &QPushButton::clicked, this, &TPasswordDialog::RemovePassword);
    connect(bRemoveAll, &QPushButton::clicked, this, &TPasswordDialog::RemoveAllPasswords);
    // This must lead to the class's own accept, or a password still in the edit would be lost on
    // OK.
    connect(Buttons, &QDialogButtonBox::accepted, this, &TPasswordDialog::accept);
    connect(Buttons, &QDialogButtonBox::rejected, this, &TPasswordDialog::reject);
}

// An empty edit adds nothing, which also lets accept call this unconditionally. Clearing and
// refocusing readies the edit for the next password.
void TPasswordDialog::AddPassword() {
    if (!ePassword->text().isEmpty())
        FPasswords.AddPassword(ePassword->text().toStdString());
    ePassword->clear();
    ePassword->setFocus();
}

// The password to remove has to be typed in, since the dialog shows no list to pick from.
void TPasswordDialog::RemovePassword() {
    if (!ePassword->text().isEmpty())
        FPasswords.RemovePassword(ePassword->text().toStdString());
    ePassword->clear();
    ePassword->setFocus();
}

void TPasswordDialog::RemoveAllPasswords() {
    FPasswords.RemoveAllPasswords();
    ePassword->clear();
    ePassword->setFocus();
}

// OK adds the password still in the edit, so that typing it and pressing
// Enter is enough.
void TPasswordDialog::accept() {
    // Adding comes before closing, so the password is already in the session when exec returns to
    // Execute.
    AddPassword();
    QDialog::accept();
}

// Returns true only for OK; a false result does not mean the passwords are unchanged, as Add and
// Remove may have been used before Cancel.
bool TQtPasswordDialog::Execute(larder::TLarderSessionPasswords& Passwords) {
    TPasswordDialog Dialog(Passwords, ApplicationWindow());
    return Dialog.exec() == QDialog::Accepted;
}

} // namespace quor
