// The parts-counting progress bar.
#include "utility/parts_progress_bar.h"

#include <algorithm>

namespace quor {

TPartsProgressBar::TPartsProgressBar(QWidget* Parent) : QProgressBar(Parent) { ShowParts(); }

int TPartsProgressBar::Percent() const {
    if (FTotalParts <= 0)
        return 0;
    return static_cast<int>(static_cast<long long>(FPartsComplete) * 100 / FTotalParts);
}

void TPartsProgressBar::SetPartsComplete(int Parts) {
    FPartsComplete = std::clamp(Parts, 0, std::max(FTotalParts, 0));
    ShowParts();
}

void TPartsProgressBar::SetTotalParts(int Parts) {
    FTotalParts = std::max(Parts, 0);
    FPartsComplete = std::min(FPartsComplete, FTotalParts);
    ShowParts();
}

void TPartsProgressBar::IncPartsByOne() { SetPartsComplete(FPartsComplete + 1); }

void TPartsProgressBar::ShowParts() {
    // QProgressBar treats an empty range as "busy"; one part keeps it a plain 0 %.
    setRange(0, std::max(FTotalParts, 1));
    setValue(FPartsComplete);
}

} // namespace quor
