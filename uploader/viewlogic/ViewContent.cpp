/*
 * Picks the main view's block from the state, a known version outranking any message, and words
 * the countdown label.
 */
#include "viewlogic/ViewContent.h"

#include "state/MainState.h"

ViewContent contentFor(const MainState& state)
{
    if (state.appVersion())
        return ViewContent::Notice;
    return state.msg().isEmpty() ? ViewContent::QRCode : ViewContent::Message;
}

QString countdownText(std::optional<qint64> seconds)
{
    if (!seconds || *seconds <= 0)
        return {};
    return QString::number(*seconds) + QStringLiteral("s 后关闭");
}
