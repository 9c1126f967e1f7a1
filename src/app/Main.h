// The program's one window: host field, query button, exit button and result memo.
#pragma once

#include <QWidget>
#include <memory>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace hostrix {

class TIdHTTP;

class Tfo : public QWidget
{
    Q_OBJECT

public:
    // Sets `fo` to the new window first, then makes every control with its settings and
    // finally runs FormCreate.
    explicit Tfo(QWidget* parent = nullptr);
    ~Tfo() override;

    // Controls in the order of the form; children of the window, which frees them.
    QLabel* irhttp = nullptr;
    QLineEdit* url = nullptr;
    QPushButton* go = nullptr;
    QPushButton* exit = nullptr;
    QPlainTextEdit* memo = nullptr;
    // The window's HTTP client, configured as the query needs it; it keeps its target,
    // request record and cookies from one query to the next.
    std::unique_ptr<TIdHTTP> http;

    // Creation handler: the caption and the client's user agent become the application title.
    void FormCreate(QObject* Sender);
    // Click handler of `go`: the server query.
    void goClick(QObject* Sender);
    // Click handler of `exit`: closes the window and so ends the program.
    void exitClick(QObject* Sender);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void CreateControls();
    void BeginAutoDrag();
};

// The main window while it exists, else null. Not owning.
extern Tfo* fo;

} // namespace hostrix
