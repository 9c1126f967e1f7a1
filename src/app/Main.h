// The program's one window: host field, query button, exit button and result memo.
#pragma once

#include <QWidget>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace hostrix {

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
    // The window's HTTP client `http` belongs here as an owned member, declared after the
    // controls so that it is destroyed before them.

    // Creation handler: the caption becomes the application title.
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
