// The main window's controls, their places and looks, and its handlers.
#include "utility/main_form.h"

#include <QCloseEvent>
#include <QFont>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPixmap>
#include <QScreen>
#include <algorithm>

#include "utility/data_set_list_model.h"
#include "utility/get_alias.h"
#include "utility/quor_application.h"
#include "utility/x_procs.h"

namespace quor {

namespace {

// The gradient bar's colours, as blue-green-red colour numbers.
constexpr uint32_t BarStartColour = 14675967; // pale cream
constexpr uint32_t BarStopColour = 33023;     // orange
// The system colour of an inactive caption's gradient, in its usual setting.
const QColor WindowColour(215, 228, 242);

const QString InstructionText = QStringLiteral(
    "Click \"Start\" to create Shade Warehouse Locations. Leave \"Warehouse Location\" blank to create a "
    "temporary Warehouse Location called \"ZZZ\", or choose an existing location to start from.");

QString CssColour(const QColor& Colour) {
    return QStringLiteral("rgb(%1, %2, %3)").arg(Colour.red()).arg(Colour.green()).arg(Colour.blue());
}

// A 16x16 play sign in the bar's colours.
QIcon StartGlyph() {
    QPixmap Glyph(16, 16);
    Glyph.fill(Qt::transparent);
    QPainter Painter(&Glyph);
    Painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath Triangle;
    Triangle.moveTo(4, 2);
    Triangle.lineTo(13, 8);
    Triangle.lineTo(4, 14);
    Triangle.closeSubpath();
    Painter.fillPath(Triangle, ColorFromBGR(BarStopColour));
    Painter.setPen(ColorFromBGR(BarStopColour).darker(140));
    Painter.drawPath(Triangle);
    Painter.end();
    return QIcon(Glyph);
}

// Labels size themselves to their text, as the design's labels do: a wrapped
// label grows downwards at its width, a right-aligned one grows to the left.
// They only grow, so the designed size holds wherever the text fits in it.
void FitLabelToText(QLabel* Label) {
    QRect Bounds = Label->geometry();
    if (Label->wordWrap()) {
        Bounds.setHeight(std::max(Bounds.height(), Label->heightForWidth(Bounds.width())));
    } else {
        const QSize Hint = Label->sizeHint();
        if (Hint.width() > Bounds.width()) {
            if (Label->alignment().testFlag(Qt::AlignRight))
                Bounds.setLeft(Bounds.right() - Hint.width() + 1);
            else
                Bounds.setWidth(Hint.width());
        }
        Bounds.setHeight(std::max(Bounds.height(), Hint.height()));
    }
    Label->setGeometry(Bounds);
}

} // namespace

QColor ColorFromBGR(uint32_t Colour) {
    return QColor(static_cast<int>(Colour & 0xFF), static_cast<int>((Colour >> 8) & 0xFF),
                  static_cast<int>((Colour >> 16) & 0xFF));
}

TfMain::TfMain(QWidget* Parent) : QWidget(Parent, Qt::Window) {
    CreateControls();
    OpenDataComponents();
}

TfMain::~TfMain() = default;

void TfMain::CreateControls() {
    setObjectName(QStringLiteral("fMain"));
    setWindowTitle(QStringLiteral("Auto Fill Shade Warehouse Locations"));
    // Single border: system menu, minimize and close; no maximize, no resizing.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(ClientWidth, ClientHeight);

    QPalette Palette = palette();
    Palette.setColor(QPalette::Window, WindowColour);
    setPalette(Palette);
    setAutoFillBackground(true);

    QFont Font(QStringLiteral("Sans Serif"), 8);
    Font.setStyleHint(QFont::SansSerif);
    setFont(Font);

    // Panels take the window's colour: they paint no background of their own.
    RzPanel1 = new QWidget(this);
    RzPanel1->setObjectName(QStringLiteral("RzPanel1"));
    RzPanel1->setGeometry(0, ClientHeight - 41, ClientWidth, 41);

    pb = new TPartsProgressBar(RzPanel1);
    pb->setObjectName(QStringLiteral("pb"));
    pb->setGeometry(10, 10, 420, 21);
    pb->setStyleSheet(QStringLiteral("QProgressBar { border: 0px; border-radius: 5px; color: %1; text-align: center; }"
                                     "QProgressBar::chunk { border-radius: 5px; background: qlineargradient("
                                     "x1: 0, y1: 0, x2: 1, y2: 0, stop: 0 %1, stop: 1 %2); }")
                          .arg(CssColour(ColorFromBGR(BarStartColour)), CssColour(ColorFromBGR(BarStopColour))));
    pb->SetTotalParts(0);
    pb->SetPartsComplete(0);

    RzPanel2 = new QWidget(this);
    RzPanel2->setObjectName(QStringLiteral("RzPanel2"));
    RzPanel2->setGeometry(0, 0, ClientWidth, ClientHeight - 41);

    Label2 = new QLabel(InstructionText, RzPanel2);
    Label2->setObjectName(QStringLiteral("Label2"));
    Label2->setGeometry(45, 29, 348, 39);
    Label2->setWordWrap(true);
    Label2->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    FitLabelToText(Label2);

    Label1 = new QLabel(QStringLiteral("Warehouse Location"), RzPanel2);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setGeometry(95, 93, 99, 13);
    Label1->setAlignment(Qt::AlignRight | Qt::AlignTop);
    FitLabelToText(Label1);

    // The lookup list; its rows come from dsWHLoc once the data components
    // are open. Delete or Backspace clears the choice again.
    eWHLoc = new QComboBox(RzPanel2);
    eWHLoc->setObjectName(QStringLiteral("eWHLoc"));
    eWHLoc->setEditable(false);
    eWHLoc->installEventFilter(this);
    // The list's height follows its font.
    eWHLoc->setGeometry(200, 90, 145, eWHLoc->sizeHint().height());
    eWHLoc->setCurrentIndex(-1);

    bStart = new QPushButton(StartGlyph(), QStringLiteral("&Start"), RzPanel2);
    bStart->setObjectName(QStringLiteral("bStart"));
    bStart->setIconSize(QSize(16, 16));
    bStart->setGeometry(159, 135, 122, std::max(25, bStart->sizeHint().height()));
    bStart->setAttribute(Qt::WA_Hover); // hot-tracking
    bStart->setStyleSheet(QStringLiteral("QPushButton { outline: none; }"));
    connect(bStart, &QPushButton::clicked, this, Guarded([this](bool) { bStartClick(bStart); }));

    setTabOrder(bStart, eWHLoc);
    bStart->setFocus();
}

void TfMain::OpenDataComponents() {
    FData = std::make_unique<TQuorData>();
    FData->Open([this](larder::TLarderDatabase&) { dbQuorBeforeConnect(this); });
    FWHLocModel = new TDataSetListModel(FData->dsWHLoc, "Code", "Code", this);
    FWHLocModel->Reload();
    eWHLoc->setModel(FWHLocModel);
    eWHLoc->setCurrentIndex(-1);
}

void TfMain::dbQuorBeforeConnect(QObject* /*Sender*/) { SetDirectoryFromAlias(FData->dbQuor); }

QString TfMain::DatabaseDirectory() const { return QString::fromStdString(FData->dbQuor.Directory()); }

TLocationChoice TfMain::LocationChoice() const {
    return {eWHLoc->currentText(), FWHLocModel->KeyValue(eWHLoc->currentIndex())};
}

// The window's side of the fill: its dialogs, and the progress bar, which is
// painted again whenever its percentage moves. Events are processed then and
// every few hundred rows, so the window repaints; its own input is dropped
// meanwhile (eventFilter).
class TfMain::TWindowFeedback : public TFillFeedback {
public:
    explicit TWindowFeedback(TfMain& Form) : FForm(Form) {}

    bool Confirm(const QString& Message) override { return ConfirmDialog(Message); }
    void Inform(const QString& Message) override { InformationDialog(Message); }
    void SetTotalParts(int Parts) override {
        FForm.pb->SetTotalParts(Parts);
        Show();
    }
    void SetPartsComplete(int Parts) override {
        FForm.pb->SetPartsComplete(Parts);
        Show();
    }
    void IncPartsByOne() override {
        const int Before = FForm.pb->Percent();
        FForm.pb->IncPartsByOne();
        if (FForm.pb->Percent() != Before || ++FStepsSinceEvents >= StepsBetweenEvents)
            Show();
    }

private:
    static constexpr int StepsBetweenEvents = 256;

    void Show() {
        FStepsSinceEvents = 0;
        FForm.pb->repaint();
        QCoreApplication::processEvents();
    }

    TfMain& FForm;
    int FStepsSinceEvents = 0;
};

void TfMain::bStartClick(QObject* /*Sender*/) {
    if (FFilling)
        return;
    // Every event of the application passes the window's filter while the
    // fill runs, so that input for the window is dropped.
    struct TFillingScope {
        TfMain& Form;
        explicit TFillingScope(TfMain& F) : Form(F) {
            Form.FFilling = true;
            QCoreApplication::instance()->installEventFilter(&Form);
        }
        ~TFillingScope() {
            QCoreApplication::instance()->removeEventFilter(&Form);
            Form.FFilling = false;
        }
        TFillingScope(const TFillingScope&) = delete;
        TFillingScope& operator=(const TFillingScope&) = delete;
    } Scope(*this);
    if (FFillProcedure)
        FFillProcedure(*this);
    else
        RunFill();
}

void TfMain::RunFill() {
    TWindowFeedback Feedback(*this);
    FLastFill = TFillResult();
    FLastFill = FillShadeLocations(*FData, LocationChoice(), Feedback, FFormatSettings);
}

bool TfMain::eventFilter(QObject* Watched, QEvent* Event) {
    if (Watched == eWHLoc && Event->type() == QEvent::KeyPress && !FFilling) {
        const int Key = static_cast<QKeyEvent*>(Event)->key();
        if (Key == Qt::Key_Delete || Key == Qt::Key_Backspace) {
            eWHLoc->setCurrentIndex(-1);
            return true;
        }
    }
    if (!FFilling)
        return QWidget::eventFilter(Watched, Event);
    // While the fill runs, the window and its controls take no input; the
    // fill's own dialogs are windows of their own and still answer.
    auto* Widget = qobject_cast<QWidget*>(Watched);
    if (Widget == nullptr || Widget->window() != this)
        return QWidget::eventFilter(Watched, Event);
    switch (Event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::Shortcut:
    case QEvent::ShortcutOverride:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::ContextMenu: return true;
    default: return QWidget::eventFilter(Watched, Event);
    }
}

void TfMain::closeEvent(QCloseEvent* Event) {
    // The run's tables stay in use until it ends.
    if (FFilling) {
        Event->ignore();
        return;
    }
    QWidget::closeEvent(Event);
}

void TfMain::showEvent(QShowEvent* Event) {
    QWidget::showEvent(Event);
    if (!FCentred) {
        FCentred = true;
        CentreOnScreen();
    }
}

void TfMain::CentreOnScreen() {
    QScreen* Screen = screen() ? screen() : QGuiApplication::primaryScreen();
    if (!Screen)
        return;
    QRect Frame = frameGeometry();
    Frame.moveCenter(Screen->availableGeometry().center());
    move(Frame.topLeft());
}

} // namespace quor
