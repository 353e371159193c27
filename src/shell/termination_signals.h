#pragma once

// SIGTERM, SIGHUP and SIGINT (a logout, `kill`, Ctrl+C in the starting
// terminal) as a Qt signal on the GUI thread, so that the window can close
// the way Exit closes it. The handler itself only writes the signal's number
// into a pipe; a socket notifier reads it from the event loop.

#include <QObject>

class QSocketNotifier;

namespace dirtally {

class TerminationSignals : public QObject {
    Q_OBJECT
  public:
    // Installs the handlers; one instance at a time. The destructor puts the
    // default handlers back.
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    // False when the pipe or a handler could not be set up: the signals then
    // keep their default action.
    bool installed() const { return notifier_ != nullptr; }
    // The last signal received, 0 before any.
    int lastSignal() const { return last_; }

  signals:
    void received(int signalNumber);

  private:
    void readPending();

    QSocketNotifier* notifier_ = nullptr;
    int last_ = 0;
};

}  // namespace dirtally
