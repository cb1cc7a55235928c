#pragma once

// The two cyclic boxes of the main window: "cyclic send" repeats a
// confirmed command every five seconds; "cyclic request" listens for what
// the thermostat sends unasked, on the link's own thread. Both are repeats
// of the session (link/repeats.h); the boxes only show them and ask.

#include "link/repeats.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;

// The boxes and what they start: the two exclude each other, a tick without
// a link lets the operator choose one first (the repeat starts once it has
// opened), and a box is unticked whenever its repeat stops, by the operator
// or because the line closed or went elsewhere. The window owns it and
// gives it what it needs of the window.
class CyclicBoxes : public QObject
{
    Q_OBJECT

public:
    struct Window {
        QCheckBox *send;
        QCheckBox *request;
        // The command box, whose text is confirmed and whose tooltip names
        // the repeated command, and the label beside it that does too.
        QComboBox *command;
        QLabel *repeats;
        // Runs the interface dialog so that a link may open.
        std::function<void()> chooseLink;
        // The frame of a command, or none when the selected command set
        // refuses it (the window has then said why).
        std::function<std::optional<QString>(const QString &command)> frameFor;
    };
    CyclicBoxes(const Window &window, Session &session, QObject *parent);

    // The operator clicked a box.
    void send_clicked();
    void request_clicked();
    // Both stopped, unticked and enabled.
    void uncheck();
    // A command sent while cyclic send runs is the one it repeats from now.
    void confirm(const QString &command, const QString &frame);
    // While a script runs the boxes are disabled.
    void set_enabled(bool enabled);

    CyclicSend *send_repeat() const { return sending; }
    CyclicRequest *request_repeat() const { return requesting; }

private:
    // Lets the operator choose a link first when none is open or opening.
    void choose_link_if_none();
    // A box follows its repeat: unticked when it stops.
    void follow(QCheckBox *box, QCheckBox *other, bool running);
    void show_command();

    Window window;
    Session &session;
    CyclicSend *sending;
    CyclicRequest *requesting;
    bool enabled = true;
};
