// The application object: the message loop's error report and start-up.
#pragma once

#include <QApplication>
#include <exception>
#include <iosfwd>
#include <memory>
#include <utility>

namespace quor {

class TfMain;

class TQuorApplication : public QApplication {
    Q_OBJECT

public:
    TQuorApplication(int& Argc, char** Argv);

    // An exception that escapes an event handler is reported in a message box
    // and the loop goes on.
    bool notify(QObject* Receiver, QEvent* Event) override;

    // Whether message boxes can reach a user (not a headless platform).
    static bool HasDisplay();
};

// The application's report of an error that ended an event handler: a message
// box with its text, owned by the application window.
void ShowException(std::exception_ptr Error);
// The text of an exception for the user.
QString ExceptionText(std::exception_ptr Error);

// Wraps a handler so that what it throws is reported instead of unwinding
// through the toolkit.
template <class F>
auto Guarded(F Handler) {
    return [Handler = std::move(Handler)](auto&&... Args) -> void {
        try {
            Handler(std::forward<decltype(Args)>(Args)...);
        } catch (...) {
            ShowException(std::current_exception());
        }
    };
}

// Start-up: creates the main window. A failure is written to Err, shown in a
// message box as well when ShowBox, and answers null; the window is not shown.
std::unique_ptr<TfMain> CreateMainWindow(std::ostream& Err, bool ShowBox);

// The whole program: start-up, then the message loop until the window closes.
int RunQuorFill(TQuorApplication& App, std::ostream& Err);

} // namespace quor
