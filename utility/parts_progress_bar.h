// A progress bar counted in parts: parts complete out of total parts, stepped
// one part at a time. With no total parts it shows 0 percent, never a busy bar.
#pragma once

#include <QProgressBar>

namespace quor {

class TPartsProgressBar : public QProgressBar {
    Q_OBJECT

public:
    explicit TPartsProgressBar(QWidget* Parent = nullptr);

    int PartsComplete() const { return FPartsComplete; }
    int TotalParts() const { return FTotalParts; }
    int Percent() const;

    // Parts complete stay within 0..TotalParts.
    void SetPartsComplete(int Parts);
    void SetTotalParts(int Parts);
    void IncPartsByOne();

private:
    void ShowParts();

    int FPartsComplete = 0;
    int FTotalParts = 0;
};

} // namespace quor
