// The application object, its error report and the program's start-up.
#include "utility/quor_application.h"

#include <ostream>

#include "utility/dialog_platform.h"
#include "utility/main_form.h"
#include "utility/password_dialog.h"

namespace quor {

namespace {
const QString ApplicationTitle = QStringLiteral("Quor Fill");
} // namespace

TQuorApplication::TQuorApplication(int& Argc, char** Argv) : QApplication(Argc, Argv) {
    // No display name: Qt would add it to every window's caption.
    setApplicationName(ApplicationTitle);
}

// Each event Qt delivers passes through here, so this one try covers every handler. The false
// returned after a report tells the sender that the event was not handled.
bool TQuorApplication::notify(QObject* Receiver, QEvent* Event) {
    try {
        return QApplication::notify(Receiver, Event);
    } catch (...) {
        ShowException(std::current_exception());
        return false;
    }
}

bool TQuorApplication::HasDisplay() {
    const QString Platform = QGuiApplication::platformName();
    return Platform != QLatin1String("offscreen") && Platform != QLatin1String("minimal");
}

QString ExceptionText(std::exception_ptr Error) {
    // Rethrowing is the way to get at the object behind the pointer, so Error must not be null.
    // The bytes of what() are read as UTF-8.
    try {
        std::rethrow_exception(Error);
    } catch (const std::exception& E) {
        return QString::fromUtf8(E.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

void ShowException(std::exception_ptr Error) {
    // The text is taken before the try, so the fallback can still log it when the box throws.
    const QString Text = ExceptionText(Error);
    try {
        ApplicationMessageBox(ApplicationTitle, Text, MB_OK | MB_ICONSTOP);
    } catch (...) {
        // The report itself failed; the loop must still go on.
        qWarning("%s", qUtf8Printable(Text));
    }
}

std::unique_ptr<TfMain> CreateMainWindow(std::ostream& Err, bool ShowBox) {
    try {
        return std::make_unique<TfMain>();
    } catch (...) {
        const QString Text = ExceptionText(std::current_exception());
        Err << "quor-fill: cannot start: " << Text.toStdString() << std::endl;
        // A box that fails must not replace the null result: RunQuorFill turns null into exit code
        // 1.
        if (ShowBox) {
            try {
                ApplicationMessageBox(ApplicationTitle, Text, MB_OK | MB_ICONSTOP);
            } catch (...) {
                // Already on standard error.
            }
        }
        return nullptr;
    }
}

int RunQuorFill(TQuorApplication& App, std::ostream& Err) {
    // The order of these locals matters, since they are destroyed in reverse: the window goes
    // first, then Uninstall clears the session's pointer, then the dialog itself ends. Installing
    // before the window is created lets a password request during its construction find the
    // dialog.
    TQtPasswordDialog PasswordDialog;
    larder::SetPasswordDialog(&PasswordDialog);
    struct TUninstall {
        ~TUninstall() { larder::SetPasswordDialog(nullptr); }
    } Uninstall;
    auto fMain = CreateMainWindow(Err, TQuorApplication::HasDisplay());
    if (!fMain)
        return 1;
    SetApplicationWindow(fMain.get());
    fMain->show();
    const int Result = App.exec();
    // Cleared while fMain still exists, because the return destroys the window and later message
    // boxes must not use it as owner.
    SetApplicationWindow(nullptr);
    return Result;
}

} // namespace quor
