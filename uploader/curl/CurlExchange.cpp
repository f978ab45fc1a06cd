#include "curl/CurlExchange.h"

#include "http/ProxyChoice.h"

#include <QFile>
#include <QSocketNotifier>
#include <QSslCertificate>
#include <QSslConfiguration>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstring>
#include <type_traits>
#include <unistd.h>

namespace {

constexpr qint64 kMiB = 1024 * 1024;

// curl's upload buffer: each wake-up of a writable socket hands the
// connection this much, so a fast link stays busy between two turns of the
// event loop while the memory of an upload of any size stays flat. 2 MiB is
// the most curl takes.
constexpr long kUploadBuffer = 2 * 1024 * 1024;
// The file's first piece is small and goes out alone, as the network
// manager's did: its report is the first progress the window shows, which a
// file of a few pieces should show too, not only its end.
constexpr qint64 kFirstPiece = 16 * 1024;

void initCurlOnce()
{
    static const bool done = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
    (void)done;
}

// The answer's Content-Encoding codings are all "identity" (or none given).
bool identityOnly(CURL* easy)
{
    curl_header* header = nullptr;
    for (size_t i = 0;; ++i) {
        if (curl_easy_header(easy, "Content-Encoding", i, CURLH_HEADER, -1, &header) != CURLHE_OK)
            return true;
        for (const QByteArray& coding : QByteArray(header->value).split(',')) {
            const QByteArray name = coding.trimmed();
            if (!name.isEmpty() && name.compare("identity", Qt::CaseInsensitive) != 0)
                return false;
        }
        if (i + 1 >= header->amount)
            return true;
    }
}

QByteArray headerValue(CURL* easy, const char* name)
{
    curl_header* header = nullptr;
    if (curl_easy_header(easy, name, 0, CURLH_HEADER, -1, &header) != CURLHE_OK)
        return {};
    return QByteArray(header->value).trimmed();
}

QString limitText(qint64 limit)
{
    const QString size = limit % kMiB == 0 ? QString::number(limit / kMiB) + QStringLiteral(" MiB")
                                          : QString::number(limit) + QStringLiteral(" bytes");
    return QStringLiteral("The answer is larger than ") + size;
}

// The address curl is given: its path as Qt's network manager normalised
// it (curl is told to leave it so), no fragment, and no user part, which
// the upload never sent (curl would make it a login).
QByteArray curlAddress(const QUrl& url)
{
    return url.toEncoded(QUrl::RemoveUserInfo | QUrl::RemoveFragment | QUrl::FullyEncoded
                         | QUrl::NormalizePathSegments);
}

// The proxy the other channels take for url, as curl's proxy string: empty
// for a direct connection (which also keeps curl from reading the proxy
// variables itself).
QByteArray curlProxy(const QNetworkProxy& proxy)
{
    QByteArray scheme;
    switch (proxy.type()) {
    case QNetworkProxy::HttpProxy:
        scheme = "http://";
        break;
    case QNetworkProxy::Socks5Proxy:
        // The proxy resolves the name, as Qt's SOCKS5 socket has it do.
        scheme = "socks5h://";
        break;
    default:
        return {};
    }
    QUrl address;
    address.setHost(proxy.hostName());
    address.setPort(proxy.port());
    return scheme + address.toEncoded(QUrl::RemoveScheme).mid(2);
}

} // namespace

struct CurlExchange::Watch {
    QSocketNotifier* read = nullptr;  // children of the exchange
    QSocketNotifier* write = nullptr;

    void drop()
    {
        // Possibly from inside one of their own signals: disabled now,
        // deleted from the event loop.
        for (QSocketNotifier* n : {read, write}) {
            if (n) {
                n->setEnabled(false);
                n->deleteLater();
            }
        }
        read = write = nullptr;
    }
};

CurlExchange::CurlExchange(Request request, std::unique_ptr<QFile> file, std::chrono::milliseconds inactivityLimit,
                           Progress progress, qint64 answerLimit)
    : m_request(std::move(request)),
      m_file(std::move(file)),
      m_inactivityLimit(inactivityLimit),
      m_progress(std::move(progress)),
      m_answerLimit(answerLimit)
{
    m_idleTimer.setSingleShot(true);
    connect(&m_idleTimer, &QTimer::timeout, this, &CurlExchange::onIdleCheck);
    m_curlTimer.setSingleShot(true);
    connect(&m_curlTimer, &QTimer::timeout, this, [this] { drive(CURL_SOCKET_TIMEOUT, 0); });
}

CurlExchange::~CurlExchange()
{
    // Removing the transfer drops its connection without waiting.
    if (m_multi && m_easy)
        curl_multi_remove_handle(m_multi, m_easy);
    if (m_easy)
        curl_easy_cleanup(m_easy);
    curl_mime_free(m_mime);
    curl_slist_free_all(m_headers);
    if (m_multi)
        curl_multi_cleanup(m_multi);
    for (auto& [socket, watch] : m_watches)
        watch->drop();
}

Result<CurlExchange::Answer> CurlExchange::outcome() const
{
    return m_complete ? Result<Answer>::ok(m_answer) : Result<Answer>::failure(m_error);
}

void CurlExchange::start()
{
    const QUrl& url = m_request.url;
    const QString scheme = url.scheme();
    if (scheme != QLatin1String("https") && scheme != QLatin1String("http")) {
        fail(QStringLiteral("Protocol \"%1\" is unknown").arg(scheme));
        return;
    }
    if (url.host().isEmpty()) {
        fail(QStringLiteral("The upload address has no host"));
        return;
    }
    initCurlOnce();
    m_multi = curl_multi_init();
    m_easy = curl_easy_init();
    if (!m_multi || !m_easy) {
        fail(QStringLiteral("The HTTP library could not start a transfer"));
        return;
    }
    if (!configure())
        return;
    curl_multi_setopt(m_multi, CURLMOPT_SOCKETFUNCTION, &CurlExchange::onSocket);
    curl_multi_setopt(m_multi, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(m_multi, CURLMOPT_TIMERFUNCTION, &CurlExchange::onTimer);
    curl_multi_setopt(m_multi, CURLMOPT_TIMERDATA, this);

    m_clock.start();
    touch();
    if (m_inactivityLimit.count() > 0)
        m_idleTimer.start(m_inactivityLimit);
    // curl asks for its first turn through the timer.
    if (curl_multi_add_handle(m_multi, m_easy) != CURLM_OK)
        fail(QStringLiteral("The HTTP library could not start a transfer"));
}

bool CurlExchange::configure()
{
    const std::optional<QNetworkProxy> proxy = proxyFor(m_request.url);
    if (!proxy) {
        fail(QStringLiteral("No suitable proxy found"));
        return false;
    }

    CURLcode result = CURLE_OK;
    const auto set = [&](CURLoption option, auto value) {
        if (result == CURLE_OK)
            result = curl_easy_setopt(m_easy, option, value);
    };
    set(CURLOPT_ERRORBUFFER, m_curlError);
    set(CURLOPT_URL, curlAddress(m_request.url).constData());
    set(CURLOPT_PATH_AS_IS, 1L);
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    // Each redirect is the caller's to judge: the form carries the login token.
    set(CURLOPT_FOLLOWLOCATION, 0L);
    set(CURLOPT_FORBID_REUSE, 1L);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    // The system store stays curl's own; the authorities the configuration
    // adds, the ones every other channel trusts too, join it per connection.
    for (const QSslCertificate& ca : QSslConfiguration::defaultConfiguration().caCertificates())
        m_extraCas += ca.toPem();
    if (!m_extraCas.isEmpty()) {
        set(CURLOPT_SSL_CTX_FUNCTION, &CurlExchange::onTlsContext);
        set(CURLOPT_SSL_CTX_DATA, this);
    }
    // Set both ways, so that curl never reads the proxy variables itself.
    const QByteArray proxyAddress = curlProxy(*proxy);
    set(CURLOPT_PROXY, proxyAddress.constData());
    set(CURLOPT_NOPROXY, "");
    if (!proxyAddress.isEmpty()) {
        // A tunnel for plain http too, as the hand-written client had it: the
        // proxy sees where the connection goes, never the form.
        set(CURLOPT_HTTPPROXYTUNNEL, 1L);
        if (!proxy->user().isEmpty()) {
            set(CURLOPT_PROXYUSERNAME, proxy->user().toUtf8().constData());
            set(CURLOPT_PROXYPASSWORD, proxy->password().toUtf8().constData());
        }
    }

    m_mime = curl_mime_init(m_easy);
    for (const TextField& field : m_request.fields) {
        curl_mimepart* part = curl_mime_addpart(m_mime);
        const QByteArray value = field.value.toUtf8();
        curl_mime_name(part, field.name.toUtf8().constData());
        curl_mime_data(part, value.constData(), size_t(value.size()));
    }
    curl_mimepart* file = curl_mime_addpart(m_mime);
    curl_mime_name(file, "file");
    curl_mime_filename(file, m_request.fileName.toUtf8().constData());
    curl_mime_type(file, m_request.mimeType.toUtf8().constData());
    curl_mime_data_cb(file, curl_off_t(m_request.fileSize), &CurlExchange::readFile, &CurlExchange::seekFile,
                      nullptr, this);
    set(CURLOPT_MIMEPOST, m_mime);
    set(CURLOPT_UPLOAD_BUFFERSIZE, kUploadBuffer);

    // A large body goes at once: no wait for a 100 Continue.
    m_headers = curl_slist_append(m_headers, "Expect:");
    m_headers = curl_slist_append(m_headers, "Accept-Encoding: identity");
    m_headers = curl_slist_append(m_headers, ("Accept-Language: " + m_request.acceptLanguage).constData());
    set(CURLOPT_HTTPHEADER, m_headers);
    set(CURLOPT_USERAGENT, "Mozilla/5.0");

    set(CURLOPT_WRITEFUNCTION, &CurlExchange::takeBody);
    set(CURLOPT_WRITEDATA, this);
    // A declared length past the bound fails before a byte of it is read.
    set(CURLOPT_MAXFILESIZE_LARGE, curl_off_t(m_answerLimit));
    set(CURLOPT_NOPROGRESS, 0L);
    set(CURLOPT_XFERINFOFUNCTION, &CurlExchange::onTransfer);
    set(CURLOPT_XFERINFODATA, this);
    if (result != CURLE_OK) {
        fail(QString::fromUtf8(curl_easy_strerror(result)));
        return false;
    }
    return true;
}

int CurlExchange::onSocket(CURL*, curl_socket_t socket, int what, void* self, void*)
{
    auto* exchange = static_cast<CurlExchange*>(self);
    auto found = exchange->m_watches.find(socket);
    if (what == CURL_POLL_REMOVE) {
        if (found != exchange->m_watches.end()) {
            found->second->drop();
            exchange->m_watches.erase(found);
        }
        return 0;
    }
    if (found == exchange->m_watches.end())
        found = exchange->m_watches.emplace(socket, std::make_unique<Watch>()).first;
    Watch& watch = *found->second;
    const auto wanted = [&](QSocketNotifier*& notifier, QSocketNotifier::Type type, bool on, int event) {
        if (!notifier && on) {
            notifier = new QSocketNotifier(qintptr(socket), type, exchange);
            connect(notifier, &QSocketNotifier::activated, exchange,
                    [exchange, socket, event] { exchange->drive(socket, event); });
        }
        if (notifier)
            notifier->setEnabled(on);
    };
    wanted(watch.read, QSocketNotifier::Read, what & CURL_POLL_IN, CURL_CSELECT_IN);
    wanted(watch.write, QSocketNotifier::Write, what & CURL_POLL_OUT, CURL_CSELECT_OUT);
    return 0;
}

int CurlExchange::onTimer(CURLM*, long timeoutMs, void* self)
{
    auto* exchange = static_cast<CurlExchange*>(self);
    // Never a call into curl from here: its turn comes from the event loop.
    if (timeoutMs < 0)
        exchange->m_curlTimer.stop();
    else
        exchange->m_curlTimer.start(int(qMin<long>(timeoutMs, 24L * 3600 * 1000)));
    return 0;
}

void CurlExchange::drive(curl_socket_t socket, int events)
{
    if (ended())
        return;
    if (socket != CURL_SOCKET_TIMEOUT)
        touch();
    int running = 0;
    curl_multi_socket_action(m_multi, socket, events, &running);
    checkDone();
}

size_t CurlExchange::readFile(char* buffer, size_t size, size_t count, void* self)
{
    auto* exchange = static_cast<CurlExchange*>(self);
    const qint64 left = exchange->m_request.fileSize - exchange->m_fileOffset;
    const qint64 room = exchange->m_fileOffset == 0 ? qMin<qint64>(kFirstPiece, qint64(size * count))
                                                    : qint64(size * count);
    const size_t most = size_t(qMin<qint64>(left, room));
    if (most == 0)
        return 0;
    const ssize_t got = ::pread(exchange->m_file->handle(), buffer, most, off_t(exchange->m_fileOffset));
    if (got <= 0) {
        // Sending less than the promised length would leave the server waiting.
        exchange->m_error = got < 0 ? QString::fromLocal8Bit(std::strerror(errno))
                                    : QStringLiteral("The file %1 became shorter during the upload")
                                          .arg(exchange->m_request.filePath);
        return CURL_READFUNC_ABORT;
    }
    exchange->m_fileOffset += got;
    return size_t(got);
}

int CurlExchange::seekFile(void* self, curl_off_t offset, int origin)
{
    auto* exchange = static_cast<CurlExchange*>(self);
    if (origin != SEEK_SET || offset < 0 || offset > exchange->m_request.fileSize)
        return CURL_SEEKFUNC_CANTSEEK;
    exchange->m_fileOffset = offset;
    return CURL_SEEKFUNC_OK;
}

size_t CurlExchange::takeBody(char* bytes, size_t size, size_t count, void* self)
{
    auto* exchange = static_cast<CurlExchange*>(self);
    const size_t n = size * count;
    if (qint64(exchange->m_body.size()) + qint64(n) > exchange->m_answerLimit) {
        exchange->m_error = limitText(exchange->m_answerLimit);
        return 0;
    }
    exchange->m_body.append(bytes, qsizetype(n));
    return n;
}

int CurlExchange::onTransfer(void* self, curl_off_t, curl_off_t downNow, curl_off_t upTotal, curl_off_t upNow)
{
    auto* exchange = static_cast<CurlExchange*>(self);
    if (upNow + downNow != exchange->m_moved) {
        exchange->m_moved = upNow + downNow;
        exchange->touch();
    }
    if (upNow > exchange->m_reported && upTotal > 0) {
        exchange->m_reported = upNow;
        if (exchange->m_progress && exchange->m_choke.admit(upNow, upTotal, exchange->m_clock.elapsed()))
            exchange->m_progress(upNow, upTotal);
    }
    return 0;
}

CURLcode CurlExchange::onTlsContext(CURL*, void* sslContext, void* self)
{
    auto* exchange = static_cast<CurlExchange*>(self);
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslContext));
    BIO* pem = BIO_new_mem_buf(exchange->m_extraCas.constData(), int(exchange->m_extraCas.size()));
    if (!store || !pem) {
        BIO_free(pem);
        return CURLE_SSL_CACERT_BADFILE;
    }
    while (X509* ca = PEM_read_bio_X509(pem, nullptr, nullptr, nullptr)) {
        // One the store already holds is no error.
        X509_STORE_add_cert(store, ca);
        X509_free(ca);
    }
    BIO_free(pem);
    ERR_clear_error();
    return CURLE_OK;
}

void CurlExchange::checkDone()
{
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(m_multi, &left)) {
        if (message->msg != CURLMSG_DONE || ended())
            continue;
        const CURLcode code = message->data.result;
        if (code != CURLE_OK) {
            if (m_error.isEmpty())
                m_error = code == CURLE_FILESIZE_EXCEEDED ? limitText(m_answerLimit)
                          : m_curlError[0]                ? QString::fromUtf8(m_curlError)
                                                          : QString::fromUtf8(curl_easy_strerror(code));
            end();
            return;
        }
        if (!identityOnly(m_easy)) {
            fail(QStringLiteral("The answer's body is in a coding that was not asked for (Content-Encoding: ")
                 + QString::fromLatin1(headerValue(m_easy, "Content-Encoding").left(40)) + QStringLiteral(")"));
            return;
        }
        long status = 0;
        curl_easy_getinfo(m_easy, CURLINFO_RESPONSE_CODE, &status);
        m_answer = {int(status), headerValue(m_easy, "Location"), std::exchange(m_body, {})};
        m_complete = true;
        end();
        return;
    }
}

void CurlExchange::onIdleCheck()
{
    if (ended())
        return;
    const qint64 left = m_inactivityLimit.count() - m_idle.elapsed();
    if (left > 0) {
        m_idleTimer.start(int(left));
        return;
    }
    // Qt's network manager said "Operation canceled" when its transfer
    // time-out struck; the rest says what happened.
    fail(QStringLiteral("Operation canceled: nothing was sent or received for %1 s")
             .arg(double(m_inactivityLimit.count()) / 1000.0));
}

void CurlExchange::fail(const QString& error)
{
    if (ended())
        return;
    m_error = error;
    end();
}

void CurlExchange::end()
{
    finish();
    m_idleTimer.stop();
    m_curlTimer.stop();
    // The connection goes now, whatever is still queued on it.
    if (m_multi && m_easy)
        curl_multi_remove_handle(m_multi, m_easy);
    if (m_file)
        m_file->close();
}

// The module's one export.
extern "C" __attribute__((visibility("default"))) UploadExchange*
TAVIMO_MAKE_UPLOAD_EXCHANGE(UploadExchange::Request request, std::unique_ptr<QFile> file,
                            std::chrono::milliseconds inactivityLimit, UploadExchange::Progress progress,
                            qint64 answerLimit)
{
    return new CurlExchange(std::move(request), std::move(file), inactivityLimit, std::move(progress), answerLimit);
}
static_assert(std::is_same_v<decltype(&TAVIMO_MAKE_UPLOAD_EXCHANGE), MakeUploadExchange>);
