#include "root/WarmUp.h"

#include "viewlogic/ViewTexts.h"
#include "views/Appearance.h"
#include "views/PicturePaths.h"
#include "views/PicturePrefetch.h"

#include <QFontMetrics>

#include <dlfcn.h>

#include <cstdint>

namespace WarmUp {

std::jthread tlsLibrary()
{
    // Plain dlopen, no Qt: Qt's TLS set-up loads its backend through the
    // plugin loader, which needs the application object and would make this
    // thread Qt's main thread if it came first. What costs the time is
    // mapping and initialising the OpenSSL libraries and the backend; once
    // they are in the process, Qt's own load on the main thread finds them.
    // The library's process-wide state is made here too, while the main
    // thread opens the window system: its random generator, seeded once
    // (the back end's set-up asks for it), and the algorithms a TLS client
    // context fetches, which the library keeps for every later context.
    return std::jthread([] {
        void* ssl = ::dlopen("libssl.so.3", RTLD_NOW | RTLD_GLOBAL);
        if (ssl) {
            using InitSsl = int (*)(std::uint64_t, const void*);
            using RandStatus = int (*)();
            using ClientMethod = const void* (*)();
            using ContextNew = void* (*)(const void*);
            using ContextFree = void (*)(void*);
            if (auto init = reinterpret_cast<InitSsl>(::dlsym(ssl, "OPENSSL_init_ssl")))
                (void)init(0, nullptr);
            if (auto status = reinterpret_cast<RandStatus>(::dlsym(ssl, "RAND_status")))
                (void)status();
            auto method = reinterpret_cast<ClientMethod>(::dlsym(ssl, "TLS_client_method"));
            auto contextNew = reinterpret_cast<ContextNew>(::dlsym(ssl, "SSL_CTX_new"));
            auto contextFree = reinterpret_cast<ContextFree>(::dlsym(ssl, "SSL_CTX_free"));
            if (method && contextNew && contextFree)
                contextFree(contextNew(method()));
        }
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
