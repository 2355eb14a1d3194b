// The Qt message boxes and the window bookkeeping around a modal box.
#include "utility/dialog_platform.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <utility>
#include <vector>

namespace quor {

namespace {

// Turns message-box flags or a dialog kind and button set into pairs of button and result, which
// RunBox shows as one QMessageBox and uses to map the click back to the caller's code. Callers
// reach this through DialogPlatform, which gives the replacement platform when one is set and the
// Qt one otherwise. ApplicationMessageBox adds the window handling: a guard object disables the
// other windows, the box runs, and the guard's destructor restores them. The current platform and
// the application window are state shared by the whole process.
struct TBoxButton {
    QMessageBox::StandardButton Button;
    int Result;
};

std::vector<TBoxButton> ButtonsOf(uint32_t Flags) {
    switch (Flags & MB_TYPEMASK) {
    case MB_OKCANCEL: return {{QMessageBox::Ok, IDOK}, {QMessageBox::Cancel, IDCANCEL}};
    case MB_ABORTRETRYIGNORE:
        return {{QMessageBox::Abort, IDABORT}, {QMessageBox::Retry, IDRETRY}, {QMessageBox::Ignore, IDIGNORE}};
    case MB_YESNOCANCEL: return {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}, {QMessageBox::Cancel, IDCANCEL}};
    case MB_YESNO: return {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}};
    case MB_RETRYCANCEL: return {{QMessageBox::Retry, IDRETRY}, {QMessageBox::Cancel, IDCANCEL}};
    default: return {{QMessageBox::Ok, IDOK}};
    }
}

QMessageBox::Icon IconOf(uint32_t Flags) {
    switch (Flags & MB_ICONMASK) {
    case MB_ICONSTOP: return QMessageBox::Critical;
    case MB_ICONQUESTION: return QMessageBox::Question;
    case MB_ICONWARNING: return QMessageBox::Warning;
    case MB_ICONINFORMATION: return QMessageBox::Information;
    default: return QMessageBox::NoIcon;
    }
}

int RunBox(QWidget* Owner, const QString& Caption, const QString& Text, QMessageBox::Icon Icon,
           const std::vector<TBoxButton>& Buttons, std::size_t DefaultIndex) {
    QMessageBox Box(Owner);
    Box.setWindowTitle(Caption);
    Box.setText(Text);
    Box.setIcon(Icon);
    for (std::size_t I = 0; I < Buttons.size(); ++I) {
        QPushButton* Button = Box.addButton(Buttons[I].Button);
        if (I == DefaultIndex)
            Box.setDefaultButton(Button);
    }
    Box.exec();
    // When no button was clicked this is NoButton, which matches no entry, so the escape answers
    // are tried next. The mr* results equal the ID* ones, so that test serves MessageDlg too.
    const auto Clicked = Box.standardButton(Box.clickedButton());
    for (const auto& B : Buttons)
        if (B.Button == Clicked)
            return B.Result;
    // Closed without a button: the box's escape answer.
    for (const auto& B : Buttons)
        if (B.Result == IDCANCEL || B.Result == IDNO)
            return B.Result;
    // Reached when the set has neither answer: a lone OK gives IDOK. Buttons must not be empty
    // here.
    return Buttons.front().Result;
}

TQtDialogPlatform& QtPlatform() {
    static TQtDialogPlatform Platform;
    return Platform;
}

TDialogPlatform* CurrentPlatform = nullptr;
// Becomes null by itself when the window is destroyed, so later boxes simply have no owner.
QPointer<QWidget> CurrentApplicationWindow;

} // namespace

int TQtDialogPlatform::MessageBox(QWidget* Owner, const QString& Caption, const QString& Text, uint32_t Flags) {
    const auto Buttons = ButtonsOf(Flags);
    // The shift turns the default-button bits into an index: MB_DEFBUTTON2, 0x100, gives 1. The
    // cap keeps it within the set: MB_DEFBUTTON3 on a Yes/No box gives min(2, 1) = 1, the No
    // button.
    const std::size_t DefaultIndex = std::min<std::size_t>((Flags & MB_DEFMASK) >> 8, Buttons.size() - 1);
    return RunBox(Owner, Caption, Text, IconOf(Flags), Buttons, DefaultIndex);
}

int TQtDialogPlatform::MessageDlg(const QString& Text, TMsgDlgType DlgType, TMsgDlgButtons Buttons, int /*HelpCtx*/) {
    QString Caption;
    QMessageBox::Icon Icon = QMessageBox::NoIcon;
    switch (DlgType) {
    case mtWarning:
        Caption = QStringLiteral("Warning");
        Icon = QMessageBox::Warning;
        break;
    case mtError:
        Caption = QStringLiteral("Error");
        Icon = QMessageBox::Critical;
        break;
    case mtInformation:
        Caption = QStringLiteral("Information");
        Icon = QMessageBox::Information;
        break;
    case mtConfirmation:
        Caption = QStringLiteral("Confirm");
        Icon = QMessageBox::Question;
        break;
    case mtCustom: Caption = QApplication::applicationDisplayName(); break;
    }
    // The order here is fixed whatever the caller's bits, and the first button added is the
    // default: mbNo with mbCancel makes No the default.
    std::vector<TBoxButton> BoxButtons;
    if (Buttons & mbYes)
        BoxButtons.push_back({QMessageBox::Yes, mrYes});
    if (Buttons & mbNo)
        BoxButtons.push_back({QMessageBox::No, mrNo});
    if (Buttons & mbOK)
        BoxButtons.push_back({QMessageBox::Ok, mrOk});
    if (Buttons & mbCancel)
        BoxButtons.push_back({QMessageBox::Cancel, mrCancel});
    // RunBox needs at least one button, so a set with no known bit gets OK.
    if (BoxButtons.empty())
        BoxButtons.push_back({QMessageBox::Ok, mrOk});
    return RunBox(ApplicationWindow(), Caption, Text, Icon, BoxButtons, 0);
}

TDialogPlatform& DialogPlatform() { return CurrentPlatform ? *CurrentPlatform : QtPlatform(); }

TDialogPlatform* SetDialogPlatform(TDialogPlatform* Platform) { return std::exchange(CurrentPlatform, Platform); }

QWidget* ApplicationWindow() { return CurrentApplicationWindow.data(); }

void SetApplicationWindow(QWidget* Window) { CurrentApplicationWindow = Window; }

namespace {

// Disables the application's enabled, visible top-level windows for the life
// of a modal box, and gives them back their state and the activation after.
// The owner stays enabled: a disabled window disables its child box too; the
// box's application modality keeps input away from the owner instead.
class TTaskWindowsDisabled {
public:
    // The active window is noted before any window is disabled, as disabling can move the
    // activation.
    explicit TTaskWindowsDisabled(QWidget* Owner) : FActiveWindow(QApplication::activeWindow()) {
        for (QWidget* Window : QApplication::topLevelWidgets()) {
            // Only windows disabled here are recorded, so one that was already disabled stays so
            // afterwards. A nested guard therefore leaves the outer guard's windows alone.
            if (Window == Owner || !Window->isWindow() || !Window->isVisible() || !Window->isEnabled())
                continue;
            Window->setEnabled(false);
            FDisabled.emplace_back(Window);
        }
    }
    ~TTaskWindowsDisabled() {
        // Windows are enabled before the activation, which a disabled window could not take. One
        // deleted while the box was open reads as null and is skipped.
        for (const auto& Window : FDisabled)
            if (Window)
                Window->setEnabled(true);
        if (FActiveWindow)
            FActiveWindow->activateWindow();
    }
    TTaskWindowsDisabled(const TTaskWindowsDisabled&) = delete;
    TTaskWindowsDisabled& operator=(const TTaskWindowsDisabled&) = delete;

private:
    QPointer<QWidget> FActiveWindow;
    std::vector<QPointer<QWidget>> FDisabled;
};

} // namespace

int ApplicationMessageBox(const QString& Caption, const QString& Text, uint32_t Flags) {
    QWidget* Owner = ApplicationWindow();
    // The guard needs a name: a temporary would enable the windows again before the box opened.
    TTaskWindowsDisabled Disabled(Owner);
    return DialogPlatform().MessageBox(Owner, Caption, Text, Flags);
}

} // namespace quor
