#pragma once

#include <QCoroTask>

class MainWindow;

// Joins the uploader's modules at start: the two hooks the entry runs.
namespace StartupWiring {

// Before the window exists: the waiting message, the WebSocket session, the
// update check (started, not awaited).
void startHook();

// Once the window is shown: the main view, and the remembered login.
void windowHook(MainWindow& window);

// A remembered login delivers this job without a scan: fetch a file server
// with the stored token and start the upload. Silent when nobody is
// remembered or the request fails (the HTTP layer has logged it).
QCoro::Task<> resumeRememberedLogin();

} // namespace StartupWiring
