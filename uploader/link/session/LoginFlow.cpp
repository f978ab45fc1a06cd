/*
 * Holds the run's token and turns a scan or a stored login into an upload request. The token stays
 * in memory whatever the switch says, so turning the switch on after a scan can still store it.
 */
#include "link/session/LoginFlow.h"

#include "link/http/HttpApi.h"

#include <optional>
#include <utility>

// Members initialise in declaration order: m_token reads m_account and m_rememberMe reads m_token,
// so the header must keep them in that order.
LoginFlow::LoginFlow(AppConfigs::Account account, HttpApi& api, QObject* parent)
    : QObject(parent)
    , m_account(std::move(account))
    , m_api(api)
    , m_token(AppConfigs::storedLogonToken(AppConfigs::getConfigs(m_account)).value_or(QString()))
    , m_rememberMe(!m_token.isEmpty())
{
}

LoginFlow::~LoginFlow() = default;

void LoginFlow::setRememberMe(bool on)
{
    m_rememberMe = on;
    AppConfigs::setLogonToken(m_account, on ? m_token : QString());
}

void LoginFlow::takeScan(const UploadRequest& request)
{
    m_token = request.token;
    AppConfigs::setLogonToken(m_account, m_rememberMe ? request.token : QString());
    emit uploadRequested(request);
}

QCoro::Task<> LoginFlow::resumeRemembered()
{
    const std::optional<QString> stored = AppConfigs::storedLogonToken(AppConfigs::getConfigs(m_account));
    if (!stored)
        co_return;
    const QString token = *stored;

    const auto reply = co_await m_api.getFileServer(token);
    if (!reply)
        co_return;

    const auto& server = reply.value->result;
    emit uploadRequested({
        .url = server ? server->uploadEndpoint() : QString(),
        .token = token,
        .serverId = server ? server->serverId.value_or(QString()) : QString(),
    });
}
