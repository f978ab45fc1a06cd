/*
 * Tells failures of the connection from answers, using the error code and whether a status
 * arrived.
 */
#include "http/Transport.h"

#include <QNetworkReply>

bool isTransportError(const QNetworkReply& reply)
{
    const QNetworkReply::NetworkError e = reply.error();
    if (e == QNetworkReply::NoError)
        return false;
    if (!reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
        return true;
    // A 404 gives 203, so it is an answer.
    return e < QNetworkReply::ContentAccessDenied; // 1..199: network and proxy layers
}
