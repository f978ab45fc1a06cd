#pragma once

#include "ServiceReply.h"

#include <QByteArray>

class MultipartSink;

inline constexpr const char* kUploadPath = "/Upload/index";

// The file server's own answer to a request whose body has arrived: the
// receipt of the uploaded file on kUploadPath ({"FileId", "Name", "sha1", ...}),
// an error when the body held no file part, 404 on any other path. sink is
// what read the body, null when it was no multipart upload.
ServiceReply uploadReceipt(const QByteArray& path, const MultipartSink* sink);
