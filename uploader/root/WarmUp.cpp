#include "root/WarmUp.h"

#include "viewlogic/ViewTexts.h"
#include "views/Appearance.h"
#include "views/PicturePaths.h"
#include "views/PicturePrefetch.h"

#include <QFontMetrics>

#include <openssl/rand.h>
#include <openssl/ssl.h>

#include <dlfcn.h>

namespace WarmUp {

std::jthread tlsLibrary()
{
    // The WebSocket's TLS needs OpenSSL before the first connection, so the
    // program links it and the loader maps it before main(); what is left is
    // its set-up, which costs the start-up a good part of its time and needs
    // no Qt: the library's configuration, its random generator, seeded once
    // (Qt's back end asks for it), and the algorithms a TLS client context
    // fetches, which the library keeps for every later context. And Qt's
    // back end itself, by plain dlopen: Qt's own load goes through the plugin
    // loader, which needs the application object, and once the plugin is in
    // the process that load finds it.
    return std::jthread([] {
        (void)OPENSSL_init_ssl(0, nullptr);
        (void)RAND_status();
        SSL_CTX_free(SSL_CTX_new(TLS_client_method()));
#ifdef TOLVO_QT_TLS_PLUGIN
        (void)::dlopen(TOLVO_QT_TLS_PLUGIN, RTLD_NOW);
#endif
    });
}

std::jthread fonts()
{
    // Made here, used there: only the lookups run on the other thread.
    QList<QFont> fonts;
    for (int pixels : {Appearance::kDefaultPoints, 16, 20})
        fonts << Appearance::uiFont(pixels);
    // The texts of the first screens: the fallback to a CJK face and its
    // first glyphs are what the first layout would otherwise wait for.
    const QString first = QStringLiteral("Tolvo ") + ViewTexts::phaseText(Phase::connecting()) + u' '
                          + ViewTexts::scanCaption() + u' ' + ViewTexts::rememberMeText();
    return std::jthread([fonts = std::move(fonts), first] {
        for (const QFont& font : fonts)
            (void)QFontMetrics(font).boundingRect(first);
    });
}

void pictures(PicturePrefetch& prefetch, const PicturePaths& images)
{
    prefetch.start({images.devicePath, images.logoPath});
}

} // namespace WarmUp
