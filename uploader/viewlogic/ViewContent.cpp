#include "viewlogic/ViewContent.h"

#include "state/MainState.h"

ViewContent contentFor(const MainState& state)
{
    if (state.appVersion())
        return ViewContent::Notice;
    return state.phase().step == Phase::Step::Waiting ? ViewContent::QRCode : ViewContent::Message;
}
