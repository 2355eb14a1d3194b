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
#include <memory>

#include "utility/parts_progress_bar.h"
#include "utility/quor_data.h"
#include "utility/shade_fill.h"

namespace quor {

// A colour number in the platform's blue-green-red order.
QColor ColorFromBGR(uint32_t Colour);

class TDataSetListModel;

class TfMain : public QWidget {
    Q_OBJECT

public:
    inline static constexpr int ClientWidth = 440;
    inline static constexpr int ClientHeight = 223;

    // Creates the controls and opens the data components; errors pass to the
    // caller, which then never shows the window.
    explicit TfMain(QWidget* Parent = nullptr);
    ~TfMain() override;

    // Replaces the Start button's work (the fill); for tests of the window.
    using TFillProcedure = std::function<void(TfMain&)>;
    void SetFillProcedure(TFillProcedure Procedure) { FFillProcedure = std::move(Procedure); }

    // The database's before-connect handler: the directory comes from the alias
    // "Quor" every time the database connects.
    void dbQuorBeforeConnect(QObject* Sender);
    // The directory the database connects to; empty means the current directory.
    QString DatabaseDirectory() const;

    // The fill, on the window's thread; the window repaints while it runs
    // and takes no input until it ends.
    void bStartClick(QObject* Sender);
    bool Filling() const { return FFilling; }
    // The result of the last run of the fill.
    const TFillResult& LastFill() const { return FLastFill; }
    // The number format the fill rounds with (the user's by default).
    void SetFormatSettings(const TFormatSettings& Settings) { FFormatSettings = Settings; }

    // The data components (session, database, tables, data source).
    TQuorData& Data() const { return *FData; }
    // The lookup list's displayed text and value.
    TLocationChoice LocationChoice() const;
    TDataSetListModel& WHLocModel() const { return *FWHLocModel; }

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
    void closeEvent(QCloseEvent* Event) override;
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    class TWindowFeedback;

    void CreateControls();
    void OpenDataComponents();
    void CentreOnScreen();
    void RunFill();

    std::unique_ptr<TQuorData> FData;
    TDataSetListModel* FWHLocModel = nullptr;
    TFillProcedure FFillProcedure;
    TFillResult FLastFill;
    TFormatSettings FFormatSettings = FormatSettings();
    bool FFilling = false;
    bool FCentred = false;
};

} // namespace quor
