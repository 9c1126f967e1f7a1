/*
 * Checks the program's window from the outside: key and mouse events go in, and widget state,
 * focus and the text of the memo are compared with what they should be. A global environment
 * creates the QApplication before the first test, and the fixtures open a fresh window for every
 * test, so settings made on one window do not reach the next test. Query tests put a host in the
 * field and press a key; the query runs inside that key event against a scripted server on
 * loopback, and the server's record of the bytes is checked afterwards. Tests that change the
 * application title, which is process-wide, put it back.
 */
#include "app/Main.h"

#include "app/Application.h"
#include "http/IdHTTP.h"
#include "support/QueryRequest.h"
#include "support/ScriptedServer.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QDrag>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <QTimer>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>

using namespace hostrix;
using namespace std::chrono_literals;
using test::ScriptedPeer;
using test::ScriptedServer;

namespace {

// The QApplication exists only while tests run, not while the test list is read.
class QtEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        // The platform plugin is chosen while the QApplication is constructed, so the variable has
        // to be set before that. A value given from outside wins, which lets the tests run on a
        // real display.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
        }
        // QApplication takes argc by reference and expects argc and argv to stay valid for its
        // whole life, hence members instead of locals of this method.
        app_ = std::make_unique<QApplication>(argc_, argv_);
        SetUpApplication();
    }
    // Destroys the application after the last test, while argc_ and argv_ still exist, and not at
    // some point of static destruction.
    void TearDown() override { app_.reset(); }

private:
    int argc_ = 1;
    // Eight characters and the terminating zero make 9. The array is writable because argv is a
    // char**, which a string literal could not serve.
    char name_[9] = "test_app";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> app_;
};

// The variable exists so that the registration runs during static initialization, before the tests
// are started. GoogleTest takes ownership of the environment and deletes it, so nothing here may.
const auto* const qtEnvironment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

class MainWindow : public ::testing::Test
{
protected:
    void SetUp() override { OpenWindow(); }

    // Replaces the window by a new one, shown and active.
    void OpenWindow()
    {
        // The old window goes before the new one is built, since creating a window sets the global
        // fo and destroying one can clear it; in the other order the old window's end would come
        // after the new one had registered itself.
        window.reset();
        window = std::make_unique<Tfo>();
        window->show();
        window->activateWindow();
        // Without an active window there is no focus widget, and the key tests would have no
        // target. A failed ASSERT leaves just this method, not the test that called it.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }

    std::unique_ptr<Tfo> window;
};

// Presses a key on the widget that has the keyboard focus, as a user would.
void PressKey(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    // Looking up the target at the moment of the press lets tests follow focus changes between two
    // presses. The ASSERT needs a function returning void, so this helper cannot return a result.
    QWidget* target = QApplication::focusWidget();
    ASSERT_NE(target, nullptr);
    QTest::keyClick(target, key, modifiers);
}

// Compared as a whole with the memo's text, so the spelling here has to match what the window
// writes, letter for letter.
const QString ConnectingLine = QStringLiteral("Kapcsolódás a szeverhez...");

QString SuccessText(const QString& host, const QString& server)
{
    return QStringLiteral("\"") + host + QStringLiteral("\" HTTP szervere:\n") + server;
}

QString ErrorText(const QString& host)
{
    return QStringLiteral("\"http://") + host +
           QStringLiteral("\" címre kapcsolódáskor hiba lépett fel!");
}

// A loopback host where nothing listens: a query for it fails at once, off the network.
QString RefusedHost()
{
    return QStringLiteral("127.0.0.1:") + QString::number(test::UnusedLoopbackPort());
}

TEST_F(MainWindow, CreationSetsFoAndReplacesDesignCaptionWithApplicationTitle)
{
    EXPECT_EQ(fo, window.get());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Tamrel Hostrix 2.21"));

    // The caption is taken from the application title at creation, not fixed.
    const QString title = QApplication::applicationDisplayName();
    // The display name belongs to the whole process. The checks up to its restoration are EXPECTs,
    // which carry on after a failure, so a failed check cannot leave the changed title to later
    // tests.
    QApplication::setApplicationDisplayName(QStringLiteral("Other Title"));
    {
        Tfo other;
        // A second window takes over fo although the fixture's window still exists. When it is
        // destroyed, fo becomes null and does not go back to the older window.
        EXPECT_EQ(fo, &other);
        EXPECT_EQ(other.windowTitle(), QStringLiteral("Other Title"));
    }
    QApplication::setApplicationDisplayName(title);
    EXPECT_EQ(fo, nullptr) << "a destroyed window must not stay in fo";
}

TEST_F(MainWindow, OpensAtDesignedPlaceOnTopTranslucentWithIcon)
{
    EXPECT_EQ(window->pos(), QPoint(213, 159));
    EXPECT_EQ(window->size(), QSize(233, 157));
    // Opacity is a floating-point number, 220/255 or about 0.863 here; scaling back to 0..255 and
    // rounding keeps the comparison free of precision errors.
    EXPECT_EQ(qRound(window->windowOpacity() * 255), 220);
    EXPECT_FALSE(window->windowIcon().isNull());
    EXPECT_FALSE(QApplication::windowIcon().isNull());

    const Qt::WindowFlags flags = window->windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowSystemMenuHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowContextHelpButtonHint));
}

TEST_F(MainWindow, CannotBeResized)
{
    EXPECT_EQ(window->minimumSize(), QSize(233, 157));
    EXPECT_EQ(window->maximumSize(), QSize(233, 157));
    // The sizes cover growing in both directions, shrinking in both, and a change of height alone.
    // With equal minimum and maximum, resize() is clamped, so 400x300 also ends as 233x157.
    for (const QSize& wanted : {QSize(400, 300), QSize(100, 60), QSize(233, 400)}) {
        SCOPED_TRACE(testing::Message() << wanted.width() << "x" << wanted.height());
        window->resize(wanted);
        EXPECT_EQ(window->size(), QSize(233, 157));
    }
    // The fixed size must not take away minimizing.
    window->showMinimized();
    EXPECT_TRUE(window->isMinimized());
}

TEST_F(MainWindow, ControlsHaveDesignedBoundsTextsAndHints)
{
    struct Case
    {
        const char* name;
        QWidget* widget;
        QRect bounds;
        // Button texts include the & that marks the accelerator letter, since text() returns it
        // too.
        QString text;
        QString hint;
    };
    const Case cases[] = {
        {"irhttp", window->irhttp, QRect(8, 8, 44, 16), QStringLiteral("http://"),
         QStringLiteral("A HTTP előtagot nem kell kiírnod")},
        {"url", window->url, QRect(52, 8, 173, 21), QStringLiteral("localhost"),
         QStringLiteral("Ide írd a szerver nevét, vagy IP címét")},
        {"go", window->go, QRect(24, 128, 81, 25), QStringLiteral("&Mehet!"),
         QStringLiteral("Kapcsolódás a szerverhez")},
        {"exit", window->exit, QRect(128, 128, 81, 25), QStringLiteral("&Kilépés"),
         QStringLiteral("Kilépés a programból")},
        {"memo", window->memo, QRect(8, 32, 217, 89), QString(),
         QStringLiteral("Itt látod a szerver válaszait")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Stops the test before the null pointer would be used by the checks that follow.
        ASSERT_NE(c.widget, nullptr);
        EXPECT_EQ(c.widget->parentWidget(), window.get());
        EXPECT_TRUE(c.widget->isVisible());
        EXPECT_EQ(c.widget->geometry(), c.bounds);
        EXPECT_EQ(c.widget->toolTip(), c.hint);
        // QWidget has no text accessor of its own, so the concrete type decides which one is
        // asked. The memo is expected to be empty at the start.
        QString text;
        if (auto* label = qobject_cast<QLabel*>(c.widget)) {
            text = label->text();
        } else if (auto* edit = qobject_cast<QLineEdit*>(c.widget)) {
            text = edit->text();
        } else if (auto* button = qobject_cast<QPushButton*>(c.widget)) {
            text = button->text();
        } else if (auto* box = qobject_cast<QPlainTextEdit*>(c.widget)) {
            text = box->toPlainText();
        }
        EXPECT_EQ(text, c.text);
    }
    // The label's bold text is larger than the field's, yet whole within its bounds
    // whatever font the platform substitutes.
    const QFont labelFont = window->irhttp->font();
    EXPECT_TRUE(labelFont.bold());
    // pixelSize() returns -1 for a font whose size was set in points, so this comparison relies on
    // the label's font being sized in pixels.
    EXPECT_GT(labelFont.pixelSize(), window->url->font().pixelSize());
    EXPECT_LE(QFontMetrics(labelFont).horizontalAdvance(window->irhttp->text()),
              window->irhttp->width());
}

TEST_F(MainWindow, MemoStartsEmptyReadOnlyAndWrapsUnderVerticalScrollBarOnly)
{
    QPlainTextEdit* memo = window->memo;
    EXPECT_TRUE(memo->toPlainText().isEmpty());
    EXPECT_TRUE(memo->isReadOnly());
    EXPECT_EQ(memo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(memo->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);

    // A line far wider than the box wraps instead of scrolling sideways.
    memo->appendPlainText(QString(200, QLatin1Char('x')));
    // Lets pending layout and resize events run before the wrapping is measured.
    QApplication::processEvents();
    // One block with several lines proves wrapping: a block is a paragraph, and an inserted line
    // break would have made a second one. The layout of a plain text edit gives the document
    // height in lines, not pixels, so more than 1.0 means more than one line.
    EXPECT_EQ(memo->document()->blockCount(), 1);
    EXPECT_GT(memo->document()->documentLayout()->documentSize().height(), 1.0);
    EXPECT_GT(memo->document()->firstBlock().layout()->lineCount(), 1);

    // Typing does not change it.
    memo->setFocus();
    // The keys are sent straight to the memo, so read-only mode is what has to reject them.
    QTest::keyClicks(memo, QStringLiteral("abc"));
    EXPECT_EQ(memo->toPlainText(), QString(200, QLatin1Char('x')));
}

TEST_F(MainWindow, GoHasFocusAtStartAndTabRunsGoExitUrlMemo)
{
    EXPECT_EQ(QApplication::focusWidget(), window->go);
    // The order is a closed ring: starting on go, the fourth Tab comes back to it. The step from
    // memo to go also shows that Tab leaves the text box instead of being taken as input.
    QWidget* const order[] = {window->exit, window->url, window->memo, window->go};
    for (QWidget* expected : order) {
        PressKey(Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), expected) << expected->objectName().toStdString();
    }
}

TEST_F(MainWindow, EnterPressesGoFromFieldMemoAndGoItself)
{
    struct Case
    {
        const char* name;
        QWidget* focus;
        Qt::Key key;
    };
    const Case cases[] = {
        {"Return in url", window->url, Qt::Key_Return},
        {"keypad Enter in url", window->url, Qt::Key_Enter},
        {"Return in memo", window->memo, Qt::Key_Return},
        {"keypad Enter in memo", window->memo, Qt::Key_Enter},
        {"Return on go", window->go, Qt::Key_Return},
        {"Space on go", window->go, Qt::Key_Space},
    };
    const QString host = RefusedHost();
    // Every press of go in this test starts a query; a refused port ends it at once, without a
    // server to script.
    window->url->setText(host);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // New spies for each case start their counts at zero, so one case's clicks are not counted
        // in the next.
        QSignalSpy goClicks(window->go, &QPushButton::clicked);
        QSignalSpy exitClicks(window->exit, &QPushButton::clicked);
        c.focus->setFocus();
        PressKey(c.key);
        // Exactly one click matters as much as at least one: a key handled both by the focused
        // button and by the window would press go twice.
        EXPECT_EQ(goClicks.count(), 1);
        EXPECT_EQ(exitClicks.count(), 0);
        EXPECT_TRUE(window->isVisible());
    }
    // Enter does not reach the memo as text, nor the field.
    EXPECT_EQ(window->memo->toPlainText(), ErrorText(host));
    EXPECT_EQ(window->url->text(), host);
}

TEST_F(MainWindow, EnterDoesNotPressDisabledGo)
{
    QSignalSpy goClicks(window->go, &QPushButton::clicked);
    // Focus leaves go before go is disabled. Go has the focus at the start, and disabling a
    // focused widget makes Qt move the focus by itself, which would change where the key arrives.
    window->url->setFocus();
    window->go->setEnabled(false);
    PressKey(Qt::Key_Return);
    EXPECT_EQ(goClicks.count(), 0);
}

TEST_F(MainWindow, EscClosesWindowFromEveryControl)
{
    struct Case
    {
        const char* name;
        // A function and not a widget pointer, because OpenWindow() replaces the window for each
        // case and pointers taken beforehand would dangle.
        QWidget* (*control)(Tfo&);
    };
    const Case cases[] = {
        {"go", [](Tfo& w) -> QWidget* { return w.go; }},
        {"exit", [](Tfo& w) -> QWidget* { return w.exit; }},
        {"url", [](Tfo& w) -> QWidget* { return w.url; }},
        {"memo", [](Tfo& w) -> QWidget* { return w.memo; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The Esc of the previous case has closed the window, so each case needs another one. The
        // spies are made after this call because they must be connected to the new window's
        // buttons.
        OpenWindow();
        QSignalSpy exitClicks(window->exit, &QPushButton::clicked);
        QSignalSpy goClicks(window->go, &QPushButton::clicked);
        c.control(*window)->setFocus();
        PressKey(Qt::Key_Escape);
        EXPECT_EQ(exitClicks.count(), 1);
        EXPECT_EQ(goClicks.count(), 0);
        EXPECT_FALSE(window->isVisible());
    }
}

TEST_F(MainWindow, AltAcceleratorsPressTheButtons)
{
    // A button pressed by its accelerator shows the press briefly, then clicks.
    QSignalSpy goClicks(window->go, &QPushButton::clicked);
    window->url->setText(RefusedHost());
    window->url->setFocus();
    PressKey(Qt::Key_M, Qt::AltModifier);
    // The click follows the key press with a delay, so the test waits up to 2 seconds while events
    // are processed; a check right after PressKey would come too early.
    EXPECT_TRUE(QTest::qWaitFor([&] { return goClicks.count() == 1; }, 2000));
    EXPECT_TRUE(window->isVisible());

    window->memo->setFocus();
    PressKey(Qt::Key_K, Qt::AltModifier);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window->isVisible(); }, 2000));
    EXPECT_EQ(goClicks.count(), 1);
}

TEST_F(MainWindow, ExitButtonClosesWindowAndEndsEventLoop)
{
    // Queued with no delay, the click is delivered once exec() below is running, so it is the
    // running loop that the closing window has to end.
    QTimer::singleShot(0, window->exit,
                       [this] { QTest::mouseClick(window->exit, Qt::LeftButton); });
    // Guards the test against a window that does not close; ends with the test.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QApplication::exit(1); });
    guard.start(5000);
    // The exit code tells the two endings apart: 0 when closing the window ends the loop, 1 when
    // the guard had to do it after 5 seconds.
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_FALSE(window->isVisible());
}

TEST_F(MainWindow, PressOnOwnBackgroundStartsDragButNotOnControls)
{
    struct Case
    {
        const char* name;
        QPoint where;
        Qt::MouseButton button;
        bool drags;
    };
    // The label is the delicate case: a plain label ignores mouse presses, and Qt passes an
    // ignored press on to the parent, so the window has to tell it from a press on its own
    // background.
    const Case cases[] = {
        {"background between buttons", QPoint(115, 140), Qt::LeftButton, true},
        {"background left margin", QPoint(3, 80), Qt::LeftButton, true},
        {"right button on background", QPoint(115, 140), Qt::RightButton, false},
        {"label", QPoint(20, 14), Qt::LeftButton, false},
        {"host field", QPoint(100, 15), Qt::LeftButton, false},
        {"memo", QPoint(60, 70), Qt::LeftButton, false},
        {"go", QPoint(60, 140), Qt::LeftButton, false},
    };
    window->url->setText(RefusedHost()); // the press on go queries
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A drag object of the previous case may still wait for its deferred deletion. It is
        // removed now, otherwise it would be found as a child and counted for this case.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ASSERT_TRUE(window->findChildren<QDrag*>().isEmpty());
        // childAt() returns null where no control lies, and the window itself is then the target.
        // For a control the point is converted to its own coordinates: (60, 140) on go, whose
        // corner is at (24, 128), becomes (36, 12).
        QWidget* target = window->childAt(c.where);
        const QPoint local = target == nullptr ? c.where : target->mapFrom(window.get(), c.where);
        QTest::mousePress(target == nullptr ? window.get() : target, c.button, {}, local);
        EXPECT_EQ(!window->findChildren<QDrag*>().isEmpty(), c.drags);
        // Completes the click so that no button stays pressed for the next case; on go this is
        // what starts the query.
        QTest::mouseRelease(target == nullptr ? window.get() : target, c.button, {}, local);
        EXPECT_TRUE(window->isVisible());
    }
}

TEST_F(MainWindow, ClientHasTheQuerySettingsAndTheTitleAsUserAgent)
{
    ASSERT_NE(window->http, nullptr);
    // Read before any query has run, so host and port still have their initial values.
    TIdHTTP& http = *window->http;
    EXPECT_EQ(http.ReadTimeout, 15000);
    EXPECT_EQ(http.MaxLineAction, maException);
    EXPECT_EQ(http.MaxLineLength, 16384);
    EXPECT_TRUE(http.HandleRedirects);
    EXPECT_EQ(http.RedirectMaximum, 15);
    EXPECT_TRUE(http.AllowCookies);
    EXPECT_EQ(http.AuthRetries, 3);
    EXPECT_EQ(http.ProtocolVersion, pv1_1);
    EXPECT_EQ(http.HTTPOptions, TIdHTTPOptions{hoForceEncodeParams});
    EXPECT_EQ(http.Port(), 80);
    EXPECT_EQ(http.Host(), "");
    EXPECT_EQ(http.ProxyParams->ProxyServer(), "");
    EXPECT_EQ(http.ProxyParams->ProxyPort(), 0);
    EXPECT_FALSE(http.ProxyParams->BasicAuthentication);
    EXPECT_EQ(http.CookieManager(), nullptr);
    EXPECT_EQ(http.IOHandler(), nullptr);
    // No callbacks are installed: the joined test is false just when all three are empty.
    EXPECT_FALSE(http.OnStatus || http.OnRedirect || http.OnAuthorization);

    const TIdHTTPRequest& request = http.Request();
    EXPECT_EQ(request.Accept, "text/html, */*");
    EXPECT_EQ(request.AcceptLanguage, "en");
    EXPECT_EQ(request.ContentLanguage, "en");
    EXPECT_EQ(request.ContentType, "text/html");
    EXPECT_EQ(request.ContentLength(), -1);
    EXPECT_EQ(request.ContentRangeStart, 0u);
    EXPECT_EQ(request.ContentRangeEnd, 0u);
    EXPECT_FALSE(request.BasicAuthentication);
    EXPECT_EQ(request.UserAgent, "Tamrel Hostrix 2.21");

    // The user agent is taken from the application title at creation.
    const QString title = QApplication::applicationDisplayName();
    QApplication::setApplicationDisplayName(QStringLiteral("Other Title"));
    {
        Tfo other;
        EXPECT_EQ(other.http->Request().UserAgent, "Other Title");
    }
    QApplication::setApplicationDisplayName(title);
}

// A window that runs queries and records what the memo showed on the way.
class WindowQuery : public MainWindow
{
protected:
    void SetUp() override
    {
        // Has to come first, since it creates the window whose memo is watched below.
        MainWindow::SetUp();
        // The connection belongs to this memo. A test that called OpenWindow() afterwards would
        // get a new memo whose changes are not recorded.
        QObject::connect(window->memo, &QPlainTextEdit::textChanged, window->memo,
                         [this] { memoTexts.push_back(window->memo->toPlainText()); });
    }

    // Types `host` into the field and presses Enter there, as a user would.
    void Query(const QString& host)
    {
        // Cleared before the key press, so the list afterwards holds the changes of this query
        // alone.
        memoTexts.clear();
        window->url->setText(host);
        window->url->setFocus();
        // The key click is delivered directly and the query runs within it, so the result is in
        // the memo when this returns and callers need no waiting.
        PressKey(Qt::Key_Return);
    }

    static QString Port(const ScriptedServer& server) { return QString::number(server.Port()); }

    // The memo's whole text after each change signal, in order, so passing states such as the
    // connecting line can be checked after they are gone.
    QStringList memoTexts;
};

// Calls `onPaint` whenever a watched widget is painted.
struct PaintWatch : QObject
{
    // Has to be set before the filter is installed: calling an empty std::function throws.
    std::function<void()> onPaint;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            onPaint();
        }
        // False passes the event on, so the widget still paints itself. The callback has already
        // run by then, before the painting.
        return false;
    }
};

TEST_F(WindowQuery, SendsTheExactHeadRequestAndShowsTheServer)
{
    ScriptedServer server([](ScriptedPeer& peer) {
        peer.ReadRequestHead();
        peer.Send("HTTP/1.1 200 OK\r\nServer: Apache\r\nContent-Length: 1234\r\n\r\n");
    });
    // The connecting line must be painted, with both controls disabled, before the request
    // leaves: once the request runs, the window is not painted again.
    bool paintedBeforeRequest = false;
    // The callback captures locals by reference, which is why the filter is taken off again as
    // soon as the query is over.
    PaintWatch watch;
    watch.onPaint = [&] {
        // All the conditions must hold in the same paint. A connection count of 0 shows that the
        // client has not yet reached the server, so the paint came before the request.
        if (window->memo->toPlainText() == ConnectingLine && !window->go->isEnabled() &&
            !window->url->isEnabled() && server.ConnectionCount() == 0) {
            paintedBeforeRequest = true;
        }
    };
    // A text edit draws its content on its viewport, and that is where the paint events arrive; a
    // filter on the memo itself would miss them.
    window->memo->viewport()->installEventFilter(&watch);

    const QString host = QStringLiteral("127.0.0.1:") + Port(server);
    Query(host);
    window->memo->viewport()->removeEventFilter(&watch);

    EXPECT_TRUE(paintedBeforeRequest);
    // The first recorded change is the clearing of the old text, before the connecting line
    // appears.
    EXPECT_EQ(memoTexts.first(), QString());
    EXPECT_TRUE(memoTexts.contains(ConnectingLine));
    EXPECT_EQ(window->memo->toPlainText(), SuccessText(host, QStringLiteral("Apache")));
    EXPECT_EQ(window->memo->document()->blockCount(), 2);

    // Afterwards: both controls usable, the focus back in the field, the connection closed
    // and no server name kept for the next query.
    EXPECT_TRUE(window->go->isEnabled());
    EXPECT_TRUE(window->url->isEnabled());
    EXPECT_EQ(QApplication::focusWidget(), window->url);
    EXPECT_FALSE(window->http->IsConnected());
    EXPECT_EQ(window->http->LastResponse().Server, "");
    // The server works while the test goes on, so its record is read after the connection has
    // closed and the request is complete.
    ASSERT_TRUE(server.WaitForClosed(0, 5s));
    // The whole request is compared, so an added, missing or reordered header fails the test.
    EXPECT_EQ(server.Received(0), test::QueryHeadRequest(host.toStdString()));
}

TEST_F(WindowQuery, OutcomeDependsOnlyOnWhetherAServerValueCame)
{
    struct Case
    {
        const char* name;
        const char* reply;  // null: nothing listens on the port
        const char* server; // null: the error line
    };
    // An empty reply differs from a null one: with "" the server accepts, reads the request and
    // closes without sending, with null there is no server at all. The 404 case expects the
    // success text, since the status code does not decide the outcome.
    const Case cases[] = {
        {"reply without Server", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", nullptr},
        {"404 with Server",
         "HTTP/1.1 404 Not Found\r\nServer: nginx/1.22.1\r\nContent-Length: 0\r\n\r\n",
         "nginx/1.22.1"},
        {"500 without Server", "HTTP/1.1 500 Oops\r\nContent-Length: 0\r\n\r\n", nullptr},
        {"peer closes before a status line", "", nullptr},
        {"refused port", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<ScriptedServer> server;
        QString host;
        if (c.reply != nullptr) {
            const std::string reply = c.reply;
            server = std::make_unique<ScriptedServer>([reply](ScriptedPeer& peer) {
                peer.ReadRequestHead();
                peer.Send(reply);
                // Needed for the empty reply: with the connection left open, the client would wait
                // for a status line until its ReadTimeout.
                peer.Close();
            });
            host = QStringLiteral("127.0.0.1:") + Port(*server);
        } else {
            host = RefusedHost();
        }
        Query(host);
        EXPECT_EQ(window->memo->toPlainText(), c.server != nullptr
                                                   ? SuccessText(host, QString::fromUtf8(c.server))
                                                   : ErrorText(host));
        EXPECT_TRUE(window->go->isEnabled());
        EXPECT_TRUE(window->url->isEnabled());
        EXPECT_FALSE(window->http->IsConnected());
        // The Server value must be gone after each query, or a later reply without one could show
        // the name left by its predecessor.
        EXPECT_EQ(window->http->LastResponse().Server, "");
    }
}

TEST_F(WindowQuery, BlankHostIsNotSentToThePreviousHost)
{
    ScriptedServer server([](ScriptedPeer& peer) {
        peer.ReadRequestHead();
        peer.Send("HTTP/1.1 200 OK\r\nServer: Previous\r\nContent-Length: 0\r\n\r\n");
    });
    const QString host = QStringLiteral("127.0.0.1:") + Port(server);
    Query(host);
    // An ASSERT, because the blank queries below prove something only if the client really holds a
    // previous host.
    ASSERT_EQ(window->memo->toPlainText(), SuccessText(host, QStringLiteral("Previous")));

    // The client still holds the previous host; "http://" alone would query it again.
    for (const QString& blank : {QString(), QStringLiteral("   "), QStringLiteral(" \t ")}) {
        SCOPED_TRACE(blank.toStdString());
        Query(blank);
        EXPECT_EQ(window->memo->toPlainText(), ErrorText(blank));
        EXPECT_TRUE(memoTexts.contains(ConnectingLine));
        EXPECT_TRUE(window->go->isEnabled());
        EXPECT_TRUE(window->url->isEnabled());
    }
    // Still the one connection of the first query: the three blank ones opened none.
    EXPECT_EQ(server.ConnectionCount(), 1);
}

// A host typed without a port is queried on port 80, also right after a query of the same
// host on another port. A scripted SOCKS 4 proxy stands between and shows the port asked for.
TEST_F(WindowQuery, AHostWithoutAPortIsQueriedOnPort80)
{
    ScriptedServer socks(
        test::Socks4ThenReply("HTTP/1.1 200 OK\r\nServer: Proxied\r\nContent-Length: 0\r\n\r\n"));
    // A local handler lent to the window's client. The window outlives it, so it has to be
    // detached before the test ends; no ASSERT stands between attaching and detaching, so that
    // line is reached even when a check fails.
    TIdIOHandlerSocket handler;
    handler.SocksInfo()->Version = svSocks4;
    handler.SocksInfo()->Host = "127.0.0.1";
    handler.SocksInfo()->Port = socks.Port();
    window->http->SetIOHandler(&handler);
    // Leaves 8081 in the client, which makes the next query meaningful: it must go to 80 and not
    // reuse the port from before.
    Query(QStringLiteral("127.0.0.1:8081"));
    Query(QStringLiteral("127.0.0.1"));
    window->http->SetIOHandler(nullptr);
    EXPECT_EQ(window->memo->toPlainText(),
              SuccessText(QStringLiteral("127.0.0.1"), QStringLiteral("Proxied")));
    ASSERT_EQ(socks.ConnectionCount(), 2);
    EXPECT_EQ(test::Socks4PortAskedFor(socks.Received(0)), 8081);
    EXPECT_EQ(test::Socks4PortAskedFor(socks.Received(1)), 80);
    // The Host header carries no ":80", as the default port is left out there.
    EXPECT_NE(socks.Received(1).find("\r\nHost: 127.0.0.1\r\n"), std::string::npos);
}

// The typed text is the rest of a URL, so an IPv6 address goes in brackets; without a port it
// is queried on port 80, also after a query on another port.
TEST_F(WindowQuery, AnIPv6AddressInBracketsIsQueriedAndWithoutAPortOnPort80)
{
    // Some machines have no IPv6 loopback; there the test is reported as skipped instead of
    // failed.
    if (!test::Ipv6LoopbackAvailable()) {
        GTEST_SKIP() << "IPv6 loopback (::1) cannot be bound on this machine";
    }
    ScriptedServer server(
        [](ScriptedPeer& peer) {
            peer.ReadRequestHead();
            peer.Send("HTTP/1.1 200 OK\r\nServer: Six\r\nContent-Length: 0\r\n\r\n");
        },
        "::1");
    const QString host = QStringLiteral("[::1]:") + Port(server);
    Query(host);
    EXPECT_EQ(window->memo->toPlainText(), SuccessText(host, QStringLiteral("Six")));
    ASSERT_TRUE(server.WaitForClosed(0, 5s));
    EXPECT_EQ(server.Received(0), test::QueryHeadRequest(host.toStdString()));

    // Through the same server as a proxy the request line shows the port asked for.
    window->http->ProxyParams->SetProxyServer("::1");
    window->http->ProxyParams->SetProxyPort(server.Port());
    Query(QStringLiteral("[::1]:8081"));
    Query(QStringLiteral("[::1]"));
    EXPECT_EQ(window->memo->toPlainText(),
              SuccessText(QStringLiteral("[::1]"), QStringLiteral("Six")));
    // Connection 0 was the direct query, so the two proxied ones have the indexes 1 and 2.
    ASSERT_TRUE(server.WaitForClosed(2, 5s));
    const std::string second = server.Received(1);
    const std::string third = server.Received(2);
    EXPECT_EQ(second.substr(0, second.find("\r\n")), "HEAD http://[::1]:8081/ HTTP/1.1");
    // The request line names port 80 explicitly while the Host header below omits it, so both
    // forms are checked for the same query.
    EXPECT_EQ(third.substr(0, third.find("\r\n")), "HEAD http://[::1]:80/ HTTP/1.1");
    EXPECT_NE(third.find("\r\nHost: [::1]\r\n"), std::string::npos) << third;
}

TEST_F(WindowQuery, ClickOnGoKeepsFocusOnGoAndNextQueryStartsAfresh)
{
    ScriptedServer server([](ScriptedPeer& peer) {
        peer.ReadRequestHead();
        // The connection index in the name, S0 and then S1, shows that the memo holds the answer
        // to the current query and not the text of the first one.
        peer.Send("HTTP/1.1 200 OK\r\nServer: S" + std::to_string(peer.Index()) +
                  "\r\nConnection: keep-alive\r\nContent-Length: 0\r\n\r\n");
    });
    const QString host = QStringLiteral("127.0.0.1:") + Port(server);
    window->url->setText(host);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        window->go->setFocus();
        PressKey(Qt::Key_Space);
        EXPECT_EQ(window->memo->toPlainText(),
                  SuccessText(host, QStringLiteral("S") + QString::number(i)));
        // Focus returns to the button; had it stayed on `exit`, Enter would end the program.
        EXPECT_EQ(QApplication::focusWidget(), window->go);
    }
    // A reply that allowed keep-alive still does not carry the next query.
    EXPECT_EQ(server.ConnectionCount(), 2);
}

} // namespace
