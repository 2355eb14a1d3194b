// The utility's only window: the instruction, the list of warehouse
// locations, the Start button and the progress bar.
#pragma once

#include <QColor>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QWidget>
#include <cstdint>
#include <functional>

#include "utility/parts_progress_bar.h"

namespace quor {

// A colour number in the platform's blue-green-red order.
QColor ColorFromBGR(uint32_t Colour);

class TfMain : public QWidget {
    Q_OBJECT

public:
    inline static constexpr int ClientWidth = 440;
    inline static constexpr int ClientHeight = 223;

    // Creates the controls and opens the data components; errors pass to the
    // caller, which then never shows the window.
    explicit TfMain(QWidget* Parent = nullptr);
    ~TfMain() override;

    // The Start button's work, run on the window's thread.
    using TFillProcedure = std::function<void(TfMain&)>;
    void SetFillProcedure(TFillProcedure Procedure) { FFillProcedure = std::move(Procedure); }

    // The database's before-connect handler: the directory comes from the alias
    // "Quor" every time the database connects.
    void dbQuorBeforeConnect(QObject* Sender);
    // The directory the database connects to; empty means the current directory.
    const QString& DatabaseDirectory() const { return FDatabaseDirectory; }

    void bStartClick(QObject* Sender);

    // Controls, named as in the window's design.
    QWidget* RzPanel1 = nullptr;
    TPartsProgressBar* pb = nullptr;
    QWidget* RzPanel2 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label1 = nullptr;
    QComboBox* eWHLoc = nullptr;
    QPushButton* bStart = nullptr;

protected:
    void showEvent(QShowEvent* Event) override;

private:
    void CreateControls();
    void OpenDataComponents();
    void CentreOnScreen();

    QString FDatabaseDirectory;
    TFillProcedure FFillProcedure;
    bool FCentred = false;
};

} // namespace quor
