#pragma once

#include <QString>

// Carries the current job's PDF to the file server, notifies the mini-program
// and narrates every step in MainState::msg.
namespace UploadPrintFileHelper {

// Starts one run (a coroutine started and not awaited) and returns at once.
void uploadPrintFile(QString uploadUrl, QString token, QString serverId);

// Queues the message on the main thread, then logs it.
void showMessage(const QString& text);
// Shows the countdown and quits the application through the normal quit path
// when it runs out.
void startCloseCountdown(qint64 seconds);

} // namespace UploadPrintFileHelper
