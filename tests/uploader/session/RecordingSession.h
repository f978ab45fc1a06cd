#pragma once

#include "session/MessageHandler.h"
#include "session/SocketClient.h"

#include <QElapsedTimer>
#include <QList>
#include <QStringList>
#include <QtCore/qtestsupport_core.h>

#include <optional>

// One uploader session with every upload it asks for written down.
struct Session {
    QString deviceId;
    std::optional<UploadRequest> upload;
    int uploads = 0;

    QList<bool> reports;
    QList<qint64> attemptAt;  // ms since the session was made
    QElapsedTimer clock;

    SocketClient client;

    // Members initialise in declaration order, so deviceId copies device before client's
    // initialiser moves it away; keep deviceId declared first.
    Session(SocketClient::Options options, QString device)
        : deviceId(device), client(withDevice(std::move(options), std::move(device)))
    {
        clock.start();
        QObject::connect(&client, &SocketClient::connectionChanged, [this](bool connected) { reports << connected; });
        QObject::connect(&client, &SocketClient::uploadRequested, [this](const UploadRequest& request) {
            upload = request;
            ++uploads;
        });
        QObject::connect(&client, &SocketClient::attemptStarted, [this] { attemptAt << clock.elapsed(); });
    }

    static SocketClient::Options withDevice(SocketClient::Options options, QString device)
    {
        options.deviceId = std::move(device);
        return options;
    }

    bool connectAndWait()
    {
        client.open();
        return QTest::qWaitFor([this] { return client.isConnected(); }, 10000);
    }
};
