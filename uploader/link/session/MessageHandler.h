#pragma once

#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QString>
#include <functional>
#include <memory>

class MessageReplier;

// What the actions reach outside the session, handed in by whoever joins the
// session to the rest (the entry; tests their own device id, clock, state
// and upload starter).
struct ActionDeps {
    std::function<QString()> deviceId;
    std::function<QDateTime()> now;                             // local time
    std::function<bool()> rememberMe;                           // MainState::rememberMe
    std::function<void(const QString&)> keepToken;              // the token held for this run
    std::function<void(const QString&)> storeToken;             // AppConfigs::setLogonToken
    std::function<void(QString, QString, QString)> startUpload; // url, token, server id
};

// A handler of one message type; members are the message's top-level members.
class MessageAction {
public:
    virtual ~MessageAction() = default;
    virtual void handle(MessageReplier& client, const QJsonObject& members) = 0;
};

// The actions share their view of the world outside the session.
class DepsAction : public MessageAction {
public:
    explicit DepsAction(ActionDeps deps) : m_deps(std::move(deps)) {}

protected:
    ActionDeps m_deps;
};

// "ping": one pong naming this device.
class PingAction final : public DepsAction {
public:
    using DepsAction::DepsAction;
    void handle(MessageReplier& client, const QJsonObject& members) override;

    static constexpr const char* kDateFormat = "yyyy-MM-dd HH:mm:ss";
};

// "bind": the message echoed with "uid" set to this device.
class BindAction final : public DepsAction {
public:
    using DepsAction::DepsAction;
    void handle(MessageReplier& client, const QJsonObject& members) override;
};

// "uploadInfo": keeps (and, by rememberMe, stores or forgets) the token and
// starts the upload; no reply.
class UploadAction final : public DepsAction {
public:
    using DepsAction::DepsAction;
    void handle(MessageReplier& client, const QJsonObject& members) override;
};

namespace MessageHandler {

using ActionTable = QHash<QString, std::shared_ptr<MessageAction>>;

// Exactly "ping", "bind" and "uploadInfo"; keys compare case-sensitively.
ActionTable makeActions(const ActionDeps& deps);

// Logs the message (tokens masked) and hands it to its action, if any.
void dispatch(const ActionTable& table, MessageReplier& client, const QString& type, const QJsonObject& members);

} // namespace MessageHandler
