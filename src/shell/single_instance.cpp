#include "shell/single_instance.h"

#include <unistd.h>

#include <algorithm>

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QLocalSocket>
#include <QThread>

namespace dirtally {

namespace {

QString makeServerName(const QString& appFolder) {
    const QByteArray hash =
        QCryptographicHash::hash(appFolder.toUtf8(), QCryptographicHash::Sha1).toHex().left(12);
    return QString("dirtally-%1-%2").arg(::getuid()).arg(QString::fromLatin1(hash));
}

constexpr char kRaise[] = "raise\n";
// "open " and the folder in base64, then a line end: the folder may hold
// any byte but NUL, a line feed too.
constexpr char kOpen[] = "open ";
constexpr char kShown[] = "shown\n";
constexpr char kNotShown[] = "hidden\n";

}  // namespace

SingleInstance::SingleInstance(const QString& appFolder, QObject* parent)
    : QObject(parent), serverName_(makeServerName(appFolder)), lock_(appFolder + "/instance.lock") {
    // A live owner's lock never turns stale by age; a dead owner's lock is
    // recognised by its process id and taken over.
    lock_.setStaleLockTime(0);
}

bool SingleInstance::becomePrimary() {
    if (!lock_.tryLock(0))
        return false;
    server_ = std::make_unique<QLocalServer>();
    server_->setSocketOptions(QLocalServer::AbstractNamespaceOption);
    if (!server_->listen(serverName_)) {
        // Without a socket this instance still runs; later starts will find
        // the lock and give up after their wait.
        server_.reset();
        return true;
    }
    connect(server_.get(), &QLocalServer::newConnection, this, &SingleInstance::answer);
    return true;
}

void SingleInstance::answer() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
            if (!socket->canReadLine())
                return;
            const QByteArray request = socket->readLine();
            if (request.startsWith(kOpen) && request.endsWith('\n')) {
                const QByteArray folder =
                    QByteArray::fromBase64(request.mid(sizeof kOpen - 1).chopped(1),
                                           QByteArray::AbortOnBase64DecodingErrors);
                if (open_ && !folder.isEmpty() && !folder.contains('\0'))
                    open_(folder.toStdString());
            } else if (request != kRaise) {
                socket->disconnectFromServer();
                return;
            }
            const bool shown = raise_ ? raise_() : false;
            socket->write(shown ? kShown : kNotShown);
            socket->flush();
        });
    }
}

bool SingleInstance::askPrimaryToRaise(int timeoutMs) {
    return ask(kRaise, timeoutMs);
}

bool SingleInstance::askPrimaryToOpen(const std::string& folder, int timeoutMs) {
    return ask(kOpen + QByteArray::fromStdString(folder).toBase64() + '\n', timeoutMs);
}

bool SingleInstance::ask(const QByteArray& request, int timeoutMs) {
    // The first instance may hold the lock a moment before it listens.
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        QLocalSocket socket;
        socket.setSocketOptions(QLocalSocket::AbstractNamespaceOption);
        socket.connectToServer(serverName_);
        if (socket.waitForConnected(
                static_cast<int>(std::max<qint64>(1, deadline.remainingTime())))) {
            socket.write(request);
            if (!socket.waitForBytesWritten(
                    static_cast<int>(std::max<qint64>(1, deadline.remainingTime()))))
                return false;
            while (!socket.canReadLine()) {
                if (!socket.waitForReadyRead(
                        static_cast<int>(std::max<qint64>(1, deadline.remainingTime()))))
                    return false;
            }
            return socket.readLine() == kShown;
        }
        QThread::msleep(50);
    }
    return false;
}

}  // namespace dirtally
