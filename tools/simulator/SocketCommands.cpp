/*
 * Works in two steps: it settles which client numbers a command means, then runs one action on
 * each of them that is still open. The work itself is done by WsService, which also records it; no
 * state is kept here between commands.
 */
#include "SocketCommands.h"

#include "WsService.h"

#include <QJsonArray>

QJsonObject SocketCommands::run(const QJsonObject& cmd, QString* error)
{
    QList<int> targets;
    if (cmd.contains(QLatin1String("client"))) {
        const int id = cmd.value(QLatin1String("client")).toInt();
        if (m_ws.clientIds().contains(id))
            targets.append(id);
    } else if (cmd.contains(QLatin1String("device_id"))) {
        // clientOfDevice gives 0 for a device nobody has named, and client numbers start at 1, so
        // 0 leaves the list empty and ends in "no such client".
        if (const int id = m_ws.clientOfDevice(cmd.value(QLatin1String("device_id")).toString()))
            targets.append(id);
    } else {
        targets = m_ws.clientIds();
    }
    if (targets.isEmpty()) {
        *error = QStringLiteral("no such client");
        return {};
    }

    const QString action = cmd.value(QLatin1String("action")).toString();
    const qint64 frameSize = cmd.value(QLatin1String("frameSize")).toInteger();
    QJsonArray done;
    for (int id : targets) {
        // A client can be listed while its WebSocket is already gone; it is skipped without an
        // error and is missing from the returned list.
        if (!m_ws.isOpen(id))
            continue;
        if (action == QLatin1String("close")) {
            m_ws.close(id, cmd.value(QLatin1String("code")).toInt(1000), cmd.value(QLatin1String("reason")).toString());
        } else if (action == QLatin1String("send")) {
            m_ws.sendText(id, cmd.value(QLatin1String("text")).toString(), frameSize);
        } else if (action == QLatin1String("sendBinary")) {
            m_ws.sendBinary(id, QByteArray::fromBase64(cmd.value(QLatin1String("base64")).toString().toLatin1()),
                frameSize);
        } else if (action == QLatin1String("ping")) {
            m_ws.ping(id);
        } else if (action == QLatin1String("protocolPing")) {
            m_ws.protocolPing(id, cmd.value(QLatin1String("text")).toString().toUtf8());
        } else if (action == QLatin1String("drop")) {
            m_ws.drop(id);
        } else if (action == QLatin1String("halfOpen")) {
            m_ws.hang(id);
        } else {
            *error = QStringLiteral("unknown action \"%1\"").arg(action);
            // The action is the same for each target, so an unknown one stops at the first open
            // client, before anything was done to another.
            return {};
        }
        done.append(id);
    }
    return {{QStringLiteral("clients"), done}};
}
