// The platform's message box and message dialog behind a small interface, so
// that tests can answer them without a modal box, and the message-box flags
// and button results the utility's callers pass and expect.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <cstdint>

namespace quor {

// Message-box flags: buttons in the low four bits, icon in the next four,
// default button in the next.
inline constexpr uint32_t MB_OK = 0x00;
inline constexpr uint32_t MB_OKCANCEL = 0x01;
inline constexpr uint32_t MB_ABORTRETRYIGNORE = 0x02;
inline constexpr uint32_t MB_YESNOCANCEL = 0x03;
inline constexpr uint32_t MB_YESNO = 0x04;
inline constexpr uint32_t MB_RETRYCANCEL = 0x05;
inline constexpr uint32_t MB_TYPEMASK = 0x0F;
inline constexpr uint32_t MB_ICONSTOP = 0x10;
inline constexpr uint32_t MB_ICONQUESTION = 0x20;
inline constexpr uint32_t MB_ICONWARNING = 0x30;
inline constexpr uint32_t MB_ICONINFORMATION = 0x40;
inline constexpr uint32_t MB_ICONMASK = 0xF0;
inline constexpr uint32_t MB_DEFBUTTON2 = 0x100;
inline constexpr uint32_t MB_DEFBUTTON3 = 0x200;
inline constexpr uint32_t MB_DEFMASK = 0xF00;

// Message-box results.
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDABORT = 3;
inline constexpr int IDRETRY = 4;
inline constexpr int IDIGNORE = 5;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

// The message dialog's kinds, buttons and results (results equal the box's).
enum TMsgDlgType {
    mtWarning,
    mtError,
    mtInformation,
    mtConfirmation,
    mtCustom
};
enum TMsgDlgBtn : uint32_t {
    mbYes = 0x01,
    mbNo = 0x02,
    mbOK = 0x04,
    mbCancel = 0x08
};
using TMsgDlgButtons = uint32_t;
inline constexpr int mrOk = IDOK;
inline constexpr int mrCancel = IDCANCEL;
inline constexpr int mrYes = IDYES;
inline constexpr int mrNo = IDNO;

class TDialogPlatform {
public:
    virtual ~TDialogPlatform() = default;
    // A modal message box owned by Owner (may be null); answers an ID* result.
    virtual int MessageBox(QWidget* Owner, const QString& Caption, const QString& Text, uint32_t Flags) = 0;
    // A modal message dialog of the given kind; answers an mr* result.
    virtual int MessageDlg(const QString& Text, TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx) = 0;
};

// The real boxes, as QMessageBox.
class TQtDialogPlatform : public TDialogPlatform {
public:
    int MessageBox(QWidget* Owner, const QString& Caption, const QString& Text, uint32_t Flags) override;
    int MessageDlg(const QString& Text, TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx) override;
};

// The platform in use; the Qt one unless replaced. Replacing returns the
// previous one; null restores the Qt one. The caller keeps ownership.
TDialogPlatform& DialogPlatform();
TDialogPlatform* SetDialogPlatform(TDialogPlatform* Platform);

// The application's own window, which owns its message boxes.
QWidget* ApplicationWindow();
void SetApplicationWindow(QWidget* Window);

// Shows the platform's message box owned by the application window, with the
// application's other windows disabled meanwhile; they are enabled again and
// the window that was active is activated again on every path.
int ApplicationMessageBox(const QString& Caption, const QString& Text, uint32_t Flags);

} // namespace quor
