#pragma once

#include "app/commlog.h"
#include "app/logrender.h"
#include "app/messages.h"
#include "app/returncombobox.h"
#include "ui_mainwindow_01_gui.h"

#include <QMainWindow>
#include <QMutex>
#include <QSettings>
#include <QString>

#include <atomic>
#include <memory>
#include <optional>

class Com;
class QDialog;
class QMessageBox;
class QProcess;

// The terminal's one window. It owns the log, the link and its settings; the
// widgets of the generated layout are members under their own names.
class MainWindow : public QMainWindow, public Ui_MainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // Communication log.
    void write_log(const std::optional<QString> &command, const std::optional<QString> &answer,
                   double runtime = 0);
    void write_message(const Message &message, const QString &interface = QString(),
                       const QString &timeout = QString(), const QString &port = QString(),
                       const QString &param = QString());
    void append_text(const QString &text);
    // Saving and loading without the file dialogs; the empty name of a
    // cancelled dialog fails like any unwritable or unreadable file.
    bool save_log_to(const QString &fileName);
    bool load_log_from(const QString &fileName);

    // Link settings and exchange.
    void get_settings();
    void set_settings(const QString &interface, double timeout, const QString &port, int param,
                      const QString &dhcp);
    bool command_check(const QString &command) const;

    CommLog &log() { return commLog; }
    // Redraws of the log view so far, for tests and benchmarks.
    int redraws() const { return redrawCount; }

    ReturnBox *cmbCommand = nullptr;
    QProcess *scriptProcess = nullptr;
    QProcess *editProcess = nullptr;
    bool processRunning = false;
    QSettings settings{QStringLiteral("Kivro_Software"), QStringLiteral("Vandrel")};
    QString home_path;
    std::unique_ptr<Com> com;
    QMutex linkLock;
    QDialog *licenseBox = nullptr;
    QMessageBox *aboutBox = nullptr;
    std::atomic<bool> portIsOpen{false};

    // Link settings, defaults until loaded from the store.
    double timeout = 1.0;
    int param = 9600;
    QString interface = QStringLiteral("serial");
    QString dhcp;
    QString port = QStringLiteral("/dev/ttyS0");

    // Rewrites the view text when "plain value" is ticked.
    PlainValueHook plainValue;

public slots:
    void show_data();
    void save_log();
    void load_log();
    void delete_log();
    void reset_time();
    void fast_connect();
    void configure_interface();
    void communication();

signals:
    void requestSignal();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void set_icons();
    // portIsOpen and the connect action's face always change together.
    void set_connected(bool open);
    void uncheck_cyclic_boxes();
    bool save_text(const QString &text, const QString &fileName);
    // Opens a new link object in place of the current one; false on any
    // failure, the failed object then replacing the old one closed.
    bool open_link(const QString &interface, double timeout, const QString &port, int param);

    CommLog commLog;
    int redrawCount = 0;
};
