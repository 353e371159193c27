#pragma once

// One DirTally per user (and per application folder). The first instance
// holds a lock file and listens on a local socket in the abstract namespace,
// which leaves nothing behind when it crashes. A later instance finds the
// lock taken, asks the first to restore and raise its window (and to open
// the folder it was given, when it was given one), and ends.

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <string>

namespace dirtally {

class SingleInstance : public QObject {
    Q_OBJECT
  public:
    // appFolder names the lock file and goes into the socket name, so separate
    // application folders (as in tests) never meet.
    explicit SingleInstance(const QString& appFolder, QObject* parent = nullptr);

    // True when this is the only instance: it now owns the lock and listens.
    bool becomePrimary();

    // Asks the running instance to restore and raise its window and waits for
    // its answer. True when it answered that its window is shown.
    bool askPrimaryToRaise(int timeoutMs = 3000);
    // The same, after the running instance was asked to open folder (an
    // absolute path; any bytes but NUL).
    bool askPrimaryToOpen(const std::string& folder, int timeoutMs = 3000);

    // The primary's side: raise the window, return whether it is now shown.
    using RaiseHandler = std::function<bool()>;
    void setRaiseHandler(RaiseHandler handler) { raise_ = std::move(handler); }
    // The primary's side of a folder handed over; it runs before the raise.
    using OpenHandler = std::function<void(const std::string& folder)>;
    void setOpenHandler(OpenHandler handler) { open_ = std::move(handler); }

    QString serverName() const { return serverName_; }

  private:
    void answer();
    bool ask(const QByteArray& request, int timeoutMs);

    QString serverName_;
    QLockFile lock_;
    std::unique_ptr<QLocalServer> server_;
    RaiseHandler raise_;
    OpenHandler open_;
};

}  // namespace dirtally
