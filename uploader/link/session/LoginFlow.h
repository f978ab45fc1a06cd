#pragma once

#include "App/AppConfigs.h"
#include "link/session/MessageHandler.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

class HttpApi;

// The run's login: the token it holds, what of it the account's
// configuration keeps, and the remembered login that delivers a job without a
// scan. A scan and a remembered login both end in the same request, which
// leaves through uploadRequested; starting the upload is not this object's.
class LoginFlow final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LoginFlow)

public:
    // Reads the remembered login (writes nothing).
    LoginFlow(AppConfigs::Account account, HttpApi& api, QObject* parent = nullptr);
    ~LoginFlow() override;

    // The token held for this run: the remembered one (or empty) at start,
    // replaced by each scan.
    const QString& token() const { return m_token; }
    // The remember-me switch, on at start exactly when a token is remembered.
    bool rememberMe() const { return m_rememberMe; }

    // Each write of the switch, changed or not: the run's token is stored
    // when on, the empty text when off.
    void setRememberMe(bool on);

    // What a scan hands this run: its token is kept for the run and, by the
    // switch, stored (or any stored one forgotten); then the request is
    // passed on as it came, since the upload checks the values itself.
    void takeScan(const UploadRequest& request);

    // A remembered login: the token the configuration holds now, a file
    // server for it, and the request passed on (an empty address or server
    // id where the answer names none). Silent when nobody is remembered or the
    // lookup fails (the HTTP layer has logged it).
    QCoro::Task<> resumeRemembered();

signals:
    void uploadRequested(const UploadRequest& request);

private:
    const AppConfigs::Account m_account;
    HttpApi& m_api;
    QString m_token;
    bool m_rememberMe;
};
