/*
 * Serves one debug-bridge client socket. Bytes from readyRead collect in buffer and are parsed
 * according to mode. Mode starts at Request, where handleService dispatches each length-prefixed
 * service. Host services either answer and close or select the transport. After that, a shell
 * service hands its command to the Handheld, which writes output back through writeText or
 * writeRaw and calls finish, while sync: switches to parsing file sync packets. In Done nothing
 * more is parsed or written, and closed is emitted at most once, by whichever of onDisconnected,
 * abort or the destructor runs first.
 */
#include "adbconnection.h"

#include "adbserver.h"
#include "handheld.h"

#include <QTcpSocket>
#include <QtEndian>

namespace {

// Formats a length as four lowercase hex digits for the request protocol; e.g. 26 gives "001a".
// rightJustified does not truncate, so values above 0xffff give more digits.
QByteArray hex4(int n)
{
    return QByteArray::number(n, 16).rightJustified(4, '0');
}

// Encodes v as four little-endian bytes, the integer form used by the sync protocol; e.g. 5
// becomes the bytes 05 00 00 00.
QByteArray le32(quint32 v)
{
    QByteArray b(4, '\0');
    qToLittleEndian(v, b.data());
    return b;
}

// Largest payload accepted for a sync packet other than DONE; a larger length field ends the
// connection in handleSyncPackets.
const int MaxSyncData = 64 * 1024;

} // namespace

// Reparenting the socket makes it die with this object; the two connections drive all reading and
// the teardown.
AdbConnection::AdbConnection(QTcpSocket *socket, Handheld *handheld, QObject *parent)
    : QObject(parent)
    , socket(socket)
    , handheld(handheld)
{
    socket->setParent(this);
    connect(socket, &QTcpSocket::readyRead, this, &AdbConnection::onReadyRead);
    connect(socket, &QTcpSocket::disconnected, this, &AdbConnection::onDisconnected);
}

// Emits closed only if onDisconnected or abort has not already done so, so listeners hear of the
// end once.
AdbConnection::~AdbConnection()
{
    if (!closedEmitted) {
        closedEmitted = true;
        emit closed();
    }
}

// finish sets Done before the socket has drained, so any output after finish is dropped even while
// the socket is still connected.
bool AdbConnection::isOpen() const
{
    return mode != Done && socket->state() == QAbstractSocket::ConnectedState;
}

// Line endings are first reduced to bare line feeds and then widened, so text that already has CR
// LF is not doubled; e.g. "a\r\nb\n" becomes "a\r\nb\r\n".
void AdbConnection::writeText(const QByteArray &text)
{
    QByteArray out = text;
    out.replace("\r\n", "\n");
    out.replace("\n", "\r\n");
    writeRaw(out);
}

// Bytes are dropped silently once the connection is not open, so late timers in the Handheld need
// no checks of their own.
void AdbConnection::writeRaw(const QByteArray &bytes)
{
    if (isOpen())
        socket->write(bytes);
}

// Only the first call acts; disconnectFromHost lets queued bytes such as a FAIL reply reach the
// client, and the disconnected signal completes the teardown.
void AdbConnection::finish()
{
    if (mode == Done)
        return;
    mode = Done;
    socket->disconnectFromHost();
}

// Final teardown: Done stops further parsing and writing, closed goes out once, and deletion is
// deferred so the object survives its own signal handling.
void AdbConnection::onDisconnected()
{
    mode = Done;
    if (!closedEmitted) {
        closedEmitted = true;
        emit closed();
    }
    deleteLater();
}

// Unlike finish, this discards unsent data and emits closed and schedules deletion right here,
// without waiting for the disconnected signal.
void AdbConnection::abort()
{
    mode = Done;
    socket->abort();
    if (!closedEmitted) {
        closedEmitted = true;
        emit closed();
    }
    deleteLater();
}

// Request-protocol answer: status, the message length as four hex digits, then the message; e.g.
// OKAY with "0029" is sent as "OKAY00040029". It writes without the isOpen check.
void AdbConnection::reply(const QByteArray &status, const QByteArray &message)
{
    socket->write(status + hex4(message.size()) + message);
}

// Bare status without a length, as sent when a transport, shell or sync service is accepted.
void AdbConnection::okay()
{
    socket->write("OKAY");
}

// Every failure is logged, answered with a length-prefixed FAIL and then ends the connection.
void AdbConnection::fail(const QString &message)
{
    handheld->log(QStringLiteral("fail ") + message);
    reply("FAIL", message.toUtf8());
    finish();
}

// Complete requests are consumed while mode stays Request, and an incomplete length or body waits
// in buffer for the next read. A handled service may change mode, which ends the loop; bytes that
// came in the same read then go to the sync parser or are dropped.
void AdbConnection::onReadyRead()
{
    buffer.append(socket->readAll());
    while (mode == Request) {
        if (buffer.size() < 4)
            return;
        bool ok = false;
        // The length field is four hex digits; e.g. "000chost:version" gives 12, and the service
        // text is the next 12 bytes.
        const int length = buffer.left(4).toInt(&ok, 16);
        // A length field that is not hex, or is negative, fails the request and closes the
        // connection.
        if (!ok || length < 0) {
            fail(QStringLiteral("bad request length"));
            return;
        }
        if (buffer.size() < 4 + length)
            return;
        const QByteArray service = buffer.mid(4, length);
        // The request is removed before dispatch, so whatever handleService switches to sees only
        // the bytes that follow.
        buffer.remove(0, 4 + length);
        handleService(service);
    }
    // Sync packets that arrived together with the sync: request are parsed now rather than on the
    // next read.
    if (mode == Sync)
        handleSyncPackets();
    else if (mode == Shell || mode == Done)
        buffer.clear(); // keyboard input of a shell is not used
}

// Before a transport is chosen only host services are allowed. After that, shell: and the exact
// sync: are accepted once the server lets them through, and anything else fails with "closed".
void AdbConnection::handleService(const QByteArray &serviceBytes)
{
    const QString service = QString::fromUtf8(serviceBytes);
    handheld->log(QStringLiteral("service ") + Handheld::printable(serviceBytes));

    // Once the transport is set, a host: text no longer reaches handleHostService and fails as an
    // unknown service.
    if (!transport && (service.startsWith(QLatin1String("host:")) || service.startsWith(QLatin1String("host-")))) {
        if (!handleHostService(service))
            fail(QStringLiteral("unknown host service"));
        return;
    }
    if (!transport) {
        fail(QStringLiteral("no transport selected"));
        return;
    }
    // When the server says the service does not go through, it has already aborted every
    // connection it owns, this one included, so nothing more is written here.
    auto *server = qobject_cast<AdbServer *>(parent());
    if ((service.startsWith(QLatin1String("shell:")) || service == QLatin1String("sync:")) && server
        && !server->serviceGoesThrough(service))
        return;
    if (service.startsWith(QLatin1String("shell:"))) {
        okay();
        mode = Shell;
        // The command is everything after the six-character "shell:" prefix; runShell finishes the
        // connection now, or later for an asynchronous command.
        handheld->runShell(serviceBytes.mid(6), this);
        return;
    }
    // Only the exact text sync: is accepted; all later bytes are parsed as sync packets.
    if (service == QLatin1String("sync:")) {
        okay();
        mode = Sync;
        return;
    }
    fail(QStringLiteral("closed"));
}

// Rewrites the serial, usb and local forms to a plain host: request and answers it. Returns false
// only for a malformed serial form or an unknown request, which the caller reports as a failure.
bool AdbConnection::handleHostService(const QString &service)
{
    // "host-serial:<serial>:<request>" addresses one device.
    QString request = service;
    bool serialMatches = true;
    if (service.startsWith(QLatin1String("host-serial:"))) {
        // 12 is the length of "host-serial:".
        const QString rest = service.mid(12);
        // The last colon splits serial from request; e.g. "host-serial:abc:get-state" gives serial
        // "abc" and request "host:get-state".
        const int colon = rest.lastIndexOf(QLatin1Char(':'));
        if (colon < 0)
            return false;
        // A serial matches only while the handheld is present and its serial equals the given
        // text.
        serialMatches = handheld->present() && rest.left(colon) == handheld->serial();
        request = QStringLiteral("host:") + rest.mid(colon + 1);
    } else if (service.startsWith(QLatin1String("host-usb:")) || service.startsWith(QLatin1String("host-local:"))) {
        // Keeps everything after the first colon. These forms never count as a serial match, so
        // the device queries below report no device through them.
        request = QStringLiteral("host:") + service.section(QLatin1Char(':'), 1);
        serialMatches = false;
    }

    const bool present = handheld->present();
    const QString noDevice = QStringLiteral("no devices/emulators found");

    if (request == QLatin1String("host:version")) {
        reply("OKAY", "0029");
        finish();
    } else if (request == QLatin1String("host:devices") || request == QLatin1String("host:devices-l")) {
        // One "serial<TAB>state" line, with extra fields for the -l form, or an empty body when no
        // handheld is present.
        QByteArray list;
        if (present) {
            list = handheld->serial().toUtf8() + '\t' + handheld->deviceState().toUtf8();
            if (request.endsWith(QLatin1String("-l")))
                list += " product:zr4000 model:ZR4000 device:solvak transport_id:1";
            list += '\n';
        }
        reply("OKAY", list);
        finish();
    } else if (request == QLatin1String("host:features") || request == QLatin1String("host:host-features")) {
        // Plain host: requests keep serialMatches true, so only presence matters for them; a
        // serial form also needs the right serial.
        if (!present || !serialMatches) {
            fail(noDevice);
            return true;
        }
        // No features: the client falls back to the plain shell service and
        // to push-then-install.
        reply("OKAY", QByteArray());
        finish();
    } else if (request == QLatin1String("host:get-state")) {
        if (!present || !serialMatches)
            fail(noDevice);
        else {
            reply("OKAY", handheld->deviceState().toUtf8());
            finish();
        }
    } else if (request == QLatin1String("host:get-serialno")) {
        if (!present || !serialMatches)
            fail(noDevice);
        else {
            reply("OKAY", handheld->serial().toUtf8());
            finish();
        }
    } else if (request == QLatin1String("host:kill")) {
        // An emulator keeps running; the client only needs the answer.
        okay();
        finish();
    } else if (request.startsWith(QLatin1String("host:tport:"))
               || request.startsWith(QLatin1String("host:transport"))) {
        // The serial follows "host:tport:serial:" (18 characters) or "host:transport:" (15). Forms
        // such as "host:transport-any" leave it empty and accept any present device.
        QString wanted;
        if (request.startsWith(QLatin1String("host:tport:serial:")))
            wanted = request.mid(18);
        else if (request.startsWith(QLatin1String("host:transport:")))
            wanted = request.mid(15);
        if (!present) {
            fail(noDevice);
            return true;
        }
        if (!wanted.isEmpty() && wanted != handheld->serial()) {
            fail(QStringLiteral("device '%1' not found").arg(wanted));
            return true;
        }
        // A present handheld in any state other than "device" fails with its state; e.g. a state
        // "offline" gives "device offline".
        if (handheld->deviceState() != QLatin1String("device")) {
            fail(QStringLiteral("device %1").arg(handheld->deviceState()));
            return true;
        }
        okay();
        // Only the tport: forms follow OKAY with an eight-byte id. The connection then stays in
        // Request mode for the next service.
        if (request.startsWith(QLatin1String("host:tport:")))
            socket->write(QByteArray::fromHex("0100000000000000")); // transport id 1
        // From here on this connection refuses host services and accepts shell and sync services.
        transport = true;
    } else {
        return false;
    }
    return true;
}

// Sync status reply: OKAY with a zero length, or FAIL with the byte length of the UTF-8 message
// and then the message.
void AdbConnection::syncStatus(bool ok, const QString &message)
{
    if (ok) {
        socket->write(QByteArray("OKAY") + le32(0));
    } else {
        const QByteArray text = message.toUtf8();
        socket->write(QByteArray("FAIL") + le32(text.size()) + text);
    }
}

// Each packet is a four-byte id and a little-endian length, then that many payload bytes for every
// id except DONE. SEND opens a pending file, DATA appends to it, and DONE stores it through the
// Handheld and reports the result, while STAT and LIST answer at once. QUIT, an oversized length
// or an unknown id ends the connection.
void AdbConnection::handleSyncPackets()
{
    while (mode == Sync && buffer.size() >= 8) {
        const QByteArray id = buffer.left(4);
        const quint32 length = qFromLittleEndian<quint32>(buffer.constData() + 4);
        if (id == "DONE") {
            // The length field of DONE carries the file time.
            buffer.remove(0, 8);
            // A DONE without SEND answers FAIL, but the connection stays in sync mode.
            if (!sending) {
                syncStatus(false, QStringLiteral("DONE without SEND"));
                continue;
            }
            sending = false;
            QString error;
            // The file is stored only now, with the path and mode from SEND; sendData is cleared
            // whether storing worked or not.
            const bool ok = handheld->storeFile(sendPath, sendData, sendMode, &error);
            sendData.clear();
            syncStatus(ok, error);
            continue;
        }
        // Checked before waiting for the payload, so an oversized length ends the connection
        // instead of waiting for that many bytes.
        if (length > MaxSyncData) {
            syncStatus(false, QStringLiteral("sync packet too large"));
            finish();
            return;
        }
        // The payload is still incomplete; the header stays in buffer and parsing resumes on the
        // next read.
        if (buffer.size() < 8 + int(length))
            return;
        const QByteArray data = buffer.mid(8, int(length));
        buffer.remove(0, 8 + int(length));

        if (id == "STAT") {
            quint32 size = 0, mtime = 0;
            const quint32 fileMode = handheld->statPath(QString::fromUtf8(data), &size, &mtime);
            handheld->log(QStringLiteral("sync-stat ") + QString::fromUtf8(data));
            // Mode, size and time, each as four little-endian bytes; a path that is neither file
            // nor directory gives all three as zero.
            socket->write(QByteArray("STAT") + le32(fileMode) + le32(size) + le32(mtime));
        } else if (id == "SEND") {
            // The payload is "path,mode" with a decimal mode, split at the last comma; e.g.
            // "/data/local/tmp/a.apk,33188" gives mode 33188, which storeFile masks to 0644.
            // Without a comma the mode is 0644.
            const int comma = data.lastIndexOf(',');
            sendPath = QString::fromUtf8(comma < 0 ? data : data.left(comma));
            sendMode = comma < 0 ? 0644 : data.mid(comma + 1).toUInt();
            sendData.clear();
            sending = true;
        } else if (id == "DATA") {
            // DATA outside a SEND is ignored.
            if (sending)
                sendData.append(data);
        } else if (id == "LIST") {
            // A listing is always empty: only the closing DONE record, with its four fields zero.
            socket->write(QByteArray("DONE") + le32(0) + le32(0) + le32(0) + le32(0));
        } else if (id == "QUIT") {
            finish();
            return;
        } else {
            // An unknown id is reported and then the connection ends.
            syncStatus(false, QStringLiteral("unsupported sync request ") + QString::fromLatin1(id));
            finish();
            return;
        }
    }
}
