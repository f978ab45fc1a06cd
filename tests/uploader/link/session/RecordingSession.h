/*
 * Joins a SocketClient to the actions of MessageHandler and records their effects for tests to
 * inspect. Incoming messages go from the client through dispatch to the action table, whose
 * callbacks read or fill the fields here. The callbacks capture this, so a session must stay at
 * one address.
 */
#pragma once

#include "WaitFor.h"
#include "App/AppConfigs.h"
#include "link/session/MessageHandler.h"
#include "link/session/SocketClient.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QList>
#include <QStringList>

#include <optional>
#include <tuple>

// One uploader session with everything the actions do written down.
struct Session {
    QString deviceId;
    bool rememberMe = false;
    QString configFile;  // where the token is stored; empty: recorded only
    QStringList stored;
    QStringList kept;
    // Holds the latest upload only; the counter below tells whether there were more.
    std::optional<std::tuple<QString, QString, QString>> upload;
    int uploads = 0;

    QList<bool> reports;
    QList<qint64> attemptAt;  // ms since the session was made
    QElapsedTimer clock;

    // Declared before client so that it is ready before the first message and outlives the client
    // that feeds it.
    MessageHandler::ActionTable table;
    SocketClient client;

    Session(SocketClient::Options options, QString device)
        : deviceId(std::move(device)),
          table(MessageHandler::makeActions(ActionDeps{
              [this] { return deviceId; },
              [] { return QDateTime::currentDateTime(); },
              [this] { return rememberMe; },
              [this](const QString& t) { kept << t; },
              [this](const QString& t) {
                  stored << t;
                  if (!configFile.isEmpty())
                      AppConfigs::setLogonToken(configFile, t);
              },
              [this](QString url, QString token, QString id) {
                  upload = std::make_tuple(url, token, id);
                  ++uploads;
              },
          })),
          client(std::move(options))
    {
        // Started before open() can be called, because attemptStarted reads the elapsed time,
        // which is undefined on a clock that never started.
        clock.start();
        QObject::connect(&client, &SocketClient::connectionChanged, [this](bool connected) { reports << connected; });
        QObject::connect(&client, &SocketClient::messageReceived, [this](const QString& type, const QJsonObject& members) {
            MessageHandler::dispatch(table, client, type, members);
        });
        QObject::connect(&client, &SocketClient::attemptStarted, [this] { attemptAt << clock.elapsed(); });
    }

    bool connectAndWait()
    {
        client.open();
        return waitFor([this] { return client.isConnected(); });
    }
};
