#pragma once

#include "upload/UploadExchange.h"

#include <QString>

#include <chrono>
#include <memory>

class QFile;

// Where the upload's HTTP client comes from: the module libtavimo-curl.so,
// loaded by its absolute path when the first exchange is made, once per
// process and never unloaded. The program links neither libcurl nor
// anything it links, so none of it costs the start-up.
namespace ExchangeModule {

inline constexpr char kFileName[] = "libtavimo-curl.so";

// The module of the running program: the file beside the program's own, as
// the kernel names it (/proc/self/exe), pinned (pin()) as the program starts. Never a search path nor anything of
// the environment: a folder that the program's account could not trust with
// code would not be trusted with the program either. Empty when the kernel
// does not say.
QString besideProgram();

// The file at path, held open from now on, as a path that names the open
// file (/proc/self/fd/N): an upgrade that replaces the module while the
// program runs leaves this program its own build's module, never the new one
// with another build's layout. The path itself when it cannot be opened, so
// that the load says why.
QString pin(const QString& path);

// The exchange of the module at modulePath (absolute). When the module does
// not load, or lacks this build's export, an exchange that fails at start()
// with the loader's reason, the path in it; the file is closed at once.
std::unique_ptr<UploadExchange> make(const QString& modulePath, UploadExchange::Request request,
                                     std::unique_ptr<QFile> file, std::chrono::milliseconds inactivityLimit,
                                     UploadExchange::Progress progress,
                                     qint64 answerLimit = UploadExchange::kDefaultAnswerLimit);

} // namespace ExchangeModule
