#pragma once

#include <QString>

class QNetworkAccessManager;

// Process-wide network settings, applied once at start after the application
// object exists and before any network object does (a QNetworkRequest copies
// the default TLS configuration when it is made).
namespace NetworkSetup {

// Trusts the PEM authorities in extraCaFile on top of the system store (Qt on
// Linux ignores SSL_CERT_FILE and SSL_CERT_DIR, so this is the only way to add
// one), and uses the system proxy settings (on Linux the usual proxy
// environment variables). An empty path adds nothing. Returns false after one
// log line when the file holds no certificate; the system store stays in force
// and verification is never relaxed.
bool apply(const QString& extraCaFile);

// The service calls' manager: an inactivity limit on each transfer and the
// proxy rule of the other channels (proxyFor, http/ProxyChoice.h).
void prepare(QNetworkAccessManager& network);

} // namespace NetworkSetup
