#include "app/Main.h"

#include "app/Application.h"
#include "http/IdHTTP.h"
#include "query/ServerQuery.h"

#include <QApplication>
#include <QDrag>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>

namespace hostrix {

Tfo* fo = nullptr;

namespace {

// Host queried when the user just presses the button: this machine. The button holds the
// focus at start, so one Enter queries it; that must reach no third party.
const char* const DefaultHost = "localhost";

// A format that no drop target knows, so that the window's drag is never accepted.
const char* const DragFormat = "application/x-hostrix-window";

// The form's font: "MS Sans Serif" at 8 points (11 px at 96 dpi). Sizes are in pixels
// because every control has fixed pixel bounds; where the family is missing, fonts of
// similar width come next, then any sans-serif font.
QFont FormFont(int pixelSize, bool bold)
{
    QFont font;
    font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"),
                      QStringLiteral("Arial"), QStringLiteral("Liberation Sans")});
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
}

// A fallback font may be wider than the one the label was sized for; shrinks the label's
// font until its text fits the label's fixed width, so that no letter is cut off.
void FitTextToWidth(QLabel* label)
{
    QFont font = label->font();
    while (font.pixelSize() > 6 &&
           QFontMetrics(font).horizontalAdvance(label->text()) > label->width()) {
        font.setPixelSize(font.pixelSize() - 1);
    }
    label->setFont(font);
}

bool IsEnterKey(const QEvent* event)
{
    if (event->type() != QEvent::KeyPress) {
        return false;
    }
    const int key = static_cast<const QKeyEvent*>(event)->key();
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}

} // namespace

Tfo::Tfo(QWidget* parent) : QWidget(parent)
{
    fo = this;

    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    setWindowTitle(QStringLiteral("Hostrix2"));
    setWindowIcon(ApplicationIcon());
    move(213, 159);
    setFixedSize(233, 157);
    setWindowOpacity(220.0 / 255.0);
    setBackgroundRole(QPalette::Button);
    setAutoFillBackground(true);
    setFont(FormFont(11, false));

    CreateControls();
    FormCreate(this);
}

Tfo::~Tfo()
{
    if (fo == this) {
        fo = nullptr;
    }
}

void Tfo::CreateControls()
{
    irhttp = new QLabel(QStringLiteral("http://"), this);
    irhttp->setTextFormat(Qt::PlainText);
    irhttp->setGeometry(8, 8, 44, 16);
    irhttp->setFont(FormFont(13, true));
    FitTextToWidth(irhttp);
    irhttp->setToolTip(QStringLiteral("A HTTP előtagot nem kell kiírnod"));

    url = new QLineEdit(QString::fromUtf8(DefaultHost), this);
    url->setGeometry(52, 8, 173, 21);
    url->setToolTip(QStringLiteral("Ide írd a szerver nevét, vagy IP címét"));

    go = new QPushButton(QStringLiteral("&Mehet!"), this);
    go->setGeometry(24, 128, 81, 25);
    go->setToolTip(QStringLiteral("Kapcsolódás a szerverhez"));
    // Enter on a focused button presses that button; elsewhere it presses `go`.
    go->setAutoDefault(true);
    go->setDefault(true);

    exit = new QPushButton(QStringLiteral("&Kilépés"), this);
    exit->setGeometry(128, 128, 81, 25);
    exit->setToolTip(QStringLiteral("Kilépés a programból"));
    exit->setAutoDefault(true);

    memo = new QPlainTextEdit(this);
    memo->setGeometry(8, 32, 217, 89);
    memo->setReadOnly(true);
    memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    memo->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    memo->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    memo->setTabChangesFocus(true);
    memo->setToolTip(QStringLiteral("Itt látod a szerver válaszait"));

    // Default button: Enter in the host field or the memo presses `go`.
    url->installEventFilter(this);
    memo->installEventFilter(this);

    // Cancel button: Esc anywhere in the window presses `exit`.
    auto* cancel = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(cancel, &QShortcut::activated, exit, &QPushButton::click);

    setTabOrder(go, exit);
    setTabOrder(exit, url);
    setTabOrder(url, memo);
    go->setFocus();

    http = std::make_unique<TIdHTTP>();
    ConfigureQueryClient(*http);

    connect(go, &QPushButton::clicked, this, [this] { goClick(go); });
    connect(exit, &QPushButton::clicked, this, [this] { exitClick(exit); });
}

void Tfo::FormCreate(QObject* Sender)
{
    (void)Sender;
    setWindowTitle(QApplication::applicationDisplayName());
    http->Request().UserAgent = QApplication::applicationDisplayName().toStdString();
}

void Tfo::goClick(QObject* Sender)
{
    (void)Sender;
    // Qt hands the focus on when its widget is disabled; it comes back after the query, so
    // that Enter does not land on `exit`.
    QWidget* const focused = focusWidget();

    go->setEnabled(false);
    url->setEnabled(false);
    memo->clear();
    memo->appendPlainText(QString::fromUtf8(QueryConnectingLine));
    // Paints the disabled controls and the line before the request blocks the thread;
    // input the user gives meanwhile waits until the query has ended.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);

    const TServerQueryOutcome outcome = RunServerQuery(*http, url->text().toStdString());
    memo->clear();
    for (const std::string& line : outcome.Lines) {
        memo->appendPlainText(QString::fromStdString(line));
    }

    go->setEnabled(true);
    url->setEnabled(true);
    if (focused != nullptr && focused->isEnabled()) {
        focused->setFocus();
    }
}

void Tfo::exitClick(QObject* Sender)
{
    (void)Sender;
    close();
}

bool Tfo::eventFilter(QObject* watched, QEvent* event)
{
    if ((watched == url || watched == memo) && IsEnterKey(event)) {
        go->click();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void Tfo::mousePressEvent(QMouseEvent* event)
{
    // Only presses on the window's own background reach here with no child under them;
    // the label lets presses through, and it is not background.
    if (event->button() == Qt::LeftButton && childAt(event->position().toPoint()) == nullptr) {
        event->accept();
        BeginAutoDrag();
        return;
    }
    QWidget::mousePressEvent(event);
}

// Automatic drag mode: a press starts a drag at once. Nothing in the program accepts drops
// and the format is private, so the drag always ends without effect.
void Tfo::BeginAutoDrag()
{
    auto* drag = new QDrag(this);
    auto mime = std::make_unique<QMimeData>();
    mime->setData(QString::fromUtf8(DragFormat), QByteArray());
    drag->setMimeData(mime.release());
    drag->exec(Qt::MoveAction);
}

} // namespace hostrix
