// Test doubles shared by the utility's tests: a dialog platform that answers
// from a script, and a settings store in a temporary directory.
#pragma once

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QSettings>
#include <QTemporaryDir>
#include <QWidget>
#include <deque>
#include <functional>
#include <vector>

#include "utility/dialog_platform.h"

namespace quor::test {

// Records every box and dialog and answers them in turn; installed for its
// lifetime.
class TDialogDouble : public TDialogPlatform {
public:
    struct TCall {
        bool IsMessageDlg = false;
        QWidget* Owner = nullptr;
        QString Caption;
        QString Text;
        uint32_t Flags = 0;
        TMsgDlgType DlgType = mtCustom;
        TMsgDlgButtons Buttons = 0;
        int HelpCtx = -1;
    };

    TDialogDouble() : FPrevious(SetDialogPlatform(this)) {}
    ~TDialogDouble() override { SetDialogPlatform(FPrevious); }
    TDialogDouble(const TDialogDouble&) = delete;
    TDialogDouble& operator=(const TDialogDouble&) = delete;

    int MessageBox(QWidget* Owner, const QString& Caption, const QString& Text, uint32_t Flags) override {
        Calls.push_back({.Owner = Owner, .Caption = Caption, .Text = Text, .Flags = Flags});
        return Answer();
    }
    int MessageDlg(const QString& Text, TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx) override {
        Calls.push_back(
            {.IsMessageDlg = true, .Text = Text, .DlgType = DlgType, .Buttons = Buttons, .HelpCtx = HelpCtx});
        return Answer();
    }

    std::vector<TCall> Calls;
    std::deque<int> Answers;
    int DefaultAnswer = IDOK;
    // Runs while a box is "showing", before it answers.
    std::function<void()> WhileShowing;

private:
    int Answer() {
        if (WhileShowing)
            WhileShowing();
        if (Answers.empty())
            return DefaultAnswer;
        const int Result = Answers.front();
        Answers.pop_front();
        return Result;
    }

    TDialogPlatform* FPrevious;
};

// Points the user's settings store at a fresh temporary directory for its
// lifetime; the store file itself does not exist until written.
class TAliasStore {
public:
    TAliasStore() { QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, FDirectory.path()); }
    ~TAliasStore() {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, qEnvironmentVariable("XDG_CONFIG_HOME"));
    }
    TAliasStore(const TAliasStore&) = delete;
    TAliasStore& operator=(const TAliasStore&) = delete;

    QString Directory() const { return FDirectory.path(); }
    QString FileName() const { return FDirectory.path() + QStringLiteral("/Larder/Alias.conf"); }

    // Writes the store file as the given text.
    bool WriteRaw(const QByteArray& Content) const {
        QDir().mkpath(FDirectory.path() + QStringLiteral("/Larder"));
        QFile File(FileName());
        if (!File.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        return File.write(Content) == Content.size();
    }

    // Writes one value the way the settings store itself writes it.
    void WriteValue(const QString& Name, const QVariant& Value) const {
        QSettings Store(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Larder"),
                        QStringLiteral("Alias"));
        Store.setValue(Name, Value);
        Store.sync();
    }

private:
    QTemporaryDir FDirectory;
};

// Restores the application window it found.
class TApplicationWindowScope {
public:
    explicit TApplicationWindowScope(QWidget* Window) : FPrevious(ApplicationWindow()) { SetApplicationWindow(Window); }
    ~TApplicationWindowScope() { SetApplicationWindow(FPrevious); }
    TApplicationWindowScope(const TApplicationWindowScope&) = delete;
    TApplicationWindowScope& operator=(const TApplicationWindowScope&) = delete;

private:
    QPointer<QWidget> FPrevious;
};

} // namespace quor::test
